/*
 * Implements the Object natives for objects and primitives alike. Names first pass through
 * nameOf(), which gives an interned key; objects then answer from their own properties and their
 * type, while primitives are mapped by builtinOf() to a builtin code that selects a type,
 * prototype or printed name from the runtime's tables. Failures end in raiseError(), which does
 * not come back.
 */
#include "objects/ObjectNatives.h"

#include "objects/ClassClosure.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/String.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvex::object_natives {

namespace {

[[noreturn]] void raiseError(ObjectRuntime& runtime, ErrorClass errorClass, int code) {
    if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(errorClass, code);
    // Reached when there is no sink, or if raise() were to return; aborting keeps the noreturn
    // promise that the callers depend on.
    std::fprintf(stderr, "korvex: %s %d raised with no error sink installed\n", errorClassName(errorClass),
                 code);
    std::abort();
}

String* nameOf(ObjectRuntime& runtime, TaggedValue name) {
    if (name == 0) return runtime.constants().null;
    return toInternedString(runtime, name);
}

// The builtin type of a primitive value (NoBuiltin for objects and raw words).
BuiltinType builtinOf(TaggedValue value) {
    if (isString(value)) return BuiltinType::String;
    if (isBoolean(value)) return BuiltinType::Boolean;
    if (isInteger(value)) return BuiltinType::Int;
    if (isDouble(value)) return BuiltinType::Number;
    if (isNamespace(value)) return BuiltinType::Namespace;
    if (isUndefined(value)) return BuiltinType::Void;
    // The raw word 0 is kept apart from a tagged null and falls through to NoBuiltin.
    if (value != 0 && isNull(value)) return BuiltinType::Null;
    return BuiltinType::NoBuiltin;
}

} // namespace

bool hasOwnProperty(ObjectRuntime& runtime, TaggedValue object, TaggedValue name) {
    // Raw words must stop here: builtinOf() would give NoBuiltin, whose value equals
    // kBuiltinTypeCount and so lies one past the end of the builtin type table.
    if (isUndefined(object) || tagOf(object) == NoTag || isNull(object)) return false;
    String* key = nameOf(runtime, name);
    if (isObject(object)) {
        ScriptInstance* o = pointerOf<ScriptInstance>(object);
        if (o->hasOwnKey(ScriptInstance::keyForName(key))) return true;
        return o->type()->findBinding(key, runtime.publicNs()) != 0;
    }
    TypeDescriptor* type = runtime.builtinType(builtinOf(object));
    return type && type->findBinding(key, runtime.publicNs()) != 0;
}

bool propertyIsEnumerable(ObjectRuntime& runtime, TaggedValue object, TaggedValue name) {
    String* key = nameOf(runtime, name);
    if (isObject(object))
        return pointerOf<ScriptInstance>(object)->propertyIsEnumerable(ScriptInstance::keyForName(key));
    // Comparing pointers is enough because the key is interned.
    if (isNamespace(object)) return key == runtime.constants().uri || key == runtime.constants().prefix;
    return false;
}

void setPropertyIsEnumerable(ObjectRuntime& runtime, TaggedValue object, TaggedValue name, bool enumerable) {
    // The receiver is tested before the name is converted, so a primitive receiver raises without
    // running the conversion, and the cast below sees objects only.
    if (!isObject(object)) raiseError(runtime, ErrorClass::ReferenceError, 1056);
    String* key = nameOf(runtime, name);
    pointerOf<ScriptInstance>(object)->setPropertyIsEnumerable(ScriptInstance::keyForName(key), enumerable);
}

bool isPrototypeOf(ObjectRuntime& runtime, TaggedValue object, TaggedValue value) {
    if (isNullOrUndefined(value) || !isObject(object)) return false;
    ScriptInstance* target = pointerOf<ScriptInstance>(object);
    // An object starts at its delegate, so it is not counted as its own prototype: with v -> A ->
    // B, the walk for v compares A, then B. A primitive has no delegate of its own and starts at
    // its class's prototype itself; if none is recorded, the result is false.
    ScriptInstance* p = isObject(value) ? pointerOf<ScriptInstance>(value)->delegate()
                                        : runtime.builtinPrototype(builtinOf(value));
    for (; p; p = p->delegate()) {
        if (p == target) return true;
    }
    return false;
}

String* toString(ObjectRuntime& runtime, TaggedValue value) {
    std::string text;
    if (isObject(value)) {
        ScriptInstance* o = pointerOf<ScriptInstance>(value);
        TypeDescriptor* type = o->type();
        // A class object is named after its linked type, not its own: the class Foo prints "[class
        // Foo]". Without a linked type it takes the "[object ...]" form.
        if (type->kind() == TypeKind::Class && type->linkedType()) {
            text = "[class " + type->linkedType()->name()->toUtf8String() + "]";
        } else {
            text = "[object " + (type->name() ? type->name()->toUtf8String() : std::string("Object")) + "]";
        }
    } else {
        // Indexed by the numeric BuiltinType code, so the order must follow that enum.
        static const char* const kNames[] = {
            "",      "Array",  "Boolean",       "Class",     "Date",   "Error",  "Function",
            "int",   "Math",   "MethodClosure", "Namespace", "null",   "Number", "Object",
            "QName", "RegExp", "String",        "uint",      "Vector", "",       "",
            "",      "",       "void",          "XMLList",   "XML",    "Object"};
        BuiltinType code = builtinOf(value);
        text = std::string("[object ") + kNames[static_cast<size_t>(code)] + "]";
    }
    String* result = String::fromUtf8(runtime.collector(), text.data(), text.size());
    if (!result) raiseError(runtime, ErrorClass::Error, 1000);
    return result;
}

} // namespace korvex::object_natives
