// Crash handling: what happens when the process takes a fatal signal.
//
// SIGSEGV, SIGBUS, SIGILL and SIGFPE are caught on an alternate signal stack
// (so a native stack overflow is caught too). The handler prints
//
//   korvex crash: exception 0xC0000005 occurred
//
// with a Windows-style exception code (access violation, illegal instruction,
// integer divide by zero, stack overflow ...), writes the crash dump
// "korvexCrash.dmp" into the current directory (format: docs/crash-dump.md)
// or says that none could be written, and ends the process with status -1.
//
// In "dialog" mode (the -error option) the handler steps aside: the signal's
// default action follows (a core dump where the system allows one).
#pragma once

#include <cstdint>

namespace korvex {

// Exception codes reported for fatal signals.
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kFloatingPointFault = 0xC0000090;
inline constexpr uint32_t kStackOverflow = 0xC00000FD;

inline constexpr char kCrashDumpFileName[] = "korvexCrash.dmp";

// Installs the handlers. Call once, early, on the main thread.
void installCrashHandler();

// With dialog mode on, fatal signals get the system's default handling.
void setCrashDialogMode(bool on);

} // namespace korvex
