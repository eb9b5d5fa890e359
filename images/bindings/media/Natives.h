// The C++ handlers of the OpenGL window and the XM player bindings of the shell image, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
