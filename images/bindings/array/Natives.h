// The C++ handlers of Array, Function, the Number, int, uint, Boolean, Object, Class and Namespace class calls and methods, and the Toplevel's global functions, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "images/bindings/array/ArrayClass.h"
#include "library/array/ArrayObject.h"
#include "loader/NativeThunk.h"

namespace korvex {} // namespace korvex
