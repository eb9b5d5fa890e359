// The C++ handlers of XML, XMLList and QName, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
