#include "shell/Shell.h"

#include "images/bindings/host/ScriptArguments.h"

#include "shell/CpuFeatures.h"
#include "shell/CrashHandler.h"
#include "shell/FileReader.h"
#include "shell/Projector.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace korvex {

Shell::Result Shell::usage() {
    console_.write(kUsageText);
    return {1, false};
}

Shell::Result Shell::run(int argc, const char* const* argv) {
    if (!processorHasSse2()) settings_.config.sse2Enabled = false;

    std::string exe = executablePath();
    scriptArguments().executablePath = exe;
    if (!exe.empty()) {
        if (auto unit = readAppendedUnit(exe.c_str())) return runAppendedUnit(std::move(*unit), argc, argv);
    }

    if (argc < 2) return usage();
    ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (parsed.outcome == ParsedCommandLine::Outcome::Usage) return usage();
    settings_ = parsed.settings;
    if (!processorHasSse2()) settings_.config.sse2Enabled = false;
    setCrashDialogMode(settings_.errorDialog);

    if (settings_.logToFile) redirectToLog(argv[parsed.lastFile]);

    createMemory();
    if (settings_.config.timeoutEnabled) {
        memory_->runtime->setInterruptHandler(&Shell::onInterrupt, this);
        watchdog_.arm(kScriptTimeoutMs, memory_->runtime->interruptFlag());
    }

    ScriptArgumentList& args = scriptArguments();
    args.count = parsed.scriptArgCount;
    args.first = parsed.scriptArgCount > 0 ? argv + parsed.scriptArgsStart : nullptr;

    return runFiles(parsed, argv);
}

Shell::Result Shell::runAppendedUnit(std::vector<uint8_t> unit, int argc, const char* const* argv) {
    // A projector reads no options: every argument belongs to the script.
    ScriptArgumentList& args = scriptArguments();
    args.count = argc > 1 ? argc - 1 : 0;
    args.first = argc > 1 ? argv + 1 : nullptr;
    createMemory();
    Result result = runUnit(unit);
    if (result.status != 0) return result;
    return {0, true};
}

Shell::Result Shell::runFiles(const ParsedCommandLine& parsed, const char* const* argv) {
    for (int i = parsed.firstFile; i < parsed.endOfFiles; ++i) {
        const char* name = argv[i];
        FileReadResult file = readWholeFile(name);
        if (file.status != FileReadResult::Status::Ok) {
            console_.write("cannot open file: ");
            console_.write(name);
            console_.write("\n");
            return {1, true};
        }
        Result result = runUnit(file.bytes);
        if (result.status != 0 || !result.returnedNormally) return result;
    }
    return {0, true};
}

void Shell::redirectToLog(const char* lastFileName) {
    std::string logName(logBaseName(lastFileName));
    logName += ".log";
    console_.write(lastFileName);
    console_.write("\n");
    // Open the log first and move it onto standard output only on success,
    // so a failure leaves the original standard output working.
    int fd = ::open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        if (fd >= 0) ::close(fd);
        std::string message = "freopen ";
        message += lastFileName;
        message += " failed.\n";
        console_.write(message);
        return;
    }
    ::close(fd);
}

void Shell::createMemory() {
    if (memory_) return;
    memory_ = std::make_unique<ShellMemory>(console_, settings_.config);
    // -memlimit: the page heap refuses to grow beyond the figure, so the
    // collector reports out of memory instead of the process taking all the
    // machine's memory.
    if (settings_.memoryLimitSet) memory_->heap.setPageLimit(settings_.memoryLimitPages);
    // -memstats: the collector prints its "[mem]" lines (mark steps, sweeps,
    // reaps, each followed by the gross statistics).
    if (settings_.memoryStatistics) memory_->collector.setStatistics(true);
}

void Shell::onInterrupt(void* context) {
    Shell& shell = *static_cast<Shell*>(context);
    TimeoutPolicy::Action action = shell.timeoutPolicy_.onInterrupt(*shell.memory_->runtime->interruptFlag(),
                                                                    shell.watchdog_);
    ExceptionState::current()->raiseTimeout(action == TimeoutPolicy::Action::ThrowUncatchableTimeout);
}

Shell::Result Shell::runUnit(const std::vector<uint8_t>& bytes) {
    // The images load before the first unit; an exception that reaches the
    // top ends the run with its text.
    createMemory();
    ShellRuntime& runtime = *memory_->runtime;
    std::string uncaught;
    bool ok = runtime.started() || runtime.start(&uncaught);
    if (ok) ok = runtime.runUnit(bytes, &uncaught);
    if (ok) return {0, true};
    uncaught += "\n";
    console_.write(uncaught);
    return {1, false};
}

} // namespace korvex
