// The C++ handlers of Array, Function, the Number, int, uint, Boolean, Object, Class and Namespace class calls and methods, and the Toplevel's global functions, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "images/bindings/array/ArrayClass.h"
#include "images/bindings/array/ClassClass.h"
#include "images/bindings/array/FunctionClass.h"
#include "images/bindings/array/ObjectClass.h"
#include "images/bindings/array/PrimitiveClass.h"
#include "library/array/ArrayObject.h"
#include "loader/NativeThunk.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"

namespace korvex {

class ClassClosure;

// ---- Object -------------------------------------------------------------------------------
bool Object_static__hasOwnProperty(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue name);
bool Object_static__propertyIsEnumerable(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue name);
void Object_static__setPropertyIsEnumerable(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue name,
                                            bool flag);
bool Object_static__isPrototypeOf(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue v);
String* Object_static__toString(MethodContext* context, TaggedValue cls, TaggedValue o);
void Object_static__dontEnumPrototype(MethodContext* context, TaggedValue cls, TaggedValue o);

// ---- Function and MethodClosure -------------------------------------------------------------
TaggedValue Function_get_prototype(ScriptInstance* self);
void Function_set_prototype(ScriptInstance* self, TaggedValue prototype);
int32_t Function_get_length(ScriptInstance* self);
TaggedValue Function_call(ScriptInstance* self, TaggedValue thisArg, NativeRest args);
TaggedValue Function_apply(ScriptInstance* self, TaggedValue thisArg, TaggedValue argArray);
int32_t MethodClosure_get_length(ScriptInstance* self);
TaggedValue MethodClosure_get_savedThis(ScriptInstance* self);

// ---- Number -----------------------------------------------------------------------------------
String* Number_static__numberToString(MethodContext* context, TaggedValue cls, double x, int32_t radix);
String* Number_static__convert(MethodContext* context, TaggedValue cls, double x, int32_t count, int32_t mode);

// ---- Array ------------------------------------------------------------------------------------
uint32_t Array_get_length(ScriptInstance* self);
// Boxes self and runs the same library pop as Array_static__pop, so a change there reaches both
// entry points.
TaggedValue Array_pop(MethodContext* context, ScriptInstance* self);
// The rest values go to the library straight from NativeRest, without the private copy
// Array_static__push makes. The library's result is a tagged value, which toUint32 turns into the
// returned count.
uint32_t Array_push(MethodContext* context, ScriptInstance* self, NativeRest args);
uint32_t Array_unshift(MethodContext* context, ScriptInstance* self, NativeRest args);
// The result passes through a check that gives a null pointer when the library's value is not an
// object.
ScriptInstance* Array_concat(MethodContext* context, ScriptInstance* self, NativeRest args);
TaggedValue Array_shift(MethodContext* context, ScriptInstance* self);
// Does nothing when self is not an array, just as the getter answers 0 for such a receiver.
void Array_set_length(ScriptInstance* self, uint32_t length);
String* Array_static__join(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue sep);
TaggedValue Array_static__pop(MethodContext* context, TaggedValue cls, TaggedValue o);
// The values in args are sliced into a private dense array before o is touched, so pushing an
// array onto itself ends: with a = [1, 2], _push(a, a) appends the copied 1 and 2. A null args
// counts as no values. When o is not an object the library call is still made, but the returned
// count is 0.
uint32_t Array_static__push(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* args);
// Copies args and returns 0 for a non-object o in the same way as _push, so inserting an array
// into itself reads the values it held before the call.
uint32_t Array_static__unshift(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* args);
TaggedValue Array_static__reverse(MethodContext* context, TaggedValue cls, TaggedValue o);
// The copied values must stay reachable until the library returns, because only a raw pointer into
// the copy's buffer is passed on. The keepReachable call after the operation ensures this and must
// stay after it.
ScriptInstance* Array_static__concat(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* args);
TaggedValue Array_static__shift(MethodContext* context, TaggedValue cls, TaggedValue o);
// The bounds travel as doubles and reach the library unchanged. The argument copy made for push,
// sort and the like uses the same library slice, from 0 to 4294967295, the largest uint32.
ScriptInstance* Array_static__slice(MethodContext* context, TaggedValue cls, TaggedValue o, double a, double b);
// The whole argument list arrives in args and is copied first. The library's value is returned as
// it is, with no object check, hence the TaggedValue return type.
TaggedValue Array_static__splice(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* args);
// Sorting may run script that changes the args array, so the library reads its arguments from the
// private copy.
TaggedValue Array_static__sort(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* args);
// Fields declared by an element's type are read through the engine's public property lookup, so
// getters can run during the sort. That lookup needs the runtime's invoker to be an
// ExecutionEngine; otherwise Error 1000 is raised.
TaggedValue Array_static__sortOn(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue names,
                                 TaggedValue options);
int32_t Array_static__indexOf(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue search,
                              int32_t from);
int32_t Array_static__lastIndexOf(MethodContext* context, TaggedValue cls, TaggedValue o, TaggedValue search,
                                  int32_t from);
bool Array_static__every(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* callback,
                         TaggedValue thisObject);
// Like map, returns a null pointer if the library's result is not an object.
ScriptInstance* Array_static__filter(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* callback,
                                     TaggedValue thisObject);
void Array_static__forEach(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* callback,
                           TaggedValue thisObject);
ScriptInstance* Array_static__map(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* callback,
                                  TaggedValue thisObject);
bool Array_static__some(MethodContext* context, TaggedValue cls, TaggedValue o, ScriptInstance* callback,
                        TaggedValue thisObject);
String* Array_static__toString(MethodContext* context, TaggedValue cls, TaggedValue o);
// Each element's own method is called through the engine with the element as receiver and no
// arguments, so script can run in the middle of the conversion.
String* Array_static__toLocaleString(MethodContext* context, TaggedValue cls, TaggedValue o);

// ---- Error ------------------------------------------------------------------------------------
String* Error_static__formatMessage(MethodContext* context, TaggedValue cls, String* message, ScriptInstance* args);

// ---- the Toplevel's global functions -----------------------------------------------------------
bool global_isNaN(TaggedValue global, double n);
// False for NaN as well as for both infinities.
bool global_isFinite(TaggedValue global, double n);
// A null s is parsed as the text "null", not as an empty string; parseFloat, escape, unescape and
// the URI functions do the same.
double global_parseInt(MethodContext* context, TaggedValue global, String* s, int32_t radix);
double global_parseFloat(MethodContext* context, TaggedValue global, String* s);
String* global_escape(MethodContext* context, TaggedValue global, String* s);
String* global_unescape(MethodContext* context, TaggedValue global, String* s);
// The four URI functions share one path that differs only in the UriFunction passed. Text the
// codec rejects raises a URIError, while a result that cannot be allocated raises Error 1000.
String* global_encodeURI(MethodContext* context, TaggedValue global, String* uri);
String* global_encodeURIComponent(MethodContext* context, TaggedValue global, String* uri);
String* global_decodeURI(MethodContext* context, TaggedValue global, String* uri);
String* global_decodeURIComponent(MethodContext* context, TaggedValue global, String* uri);
// Null and undefined give false before any conversion, so they are not tested as the names "null"
// and "undefined". Other values go through toString first.
bool global_isXMLName(MethodContext* context, TaggedValue global, TaggedValue name);

} // namespace korvex
