/*
 * Checks the runtime's operators (arithmetic, bitwise, relational, equality, typeof, type tests,
 * coercion, instanceof) on tagged values. Binary operators are mostly table driven: a row names an
 * operator and two operand makers, run builds the operands, apply picks the ops call, and describe
 * turns the result into text for comparison. The text shows the representation as well as the
 * value, so "int:1" and "double:1" would differ. Error paths go through expectError, or
 * exceptions.catching where a table mixes results and errors. State on the fixture, such as
 * invoker.behaviours, the Date type and hooks.xmlObjects, steers the conversions, so it has to be
 * set before the operation that reads it.
 */
#include "tests/engine-operations/OperationsTestSupport.h"

#include <limits>

namespace korvex::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A binary operator case over tagged values, with the expected result in
// describe() form.
struct BinaryCase {
    // Operator token that apply looks up. A trailing i, as in "+i", picks the 32-bit integer form,
    // and "cmp" picks compareValues.
    const char* op;
    // Operands are functions, so a value is built when run reaches its row and not when the table
    // is built. numObject depends on this: it replaces shared behaviours, and built early, the
    // last numObject row would decide the answers for the earlier ones.
    std::function<TaggedValue()> a;
    std::function<TaggedValue()> b;
    const char* expected;
};

class OperatorsTest : public OperationsTest {
protected:
    // Maps an operator token to the matching ops call. The four relational calls go through
    // booleanValue to become tagged values, while looseEquals, strictEquals and compareValues are
    // returned as they are, which lets "cmp" answer undefined as a third outcome.
    TaggedValue apply(const std::string& op, TaggedValue a, TaggedValue b) {
        if (op == "+")
            return ops.addValues(a, b);
        if (op == "-")
            return ops.subtract(a, b);
        if (op == "*")
            return ops.multiply(a, b);
        if (op == "/")
            return ops.divide(a, b);
        if (op == "%")
            return ops.modulo(a, b);
        if (op == "&")
            return ops.bitAnd(a, b);
        if (op == "|")
            return ops.bitOr(a, b);
        if (op == "^")
            return ops.bitXor(a, b);
        if (op == "<<")
            return ops.shiftLeft(a, b);
        if (op == ">>")
            return ops.shiftRight(a, b);
        if (op == ">>>")
            return ops.shiftRightUnsigned(a, b);
        if (op == "+i")
            return ops.addInt(a, b);
        if (op == "-i")
            return ops.subtractInt(a, b);
        if (op == "*i")
            return ops.multiplyInt(a, b);
        if (op == "<")
            return booleanValue(ops.lessThan(a, b));
        if (op == "<=")
            return booleanValue(ops.lessEquals(a, b));
        if (op == ">")
            return booleanValue(ops.greaterThan(a, b));
        if (op == ">=")
            return booleanValue(ops.greaterEquals(a, b));
        if (op == "==")
            return ops.looseEquals(a, b);
        if (op == "===")
            return ops.strictEquals(a, b);
        if (op == "cmp")
            return ops.compareValues(a, b);
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value must
        // still be returned. A mistyped token therefore fails even in a row that expects
        // "undefined".
        ADD_FAILURE() << "unknown operator " << op;
        return undefinedValue;
    }

    // Runs the rows in order. A wrong result is recorded and the loop goes on, but a throw ends
    // the loop through ASSERT_TRUE, which returns from run alone: the statements after run in the
    // calling test still execute.
    void run(const std::vector<BinaryCase>& cases) {
        for (const BinaryCase& c : cases) {
            TaggedValue a = c.a();
            TaggedValue b = c.b();
            // The operands are described before the operator runs, so the failure text is ready
            // even when the operation throws.
            std::string expr = describe(a) + " " + c.op + " " + describe(b);
            TaggedValue result = 0;
            ExceptionRecord record;
            // The result leaves through a captured reference, because catching reports just
            // whether the body finished.
            auto body = [&] { result = apply(c.op, a, b); };
            ASSERT_TRUE(exceptions.catching(body, &record)) << expr << " threw " << record.code;
            EXPECT_EQ(describe(result), c.expected) << expr;
        }
    }

    // Num objects whose valueOf answers `value` and toString "N".
    TaggedValue numObject(TaggedValue value) {
        // Behaviours are keyed by method and not by object, so the latest call to numObject sets
        // the answers for all Num objects, including those made earlier. Don't keep two with
        // different values in one test.
        invoker.behaviours[valueOfMethod] = [value](uint32_t, TaggedValue*) { return value; };
        TaggedValue text = str("N");
        invoker.behaviours[toStringMethod] = [text](uint32_t, TaggedValue*) { return text; };
        return newOf(numType)->asValue();
    }
};

// Wraps an expression in a function that evaluates it on call. It captures by reference, so locals
// such as the namespaces in the equality test must outlive the call to run.
#define V(expr) [&]() -> TaggedValue { return (expr); }

TEST_F(OperatorsTest, AdditionAcrossValueKinds) {
    // After conversion to primitives, a string on either side means concatenation, otherwise the
    // sum is numeric with null as 0, true as 1 and undefined as NaN. The largest immediate integer
    // is 268435455, so adding 1 gives 268435456, which no longer fits and becomes a double. An
    // object next to a string is converted with toString ("Nx"), next to a number with valueOf (5
    // + 1 = 6), and a valueOf that answers the string "7" still concatenates to "71".
    run({
        {"+", V(immediateInteger(3)), V(immediateInteger(4)), "int:7"},
        {"+", V(str("3")), V(immediateInteger(4)), "string:34"},
        {"+", V(immediateInteger(4)), V(str("3")), "string:43"},
        {"+", V(num(1.5)), V(immediateInteger(2)), "double:3.5"},
        {"+", V(boxed(0.5)), V(boxed(0.5)), "int:1"},                    // integral results become ints
        {"+", V(immediateInteger(kMaxImmediateInteger)), V(immediateInteger(1)), "double:268435456"},
        {"+", V(trueValue), V(immediateInteger(1)), "int:2"},
        {"+", V(nullObjectValue), V(immediateInteger(1)), "int:1"},
        {"+", V(undefinedValue), V(immediateInteger(1)), "NaN"},
        {"+", V(str("a")), V(nullObjectValue), "string:anull"},
        {"+", V(str("a")), V(undefinedValue), "string:aundefined"},
        {"+", V(nullStringValue), V(str("x")), "string:nullx"},
        {"+", V(trueValue), V(str("x")), "string:truex"},
        {"+", V(str("")), V(num(-0.0)), "string:0"},
        {"+", V(numObject(immediateInteger(5))), V(immediateInteger(1)), "int:6"},  // valueOf
        {"+", V(numObject(immediateInteger(5))), V(str("x")), "string:Nx"},        // toString
        {"+", V(numObject(str("7"))), V(immediateInteger(1)), "string:71"},        // a string primitive
    });
}

TEST_F(OperatorsTest, DatesConcatenateAndTwoXmlValuesMakeAList) {
    // Num objects stand for Dates: valueOf 5, toString "N".
    TaggedValue date = numObject(immediateInteger(5));
    // Registering numType as the Date type changes how addition treats the object that already
    // exists: it now prefers toString on either side. Subtraction stays numeric, 5 - 1 = 4.
    runtime.setBuiltinType(BuiltinType::Date, numType);
    EXPECT_EQ(describe(ops.addValues(date, immediateInteger(1))), "string:N1");
    EXPECT_EQ(describe(ops.addValues(immediateInteger(1), date)), "string:1N");
    EXPECT_EQ(describe(ops.subtract(date, immediateInteger(1))), "int:4");
    // Without the Date type the same object adds through valueOf again, 5 + 1 = 6, which shows
    // that the registration made the difference and not the object.
    runtime.setBuiltinType(BuiltinType::Date, nullptr);
    EXPECT_EQ(describe(ops.addValues(date, immediateInteger(1))), "int:6");

    TaggedValue a = newPlain()->asValue();
    TaggedValue b = newPlain()->asValue();
    // Both objects must count as XML before the addition. The pair recorded in arrays.concatenated
    // then shows that the operands reach the list in left to right order.
    hooks.xmlObjects = {a, b};
    EXPECT_EQ(ops.addValues(a, b), immediateInteger(-77));
    EXPECT_EQ(arrays.concatenated.first, a);
    EXPECT_EQ(arrays.concatenated.second, b);
    hooks.xmlObjects.clear();
}

TEST_F(OperatorsTest, ArithmeticInDoublesKeepsNegativeZeroAndNaN) {
    // An immediate integer cannot hold negative zero, so -1 * 0, 0 * -5 and -5 % 5 must come back
    // as doubles; the remainder takes the sign of the dividend. 65536 * 65536 is 4294967296, which
    // an integer multiplication in 32 bits would turn into 0. The smallest immediate integer is
    // -268435456, and one less has to become a double.
    run({
        {"/", V(immediateInteger(7)), V(immediateInteger(2)), "double:3.5"},
        {"/", V(immediateInteger(1)), V(immediateInteger(0)), "Infinity"},
        {"/", V(immediateInteger(0)), V(immediateInteger(0)), "NaN"},
        {"*", V(immediateInteger(-1)), V(immediateInteger(0)), "double:-0"},
        {"*", V(immediateInteger(0)), V(immediateInteger(-5)), "double:-0"},
        {"*", V(immediateInteger(65536)), V(immediateInteger(65536)), "double:4294967296"},
        {"%", V(immediateInteger(-5)), V(immediateInteger(5)), "double:-0"},
        {"%", V(num(5.5)), V(immediateInteger(2)), "double:1.5"},
        {"%", V(immediateInteger(5)), V(immediateInteger(0)), "NaN"},
        {"-", V(str("6")), V(immediateInteger(2)), "int:4"},
        {"-", V(str("x")), V(immediateInteger(1)), "NaN"},
        {"-", V(immediateInteger(kMinImmediateInteger)), V(immediateInteger(1)), "double:-268435457"},
        {"-", V(num(kInf)), V(num(kInf)), "NaN"},
        {"-", V(immediateInteger(0)), V(immediateInteger(0)), "int:0"},
    });
    // Negating integer 0 has to leave the integer form, as -0 exists only as a double.
    EXPECT_EQ(describe(ops.negate(immediateInteger(0))), "double:-0");
    EXPECT_EQ(describe(ops.negate(str("3"))), "int:-3");
    // The unary forms convert like the binary ones: null counts as 0 and gives 1, undefined
    // becomes NaN and stays NaN.
    EXPECT_EQ(describe(ops.increment(nullObjectValue)), "int:1");
    EXPECT_EQ(describe(ops.decrement(undefinedValue)), "NaN");
    EXPECT_EQ(describe(ops.increment(immediateInteger(kMaxImmediateInteger))), "double:268435456");
}

TEST_F(OperatorsTest, BitwiseAndIntegerFormsWrapIn32Bits) {
    // Operands are reduced to 32 bits before the operation and the result is wrapped after it. 1
    // << 31 sets the sign bit and gives -2147483648, a double since it lies below the immediate
    // range. -8 >>> 29 shifts 0xFFFFFFF8 down to its top three bits, 7. 4294967301 is 2^32 + 5 and
    // so reduces to 5. With "+i", 1.5 and 1.5 are each truncated first, giving 1 + 1 = 2 and not
    // 3.
    run({
        {"<<", V(immediateInteger(1)), V(immediateInteger(31)), "double:-2147483648"},
        {"<<", V(immediateInteger(1)), V(immediateInteger(33)), "int:2"},        // count & 31
        {">>", V(immediateInteger(-8)), V(immediateInteger(1)), "int:-4"},
        {">>>", V(immediateInteger(-1)), V(immediateInteger(0)), "double:4294967295"},
        {">>>", V(immediateInteger(-8)), V(immediateInteger(29)), "int:7"},
        {"&", V(immediateInteger(255)), V(str("15")), "int:15"},
        {"|", V(num(4294967301.0)), V(immediateInteger(0)), "int:5"},           // ToInt32 reduces mod 2^32
        {"|", V(num(kNaN)), V(immediateInteger(0)), "int:0"},
        {"^", V(immediateInteger(5)), V(immediateInteger(3)), "int:6"},
        {"|", V(num(-1.9)), V(immediateInteger(0)), "int:-1"},                  // truncation
        {"+i", V(num(2147483647.0)), V(immediateInteger(1)), "double:-2147483648"},
        {"-i", V(num(-2147483648.0)), V(immediateInteger(1)), "double:2147483647"},
        {"*i", V(immediateInteger(65536)), V(immediateInteger(65536)), "int:0"},
        {"+i", V(num(1.5)), V(num(1.5)), "int:2"},
    });
    EXPECT_EQ(describe(ops.bitNot(immediateInteger(5))), "int:-6");
    // The negation of -2147483648 does not fit in 32 signed bits, so it wraps back to itself.
    EXPECT_EQ(describe(ops.negateInt(num(-2147483648.0))), "double:-2147483648");
    EXPECT_EQ(describe(ops.incrementInt(num(2147483647.0))), "double:-2147483648");
    // The integer form turns undefined into 0, hence -1, where plain decrement gives NaN.
    EXPECT_EQ(describe(ops.decrementInt(undefinedValue)), "int:-1");
}

TEST_F(OperatorsTest, RelationalComparisonsWithNaNStringsAndConversions) {
    // A comparison with NaN is false in both directions, so "<=" can't be computed as the negation
    // of ">". undefined converts to NaN and behaves the same way, while null converts to 0 and is
    // less than 1. Two strings compare as text, so "10" comes before "9", but one number is enough
    // to make the comparison numeric. compareValues answers true for less than and undefined when
    // NaN is involved.
    run({
        {"<", V(num(kNaN)), V(immediateInteger(1)), "false"},
        {"<", V(immediateInteger(1)), V(num(kNaN)), "false"},
        {"<=", V(num(kNaN)), V(num(kNaN)), "false"},
        {">=", V(num(kNaN)), V(num(kNaN)), "false"},
        {"<=", V(immediateInteger(1)), V(boxed(1.0)), "true"},
        {"<", V(str("a")), V(str("b")), "true"},
        {"<", V(str("10")), V(str("9")), "true"},            // by code units
        {"<", V(str("10")), V(immediateInteger(9)), "false"}, // by number
        {"<", V(nullObjectValue), V(immediateInteger(1)), "true"},
        {"<", V(undefinedValue), V(immediateInteger(1)), "false"},
        {">=", V(undefinedValue), V(immediateInteger(0)), "false"},
        {"<=", V(undefinedValue), V(immediateInteger(0)), "false"},
        {">", V(str("b")), V(str("a")), "true"},
        {">", V(trueValue), V(falseValue), "true"},
        {"cmp", V(num(kNaN)), V(immediateInteger(1)), "undefined"},
        {"cmp", V(immediateInteger(-3)), V(immediateInteger(2)), "true"},
        {"<", V(numObject(immediateInteger(2))), V(immediateInteger(3)), "true"},
    });
}

TEST_F(OperatorsTest, LooseAndStrictEquality) {
    // Two separate objects with the same URI, so that "==" and "===" have to disagree: loose
    // equality matches them, strict equality compares identity.
    Namespace* a = Namespace::create(runtime, interned("urn:x"), NamespaceKind::Public);
    Namespace* b = Namespace::create(runtime, interned("urn:x"), NamespaceKind::Public);
    keep(a);
    keep(b);
    // null equals undefined and the null string, but not 0, because null is not turned into a
    // number here, whereas the empty string is and equals 0. Strict equality compares numbers by
    // value whatever their form, so integer 1 equals a boxed 1.0, and a boxed NaN still differs
    // from NaN.
    run({
        {"==", V(immediateInteger(1)), V(str("1")), "true"},
        {"==", V(trueValue), V(immediateInteger(1)), "true"},
        {"==", V(trueValue), V(str("1")), "true"},
        {"==", V(nullObjectValue), V(undefinedValue), "true"},
        {"==", V(nullStringValue), V(nullObjectValue), "true"},
        {"==", V(num(kNaN)), V(num(kNaN)), "false"},
        {"==", V(immediateInteger(0)), V(str("")), "true"},
        {"==", V(nullObjectValue), V(immediateInteger(0)), "false"},
        {"==", V(a->asValue()), V(b->asValue()), "true"},
        {"===", V(a->asValue()), V(b->asValue()), "false"},
        {"===", V(str("1")), V(immediateInteger(1)), "false"},
        {"===", V(immediateInteger(1)), V(boxed(1.0)), "true"},
        {"===", V(nullObjectValue), V(undefinedValue), "false"},
        {"===", V(boxed(kNaN)), V(boxed(kNaN)), "false"},
        {"==", V(numObject(immediateInteger(4))), V(immediateInteger(4)), "true"},
    });
}

TEST_F(OperatorsTest, TypeofOfEveryKind) {
    ScriptInstance* function = FunctionObject::create(tableFor(builtin(BuiltinType::Function)), nullptr);
    keep(function);
    Namespace* ns = Namespace::create(runtime, interned("urn:t"), NamespaceKind::Public);
    keep(ns);
    ClassClosure* cls = classObject(unit, 0);
    // null and the null string both answer "object", and so does a class object; of the objects
    // listed, just the instance built on the Function type's table answers "function".
    struct Case {
        TaggedValue value;
        const char* expected;
    } cases[] = {
        {nullObjectValue, "object"},  {nullStringValue, "object"},  {undefinedValue, "undefined"},
        {str("s"), "string"},         {immediateInteger(1), "number"}, {num(1.5), "number"},
        {trueValue, "boolean"},       {ns->asValue(), "object"},    {newPlain()->asValue(), "object"},
        {function->asValue(), "function"}, {cls->asValue(), "object"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ops.typeOfString(c.value)->toUtf8String(), c.expected) << describe(c.value);
}

TEST_F(OperatorsTest, IsTypeOnNumbersFollowsTheirValues) {
    TypeDescriptor* intType = builtin(BuiltinType::Int);
    TypeDescriptor* uintType = builtin(BuiltinType::Uint);
    TypeDescriptor* numberType = builtin(BuiltinType::Number);
    TypeDescriptor* objectType = builtin(BuiltinType::Object);
    TypeDescriptor* stringType = builtin(BuiltinType::String);
    struct Case {
        TaggedValue value;
        // A null type descriptor stands for the untyped case, which accepts even undefined.
        TypeDescriptor* type;
        bool expected;
    } cases[] = {
        {immediateInteger(-1), intType, true},    {immediateInteger(-1), uintType, false},
        {immediateInteger(3), uintType, true},    {immediateInteger(3), numberType, true},
        {num(2147483648.0), intType, false},      {num(2147483648.0), uintType, true},
        {num(4294967296.0), uintType, false},     {num(1.5), intType, false},
        {num(1.5), numberType, true},             {num(1.5), objectType, true},
        {str("x"), stringType, true},             {str("x"), objectType, true},
        {str("x"), numberType, false},            {nullObjectValue, objectType, false},
        {undefinedValue, nullptr, true},
    };
    // Membership depends on the number's value and not on its representation: 2147483648 is 2^31,
    // one past the int range but inside uint, and 4294967296 is 2^32, one past uint. null is not
    // an instance of Object.
    for (const Case& c : cases) {
        EXPECT_EQ(ops.isType(c.value, c.type), c.expected) << describe(c.value);
        // asType must agree with isType: it hands back the tested value unconverted on a match and
        // null otherwise.
        EXPECT_EQ(ops.asType(c.value, c.type), c.expected ? c.value : nullObjectValue) << describe(c.value);
    }
}

TEST_F(OperatorsTest, CoerceToDeclaredTypes) {
    TypeDescriptor* voidType = builtin(BuiltinType::Void);
    // The rows pin conversions that are easy to confuse. -1.5 to uint truncates to -1 and wraps to
    // 4294967295. undefined becomes NaN for Number, null for Object and for a class, and the null
    // string for String. The Void type takes null and turns it into undefined but rejects 5, and a
    // null descriptor leaves the value alone.
    struct Case {
        TaggedValue value;
        TypeDescriptor* type;
        const char* expected; // nullptr: TypeError 1034
    } cases[] = {
        {str("12"), builtin(BuiltinType::Int), "int:12"},
        {num(-1.5), builtin(BuiltinType::Uint), "double:4294967295"},
        {str("x"), builtin(BuiltinType::Number), "NaN"},
        {undefinedValue, builtin(BuiltinType::Number), "NaN"},
        {str(""), builtin(BuiltinType::Boolean), "false"},
        {undefinedValue, builtin(BuiltinType::Object), "null"},
        {immediateInteger(1), builtin(BuiltinType::Object), "int:1"},
        {undefinedValue, builtin(BuiltinType::String), "null-string"},
        {immediateInteger(5), builtin(BuiltinType::String), "string:5"},
        {nullObjectValue, voidType, "undefined"},
        {immediateInteger(5), voidType, nullptr},
        {undefinedValue, pointType, "null"},
        {str("x"), pointType, nullptr},
        {immediateInteger(5), nullptr, "int:5"},
    };
    for (const Case& c : cases) {
        TaggedValue result = 0;
        ExceptionRecord record;
        auto body = [&] { result = ops.coerceToType(c.value, c.type); };
        // False means that the coercion threw, and record then holds the error. Both outcomes are
        // asserted, so a row that should fail can't pass by returning quietly.
        bool returned = exceptions.catching(body, &record);
        if (c.expected) {
            ASSERT_TRUE(returned) << describe(c.value) << " threw " << record.code;
            EXPECT_EQ(describe(result), c.expected) << describe(c.value);
        } else {
            ASSERT_FALSE(returned) << describe(c.value);
            EXPECT_EQ(record.code, 1034);
            EXPECT_EQ(record.errorType, ErrorType::TypeError);
        }
    }
    // Instances pass for their class and its bases, not the other way.
    TaggedValue sub = newOf(subType)->asValue();
    TaggedValue point = newOf(pointType)->asValue();
    // The subclass instance must come back as the same object, not as a converted one.
    EXPECT_EQ(ops.coerceToType(sub, pointType), sub);
    expectError([&] { ops.coerceToType(point, subType); }, ErrorType::TypeError, 1034);
    // The two string conversions differ on null: convert yields the text "null", coerce keeps a
    // null string.
    EXPECT_EQ(describe(ops.convertToStringValue(nullObjectValue)), "string:null");
    EXPECT_EQ(describe(ops.coerceToStringValue(nullObjectValue)), "null-string");
}

TEST_F(OperatorsTest, InstanceOfWalksTheDelegateChainFromThePrototype) {
    ClassClosure* point = classObject(unit, 0);
    // Builds a chain of delegates: indirect points to direct, which points to Point's prototype.
    ScriptInstance* prototype = point->ensurePrototype();
    ScriptInstance* direct = ScriptInstance::create(tableFor(pointType), prototype);
    // Uses the plain object table on purpose: indirect has no Point type, so a true answer can
    // come only from walking the delegates.
    ScriptInstance* indirect = ScriptInstance::create(runtime.objectTable(), direct);
    keep(direct);
    keep(indirect);
    EXPECT_TRUE(ops.instanceOf(direct->asValue(), point->asValue()));
    EXPECT_TRUE(ops.instanceOf(indirect->asValue(), point->asValue()));
    EXPECT_FALSE(ops.instanceOf(newPlain()->asValue(), point->asValue()));
    EXPECT_FALSE(ops.instanceOf(prototype->asValue(), point->asValue())); // starts at the delegate
    // null on the left is simply not an instance, but undefined there raises 1010. On the right,
    // an object without a class's prototype and a number both raise 1040.
    EXPECT_FALSE(ops.instanceOf(nullObjectValue, point->asValue()));
    expectError([&] { ops.instanceOf(undefinedValue, point->asValue()); }, ErrorType::TypeError, 1010);
    expectError([&] { ops.instanceOf(direct->asValue(), newPlain()->asValue()); }, ErrorType::TypeError, 1040);
    expectError([&] { ops.instanceOf(direct->asValue(), immediateInteger(1)); }, ErrorType::TypeError, 1040);
}

TEST_F(OperatorsTest, LateTypeOperandsMustBeClasses) {
    ClassClosure* point = classObject(unit, 0);
    // An instance of the subclass, so the late check has to follow inheritance and not compare
    // exact types.
    TaggedValue instance = newOf(subType)->asValue();
    EXPECT_TRUE(ops.isTypeLate(instance, point->asValue()));
    // A failed asTypeLate gives null; errors are kept for a bad type operand, with separate codes
    // for null (1009), undefined (1010) and an object that is not a class (1041).
    EXPECT_EQ(ops.asTypeLate(newPlain()->asValue(), point->asValue()), nullObjectValue);
    expectError([&] { ops.isTypeLate(instance, nullObjectValue); }, ErrorType::TypeError, 1009);
    expectError([&] { ops.isTypeLate(instance, undefinedValue); }, ErrorType::TypeError, 1010);
    expectError([&] { ops.asTypeLate(instance, newPlain()->asValue()); }, ErrorType::TypeError, 1041);
}

} // namespace
} // namespace korvex::test
