// The option parser: what each command line sets, and when it asks for the
// usage text.
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// Puts a program name at argv[0], so the first string of a test has index 1 in the result. The
// pointers refer to strings owned by `args` and end with this call; tests should read only values
// and indexes from the result.
ParsedCommandLine parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"korvex"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseCommandLine(int(argv.size()), argv.data());
}

// At least one file must come before "--": in {"--", "a", "b"} both names are script arguments, so
// there is nothing to run. Unknown options and a lone "-" ask for the usage text even when a file
// follows.
TEST(CommandLine, UsageCases) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--", "a", "b"},
        {"-Dfoo", "x.kvb"},
        {"-", "x.kvb"},
        {"-jargs", "x.kvb"},
        {"-d", "x.kvb"},
        {"-OJIT", "x.kvb"},
        {"x.kvb", "-memlimit"},     // value missing
        {"x.kvb", "-cache_bindings"},
        {"-Dinterp"},               // no file at all
    };
    for (const auto& args : cases) {
        // Used only to name the failing command line in the message.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(parse(args).outcome, ParsedCommandLine::Outcome::Usage) << joined;
    }
}

TEST(CommandLine, Defaults) {
    ParsedCommandLine p = parse({"x.kvb"});
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
    EXPECT_EQ(p.settings.config.runMode, RunMode::Mixed);
    EXPECT_TRUE(p.settings.config.cseEnabled);
    EXPECT_TRUE(p.settings.config.sse2Enabled);
    EXPECT_FALSE(p.settings.config.timeoutEnabled);
    EXPECT_EQ(p.settings.bindingsCacheCapacity, 0);
    // The two caches start differently: the bindings cache at 0, the metadata cache at 1.
    EXPECT_EQ(p.settings.metadataCacheCapacity, 1);
    EXPECT_FALSE(p.settings.memoryStatistics);
    EXPECT_FALSE(p.settings.memoryLimitSet);
    EXPECT_EQ(p.scriptArgCount, 0);
    EXPECT_EQ(p.firstFile, 1);
    // Exclusive end of the file range, so one file at index 1 gives 2.
    EXPECT_EQ(p.endOfFiles, 2);
}

TEST(CommandLine, EachOptionTakesEffect) {
    ParsedCommandLine p = parse({"-Dnocse", "-Dnosse", "-Dtimeout", "-memstats", "-error", "-log",
                                 "-memlimit", "4294967295", "-cache_metadata", "7", "a.kvb"});
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
    EXPECT_FALSE(p.settings.config.cseEnabled);
    EXPECT_FALSE(p.settings.config.sse2Enabled);
    EXPECT_TRUE(p.settings.config.timeoutEnabled);
    EXPECT_TRUE(p.settings.memoryStatistics);
    EXPECT_TRUE(p.settings.errorDialog);
    EXPECT_TRUE(p.settings.logToFile);
    EXPECT_TRUE(p.settings.memoryLimitSet);
    // The largest 32-bit value must come through unchanged; one more would wrap to 0, as the
    // OptionNumbers cases show.
    EXPECT_EQ(p.settings.memoryLimitPages, 4294967295u);
    EXPECT_EQ(p.settings.metadataCacheCapacity, 7);
}

TEST(CommandLine, RunModes) {
    EXPECT_EQ(parse({"-Ojit", "a"}).settings.config.runMode, RunMode::JitAlways);
    // Two spellings lead to the same mode. The file name needs no .kvb ending for the parser to
    // accept it.
    EXPECT_EQ(parse({"-Dforcemir", "a"}).settings.config.runMode, RunMode::JitAlways);
    EXPECT_EQ(parse({"-Dinterp", "a"}).settings.config.runMode, RunMode::InterpretOnly);
    // The last one given wins.
    EXPECT_EQ(parse({"-Dinterp", "-Ojit", "a"}).settings.config.runMode, RunMode::JitAlways);
}

// Larger values are not clamped but reduced modulo 65536: 65537 becomes 1, 65536 becomes 0 and
// 70000 becomes 4464.
TEST(CommandLine, CacheCapacitiesKeepSixteenBits) {
    EXPECT_EQ(parse({"-cache_bindings", "65537", "a"}).settings.bindingsCacheCapacity, 1);
    EXPECT_EQ(parse({"-cache_bindings", "65536", "a"}).settings.bindingsCacheCapacity, 0);
    EXPECT_EQ(parse({"-cache_metadata", "70000", "a"}).settings.metadataCacheCapacity, 70000 - 65536);
}

// Reading stops at the first character that is not a digit, so "12abc" is 12. A sign or a leading
// space stops it at once and gives 0. Values wrap modulo 2^32, which turns 4294967297 into 1.
TEST(CommandLine, OptionNumbers) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0", 0}, {"12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-5", 0}, {"+5", 0}, {" 5", 0},
        {"4294967296", 0}, {"4294967297", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOptionNumber(c.text), c.value) << c.text;
}

TEST(CommandLine, OptionsAfterFilesStillApply) {
    ParsedCommandLine p = parse({"x.kvb", "-Dinterp"});
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
    EXPECT_EQ(p.settings.config.runMode, RunMode::InterpretOnly);
    EXPECT_EQ(p.firstFile, 1);
    // lastFile stays on the last argument that is not an option, while endOfFiles runs on to the
    // end of argv.
    EXPECT_EQ(p.lastFile, 1);
    EXPECT_EQ(p.endOfFiles, 3); // the run loop tries "-Dinterp" as a file too
}

TEST(CommandLine, FilesAndScriptArguments) {
    ParsedCommandLine p = parse({"-memlimit", "10", "a.kvb", "b.kvb", "--", "x", "-y"});
    ASSERT_EQ(p.outcome, ParsedCommandLine::Outcome::Run);
    // The option and its value take indexes 1 and 2, so the files sit at 3 and 4.
    EXPECT_EQ(p.firstFile, 3);
    EXPECT_EQ(p.lastFile, 4);
    EXPECT_EQ(p.endOfFiles, 5);
    // Index 5 is the "--" itself: it ends the files and is not passed on, so the script arguments
    // begin one later.
    EXPECT_EQ(p.scriptArgsStart, 6);
    EXPECT_EQ(p.scriptArgCount, 2);
    // Nothing after "--" is parsed as an option.
    EXPECT_EQ(parse({"a", "--", "-Dfoo"}).outcome, ParsedCommandLine::Outcome::Run);
}

// The cut is made at the last dot anywhere in the string, directories included, so "dir.x/app"
// gives "dir". Without a dot the name is kept whole.
TEST(CommandLine, LogNames) {
    EXPECT_EQ(logBaseName("app.kvb"), "app");
    EXPECT_EQ(logBaseName("dir.x/app"), "dir");
    EXPECT_EQ(logBaseName("app"), "app");
    EXPECT_EQ(logBaseName("a.b.c"), "a.b");
}

TEST(CommandLine, UsageText) {
    std::string text = kUsageText;
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix check.
    EXPECT_EQ(text.rfind("korvex shell 1.0 build tessel\n\nusage: korvex\n", 0), 0u);
    // The space before the line feed is part of the expected text.
    EXPECT_NE(text.find("          [-Dnocse]     disable CSE optimization \n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n          filename.kvb ...\n          [--] application args\n"));
}

} // namespace
} // namespace korvex
