// The natives of RegExp: the constructor (from a RegExp, which with flags is
// TypeError 1100, or from String() of any pattern with optional flags), the
// flag and state accessors, exec (an Array of the groups with "index",
// "input" and one property per named group, or null), test and toString.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class ArrayObject;
class RegExp;
class RegExpObject;
class RuntimeCore;
class String;
struct RegExpMatch;

void RegExp_construct_RegExp(MethodContext* context, RegExpObject* self, TaggedValue pattern, TaggedValue flags);
String* RegExp_get_source(MethodContext* context, RegExpObject* self);
bool RegExp_get_global(RegExpObject* self);
bool RegExp_get_ignoreCase(RegExpObject* self);
bool RegExp_get_multiline(RegExpObject* self);
bool RegExp_get_dotall(RegExpObject* self);
bool RegExp_get_extended(RegExpObject* self);
int32_t RegExp_get_lastIndex(RegExpObject* self);
void RegExp_set_lastIndex(RegExpObject* self, int32_t i);
ArrayObject* RegExp_exec(MethodContext* context, RegExpObject* self, String* s);
bool RegExp_test(MethodContext* context, RegExpObject* self, String* s);
String* RegExp_toString(MethodContext* context, RegExpObject* self);

namespace regexp_natives {

// exec on a RegExp state: the result array or null.
ArrayObject* exec(RuntimeCore& runtime, RegExp& regexp, String* s);

} // namespace regexp_natives
} // namespace korvex
