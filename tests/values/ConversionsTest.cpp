// Boxing thresholds, conversions and comparisons of tagged values. Objects
// are stand-ins served by a test implementation of the object-model hooks.
#include "ValuesTestSupport.h"

#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"

#include <bit>
#include <cmath>
#include <limits>

namespace korvex::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A stand-in script object: its kind, what valueOf gives, what toString gives.
struct alignas(8) FakeObject {
    ObjectModelHooks::ObjectKind kind = ObjectModelHooks::ObjectKind::Plain;
    // Also serves as the node's identity for XML objects: xmlSameNode compares this field.
    TaggedValue valueOf = undefinedValue;
    TaggedValue toStringValue = undefinedValue;
    // Compared with a BuiltinType cast to int in objectIsOfType.
    int typeCode = 0; // which fake type the object is an instance of
    // The result carries this object's address with the tag in its low bits, which the alignment
    // of 8 keeps free. The object must therefore outlive the value and stay where it is.
    TaggedValue value() const { return withTag(this, ObjectTag); }
};

// Fake type descriptors are the addresses of these codes.
const BuiltinType kTypes[] = {BuiltinType::Int,  BuiltinType::Uint, BuiltinType::Number, BuiltinType::String,
                              BuiltinType::Null, BuiltinType::Void, BuiltinType::Object, BuiltinType::Boolean,
                              BuiltinType::NoBuiltin};
// Gives the address of the matching entry in kTypes, which builtinTypeOf casts back to read the
// code. The pointer must never be used as a real descriptor. A code absent from the array gives
// null.
const TypeDescriptor* type(BuiltinType code) {
    for (const BuiltinType& t : kTypes)
        if (t == code)
            return reinterpret_cast<const TypeDescriptor*>(&t);
    return nullptr;
}

// Answers the questions the conversions ask about objects straight from the fields of FakeObject,
// so a test decides the outcome by filling in those fields. The runtime is kept only because
// turning a default value into a string needs it.
class FakeHooks final : public ObjectModelHooks {
public:
    explicit FakeHooks(ValueRuntime& runtime) : m_runtime(runtime) {}

    // Valid only for values made by FakeObject::value(); the cast checks nothing.
    static FakeObject& object(TaggedValue v) { return *pointerOf<FakeObject>(v); }

    ObjectKind kindOf(TaggedValue v) override { return object(v).kind; }
    // Number order: valueOf is tried first, and toString is used only when valueOf gives another
    // object.
    TaggedValue defaultValueNumber(TaggedValue v) override {
        TaggedValue result = object(v).valueOf;
        return isObject(result) ? object(v).toStringValue : result;
    }
    // String order, the reverse of the above: toString first, valueOf when that gives an object.
    // The chosen value still has to be converted, since it may be a number.
    String* defaultValueString(TaggedValue v) override {
        TaggedValue result = isObject(object(v).toStringValue) ? object(v).valueOf : object(v).toStringValue;
        return toString(m_runtime, result);
    }
    String* namespaceUri(TaggedValue ns) override { return *pointerOf<String*>(ns); }
    bool xmlSameNode(TaggedValue a, TaggedValue b) override { return object(a).valueOf == object(b).valueOf; }
    // This answer and the five that follow are fixed, and qnameParts leaves its output arguments
    // unwritten. A test that depends on comparing XML contents, XML lists or qualified names has
    // to give them real behaviour first.
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return true; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return true; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return true; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    void qnameParts(TaggedValue, String**, Namespace**) override {}
    // The counterpart of type(). It reads through the pointer, so a null descriptor must not get
    // this far.
    BuiltinType builtinTypeOf(const TypeDescriptor* t) override { return *reinterpret_cast<const BuiltinType*>(t); }
    // Every object is an instance of Object; for the other types the object's own code decides.
    bool objectIsOfType(TaggedValue v, const TypeDescriptor* t) override {
        return builtinTypeOf(t) == BuiltinType::Object || object(v).typeCode == static_cast<int>(builtinTypeOf(t));
    }
    // Object accepts each builtin here, even Void. IsOfType expects undefined not to be an Object,
    // so that answer has to be settled without this hook.
    bool builtinIsOfType(BuiltinType b, const TypeDescriptor* t) override {
        return builtinTypeOf(t) == b || builtinTypeOf(t) == BuiltinType::Object;
    }

private:
    ValueRuntime& m_runtime;
};

class ConversionsTest : public ValuesTest {
protected:
    // The hooks are a member and already built when this body runs. Tests that convert objects
    // rely on them being installed before the first conversion.
    ConversionsTest() { runtime.setHooks(&hooks); }

    // Takes the shortest form the runtime offers, so a whole number in the immediate range comes
    // back as an integer and not as a boxed double.
    TaggedValue num(double x) { return runtime.doubleToValue(x); }
    double number(TaggedValue v) { return toNumber(runtime, v); }
    std::string string(TaggedValue v) { return text(toString(runtime, v)); }

    FakeHooks hooks{runtime};
};

// Integers are held directly in the range -268435456 to 268435455, which is 29 bits with sign;
// anything outside becomes a boxed double. Each limit is tested with its neighbour on the other
// side.
TEST_F(ConversionsTest, BoxingThresholds) {
    // The number is shifted left by three bits and tagged with 6: 268435455 * 8 + 6 = 2147483646.
    EXPECT_EQ(runtime.intToValue(268435455), 2147483646u);
    EXPECT_TRUE(isDouble(runtime.intToValue(268435456)));
    EXPECT_EQ(valueToDouble(runtime.intToValue(268435456)), 268435456.0);
    EXPECT_EQ(runtime.intToValue(-268435456), immediateInteger(-268435456));
    EXPECT_TRUE(isDouble(runtime.intToValue(-268435457)));
    EXPECT_TRUE(isDouble(runtime.intToValue(INT32_MIN)));
    EXPECT_TRUE(isInteger(runtime.uintToValue(268435455)));
    EXPECT_TRUE(isDouble(runtime.uintToValue(268435456)));
    // The top of the unsigned range must survive boxing without turning into -1.
    EXPECT_EQ(valueToDouble(runtime.uintToValue(4294967295u)), 4294967295.0);

    // A double with a whole value in range is stored as an integer: 3 * 8 + 6 = 30.
    EXPECT_EQ(runtime.doubleToValue(3.0), 30u);
    // Negative zero compares equal to 0, but an immediate integer has no sign for zero. It must
    // stay boxed to keep it, and typeOf still has to say "number".
    TaggedValue negativeZero = runtime.doubleToValue(-0.0);
    ASSERT_TRUE(isDouble(negativeZero));
    EXPECT_TRUE(std::signbit(boxedDouble(negativeZero)));
    EXPECT_EQ(text(typeOf(runtime, negativeZero)), "number");
    // The two whole numbers in this list lie one step beyond each end of the immediate range.
    for (double x : {0.5, kNaN, kInf, -kInf, 268435456.0, -268435457.0, 1e300})
        EXPECT_TRUE(isDouble(runtime.doubleToValue(x))) << x;
    EXPECT_EQ(runtime.doubleToValue(-268435456.0), immediateInteger(-268435456));

    // The start-up NaN box has the widened single-precision pattern.
    ASSERT_TRUE(isDouble(runtime.nanValue()));
    // The bits are those of the single-precision NaN 0x7FFFFFFF widened to double, which differ
    // from the usual quiet NaN. They are compared as integers because a NaN never equals itself.
    EXPECT_EQ(std::bit_cast<uint64_t>(boxedDouble(runtime.nanValue())), 0x7FFFFFFFE0000000ull);
    // Compares the tagged values themselves, so undefined must yield the shared NaN box and not a
    // new one.
    EXPECT_EQ(toNumericValue(runtime, undefinedValue), runtime.nanValue());
    // The plain double conversion gives the very same bits.
    EXPECT_EQ(std::bit_cast<uint64_t>(toNumber(runtime, undefinedValue)), 0x7FFFFFFFE0000000ull);
}

TEST_F(ConversionsTest, ToStringAndTypeOf) {
    EXPECT_EQ(toString(runtime, nullObjectValue), runtime.constants().null);
    // A bare 0, without any tag, counts as null as well.
    EXPECT_EQ(toString(runtime, 0), runtime.constants().null);
    EXPECT_EQ(toString(runtime, undefinedValue), runtime.constants().undefined);
    EXPECT_EQ(toString(runtime, trueValue), runtime.constants().trueText);
    EXPECT_EQ(toString(runtime, trueValue), toString(runtime, trueValue));
    EXPECT_EQ(toString(runtime, falseValue), runtime.constants().falseText);
    EXPECT_EQ(string(immediateInteger(-42)), "-42");
    // From 1e21 on numbers are printed with an exponent, as in ECMAScript. Negative zero loses its
    // sign in text.
    EXPECT_EQ(string(num(1e21)), "1e+21");
    EXPECT_EQ(string(num(-0.0)), "0");
    String* s = str("self");
    // A string converts to itself: the same pointer, with no copy made.
    EXPECT_EQ(toString(runtime, withTag(s, StringTag)), s);
    FakeObject object;
    // The two fields differ on purpose, so the result shows which one the string conversion asked
    // for.
    object.valueOf = immediateInteger(7);
    object.toStringValue = strValue("seven");
    EXPECT_EQ(string(object.value()), "seven");

    EXPECT_EQ(toInternedString(runtime, immediateInteger(12)), interned("12"));
    EXPECT_EQ(toInternedString(runtime, num(0.5)), interned("0.5"));
    EXPECT_EQ(toInternedString(runtime, strValue("fresh text")), interned("fresh text"));

    // A null string value reports "object", not "string", while an empty string is still a
    // "string".
    struct Case {
        TaggedValue value;
        const char* type;
    } cases[] = {{nullStringValue, "object"},  {undefinedValue, "undefined"}, {falseValue, "boolean"},
                 {immediateInteger(1), "number"}, {strValue(""), "string"}};
    for (const Case& c : cases)
        EXPECT_EQ(text(typeOf(runtime, c.value)), c.type);
    // For objects typeOf depends on the kind from the hooks: XML and Function have names of their
    // own, and the plain object gives "object".
    FakeObject xml, function;
    xml.kind = ObjectModelHooks::ObjectKind::XML;
    function.kind = ObjectModelHooks::ObjectKind::Function;
    EXPECT_EQ(typeOf(runtime, xml.value()), runtime.constants().xml);
    EXPECT_EQ(typeOf(runtime, function.value()), runtime.constants().function);
    EXPECT_EQ(typeOf(runtime, object.value()), runtime.constants().object);
}

TEST_F(ConversionsTest, ToNumberToBooleanToInt32) {
    FakeObject object;
    // Converting this object takes two steps, from the object to the string and from the string to
    // 8 with the spaces ignored.
    object.valueOf = strValue("  8 ");
    // The number and the truth value do not follow from each other: "abc" gives NaN yet is true
    // because it is not empty. The comparison of -0.0 does not look at the sign, as -0.0 == 0.0.
    struct Case {
        TaggedValue value;
        double number;
        bool boolean;
    } cases[] = {
        {nullObjectValue, 0, false},     {undefinedValue, kNaN, false},      {trueValue, 1, true},
        {falseValue, 0, false},          {immediateInteger(-3), -3, true},   {immediateInteger(0), 0, false},
        {num(0.25), 0.25, true},         {num(kNaN), kNaN, false},           {num(-0.0), -0.0, false},
        {strValue(""), 0, false},        {strValue("0x1A"), 26, true},       {strValue("abc"), kNaN, true},
        {object.value(), 8, true},
    };
    for (const Case& c : cases) {
        double got = number(c.value);
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.number);
        }
        // No runtime is passed here, so an object's truth value cannot come from its valueOf.
        EXPECT_EQ(toBoolean(c.value), c.boolean);
        EXPECT_EQ(toBooleanValue(c.value), c.boolean ? trueValue : falseValue);
    }
    // The fraction is dropped, the rest is taken modulo 2 to the 32nd and read as signed:
    // 4294967295 becomes -1 and -2147483649 becomes 2147483647. NaN and infinity give 0. A double
    // has 53 significant bits, so at 2 to the 84th the lowest of them is worth 2 to the 32nd and
    // nothing remains. At 2 to the 83rd the lowest is worth 2 to the 31st, the last case where a
    // bit still reaches the result.
    struct IntCase {
        double x;
        int32_t int32;
    } ints[] = {{4294967295.0, -1}, {kNaN, 0},        {kInf, 0},         {-2.9, -2},
                {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MAX}, {1e20, 1661992960}, {std::ldexp(1.0, 84), 0},
                {std::ldexp(1.0, 83) + std::ldexp(1.0, 31), INT32_MIN}, {-0.0, 0}};
    for (const IntCase& c : ints)
        EXPECT_EQ(toInt32(runtime, num(c.x)), c.int32) << c.x;
    EXPECT_EQ(toUint32(runtime, immediateInteger(-1)), 4294967295u);
    EXPECT_EQ(toInt32(runtime, trueValue), 1);
    EXPECT_EQ(toInt32(runtime, strValue("  -12.7")), -12);
    // 4294967295 wraps to -1, which fits an immediate integer. The reverse on the next line gives
    // 4294967295, which is too large and needs a double.
    EXPECT_EQ(toIntValue(runtime, num(4294967295.0)), immediateInteger(-1));
    EXPECT_TRUE(isDouble(toUintValue(runtime, immediateInteger(-1))));

    EXPECT_EQ(toNumericValue(runtime, nullStringValue), immediateInteger(0));
    EXPECT_EQ(toNumericValue(runtime, trueValue), immediateInteger(1));
    // The parsed number is stored in its shortest form, so a string with a small whole number
    // gives an immediate integer.
    EXPECT_EQ(toNumericValue(runtime, strValue("12")), immediateInteger(12));
    EXPECT_EQ(toNumericValue(runtime, object.value()), immediateInteger(8));
}

TEST_F(ConversionsTest, EqualityTables) {
    FakeObject object, other;
    object.valueOf = immediateInteger(1);
    // `half` and `halfAgain` are boxed separately and must be equal by content. `nan` is compared
    // with itself, so finding the same box on both sides must not be taken as equality.
    TaggedValue half = num(0.5), halfAgain = num(0.5), nan = num(kNaN);
    TaggedValue s1 = strValue("text"), s2 = strValue("text"), ten = strValue("10");
    // Strict equality ignores how a value is stored: the null forms equal each other, and a boxed
    // -0.0 equals the integer 0. Loose equality also converts: `object` equals 1 and "1" through
    // its valueOf. Null and undefined are loosely equal to each other, but null does not equal 0,
    // nor undefined the text "undefined".
    struct Case {
        TaggedValue a, b;
        bool strict, loose;
    } cases[] = {
        {nullObjectValue, nullStringValue, true, true},
        {nullNamespaceValue, 0, true, true},
        {nullObjectValue, undefinedValue, false, true},
        {undefinedValue, undefinedValue, true, true},
        {half, halfAgain, true, true},
        {nan, nan, false, false},
        {num(-0.0), immediateInteger(0), true, true},
        {immediateInteger(2), num(2.5), false, false},
        {num(268435456.0), runtime.uintToValue(268435456), true, true},
        {s1, s2, true, true},
        {ten, immediateInteger(10), false, true},
        {immediateInteger(1), trueValue, false, true},
        {strValue("1"), trueValue, false, true},
        {falseValue, strValue(""), false, true},
        {object.value(), object.value(), true, true},
        {object.value(), other.value(), false, false},
        {object.value(), immediateInteger(1), false, true},
        {strValue("1"), object.value(), false, true},
        {nullObjectValue, immediateInteger(0), false, false},
        {undefinedValue, strValue("undefined"), false, false},
        {trueValue, trueValue, true, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each row is tried in both orders, since the conversion chosen depends on the types on
        // either side and the answer must not depend on which comes first.
        EXPECT_EQ(strictEquals(runtime, c.a, c.b), booleanValue(c.strict)) << "row " << row;
        EXPECT_EQ(strictEquals(runtime, c.b, c.a), booleanValue(c.strict)) << "row " << row;
        EXPECT_EQ(looseEquals(runtime, c.a, c.b), booleanValue(c.loose)) << "row " << row;
        EXPECT_EQ(looseEquals(runtime, c.b, c.a), booleanValue(c.loose)) << "row " << row;
        ++row;
    }
    // Two XML objects over the same node are strictly equal.
    FakeObject x1, x2;
    // The objects have different addresses, so equality can only come from xmlSameNode, which
    // finds the same 99 in both.
    x1.kind = x2.kind = ObjectModelHooks::ObjectKind::XML;
    x1.valueOf = x2.valueOf = immediateInteger(99);
    EXPECT_EQ(strictEquals(runtime, x1.value(), x2.value()), trueValue);
}

// There are three results: when either side becomes NaN the answer is undefined, not false, so a
// caller can tell "not less" from "not comparable". Undefined converts to NaN and falls under
// this, while null converts to 0 and is less than 1.
TEST_F(ConversionsTest, LessThan) {
    // Two strings are compared unit by unit, so "10" comes before "9". With a number on one side
    // both become numbers, and 10 < 9 is false. A shorter string precedes a longer one that begins
    // with it.
    struct Case {
        TaggedValue a, b, result;
    } cases[] = {
        {immediateInteger(-5), immediateInteger(3), trueValue},
        {num(kNaN), immediateInteger(3), undefinedValue},
        {immediateInteger(3), num(kNaN), undefinedValue},
        {strValue("10"), strValue("9"), trueValue}, // as strings
        {strValue("10"), immediateInteger(9), falseValue}, // as numbers
        {strValue("abc"), strValue("abd"), trueValue},
        {strValue("ab"), strValue("a"), falseValue},
        {undefinedValue, immediateInteger(1), undefinedValue},
        {nullObjectValue, immediateInteger(1), trueValue},
        {num(0.5), trueValue, trueValue},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lessThan(runtime, c.a, c.b), c.result);
}

// Number types are judged by value, not by storage. 4294967295.0 is boxed but is still a uint,
// while 4294967296.0 is one too many; 2147483648.0 is just past the int range. Negative zero
// counts as an int.
TEST_F(ConversionsTest, IsOfType) {
    const TypeDescriptor* intType = type(BuiltinType::Int);
    const TypeDescriptor* uintType = type(BuiltinType::Uint);
    const TypeDescriptor* numberType = type(BuiltinType::Number);
    // Null matches the Null type but not int, and undefined matches Void but not Object. The last
    // row shows that a null descriptor accepts the value.
    struct Case {
        TaggedValue value;
        const TypeDescriptor* type;
        bool result;
    } cases[] = {
        {immediateInteger(-1), uintType, false},
        {num(4294967295.0), uintType, true},
        {num(4294967296.0), uintType, false},
        {num(2147483648.0), intType, false},
        {num(-0.0), intType, true},
        {num(kNaN), intType, false},
        {num(1.5), numberType, true},
        {num(1.5), intType, false},
        {immediateInteger(5), numberType, true},
        {immediateInteger(5), intType, true},
        {immediateInteger(5), type(BuiltinType::String), false},
        {nullObjectValue, type(BuiltinType::Null), true},
        {nullObjectValue, intType, false},
        {undefinedValue, type(BuiltinType::Void), true},
        {undefinedValue, type(BuiltinType::Object), false},
        {strValue("s"), type(BuiltinType::String), true},
        {strValue("s"), type(BuiltinType::Object), true},
        {trueValue, type(BuiltinType::Boolean), true},
        {immediateInteger(1), nullptr, true},
    };
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(isOfType(runtime, c.value, c.type), c.result) << "row " << row++;
}

} // namespace
} // namespace korvex::test
