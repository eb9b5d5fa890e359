// ScriptArgumentList: the arguments a script sees through System.argv, and the
// executable's path (System.executablePath). The shell fills it before any
// unit runs; the argument strings are not copied: they stay in the process's
// argument vector for the whole run.
#pragma once

#include <string>

namespace korvex {

struct ScriptArgumentList {
    int count = 0;
    const char* const* first = nullptr;
    std::string executablePath;
};

// The process-wide list.
ScriptArgumentList& scriptArguments();

} // namespace korvex
