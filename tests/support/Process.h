// Running a program from a test: its output, its status, or a handle to a
// program still running.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace korvex::test {

struct ProcessResult {
    std::string out;     // standard output
    std::string err;     // standard error
    int exitStatus = -1; // 0..255 when the process exited, else -1
    int signal = 0;      // the signal that ended it, else 0
};

struct ProcessOptions {
    std::string workingDirectory;        // empty: the test's own
    std::vector<std::string> environment; // extra NAME=value entries
    std::string input;                    // written to standard input
};

// Runs argv[0] (a path) with the arguments, waits, and collects everything.
// Kills the process after `timeoutSeconds`.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                         int timeoutSeconds = 60);

// A process started in the background; its output is collected by wait().
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int sig);
    ProcessResult wait(int timeoutSeconds = 60);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool waited_ = false;
};

} // namespace korvex::test
