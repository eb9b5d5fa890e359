// The shell's command line: options first, then unit files, then "--" and the
// scripts' own arguments.
//
//   korvex [options] file.kvb ... [-- script arguments]
//
// Options are matched as whole arguments, byte for byte. Parsing does not stop
// at the first file name: an option after a file is still applied, and the run
// loop later also tries to open it as a file (and fails). A value-taking option
// that is the last argument is a usage error.
#pragma once

#include "loader/RuntimeConfig.h"

#include <cstdint>
#include <string_view>

namespace korvex {

// Everything the options can set, with the defaults of a plain run.
struct ShellSettings {
    RuntimeConfig config;
    bool memoryStatistics = false;     // -memstats
    bool memoryLimitSet = false;       // -memlimit given
    uint32_t memoryLimitPages = 0;     // -memlimit d: heap page limit
    uint16_t bindingsCacheCapacity = 0; // -cache_bindings N (0 = unlimited)
    uint16_t metadataCacheCapacity = 1; // -cache_metadata N (0 = unlimited)
    bool errorDialog = false;          // -error: default crash handling
    bool logToFile = false;            // -log
};

struct ParsedCommandLine {
    enum class Outcome { Run, Usage };
    Outcome outcome = Outcome::Usage;
    ShellSettings settings;
    // Index into argv of the first and the last file name (0 when none).
    int firstFile = 0;
    int lastFile = 0;
    // Index of "--" in argv, or argc when there is none. Files run from
    // firstFile up to (not including) this index.
    int endOfFiles = 0;
    // Script arguments: argv[scriptArgsStart .. argc).
    int scriptArgsStart = 0;
    int scriptArgCount = 0;
};

// Parses argv[1 .. argc). Never fails except by asking for the usage text.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// Reads a decimal option value as the shell does: the leading digits only,
// modulo 2^32; no leading digit gives 0.
uint32_t parseOptionNumber(std::string_view text);

// The log file's name for the last file name: cut at the last "." anywhere
// in the text (directory part included), then ".log".
std::string_view logBaseName(std::string_view lastFileName);

// The usage text, byte for byte.
extern const char kUsageText[];

} // namespace korvex
