/*
 * Converts and compares script values by switching on their tag, with null tested apart from the
 * tags. Primitives are worked out here, while objects and namespaces are first reduced through the
 * runtime's hooks and then take the primitive path. toNumber is the base of the integer
 * conversions, the ordering test and the mixed cases of loose equality. Loose equality rewrites
 * one operand at a time and starts again until a rule decides, so the order of its tests is part
 * of its result.
 */
#include "values/Conversions.h"

#include "values/NumberParser.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"
#include "values/ValueRuntime.h"

#include <bit>
#include <cmath>

namespace korvex {

namespace {

String* stringOf(TaggedValue value) { return pointerOf<String>(value); }

// Dereferences the hooks pointer unchecked: hooks must be installed before an object or namespace
// is converted, or isOfType is given a non-null type.
ObjectModelHooks& hooksOf(ValueRuntime& runtime) { return *runtime.hooks(); }

double stringToNumber(String* s) { return NumberParser::toNumber(s->flatChars(), s->length()); }

bool isObjectOfKind(ValueRuntime& runtime, TaggedValue value, ObjectModelHooks::ObjectKind kind) {
    // The isObject test comes first so that kindOf is asked about objects only.
    return isObject(value) && hooksOf(runtime).kindOf(value) == kind;
}

} // namespace

// Values already in range take one cast; the rest are reduced modulo 2^32. For example
// 4294967295.0 stays 4294967295 after fmod, and its 32 bits read as signed give -1.
int32_t doubleToInt32(double x) {
    if (x >= -2147483648.0 && x < 2147483648.0)
        return static_cast<int32_t>(x); // truncates toward zero; NaN fails the test
    if (!std::isfinite(x))
        return 0;
    double wrapped = std::fmod(std::trunc(x), 4294967296.0); // exact
    // fmod keeps the sign of its first operand, so negative remainders are shifted into [0, 2^32)
    // before the unsigned cast. -2147483649 becomes 2147483647.
    if (wrapped < 0)
        wrapped += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(wrapped));
}

// Returns from the first case that yields a number. An object is replaced by its number default
// value and goes round the loop again, so a default value that is a string is parsed like any
// other string.
double toNumber(ValueRuntime& runtime, TaggedValue value) {
    for (;;) {
        switch (tagOf(value)) {
        case IntegerTag:
            return integerOf(value);
        case DoubleTag:
            return boxedDouble(value);
        default:
            break;
        }
        if (isNull(value))
            return 0;
        switch (tagOf(value)) {
        case StringTag:
            return stringToNumber(stringOf(value));
        case NamespaceTag:
            return stringToNumber(hooksOf(runtime).namespaceUri(value));
        case SpecialTag:
            // The same NaN as the runtime's boxed one, so its bits do not
            // depend on which conversion a caller used.
            return std::bit_cast<double>(ValueRuntime::kBoxedNaNBits);
        case BooleanTag:
            return booleanOf(value) ? 1 : 0;
        case ObjectTag:
            value = hooksOf(runtime).defaultValueNumber(value);
            continue;
        default:
            return 0;
        }
    }
}

// Numbers come back as the same word, so nothing is boxed again. An object's default value always
// passes through a double and doubleToValue, even when it was an integer.
TaggedValue toNumericValue(ValueRuntime& runtime, TaggedValue value) {
    if (isNull(value))
        return immediateInteger(0);
    switch (tagOf(value)) {
    case IntegerTag:
    case DoubleTag:
        return value;
    case BooleanTag:
        return immediateInteger(booleanOf(value) ? 1 : 0);
    case SpecialTag:
        return runtime.nanValue();
    case StringTag:
        return runtime.doubleToValue(stringToNumber(stringOf(value)));
    case NamespaceTag:
        return runtime.doubleToValue(stringToNumber(hooksOf(runtime).namespaceUri(value)));
    case ObjectTag:
        return runtime.doubleToValue(toNumber(runtime, hooksOf(runtime).defaultValueNumber(value)));
    default:
        return immediateInteger(0);
    }
}

String* toString(ValueRuntime& runtime, TaggedValue value) {
    for (;;) {
        if (isNull(value))
            return runtime.constants().null;
        switch (tagOf(value)) {
        case StringTag:
            return stringOf(value);
        case NamespaceTag:
            return hooksOf(runtime).namespaceUri(value);
        case SpecialTag:
            return runtime.constants().undefined;
        case BooleanTag:
            return runtime.constants().booleans[booleanOf(value) ? 1 : 0];
        case IntegerTag:
            return String::fromInt(runtime.collector(), integerOf(value));
        case DoubleTag:
            return String::fromDouble(runtime.collector(), boxedDouble(value));
        case ObjectTag:
            // The hook returns the finished string, so unlike toNumber no second pass is needed.
            return hooksOf(runtime).defaultValueString(value);
        default:
            return runtime.constants().null;
        }
    }
}

// Integers and doubles go straight to the intern table instead of through toString, which would
// build a separate string first.
String* toInternedString(ValueRuntime& runtime, TaggedValue value) {
    if (isNull(value))
        return runtime.constants().null;
    switch (tagOf(value)) {
    case StringTag:
        return runtime.strings().intern(stringOf(value));
    case IntegerTag:
        return runtime.strings().internInt(integerOf(value));
    case DoubleTag:
        return runtime.strings().internDouble(boxedDouble(value));
    default:
        // The other kinds give constants or strings that are interned already
        // or are interned here.
        return runtime.strings().intern(toString(runtime, value));
    }
}

// Needs no runtime because objects and namespaces are true without asking the hooks. Strings are
// judged by length alone, so "0" and "false" are true.
bool toBoolean(TaggedValue value) {
    if (isNullOrUndefined(value))
        return false;
    switch (tagOf(value)) {
    case ObjectTag:
    case NamespaceTag:
        return true;
    case StringTag:
        return !stringOf(value)->isEmpty();
    case BooleanTag:
        return booleanOf(value);
    case IntegerTag:
        return integerOf(value) != 0;
    case DoubleTag: {
        double x = boxedDouble(value);
        // Negative zero compares equal to 0, so it is false as well.
        return !(std::isnan(x) || x == 0);
    }
    default:
        return false;
    }
}

// Integers and booleans are answered directly. Everything else goes through a double and wraps: a
// boxed 4294967296.0 gives 0.
int32_t toInt32(ValueRuntime& runtime, TaggedValue value) {
    if (isInteger(value))
        return integerOf(value);
    if (isBoolean(value))
        return booleanOf(value) ? 1 : 0;
    return doubleToInt32(toNumber(runtime, value));
}

// Namespaces pass through unchanged, which is why looseEquals handles them in steps of their own.
TaggedValue toPrimitive(ValueRuntime& runtime, TaggedValue value) {
    if (isObject(value))
        return hooksOf(runtime).defaultValueNumber(value);
    return value;
}

String* typeOf(ValueRuntime& runtime, TaggedValue value) {
    const ConstantStrings& c = runtime.constants();
    if (isNull(value))
        return c.object;
    switch (tagOf(value)) {
    case StringTag:
        return c.string;
    case SpecialTag:
        return c.undefined;
    case BooleanTag:
        return c.boolean;
    case IntegerTag:
    case DoubleTag:
        return c.number;
    case ObjectTag:
        switch (hooksOf(runtime).kindOf(value)) {
        case ObjectModelHooks::ObjectKind::XML:
        case ObjectModelHooks::ObjectKind::XMLList:
            return c.xml;
        case ObjectModelHooks::ObjectKind::Function:
            return c.function;
        default:
            return c.object;
        }
    default:
        return c.object;
    }
}

// Null is settled before the tags are compared, so it equals only another null. After that,
// operands with different tags can be equal only if both are numbers.
TaggedValue strictEquals(ValueRuntime& runtime, TaggedValue a, TaggedValue b) {
    if (isNull(a))
        return booleanValue(isNull(b));
    if (isNull(b))
        return falseValue;
    ValueTag tag = tagOf(a);
    if (tag == tagOf(b)) {
        switch (tag) {
        case ObjectTag:
            if (a == b)
                return trueValue;
            // Two different object words may still stand for one XML node, so the hook decides for
            // a pair of XML objects.
            return booleanValue(isObjectOfKind(runtime, a, ObjectModelHooks::ObjectKind::XML) &&
                                isObjectOfKind(runtime, b, ObjectModelHooks::ObjectKind::XML) &&
                                hooksOf(runtime).xmlSameNode(a, b));
        case StringTag:
            return booleanValue(String::equals(stringOf(a), stringOf(b)));
        case DoubleTag:
            // Compares the numbers, not the words: two boxes of 1.5 are equal, NaN is unequal even
            // to itself, and 0 equals -0.
            return booleanValue(boxedDouble(a) == boxedDouble(b));
        case NoTag:
            return falseValue;
        default:
            // undefined, booleans, integers and namespaces: identical words.
            return booleanValue(a == b);
        }
    }
    // The same number can be held as an integer or as a boxed double, so 1 and a boxed 1.0 must
    // match here.
    if (isNumber(a) && isNumber(b))
        return booleanValue(valueToDouble(a) == valueToDouble(b));
    return falseValue;
}

// Each pass either returns or converts one side and tries again. For true == "1", true becomes 1,
// then "1" is parsed to 1, and the numbers compare equal.
TaggedValue looseEquals(ValueRuntime& runtime, TaggedValue a, TaggedValue b) {
    using Kind = ObjectModelHooks::ObjectKind;
    for (;;) {
        // Nulls are brought to the single word 0 so that the tag and word comparisons below treat
        // them alike.
        if (isNull(a))
            a = 0;
        if (isNull(b))
            b = 0;
        // Lists are tested before all other rules, so the hook also receives null, undefined and
        // primitive operands. The list is passed first, whichever side it was on.
        if (isObjectOfKind(runtime, a, Kind::XMLList))
            return booleanValue(hooksOf(runtime).xmlListLooseEquals(a, b));
        if (isObjectOfKind(runtime, b, Kind::XMLList))
            return booleanValue(hooksOf(runtime).xmlListLooseEquals(b, a));
        if (tagOf(a) == tagOf(b)) {
            switch (tagOf(a)) {
            case ObjectTag: {
                if (a == b)
                    return trueValue;
                Kind ka = hooksOf(runtime).kindOf(a);
                Kind kb = hooksOf(runtime).kindOf(b);
                if (ka == Kind::XML && kb == Kind::XML)
                    return booleanValue(hooksOf(runtime).xmlLooseEquals(a, b));
                if (ka == Kind::QName && kb == Kind::QName)
                    return booleanValue(hooksOf(runtime).qnameEquals(a, b));
                return falseValue;
            }
            case StringTag:
                return booleanValue(String::equals(stringOf(a), stringOf(b)));
            case NamespaceTag:
                return booleanValue(
                    String::equals(hooksOf(runtime).namespaceUri(a), hooksOf(runtime).namespaceUri(b)));
            case DoubleTag:
                return booleanValue(boxedDouble(a) == boxedDouble(b));
            default:
                // Two nulls (now 0), two undefined, booleans and integers.
                return booleanValue(a == b);
            }
        }
        if (isNullOrUndefined(a) && isNullOrUndefined(b))
            return trueValue;
        if (isNumber(a) && isNumber(b))
            return booleanValue(valueToDouble(a) == valueToDouble(b));
        if (isNumber(a) && isString(b)) {
            b = runtime.doubleToValue(toNumber(runtime, b));
            continue;
        }
        if (isString(a) && isNumber(b)) {
            a = runtime.doubleToValue(toNumber(runtime, a));
            continue;
        }
        bool xmlA = isObjectOfKind(runtime, a, Kind::XML) && hooksOf(runtime).xmlHasSimpleContent(a);
        bool xmlB = isObjectOfKind(runtime, b, Kind::XML) && hooksOf(runtime).xmlHasSimpleContent(b);
        // Must precede the boolean steps: here true is compared as the text "true", whereas after
        // them it would already be 1 and be compared as "1".
        if (xmlA || xmlB)
            return booleanValue(String::equals(toString(runtime, a), toString(runtime, b)));
        if (isBoolean(a)) {
            a = immediateInteger(booleanOf(a) ? 1 : 0);
            continue;
        }
        if (isBoolean(b)) {
            b = immediateInteger(booleanOf(b) ? 1 : 0);
            continue;
        }
        // A namespace is an object whose primitive value is its URI.
        if ((isString(a) || isNumber(a)) && tagOf(b) == NamespaceTag) {
            b = runtime.stringValue(hooksOf(runtime).namespaceUri(b));
            continue;
        }
        if ((isString(b) || isNumber(b)) && tagOf(a) == NamespaceTag) {
            a = runtime.stringValue(hooksOf(runtime).namespaceUri(a));
            continue;
        }
        if ((isString(a) || isNumber(a)) && isObject(b)) {
            // Reached only when the other side is a string or number. The default value may be of
            // another type, so the loop applies the rules to it afresh.
            b = toPrimitive(runtime, b);
            continue;
        }
        if ((isString(b) || isNumber(b)) && isObject(a)) {
            a = toPrimitive(runtime, a);
            continue;
        }
        return falseValue;
    }
}

TaggedValue lessThan(ValueRuntime& runtime, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b))
        return booleanValue(integerOf(a) < integerOf(b));
    // The left operand is converted first; since script may run in these calls, swapping them
    // could be seen by that script.
    a = toPrimitive(runtime, a);
    b = toPrimitive(runtime, b);
    // Only two strings are compared as text. "10" against 9 is parsed, giving 10 < 9, which is
    // false.
    if (isString(a) && isString(b))
        return booleanValue(String::compare(stringOf(a), stringOf(b)) < 0);
    double x = toNumber(runtime, a);
    double y = toNumber(runtime, b);
    if (std::isnan(x) || std::isnan(y))
        return undefinedValue;
    return booleanValue(x < y);
}

bool isOfType(ValueRuntime& runtime, TaggedValue value, const TypeDescriptor* type) {
    if (!type)
        return true;
    ObjectModelHooks& hooks = hooksOf(runtime);
    BuiltinType builtin = hooks.builtinTypeOf(type);
    // Null belongs to the Null type alone; a String or Object descriptor gives false.
    if (isNull(value))
        return builtin == BuiltinType::Null;
    switch (tagOf(value)) {
    case ObjectTag:
        return hooks.objectIsOfType(value, type);
    case StringTag:
        return hooks.builtinIsOfType(BuiltinType::String, type);
    case NamespaceTag:
        return hooks.builtinIsOfType(BuiltinType::Namespace, type);
    case BooleanTag:
        return hooks.builtinIsOfType(BuiltinType::Boolean, type);
    case SpecialTag:
        return builtin == BuiltinType::Void;
    // The numeric types are judged by value, not by storage: integer 5 is an int, a uint and a
    // Number, while -1 is not a uint. Other types are put to the hook as Int.
    case IntegerTag:
        if (builtin == BuiltinType::Number || builtin == BuiltinType::Int)
            return true;
        if (builtin == BuiltinType::Uint)
            return integerOf(value) >= 0;
        return hooks.builtinIsOfType(BuiltinType::Int, type);
    // A boxed 3.0 counts as int and uint, 3.5 as neither, and 4294967295.0 as uint only. NaN fails
    // each range test.
    case DoubleTag: {
        double x = boxedDouble(value);
        if (builtin == BuiltinType::Int)
            return x >= -2147483648.0 && x < 2147483648.0 && x == std::trunc(x);
        if (builtin == BuiltinType::Uint)
            return x >= 0 && x <= 4294967295.0 && x == std::trunc(x);
        return hooks.builtinIsOfType(BuiltinType::Number, type);
    }
    default:
        return false;
    }
}

TaggedValue toIntValue(ValueRuntime& runtime, TaggedValue value) {
    return runtime.intToValue(toInt32(runtime, value));
}

// toUint32 reads the wrapped signed result as unsigned, so -1 becomes 4294967295.
TaggedValue toUintValue(ValueRuntime& runtime, TaggedValue value) {
    return runtime.uintToValue(toUint32(runtime, value));
}

} // namespace korvex
