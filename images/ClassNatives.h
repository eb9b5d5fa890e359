// The builtin image's natives of Class: the prototype getter answers the
// class object's prototype, or undefined before it exists.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class ClassClosure;

TaggedValue Class_get_prototype(ClassClosure* self);

} // namespace korvex
