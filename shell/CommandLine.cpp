/*
 * Turns argv into a ParsedCommandLine in one left-to-right pass. An argument starting with "-" is
 * looked up in a table, its value is read if the table asks for one, and a switch stores it in the
 * settings, so a later option overrides an earlier one that sets the same field. The outcome
 * starts as Usage and becomes Run only after the whole pass succeeds, which lets each error path
 * simply return.
 */
#include "shell/CommandLine.h"

#include <cstring>

namespace korvex {

const char kUsageText[] =
    "korvex shell 1.0 build tessel\n"
    "\n"
    "usage: korvex\n"
    "          [-memstats]   generate statistics on memory usage\n"
    "          [-memlimit d] limit the heap size to d pages\n"
    "          [-cache_bindings N]   size of bindings cache (0 = unlimited)\n"
    "          [-cache_metadata N]   size of metadata cache (0 = unlimited)\n"
    "          [-Dinterp]    do not generate machine code, interpret instead\n"
    "          [-Dforcemir]  deprecated, use -Ojit\n"
    "          [-Ojit]       use jit always, never interp\n"
    "          [-Dnocse]     disable CSE optimization \n"
    "          [-Dnosse]     use FPU stack instead of SSE2 instructions\n"
    "          [-Dtimeout]   enforce maximum 15 seconds execution\n"
    "          [-error]      crash opens debug dialog, instead of dumping\n"
    "          [-log]\n"
    "          [-- args]     args passed to KVQ program\n"
    "          [-jargs ... ;] args passed to Java runtime\n"
    "          filename.kvb ...\n"
    "          [--] application args\n";

// "12k" gives 12, and "-5" gives 0 because the sign already ends the scan. Unsigned arithmetic
// wraps, so 4294967297 gives 1.
uint32_t parseOptionNumber(std::string_view text) {
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// "out/app.kvb" gives "out/app", while "my.dir/app" gives "my". The result is a view into the
// caller's text and must not outlive it.
std::string_view logBaseName(std::string_view lastFileName) {
    size_t dot = lastFileName.rfind('.');
    return dot == std::string_view::npos ? lastFileName : lastFileName.substr(0, dot);
}

namespace {

enum class Option {
    CacheBindings,
    CacheMetadata,
    Ojit,
    MemStats,
    MemLimit,
    Log,
    Error,
    Timeout,
    NoSse,
    ForceMir,
    NoCse,
    Interp,
};

struct OptionEntry {
    const char* text;
    Option option;
    bool takesValue;
};

// An entry with takesValue set makes the parser consume the following argument too.
constexpr OptionEntry kOptions[] = {
    {"-cache_bindings", Option::CacheBindings, true},
    {"-cache_metadata", Option::CacheMetadata, true},
    {"-Ojit", Option::Ojit, false},
    {"-memstats", Option::MemStats, false},
    {"-memlimit", Option::MemLimit, true},
    {"-log", Option::Log, false},
    {"-error", Option::Error, false},
    {"-Dtimeout", Option::Timeout, false},
    {"-Dnosse", Option::NoSse, false},
    {"-Dforcemir", Option::ForceMir, false},
    {"-Dnocse", Option::NoCse, false},
    {"-Dinterp", Option::Interp, false},
};

const OptionEntry* findOption(const char* arg) {
    for (const OptionEntry& entry : kOptions) {
        if (std::strcmp(entry.text, arg) == 0) return &entry;
    }
    return nullptr;
}

void applyOption(ShellSettings& s, Option option, uint32_t value) {
    switch (option) {
    // The cast keeps the low 16 bits, so 65537 is stored as 1.
    case Option::CacheBindings: s.bindingsCacheCapacity = static_cast<uint16_t>(value); break;
    case Option::CacheMetadata: s.metadataCacheCapacity = static_cast<uint16_t>(value); break;
    case Option::Ojit:
    case Option::ForceMir: s.config.runMode = RunMode::JitAlways; break;
    case Option::Interp: s.config.runMode = RunMode::InterpretOnly; break;
    case Option::MemStats: s.memoryStatistics = true; break;
    case Option::MemLimit:
        // The separate flag tells "-memlimit 0" apart from no limit given.
        s.memoryLimitSet = true;
        s.memoryLimitPages = value;
        break;
    case Option::Log: s.logToFile = true; break;
    case Option::Error: s.errorDialog = true; break;
    case Option::Timeout: s.config.timeoutEnabled = true; break;
    case Option::NoSse: s.config.sse2Enabled = false; break;
    case Option::NoCse: s.config.cseEnabled = false; break;
    }
}

} // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine result;
    // Without a "--", files may run to the end of argv and the script argument range is empty.
    result.endOfFiles = argc;
    result.scriptArgsStart = argc;
    if (argc < 2) return result;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Tested before the option lookup, which has no entry for "--" and would end in the usage
        // text.
        if (std::strcmp(arg, "--") == 0) {
            result.endOfFiles = i;
            result.scriptArgsStart = i + 1;
            result.scriptArgCount = argc - (i + 1);
            break;
        }
        if (arg[0] != '-') {
            // 0 can mean "none" because argv[0] is never examined here.
            if (result.firstFile == 0) result.firstFile = i;
            result.lastFile = i;
            continue;
        }
        const OptionEntry* entry = findOption(arg);
        if (!entry) return result; // unknown option: usage
        uint32_t value = 0;
        if (entry->takesValue) {
            if (i + 1 >= argc) return result; // value missing: usage
            // The next argument is taken whatever it looks like: "-memlimit -log" sets a limit of
            // 0 and leaves logging off.
            value = parseOptionNumber(argv[++i]);
        }
        applyOption(result.settings, entry->option, value);
    }
    // Valid options without any file still ask for the usage text.
    if (result.firstFile == 0) return result;
    result.outcome = ParsedCommandLine::Outcome::Run;
    return result;
}

} // namespace korvex
