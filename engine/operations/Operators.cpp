// The arithmetic, bitwise and comparison operators.

#include "engine/operations/OperationErrors.h"
#include "engine/operations/OperationHooks.h"
#include "engine/operations/Operations.h"
#include "objects/ObjectRuntime.h"
#include "values/Conversions.h"
#include "values/NumberFormatter.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"

#include <cmath>

namespace korvex {

namespace {

// The tag test comes first, so kindOf is asked only about objects; a primitive is never XML.
bool isXmlValue(ValueRuntime& runtime, TaggedValue value) {
    if (!isObject(value))
        return false;
    ObjectModelHooks::ObjectKind kind = runtime.hooks()->kindOf(value);
    return kind == ObjectModelHooks::ObjectKind::XML || kind == ObjectModelHooks::ObjectKind::XMLList;
}

bool isDateObject(ObjectRuntime& runtime, TaggedValue value) {
    if (!isObject(value))
        return false;
    // Without a Date type in the runtime no value counts as a Date, and addValues treats the
    // object like any other.
    TypeDescriptor* date = runtime.builtinType(BuiltinType::Date);
    return date && runtime.hooks()->objectIsOfType(value, date);
}

} // namespace

// Tries the cases from cheapest to dearest: two small integers, two numbers, two XML values, then
// conversion to primitives. What is left with a string or a Date among its operands is joined as
// text.
TaggedValue Operations::addValues(TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b))
        return m_runtime.intToValue(integerOf(a) + integerOf(b)); // 29-bit operands cannot overflow 32 bits
    if (isNumber(a) && isNumber(b))
        return m_runtime.doubleToValue(valueToDouble(a) + valueToDouble(b));
    // A string or Date operand skips this block, so a Date plus 1 gives the date's text followed
    // by "1" and not a sum of milliseconds.
    if (!isString(a) && !isString(b) && !isDateObject(m_runtime, a) && !isDateObject(m_runtime, b)) {
        // Both operands must be XML to be joined as XML; with only one, the pair goes through
        // toPrimitive like other objects.
        if (isXmlValue(m_runtime, a) && isXmlValue(m_runtime, b)) {
            if (!m_hooks)
                raise(ErrorClass::Error, 1000);
            return m_hooks->concatXml(a, b);
        }
        // Conversion can run script, so a is converted before b. Both results replace the
        // operands, and the text path below uses them without converting the objects again.
        a = toPrimitive(m_runtime, a);
        b = toPrimitive(m_runtime, b);
        // With no string left the sum is numeric: true + 1 gives 2. If either primitive is a
        // string, control falls through to concatenation.
        if (!isString(a) && !isString(b))
            return m_runtime.doubleToValue(toNumber(m_runtime, a) + toNumber(m_runtime, b));
    }
    // A number operand is written as text straight into the result, so
    // "k" + i makes no string for i. Converting a number to text has no side
    // effects, so doing it after the other operand's conversion is the same.
    auto text = [this](TaggedValue v) {
        // toString may yield no string for a value; the constant stands in, so concat gets a real
        // string on both sides.
        String* s = toString(m_runtime, v);
        return s ? s : m_runtime.constants().null;
    };
    // One buffer is enough, because two numeric operands have already returned above and at most
    // one is written here.
    char digits[NumberFormatter::kShortestCapacity];
    auto numberText = [&digits](TaggedValue v) {
        return isInteger(v) ? NumberFormatter::formatInteger(integerOf(v), 10, digits)
                            : NumberFormatter::formatShortest(boxedDouble(v), digits);
    };
    Collector& collector = m_runtime.collector();
    if (isNumber(b)) {
        String* left = text(a);
        return m_runtime.stringValue(String::concatLatin1(collector, left, digits, numberText(b)));
    }
    if (isNumber(a)) {
        String* right = text(b);
        return m_runtime.stringValue(String::concatLatin1(collector, digits, numberText(a), right));
    }
    // Separate statements fix the order, left before right. As arguments of one call, C++ would
    // leave the order of the two conversions open.
    String* left = text(a);
    String* right = text(b);
    return m_runtime.stringValue(String::concat(collector, left, right));
}

// The integer path is exact for the same reason as in addValues: the difference of two 29-bit
// values fits 32 bits.
TaggedValue Operations::subtract(TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b))
        return m_runtime.intToValue(integerOf(a) - integerOf(b));
    // Converting a into a local first makes its side effects come before those of b; in a single
    // expression C++ would not promise that. The binary operators below use the same pattern.
    double x = toNumber(m_runtime, a);
    return m_runtime.doubleToValue(x - toNumber(m_runtime, b));
}

// There is no integer shortcut, since a product can outgrow 32 bits: 100000 * 100000 is
// 10000000000.
TaggedValue Operations::multiply(TaggedValue a, TaggedValue b) {
    double x = toNumber(m_runtime, a);
    return m_runtime.doubleToValue(x * toNumber(m_runtime, b));
}

TaggedValue Operations::divide(TaggedValue a, TaggedValue b) {
    double x = toNumber(m_runtime, a);
    // A zero divisor needs no test: floating-point division gives an infinity for 1 / 0 and NaN
    // for 0 / 0.
    return m_runtime.doubleToValue(x / toNumber(m_runtime, b));
}

TaggedValue Operations::modulo(TaggedValue a, TaggedValue b) {
    double x = toNumber(m_runtime, a);
    // fmod keeps the sign of the dividend and works on fractions: -7 and 3 give -1, 5.5 and 2 give
    // 1.5, and a zero divisor gives NaN.
    return m_runtime.doubleToValue(std::fmod(x, toNumber(m_runtime, b)));
}

// Negation is done on the double, so 0 becomes negative zero, which an integer negation would
// lose.
TaggedValue Operations::negate(TaggedValue a) { return m_runtime.doubleToValue(-toNumber(m_runtime, a)); }
TaggedValue Operations::increment(TaggedValue a) { return m_runtime.doubleToValue(toNumber(m_runtime, a) + 1); }
TaggedValue Operations::decrement(TaggedValue a) { return m_runtime.doubleToValue(toNumber(m_runtime, a) - 1); }

namespace {
// Keeps the low 32 bits and reads them as signed, so 2147483647 + 1 becomes -2147483648.
int32_t wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
} // namespace

TaggedValue Operations::addInt(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    // Widening to 64 bits before adding avoids signed overflow, which is undefined in C++; wrap
    // then reduces the exact sum.
    return m_runtime.intToValue(wrap(int64_t(x) + toInt32(m_runtime, b)));
}
TaggedValue Operations::subtractInt(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    return m_runtime.intToValue(wrap(int64_t(x) - toInt32(m_runtime, b)));
}
TaggedValue Operations::multiplyInt(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    // The exact product of two 32-bit values always fits 64 bits. 65536 * 65536 is 4294967296,
    // whose low 32 bits are 0.
    return m_runtime.intToValue(wrap(int64_t(x) * toInt32(m_runtime, b)));
}
// The widening matters for -2147483648: its negation does not fit 32 bits and wraps back to
// itself.
TaggedValue Operations::negateInt(TaggedValue a) { return m_runtime.intToValue(wrap(-int64_t(toInt32(m_runtime, a)))); }
TaggedValue Operations::incrementInt(TaggedValue a) {
    return m_runtime.intToValue(wrap(int64_t(toInt32(m_runtime, a)) + 1));
}
TaggedValue Operations::decrementInt(TaggedValue a) {
    return m_runtime.intToValue(wrap(int64_t(toInt32(m_runtime, a)) - 1));
}

TaggedValue Operations::bitAnd(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    return m_runtime.intToValue(x & toInt32(m_runtime, b));
}
TaggedValue Operations::bitOr(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    return m_runtime.intToValue(x | toInt32(m_runtime, b));
}
TaggedValue Operations::bitXor(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    return m_runtime.intToValue(x ^ toInt32(m_runtime, b));
}
TaggedValue Operations::bitNot(TaggedValue a) { return m_runtime.intToValue(~toInt32(m_runtime, a)); }

TaggedValue Operations::shiftLeft(TaggedValue a, TaggedValue b) {
    uint32_t x = toUint32(m_runtime, a);
    // Only the low five bits of the count are used, so 33 shifts by 1 and -1 by 31. This also
    // keeps the C++ shift within its defined range.
    uint32_t count = toUint32(m_runtime, b) & 31;
    return m_runtime.intToValue(static_cast<int32_t>(x << count));
}
TaggedValue Operations::shiftRight(TaggedValue a, TaggedValue b) {
    int32_t x = toInt32(m_runtime, a);
    uint32_t count = toUint32(m_runtime, b) & 31;
    // The signed operand keeps its sign: -8 shifted by 1 gives -4.
    return m_runtime.intToValue(x >> count);
}
TaggedValue Operations::shiftRightUnsigned(TaggedValue a, TaggedValue b) {
    uint32_t x = toUint32(m_runtime, a);
    uint32_t count = toUint32(m_runtime, b) & 31;
    // The result is boxed as unsigned, because -1 shifted by 0 is 4294967295, which has no signed
    // 32-bit form.
    return m_runtime.uintToValue(x >> count);
}

TaggedValue Operations::looseEquals(TaggedValue a, TaggedValue b) { return korvex::looseEquals(m_runtime, a, b); }
TaggedValue Operations::strictEquals(TaggedValue a, TaggedValue b) { return korvex::strictEquals(m_runtime, a, b); }
// Answers a < b as a value with three outcomes: true, false, or undefined when an operand converts
// to NaN. The four bool comparisons below depend on telling false from undefined.
TaggedValue Operations::compareValues(TaggedValue a, TaggedValue b) { return korvex::lessThan(m_runtime, a, b); }

namespace {
// Ints and doubles compare directly (NaN gives false); anything else
// through compareValues.
bool bothNumbers(TaggedValue a, TaggedValue b, double* x, double* y) {
    // On false the outputs stay unset, so callers may read them only after a true result.
    if (!isNumber(a) || !isNumber(b))
        return false;
    *x = valueToDouble(a);
    *y = valueToDouble(b);
    return true;
}
} // namespace

bool Operations::lessThan(TaggedValue a, TaggedValue b) {
    double x, y;
    if (bothNumbers(a, b, &x, &y))
        return x < y;
    return compareValues(a, b) == trueValue;
}
bool Operations::greaterThan(TaggedValue a, TaggedValue b) {
    double x, y;
    if (bothNumbers(a, b, &x, &y))
        return x > y;
    // a > b is asked as b < a, so the operands are swapped.
    return compareValues(b, a) == trueValue;
}
bool Operations::lessEquals(TaggedValue a, TaggedValue b) {
    double x, y;
    if (bothNumbers(a, b, &x, &y))
        return x <= y;
    // a <= b holds when b < a is exactly false. Testing for "not true" instead would let the
    // undefined outcome of a NaN operand count as a match.
    return compareValues(b, a) == falseValue;
}
bool Operations::greaterEquals(TaggedValue a, TaggedValue b) {
    double x, y;
    if (bothNumbers(a, b, &x, &y))
        return x >= y;
    return compareValues(a, b) == falseValue;
}

} // namespace korvex
