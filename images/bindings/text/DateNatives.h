// The natives of Date: construction from nothing (now), one value (a String
// is parsed, anything else is ToNumber) or two to seven local fields; parse
// and UTC; the getters (NaN for an invalid date); the setters, which take
// their arguments as passed; and the seven text forms by index.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

class DateObject;
class String;

void Date_construct_Date(MethodContext* context, DateObject* self, NativeRest args);
double Date_static_parse(MethodContext* context, TaggedValue receiver, TaggedValue s);
double Date_static_UTC(MethodContext* context, TaggedValue receiver, NativeRest args);

double Date_valueOf(DateObject* self);
double Date_getTime(DateObject* self);
double Date_getTimezoneOffset(DateObject* self);
double Date_getFullYear(DateObject* self);
double Date_getMonth(DateObject* self);
double Date_getDate(DateObject* self);
double Date_getDay(DateObject* self);
double Date_getHours(DateObject* self);
double Date_getMinutes(DateObject* self);
double Date_getSeconds(DateObject* self);
double Date_getMilliseconds(DateObject* self);
double Date_getUTCFullYear(DateObject* self);
double Date_getUTCMonth(DateObject* self);
double Date_getUTCDate(DateObject* self);
double Date_getUTCDay(DateObject* self);
double Date_getUTCHours(DateObject* self);
double Date_getUTCMinutes(DateObject* self);
double Date_getUTCSeconds(DateObject* self);
double Date_getUTCMilliseconds(DateObject* self);

double Date__setTime(DateObject* self, double t);
double Date_setFullYear(MethodContext* context, DateObject* self, NativeRest args);
double Date_setMonth(MethodContext* context, DateObject* self, NativeRest args);
double Date_setDate(MethodContext* context, DateObject* self, NativeRest args);
double Date_setHours(MethodContext* context, DateObject* self, NativeRest args);
double Date_setMinutes(MethodContext* context, DateObject* self, NativeRest args);
double Date_setSeconds(MethodContext* context, DateObject* self, NativeRest args);
double Date_setMilliseconds(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCFullYear(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCMonth(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCDate(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCHours(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCMinutes(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCSeconds(MethodContext* context, DateObject* self, NativeRest args);
double Date_setUTCMilliseconds(MethodContext* context, DateObject* self, NativeRest args);

String* Date__toString(MethodContext* context, DateObject* self, int32_t index);

} // namespace korvex
