// The C++ handlers of the Vector classes, ByteArray and Dictionary, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
