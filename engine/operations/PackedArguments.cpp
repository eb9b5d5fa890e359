/*
 * Converts call arguments from tagged values to raw 8-byte words and turns a raw result back into
 * a tagged value. pack sends the receiver and each declared argument through packValue, which
 * picks the form from the builtin type, and copies the surplus as it is. boxResult is the inverse
 * for the return type, so a change to one type's form must be made in both switches.
 */
#include "engine/operations/PackedArguments.h"

#include "engine/operations/Operations.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"

#include <cstring>

namespace korvex {

uint64_t PackedArguments::packValue(Operations& ops, TaggedValue value, TypeDescriptor* type) {
    if (!type)
        return value;
    ObjectRuntime& runtime = ops.runtime();
    switch (runtime.hooks()->builtinTypeOf(type)) {
    case BuiltinType::Number: {
        double x = toNumber(runtime, value);
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    }
    case BuiltinType::Int:
        // Widening through int64_t repeats the sign bit, so -1 fills the whole word with ones.
        return static_cast<uint64_t>(static_cast<int64_t>(toInt32(runtime, value)));
    case BuiltinType::Uint:
        return toUint32(runtime, value);
    case BuiltinType::Boolean:
        return toBoolean(value) ? 1 : 0;
    case BuiltinType::Object:
        return isUndefined(value) ? nullObjectValue : value;
    default: {
        TaggedValue coerced = ops.coerceToType(value, type);
        return isNullOrUndefined(coerced) ? 0 : reinterpret_cast<uint64_t>(pointerOf<void>(coerced));
    }
    }
}

void PackedArguments::pack(Operations& ops, const MethodDescriptor* method, uint32_t argc, const TaggedValue* args,
                           uint64_t* out) {
    out[0] = packValue(ops, args[0], method->receiverType());
    // With fewer arguments than parameters only the supplied ones are packed: 2 arguments for 3
    // parameters write out[0] to out[2], and nothing is filled in for the third.
    uint32_t declared = argc < method->paramCount() ? argc : method->paramCount();
    for (uint32_t i = 0; i < declared; ++i)
        out[i + 1] = packValue(ops, args[i + 1], method->paramType(i));
    for (uint32_t i = declared; i < argc; ++i)
        out[i + 1] = args[i + 1];
}

TaggedValue PackedArguments::boxResult(Operations& ops, const MethodDescriptor* method, uint64_t raw) {
    TypeDescriptor* type = method->returnType();
    if (!type)
        return static_cast<TaggedValue>(raw);
    ObjectRuntime& runtime = ops.runtime();
    switch (runtime.hooks()->builtinTypeOf(type)) {
    case BuiltinType::Number: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        return runtime.doubleToValue(x);
    }
    case BuiltinType::Int:
        // Only the low half of the word counts, whatever the native code left above it.
        return runtime.intToValue(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    case BuiltinType::Uint:
        return runtime.uintToValue(static_cast<uint32_t>(raw));
    case BuiltinType::Boolean:
        // Only the lowest byte is tested, so stray higher bits do not turn false into true.
        return booleanValue((raw & 0xFF) != 0);
    case BuiltinType::Void:
        return undefinedValue;
    default:
        // String, Namespace, Object and every other type come back as
        // TaggedValues; the raw 0 is null.
        return raw == 0 ? nullObjectValue : static_cast<TaggedValue>(raw);
    }
}

} // namespace korvex
