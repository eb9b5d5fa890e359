/*
 * Starts a child process with its three standard streams on pipes and gathers what it prints. The
 * constructor forks, hands over the whole input and closes it; wait() then drains both output
 * pipes until they end and only afterwards reaps the child. Draining first keeps a talkative child
 * from blocking on a full pipe. The flag set by wait() tells the destructor whether a child is
 * still left to kill and reap, so wait() is meant to be called once per object.
 */
#include "tests/support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace korvex::test {
namespace {

// Resetting to -1 makes a second call harmless and marks the stream as finished for the loop in
// wait().
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The monotonic clock is used so that a change of the system time cannot move a deadline.
double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec removes the original descriptors from the new program, while the dup2 copies
    // stay open. Without it the child would hold the write end of its own input and never see that
    // input end.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0)
        std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(inPipe[0], STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Status 127 stands for a failure before the program started, here and after execv. _exit
        // skips the exit handlers and stream buffers copied from the test process.
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(127);
        // putenv keeps the pointer, not a copy; the strings stay alive until execv replaces the
        // process.
        for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    // The parent's copies of the child's ends are closed by now. Had it kept a write end, reading
    // would never reach end of file and wait() would hang.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // The input is small in every test; a larger one would need a writer
    // thread to avoid filling the pipe.
    if (!options.input.empty()) {
        ssize_t ignored = ::write(inPipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(inPipe[1]);
}

// Reaping after the kill avoids leaving a zombie when a test returns early from a failed
// assertion.
RunningProcess::~RunningProcess() {
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(outFd_);
    closeFd(errFd_);
}

void RunningProcess::sendSignal(int sig) { ::kill(pid_, sig); }

ProcessResult RunningProcess::wait(int timeoutSeconds) {
    ProcessResult result;
    double deadline = nowSeconds() + timeoutSeconds;
    bool killed = false;
    while (outFd_ >= 0 || errFd_ >= 0) {
        // poll skips negative descriptors, so a stream already finished needs no special case.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        // The 100 ms limit lets the deadline be checked even while the child prints nothing.
        int n = ::poll(fds, 2, 100);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, because data may still be waiting in the pipe; only a
            // read that returns nothing closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                closeFd(i == 0 ? outFd_ : errFd_);
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, size_t(got));
        }
        // The loop goes on after the kill, so output printed before it is kept. The result then
        // shows SIGKILL as the signal and an exit status of -1.
        if (!killed && nowSeconds() > deadline) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                         int timeoutSeconds) {
    RunningProcess process(argv, options);
    return process.wait(timeoutSeconds);
}

} // namespace korvex::test
