/*
 * Reads a constant from a unit's pools and settles which value a slot or parameter starts with.
 * decodeDefault records the raw inputs, then either picks the implicit value for the type or has
 * constantValue fetch the constant and tests the result against the type. The value is stored
 * before that test, so a caller must look at the returned status before using it.
 */
#include "objects/DefaultValues.h"

#include "objects/BytecodeUnit.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"

#include <cmath>
#include <limits>
#include <string>

namespace korvex {

namespace {

LoadStatus constantValue(BytecodeUnit& unit, uint32_t index, uint8_t kind, TaggedValue* out) {
    using Pool = BytecodeUnit::Pool;
    // Index 0 is refused as well as an index at or past the pool's count: with a count of 5,
    // indexes 1 to 4 pass, while 0 and 5 give error 1032.
    auto check = [&](Pool pool) {
        return index != 0 && index < unit.poolCount(pool)
                   ? LoadStatus::success()
                   : LoadStatus::verifyError(1032, "default value index " + std::to_string(index) +
                                                       " out of range");
    };
    ObjectRuntime& runtime = unit.runtime();
    switch (kind) {
    // Like false, true and null below, this kind has no pool entry, so index is neither checked
    // nor used.
    case 0x00:
        *out = undefinedValue;
        return LoadStatus::success();
    case 0x01:
        KORVEX_TRY(check(Pool::String));
        *out = withTag(unit.stringAt(index), StringTag);
        return LoadStatus::success();
    case 0x03:
        KORVEX_TRY(check(Pool::Int));
        *out = runtime.intToValue(unit.intAt(index));
        return LoadStatus::success();
    case 0x04:
        KORVEX_TRY(check(Pool::Uint));
        *out = runtime.uintToValue(unit.uintAt(index));
        return LoadStatus::success();
    case 0x06:
        KORVEX_TRY(check(Pool::Double));
        *out = unit.doubleAt(index);
        return LoadStatus::success();
    // These seven kinds read one pool, and the result is the namespace object itself whichever of
    // them was given.
    case 0x05:
    case 0x08:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
        KORVEX_TRY(check(Pool::Namespace));
        *out = unit.namespaceAt(index)->asValue();
        return LoadStatus::success();
    case 0x0A:
        *out = falseValue;
        return LoadStatus::success();
    case 0x0B:
        *out = trueValue;
        return LoadStatus::success();
    case 0x0C:
        *out = nullObjectValue;
        return LoadStatus::success();
    default:
        return LoadStatus::verifyError(1102, "default value kind " + std::to_string(kind));
    }
}

} // namespace

LoadStatus decodeDefault(BytecodeUnit& unit, const TypeDescriptor* type, bool given, uint32_t index,
                         uint8_t kind, DefaultValue* out) {
    *out = DefaultValue{};
    out->given = given;
    out->index = index;
    out->kind = kind;
    // NoBuiltin only gives code a defined value for a null type; both paths below test type itself
    // before they rely on code.
    BuiltinType code = type ? type->builtin() : BuiltinType::NoBuiltin;
    if (!given) {
        if (!type)
            out->value = undefinedValue;
        else if (code == BuiltinType::Number)
            out->value = unit.runtime().nanValue();
        else if (code == BuiltinType::Boolean)
            out->value = falseValue;
        else if (code == BuiltinType::Int || code == BuiltinType::Uint)
            out->value = immediateInteger(0);
        else
            out->value = nullObjectValue;
        return LoadStatus::success();
    }
    TaggedValue value = 0;
    // The constant goes to a local first, so when the read fails out->value is still the undefined
    // left by the reset above.
    KORVEX_TRY(constantValue(unit, index, kind, &value));
    out->value = value;
    auto misfit = [&] { return LoadStatus::verifyError(1102, "a default value that does not fit its type"); };
    if (!type) return LoadStatus::success();
    switch (code) {
    case BuiltinType::Object:
        return isUndefined(value) ? misfit() : LoadStatus::success();
    case BuiltinType::Number:
        return isNumber(value) ? LoadStatus::success() : misfit();
    case BuiltinType::Boolean:
        return isBoolean(value) ? LoadStatus::success() : misfit();
    case BuiltinType::Int: {
        if (!isNumber(value)) return misfit();
        // The test is on the numeric value, not the constant's kind: a double constant 7.0 fits,
        // 7.5 fails the floor comparison and 2147483648.0 fails the range. NaN equals nothing,
        // itself included, so it is refused too. The stored value is not converted.
        double d = valueToDouble(value);
        return d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 ? LoadStatus::success()
                                                                             : misfit();
    }
    case BuiltinType::Uint: {
        if (!isNumber(value)) return misfit();
        double d = valueToDouble(value);
        // The wider upper bound accepts 2147483648.0, which the int case refuses, while -1 is a
        // misfit here.
        return d == std::floor(d) && d >= 0 && d <= 4294967295.0 ? LoadStatus::success() : misfit();
    }
    case BuiltinType::String:
        return isNull(value) || isString(value) ? LoadStatus::success() : misfit();
    case BuiltinType::Namespace:
        return isNull(value) || isNamespace(value) ? LoadStatus::success() : misfit();
    default:
        return isNull(value) ? LoadStatus::success() : misfit();
    }
}

} // namespace korvex
