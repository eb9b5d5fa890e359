// The C++ handlers of describeType, describeTypeJSON, the sampler and trace classes, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
