// The natives of String: the instance methods over the receiver's code
// units (positions clamped as StringSearch does), fromCharCode, and the
// pattern helpers _match, _search, _replace and _split, which take a RegExp
// or any other value as the pattern. Substrings share the receiver's
// characters; case mapping returns the receiver itself when nothing changes.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class ArrayObject;
class String;

int32_t String_get_length(String* self);
int32_t String_indexOf(String* self, String* s, double i);
int32_t String_lastIndexOf(String* self, String* s, double i);
String* String_charAt(MethodContext* context, String* self, double i);
double String_charCodeAt(String* self, double i);
String* String_substring(MethodContext* context, String* self, double start, double end);
String* String_slice(MethodContext* context, String* self, double start, double end);
String* String_substr(MethodContext* context, String* self, double start, double length);
String* String_toUpperCase(MethodContext* context, String* self);
String* String_toLowerCase(MethodContext* context, String* self);
int32_t String_localeCompare(MethodContext* context, String* self, String* other);
String* String_concat(MethodContext* context, String* self, NativeRest args);

int32_t String__indexOf(String* self, String* s, int32_t i);
int32_t String__lastIndexOf(String* self, String* s, int32_t i);
String* String__charAt(MethodContext* context, String* self, int32_t i);
double String__charCodeAt(String* self, int32_t i);
String* String__substring(MethodContext* context, String* self, int32_t start, int32_t end);
String* String__slice(MethodContext* context, String* self, int32_t start, int32_t end);
String* String__substr(MethodContext* context, String* self, int32_t start, int32_t length);

String* String_static_fromCharCode(MethodContext* context, TaggedValue receiver, NativeRest codes);
ArrayObject* String_static__match(MethodContext* context, TaggedValue receiver, String* s, TaggedValue pattern);
int32_t String_static__search(MethodContext* context, TaggedValue receiver, String* s, TaggedValue pattern);
String* String_static__replace(MethodContext* context, TaggedValue receiver, String* s, TaggedValue pattern,
                               TaggedValue replacement);
ArrayObject* String_static__split(MethodContext* context, TaggedValue receiver, String* s, TaggedValue delimiter,
                                  uint32_t limit);

} // namespace korvex
