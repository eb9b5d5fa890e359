// The C++ handlers of the shell's host classes: System, File, Domain, StringBuilder, C.stdlib, C.unistd, Capabilities, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
