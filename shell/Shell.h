// The shell's run loop: from the command line (or an appended unit) to the
// process exit status.
//
//   1. look for a unit appended to the executable; if there is one, run it
//      with every command-line argument as a script argument, and stop;
//   2. parse the options; no file or a bad option prints the usage text;
//   3. -log: name the log after the last file and send standard output there;
//   4. make the memory manager and runtime (once), arm the watchdog on the
//      engine's interrupt flag when asked;
//   5. run each file in command-line order, every argument from the first
//      file up to "--" counted (so an option after a file fails to open).
#pragma once

#include "shell/CommandLine.h"
#include "shell/ConsoleOutput.h"
#include "shell/ShellRuntime.h"
#include "shell/Watchdog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvex {

class Shell {
public:
    struct Result {
        int status = 0;
        // False when the run ended at once (usage, an uncaught exception):
        // then the -error mode prints nothing more.
        bool returnedNormally = true;
    };

    Result run(int argc, const char* const* argv);

    const ShellSettings& settings() const { return settings_; }

private:
    Result runAppendedUnit(std::vector<uint8_t> unit, int argc, const char* const* argv);
    Result runFiles(const ParsedCommandLine& parsed, const char* const* argv);
    void redirectToLog(const char* lastFileName);
    // Parses and runs one unit in the user domain; returns the status the
    // run loop continues with (0 to go on). An uncaught exception prints its
    // text and a newline and gives status 1.
    Result runUnit(const std::vector<uint8_t>& bytes);
    Result usage();
    // Makes the memory manager and the runtime once.
    void createMemory();
    // The watchdog's interrupt on the script thread: the first raises the
    // catchable timeout and re-arms for the grace period, a later one the
    // uncatchable one.
    static void onInterrupt(void* shell);

    ConsoleOutput console_;
    ShellSettings settings_;
    // Declared before the watchdog so the timer thread, which stores into
    // the engine's interrupt flag, stops before the runtime goes.
    std::unique_ptr<ShellMemory> memory_;
    OneShotTimer watchdog_;
    TimeoutPolicy timeoutPolicy_;
};

} // namespace korvex
