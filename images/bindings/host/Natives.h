// The C++ handlers of the shell's host classes: System, File, Domain,
// StringBuilder, C.stdlib, C.unistd, Capabilities, declared for the native
// tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "images/bindings/host/StringBuilderObject.h"
#include "loader/NativeThunk.h"

namespace korvex {

class ClassClosure;
class StringBuilderObject;

// ---- korvex::StringBuilder --------------------------------------------------------
void korvex_StringBuilder_append(MethodContext* context, StringBuilderObject* self, TaggedValue value);
uint32_t korvex_StringBuilder_get_capacity(StringBuilderObject* self);
uint32_t korvex_StringBuilder_get_length(StringBuilderObject* self);
void korvex_StringBuilder_set_length(MethodContext* context, StringBuilderObject* self, uint32_t length);
String* korvex_StringBuilder_charAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
uint32_t korvex_StringBuilder_charCodeAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
void korvex_StringBuilder_ensureCapacity(MethodContext* context, StringBuilderObject* self, uint32_t minimum);
int32_t korvex_StringBuilder_indexOf(MethodContext* context, StringBuilderObject* self, String* str, uint32_t start);
int32_t korvex_StringBuilder_lastIndexOf(MethodContext* context, StringBuilderObject* self, String* str,
                                         uint32_t start);
void korvex_StringBuilder_insert(MethodContext* context, StringBuilderObject* self, uint32_t index, TaggedValue value);
void korvex_StringBuilder_remove(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end);
void korvex_StringBuilder_removeCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
void korvex_StringBuilder_replace(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end,
                                  String* replacement);
void korvex_StringBuilder_reverse(StringBuilderObject* self);
void korvex_StringBuilder_setCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index, String* ch);
String* korvex_StringBuilder_substring(MethodContext* context, StringBuilderObject* self, uint32_t start,
                                       uint32_t end);
String* korvex_StringBuilder_toString(MethodContext* context, StringBuilderObject* self);
void korvex_StringBuilder_trimToSize(StringBuilderObject* self);

} // namespace korvex
