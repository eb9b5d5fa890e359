/*
 * Turns four fatal signals into a console line, a dump file and an immediate exit.
 * installCrashHandler gathers what the handler needs while the process is still healthy: the
 * stack's low address, a loaded unwinder and an alternate stack. It registers the handler last. On
 * a signal, onFatalSignal either restores the default action or picks an exception code, reports
 * it, writes the dump and calls _exit, so no destructors or atexit handlers run.
 */
#include "shell/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

namespace korvex {
namespace {

// Atomic because the signal handler reads it; relaxed order is enough, since no other data is
// published through it.
std::atomic<bool> gDialogMode{false};
// 0 means unknown and switches the stack-overflow test off.
uintptr_t gStackLow = 0;  // lowest address of the main thread's stack
// Static storage, because after a stack overflow the normal stack has no room for the handler's
// frames.
alignas(16) char gAltStack[64 * 1024];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Async-signal-safe output: a small fixed buffer and write(2).
class SignalWriter {
public:
    explicit SignalWriter(int fd) : fd_(fd) {}
    // Lets a temporary writer send its text at the end of the statement that made it.
    ~SignalWriter() { flush(); }

    SignalWriter& text(const char* s) {
        while (*s) put(*s++);
        return *this;
    }
    SignalWriter& hex(uint64_t value, int digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        // Prints the highest digit first with leading zeros: hex(0x1F, 4) uses shifts 12, 8, 4, 0
        // and gives 001F.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put(kDigits[(value >> shift) & 15]);
        return *this;
    }
    SignalWriter& decimal(int64_t value) {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the smallest int64_t well defined.
        uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
        // Digits come out lowest first and are printed in reverse; the do loop makes 0 print as
        // "0".
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0) put('-');
        while (n) put(digits[--n]);
        return *this;
    }
    void flush() {
        size_t done = 0;
        // Continues after partial writes and interruptions; any other failure drops the remaining
        // text, as a crashing process has nowhere to report it.
        while (done < used_) {
            ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }
    int fd_;
    char buffer_[512];
    size_t used_ = 0;
};

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
    }
}

uint32_t exceptionCode(int sig, const siginfo_t* info) {
    switch (sig) {
    case SIGILL: return kIllegalInstruction;
    case SIGFPE:
        if (info->si_code == FPE_INTDIV) return kIntegerDivideByZero;
        if (info->si_code == FPE_INTOVF) return kIntegerOverflow;
        // The kernel marks real faults with a positive si_code. A SIGFPE sent by kill or raise has
        // none and is reported as a division by zero.
        return info->si_code > 0 ? kFloatingPointFault : kIntegerDivideByZero;
    default: {
        // A fault just below the stack's lowest address is a stack overflow.
        uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        // The window reaches from 1 MiB below the lowest address to one 4096-byte page above it.
        // With gStackLow at 0x70000000, addresses 0x6FF00000 to 0x70000FFF count as overflow.
        if (info->si_code > 0 && gStackLow != 0 && address < gStackLow + 4096 &&
            address + (1u << 20) >= gStackLow)
            return kStackOverflow;
        return kAccessViolation;
    }
    }
}

void writeRegisters(SignalWriter& out, const void* context) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    for (const auto& r : kRegisters) {
        out.text(r.name).text(" 0x").hex(uint64_t(uc->uc_mcontext.gregs[r.index]), 16).text("\n");
    }
#else
    (void)out;
    (void)context;
#endif
}

void writeDump(int fd, int sig, const siginfo_t* info, uint32_t code, void* context) {
    {
        // The enclosing block ends this writer before the backtrace, which goes straight to the
        // descriptor; text still buffered would otherwise land after the frames.
        SignalWriter out(fd);
        out.text("korvex crash dump 1\n");
        out.text("signal ").decimal(sig).text(" ").text(signalName(sig)).text("\n");
        out.text("si_code ").decimal(info->si_code).text("\n");
        out.text("exception 0x").hex(code, 8).text("\n");
        // The address and the sender's pid share storage in siginfo_t, so si_code decides which
        // one may be read.
        if (info->si_code > 0)
            out.text("address 0x").hex(reinterpret_cast<uintptr_t>(info->si_addr), 16).text("\n");
        else
            out.text("sender ").decimal(info->si_pid).text("\n"); // sent by kill(2) or raise(3)
        out.text("pid ").decimal(::getpid()).text("\n");
        out.text("registers\n");
        writeRegisters(out, context);
        out.text("backtrace\n");
    }
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    SignalWriter(fd).text("end\n");
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    if (gDialogMode.load(std::memory_order_relaxed)) {
        // Step aside: the default action runs when this handler returns
        // (a hardware fault repeats; a sent signal is raised again).
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    uint32_t code = exceptionCode(sig, info);
    // Printed before the dump is attempted, so the code is reported even if the file cannot be
    // opened.
    SignalWriter(STDOUT_FILENO).text("korvex crash: exception 0x").hex(code, 8).text(" occurred\n");
    // O_TRUNC replaces the dump of an earlier crash.
    int fd = ::open(kCrashDumpFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SignalWriter(STDOUT_FILENO).text("minidump not available, no crash log written.\n");
    } else {
        SignalWriter(STDOUT_FILENO).text("Writing minidump crash log to ").text(kCrashDumpFileName).text("\n");
        writeDump(fd, sig, info, code, context);
        ::close(fd);
    }
    ::_exit(-1);
}

} // namespace

void installCrashHandler() {
    pthread_attr_t attr;
    // Describes the calling thread, hence the main-thread rule; if a query fails, gStackLow stays
    // 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            gStackLow = reinterpret_cast<uintptr_t>(low);
        }
        pthread_attr_destroy(&attr);
    }

    // Load the unwinder now: its first use may allocate, which a signal
    // handler must not do.
    void* frames[2];
    (void)::backtrace(frames, 2);

    // An alternate stack belongs to the thread that sets it, and handlers use it only when
    // registered with SA_ONSTACK.
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    ::sigaltstack(&alt, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
}

void setCrashDialogMode(bool on) { gDialogMode.store(on, std::memory_order_relaxed); }

} // namespace korvex
