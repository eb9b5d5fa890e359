// The C++ handlers of String, RegExp, Date and Math, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "images/bindings/text/DateClass.h"
#include "images/bindings/text/DateNatives.h"
#include "images/bindings/text/DateObject.h"
#include "images/bindings/text/MathClass.h"
#include "images/bindings/text/MathNatives.h"
#include "images/bindings/text/RegExpClass.h"
#include "images/bindings/text/RegExpNatives.h"
#include "images/bindings/text/RegExpObject.h"
#include "images/bindings/text/StringNatives.h"
#include "loader/NativeThunk.h"
