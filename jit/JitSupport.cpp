/*
 * Run-time helpers that compiled code calls for work it does not do inline: boxing, arithmetic on
 * tagged values, property, slot and scope access, calls, and entry to methods with catch handlers.
 * Most take the PreparedMethod and reach the runtime, the Operations and the name table through
 * it; they try a cheap case on the tags or the slot layout first and hand the rest to Operations.
 * Opcodes arrive as plain words, so one helper such as binary or contextOp serves many of them.
 * The call-target helpers also fill CallCache cells for their call site. The records at the end
 * pair each helper's address with the argument kinds a compiled call must use, so a changed
 * parameter list needs its record changed too.
 */
#include "jit/JitSupport.h"

#include "engine/exceptions/CatchFrame.h"
#include "engine/exceptions/ExceptionRecord.h"
#include "engine/exceptions/ExceptionState.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/WordCode.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "objects/Binding.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"

#include <alloca.h>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace korvex::jitsupport {

namespace {

// Short spellings for the records at the end of the file: W is a 32-bit word, Q a 64-bit value
// such as a pointer or a TaggedValue, D a double, and N stands for no result.
constexpr ArgKind W = ArgKind::Word, D = ArgKind::Double, Q = ArgKind::Quad, N = ArgKind::None;

Operations& opsOf(PreparedMethod* p) {
    return p->engine->operations();
}
ObjectRuntime& rtOf(PreparedMethod* p) {
    return p->engine->runtime();
}

// Undefined raises error 1010 and anything else 1009, so callers test isNullOrUndefined first. The
// unreachable mark relies on raise() leaving by a throw; code after a call to this helper may
// assume the value is neither null nor undefined.
[[noreturn]] void raiseNull(ObjectRuntime& rt, TaggedValue v) {
    rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(v) ? 1010 : 1009);
    __builtin_unreachable();
}

// Integers that fit the immediate form are tagged in place; the others need the runtime to make a
// number value, so the same C++ type can give two representations.
TaggedValue boxInt(ObjectRuntime* rt, int32_t n) {
    return fitsImmediateInteger(n) ? immediateInteger(n) : rt->intToValue(n);
}
TaggedValue boxUint(ObjectRuntime* rt, uint32_t n) {
    return rt->uintToValue(n);
}
TaggedValue boxDouble(ObjectRuntime* rt, double d) {
    return rt->doubleToValue(d);
}
// An integer tag is read directly; any other value takes the full ToInt32 conversion. This one
// function stands behind both kUnboxInt and kToInt.
int32_t unboxInt(ObjectRuntime* rt, TaggedValue v) {
    return isInteger(v) ? integerOf(v) : toInt32(*rt, v);
}
// A tagged negative integer is reinterpreted modulo 2^32, as ToUint32 asks: -1 becomes 4294967295.
uint32_t unboxUint(ObjectRuntime* rt, TaggedValue v) {
    return isInteger(v) ? static_cast<uint32_t>(integerOf(v)) : toUint32(*rt, v);
}
double unboxDouble(ObjectRuntime* rt, TaggedValue v) {
    return isNumber(v) ? valueToDouble(v) : toNumber(*rt, v);
}
// The answer is an int32_t, not a bool, so that it fills the whole 32-bit result the kTruthy
// record declares. The two tag tests only save the general conversion for the common cases.
int32_t truthy(TaggedValue v) {
    if (isBoolean(v)) return booleanOf(v) ? 1 : 0;
    if (isInteger(v)) return integerOf(v) != 0 ? 1 : 0;
    return toBoolean(v) ? 1 : 0;
}
int32_t doubleToInt(double d) {
    return doubleToInt32(d);
}
uint32_t doubleToUint(double d) {
    return static_cast<uint32_t>(doubleToInt32(d));
}
// NaN needs its own test because NaN != 0 is true in C++. Negative zero compares equal to 0 and is
// false without further help.
int32_t doubleTruthy(double d) {
    return d != 0 && !std::isnan(d) ? 1 : 0;
}
// The result of fmod takes the sign of the dividend, so -5 modulo 3 is -2, and a zero divisor
// gives NaN instead of a trap.
double modulo(double a, double b) {
    return std::fmod(a, b);
}

// A poll: it costs one test when no interrupt is requested, and control goes back to the compiled
// code if handleInterrupt returns.
void interrupt(ExecutionEngine* engine) {
    if (engine->interruptRequested()) engine->handleInterrupt();
}
void stackOverflow(ExecutionEngine* engine) {
    engine->stackOverflow();
}

// The interpreter's fast paths, so both give the same values.
TaggedValue addFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    // The sum is formed in 64 bits so it can't overflow: 2147483647 + 1 is 2147483648 here, where
    // 32-bit addition would be undefined. The narrowing cast runs only after the range check; a
    // sum outside the immediate range is boxed as a double.
    if (isInteger(a) && isInteger(b)) {
        int64_t r = static_cast<int64_t>(integerOf(a)) + integerOf(b);
        return fitsImmediateInteger(r) ? immediateInteger(static_cast<int32_t>(r))
                                       : rt.doubleToValue(static_cast<double>(r));
    }
    // Reached when at least one operand is not an immediate integer. Two numbers add as doubles;
    // strings, objects and the like need the full addition of Operations.
    if (isNumber(a) && isNumber(b)) return rt.doubleToValue(valueToDouble(a) + valueToDouble(b));
    return ops.addValues(a, b);
}
TaggedValue subtractFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    // Same scheme as addFast: a 64-bit difference, then the immediate form if it fits. -2147483648
    // - 1 gives -2147483649 and is boxed as a double.
    if (isInteger(a) && isInteger(b)) {
        int64_t r = static_cast<int64_t>(integerOf(a)) - integerOf(b);
        return fitsImmediateInteger(r) ? immediateInteger(static_cast<int32_t>(r))
                                       : rt.doubleToValue(static_cast<double>(r));
    }
    if (isNumber(a) && isNumber(b)) return rt.doubleToValue(valueToDouble(a) - valueToDouble(b));
    return ops.subtract(a, b);
}

// Runs one two-operand opcode on boxed values and returns a boxed result. Only the arithmetic
// cases have a number shortcut here; the others go straight to Operations, which may run
// conversions and raise errors.
TaggedValue binary(PreparedMethod* p, uint32_t op, TaggedValue a, TaggedValue b) {
    ObjectRuntime& rt = rtOf(p);
    Operations& ops = opsOf(p);
    switch (static_cast<WordOp>(op)) {
    case WordOp::ADD:
        return addFast(rt, ops, a, b);
    case WordOp::SUBTRACT:
        return subtractFast(rt, ops, a, b);
    case WordOp::MULTIPLY:
        // Integers are widened before multiplying, so a product beyond 32 bits is rounded like a
        // double product and doesn't wrap; wrapping is the business of MULTIPLY_INT.
        if (isNumber(a) && isNumber(b)) return rt.doubleToValue(valueToDouble(a) * valueToDouble(b));
        return ops.multiply(a, b);
    case WordOp::DIVIDE:
        // Dividing as doubles makes 7 / 2 give 3.5, and a zero divisor give an infinity or NaN
        // under IEEE rules where an integer division would trap.
        if (isNumber(a) && isNumber(b)) return rt.doubleToValue(valueToDouble(a) / valueToDouble(b));
        return ops.divide(a, b);
    case WordOp::MODULO:
        if (isNumber(a) && isNumber(b))
            return rt.doubleToValue(std::fmod(valueToDouble(a), valueToDouble(b)));
        return ops.modulo(a, b);
    case WordOp::BIT_AND:
        return ops.bitAnd(a, b);
    case WordOp::BIT_OR:
        return ops.bitOr(a, b);
    case WordOp::BIT_XOR:
        return ops.bitXor(a, b);
    case WordOp::ADD_INT:
        return ops.addInt(a, b);
    case WordOp::SUBTRACT_INT:
        return ops.subtractInt(a, b);
    case WordOp::MULTIPLY_INT:
        return ops.multiplyInt(a, b);
    case WordOp::SHIFT_LEFT:
        return ops.shiftLeft(a, b);
    case WordOp::SHIFT_RIGHT:
        return ops.shiftRight(a, b);
    case WordOp::SHIFT_RIGHT_UNSIGNED:
        return ops.shiftRightUnsigned(a, b);
    case WordOp::EQUALS:
        // Both equality operations already return a boxed Boolean, unlike the ordering tests
        // below, which return a C++ bool and have to be wrapped.
        return ops.looseEquals(a, b);
    case WordOp::STRICT_EQUALS:
        return ops.strictEquals(a, b);
    case WordOp::LESS_THAN:
        return booleanValue(ops.lessThan(a, b));
    case WordOp::LESS_EQUALS:
        return booleanValue(ops.lessEquals(a, b));
    case WordOp::GREATER_THAN:
        return booleanValue(ops.greaterThan(a, b));
    case WordOp::GREATER_EQUALS:
        return booleanValue(ops.greaterEquals(a, b));
    case WordOp::INSTANCE_OF:
        return booleanValue(ops.instanceOf(a, b));
    case WordOp::IN:
        return booleanValue(ops.inOperator(a, b));
    case WordOp::IS_TYPE_LATE:
        return booleanValue(ops.isTypeLate(a, b));
    case WordOp::AS_TYPE_LATE:
        return ops.asTypeLate(a, b);
    default:
        break;
    }
    // An opcode with no case above ends here as a VerifyError, so an opcode newly routed to this
    // helper needs its own case.
    rt.errorSink()->raise(ErrorClass::VerifyError, 1107);
    __builtin_unreachable();
}

// Runs a one-operand opcode on a boxed value. valueOp falls back to this function for opcodes it
// doesn't handle itself, so the default case below is the last stop for both.
TaggedValue unary(PreparedMethod* p, uint32_t op, TaggedValue a) {
    ObjectRuntime& rt = rtOf(p);
    Operations& ops = opsOf(p);
    switch (static_cast<WordOp>(op)) {
    case WordOp::INCREMENT:
        // Numbers share the addition path, including its switch to a double past the immediate
        // range; other values are left to Operations for conversion first.
        return isNumber(a) ? addFast(rt, ops, a, immediateInteger(1)) : ops.increment(a);
    case WordOp::DECREMENT:
        return isNumber(a) ? subtractFast(rt, ops, a, immediateInteger(1)) : ops.decrement(a);
    case WordOp::INCREMENT_INT:
        return ops.incrementInt(a);
    case WordOp::DECREMENT_INT:
        return ops.decrementInt(a);
    case WordOp::NEGATE:
        return ops.negate(a);
    case WordOp::NEGATE_INT:
        return ops.negateInt(a);
    case WordOp::BIT_NOT:
        return ops.bitNot(a);
    case WordOp::NOT:
        return booleanValue(!truthy(a));
    case WordOp::TYPE_OF:
        return rt.stringValue(ops.typeOfString(a));
    case WordOp::CONVERT_INT:
        // An immediate integer is already its own ToInt32 result. CONVERT_UINT has no such
        // shortcut, because a negative integer must change its value.
        return isInteger(a) ? a : toIntValue(rt, a);
    case WordOp::CONVERT_UINT:
        return toUintValue(rt, a);
    case WordOp::CONVERT_NUMBER:
        return isNumber(a) ? a : toNumericValue(rt, a);
    case WordOp::CONVERT_BOOLEAN:
        return booleanValue(truthy(a));
    case WordOp::CONVERT_STRING:
        return ops.convertToStringValue(a);
    case WordOp::COERCE_STRING:
        return ops.coerceToStringValue(a);
    case WordOp::COERCE_OBJECT:
        return ops.coerceToType(a, rt.objectType());
    case WordOp::CONVERT_OBJECT:
        // This opcode only checks: the value passes through unchanged unless it is null or
        // undefined.
        if (isNullOrUndefined(a)) raiseNull(rt, a);
        return a;
    case WordOp::CHECK_FILTER:
        ops.checkFilter(a);
        return a;
    case WordOp::THROW:
        // With a current exception state the value itself is thrown. Without one there is nothing
        // to carry it, and a plain Error 1000 goes to the sink instead.
        if (ExceptionState* exceptions = ExceptionState::current()) exceptions->throwValue(a);
        rt.errorSink()->raise(ErrorClass::Error, 1000);
        __builtin_unreachable();
    default:
        break;
    }
    rt.errorSink()->raise(ErrorClass::VerifyError, 1107);
    __builtin_unreachable();
}

// Answers a compare-and-branch as 0 or 1. The values of `which` come in pairs, the test and then
// its negation: 0 and 1 less than, 2 and 3 less or equal, 4 and 5 greater than, 6 and 7 greater or
// equal, 8 and 9 loose equality, 10 and 11 strict equality. The odd forms negate the answer and
// don't swap the operator, because with NaN the two differ: !(NaN < 1) is true while NaN >= 1 is
// false.
int32_t relation(PreparedMethod* p, uint32_t which, TaggedValue a, TaggedValue b) {
    Operations& ops = opsOf(p);
    if (isInteger(a) && isInteger(b)) {
        // Two immediate integers are compared as whole tagged words, without removing the tag.
        // That holds only while the encoding keeps the numeric order in the signed word; a change
        // of the tag layout must keep this property.
        intptr_t x = static_cast<intptr_t>(a), y = static_cast<intptr_t>(b);
        switch (which) {
        case 0:
            return x < y;
        case 1:
            return !(x < y);
        case 2:
            return x <= y;
        case 3:
            return !(x <= y);
        case 4:
            return x > y;
        case 5:
            return !(x > y);
        case 6:
            return x >= y;
        case 7:
            return !(x >= y);
        // For two integers loose and strict equality are the same test, so 8 shares its answer
        // with 10, and 9 and 11 share the default.
        case 8:
        case 10:
            return x == y;
        default:
            return x != y;
        }
    }
    switch (which) {
    case 0:
        return ops.lessThan(a, b);
    case 1:
        return !ops.lessThan(a, b);
    case 2:
        return ops.lessEquals(a, b);
    case 3:
        return !ops.lessEquals(a, b);
    case 4:
        return ops.greaterThan(a, b);
    case 5:
        return !ops.greaterThan(a, b);
    case 6:
        return ops.greaterEquals(a, b);
    case 7:
        return !ops.greaterEquals(a, b);
    case 8:
        // The equality operations return a boxed Boolean, so the result is compared with
        // trueValue; using it as a C++ condition would test the tagged bits instead.
        return ops.looseEquals(a, b) == trueValue;
    case 9:
        return ops.looseEquals(a, b) != trueValue;
    case 10:
        return ops.strictEquals(a, b) == trueValue;
    default:
        return ops.strictEquals(a, b) != trueValue;
    }
}

// A value whose representation already suits the return kind is passed on as it is; only the
// others pay for a coercion to the declared return type, which may raise an error.
TaggedValue returnValue(PreparedMethod* p, TaggedValue v) {
    if (PreparedMethod::fits(p->returnKind, v)) return v;
    return opsOf(p).coerceToType(v, p->method->returnType());
}

// Returns a reference into the method's own name table. Helpers that complete a name at run time
// copy the entry first, so that one execution's runtime parts don't stay in the table for the
// next.
const NameQuery& nameAt(PreparedMethod* p, uint32_t index) {
    return p->names->names[index];
}

// The by-name calls whose name has runtime parts, as the interpreter runs
// them: `frame` holds the receiver, the parts (namespace, then name) and the
// arguments; the arguments move down over the parts.
TaggedValue callLate(PreparedMethod* p, MethodContext* cx, uint32_t op, uint32_t name, uint32_t n,
                     TaggedValue* frame) {
    ObjectRuntime& rt = rtOf(p);
    Operations& ops = opsOf(p);
    NameQuery query = nameAt(p, name);
    // Zero, one or two runtime parts lie between the receiver and the arguments; this count is
    // also the distance the arguments move.
    uint32_t parts = (query.isRuntimeName() ? 1u : 0u) + (query.isRuntimeNamespace() ? 1u : 0u);
    TaggedValue* base = frame + 1;
    // The parts must be read before the arguments are moved over them. With both present, base[0]
    // is the namespace and base[1] the name; with a name alone, parts is 1 and base[0] is the
    // name.
    TaggedValue rtNs = query.isRuntimeNamespace() ? base[0] : 0;
    TaggedValue rtName = query.isRuntimeName() ? base[parts - 1] : 0;
    // base[-1] is frame[0], the receiver.
    Operations::CompletedName completed = ops.completeName(query, rtName, rtNs, base[-1]);
    // Copying upwards from index 0 is right for this overlap, as each target lies at or below its
    // source. With two parts and n = 2, receiver, ns, name, x, y becomes receiver, x, y, followed
    // by stale copies that the count n leaves out.
    for (uint32_t i = 0; i < n; ++i)
        base[i] = base[parts + i];
    TaggedValue* argv = frame;
    WordOp w = static_cast<WordOp>(op);
    bool super = w == WordOp::CALL_SUPER || w == WordOp::CALL_SUPER_VOID;
    // A super call has no element form, so a name that completed to an index or a key is put back
    // into the query as a name, and the call goes on by name.
    if ((completed.isIndex || completed.isKey) && super) query.fillRuntimeName(rt, rtName);
    // An index or key has no name to look up: the element is read from the receiver first and the
    // value found is then constructed or called.
    if ((completed.isIndex || completed.isKey) && !super) {
        TaggedValue receiver = argv[0];
        TaggedValue callee =
            completed.isIndex ? ops.getIndexed(receiver, completed.index) : ops.getKeyed(receiver, completed.key);
        if (w == WordOp::CONSTRUCT_PROPERTY) return ops.constructValue(callee, n, argv);
        // The lexical form uses the object only to find the function; the callee sees null as its
        // receiver.
        if (w == WordOp::CALL_PROPERTY_LEX) argv[0] = nullObjectValue;
        return ops.callValue(callee, n, argv);
    }
    if (w == WordOp::CONSTRUCT_PROPERTY) return ops.constructProperty(query, n, argv);
    if (super) return ops.callSuper(query, n, argv, cx);
    // The receiver is saved before argv[0] may be replaced, as the lookup still needs the real
    // object.
    TaggedValue receiver = argv[0];
    if (w == WordOp::CALL_PROPERTY_LEX) argv[0] = nullObjectValue;
    return ops.callProperty(receiver, query, n, argv);
}

// Runs the opcodes whose operands lie in a row in argv. The meaning of `a` and `b` depends on the
// opcode: by-name calls take a name index and a count, CALL_METHOD a one-based method id and a
// count, and the others a count in `a` alone.
TaggedValue vector(PreparedMethod* p, MethodContext* cx, uint32_t op, uint32_t a, uint32_t b,
                   TaggedValue* argv) {
    ObjectRuntime& rt = rtOf(p);
    Operations& ops = opsOf(p);
    switch (static_cast<WordOp>(op)) {
    case WordOp::CALL_PROPERTY:
    case WordOp::CALL_PROPERTY_VOID:
        return ops.callProperty(argv[0], nameAt(p, a), b, argv);
    case WordOp::CALL_PROPERTY_LEX: {
        // As in callLate, the lookup uses the real receiver while the callee gets null, so it has
        // to be read before the slot is overwritten.
        TaggedValue receiver = argv[0];
        argv[0] = nullObjectValue;
        return ops.callProperty(receiver, nameAt(p, a), b, argv);
    }
    case WordOp::CONSTRUCT_PROPERTY:
        return ops.constructProperty(nameAt(p, a), b, argv);
    case WordOp::CALL_SUPER:
    case WordOp::CALL_SUPER_VOID:
        return ops.callSuper(nameAt(p, a), b, argv, cx);
    case WordOp::CALL_METHOD: {
        TaggedValue receiver = argv[0];
        if (isNullOrUndefined(receiver)) raiseNull(rt, receiver);
        // An object carries its dispatch table; for a primitive receiver Operations supplies one.
        DispatchTable* table =
            isObject(receiver) ? pointerOf<ScriptInstance>(receiver)->table() : ops.dispatchTableOf(receiver);
        // Method ids count from one in the operand and from zero in the table, so operand 3
        // selects entry 2. A missing table or an empty entry becomes TypeError 1006.
        MethodContext* callee = table ? table->methodContext(a - 1) : nullptr;
        if (!callee) rt.errorSink()->raise(ErrorClass::TypeError, 1006);
        PreparedMethod* target = reinterpret_cast<PreparedMethod*>(callee->entry());
        // When the method has an entry and the arguments already fit its parameters, the call
        // skips callMethod and runs the compiled code, or the interpreter if there is none. Other
        // calls leave the arguments to callMethod.
        if (target && target->argumentsFit(b, argv))
            return target->compiled ? target->compiled(callee, b, argv) : interpret(target, callee, b, argv);
        return ops.callMethod(callee, b, argv);
    }
    case WordOp::CALL:
        // argv[0] is the callee here and argv[1] its receiver, so passing argv + 1 puts the
        // receiver first, where callValue expects it. `a` counts the arguments without either of
        // them.
        return ops.callValue(argv[0], a, argv + 1);
    case WordOp::CONSTRUCT:
        return ops.constructValue(argv[0], a, argv);
    case WordOp::CONSTRUCT_SUPER:
        if (isNullOrUndefined(argv[0])) raiseNull(rt, argv[0]);
        ops.constructSuper(a, argv, cx);
        return undefinedValue;
    case WordOp::NEW_ARRAY:
        return ops.newArray(argv, a);
    case WordOp::NEW_OBJECT:
        return ops.newObject(argv, a);
    case WordOp::APPLY_TYPE:
        return ops.applyType(argv[0], a, argv + 1);
    default:
        break;
    }
    rt.errorSink()->raise(ErrorClass::VerifyError, 1107);
    __builtin_unreachable();
}

TaggedValue getProperty(PreparedMethod* p, uint32_t name, TaggedValue receiver) {
    return opsOf(p).getProperty(receiver, nameAt(p, name));
}
void setProperty(PreparedMethod* p, uint32_t op, uint32_t name, TaggedValue receiver, TaggedValue value) {
    // Only INIT_PROPERTY hands over the running method; any other opcode value is treated as an
    // ordinary assignment.
    if (op == wordOp(WordOp::INIT_PROPERTY))
        opsOf(p).initProperty(receiver, nameAt(p, name), value, p->method);
    else
        opsOf(p).setProperty(receiver, nameAt(p, name), value);
}
// Reads a property whose name has parts known only at run time. Completing the name decides
// between an element index, a key value and an ordinary name, and also fills the local query for
// the last case. A part the name doesn't have is passed as 0.
TaggedValue getPropertyLate(PreparedMethod* p, uint32_t name, TaggedValue receiver, TaggedValue rtName,
                            TaggedValue rtNs) {
    Operations& ops = opsOf(p);
    NameQuery query = nameAt(p, name);
    Operations::CompletedName completed = ops.completeName(query, rtName, rtNs, receiver);
    return completed.isIndex ? ops.getIndexed(receiver, completed.index)
           : completed.isKey ? ops.getKeyed(receiver, completed.key)
                             : ops.getProperty(receiver, query);
}
// Element access by an int or uint index (isUint: the index's bits are a
// uint): an index that is not negative is an index for every receiver, as
// completing the name would find; the others take the by-name path.
TaggedValue getElement(PreparedMethod* p, uint32_t name, TaggedValue receiver, int32_t index, uint32_t isUint) {
    if (index >= 0 || isUint) {
        // For a uint the bits must be widened as unsigned: 0xFFFFFFFF is element 4294967295,
        // whereas the same bits as an int are -1 and don't get this far.
        double at = isUint ? static_cast<double>(static_cast<uint32_t>(index)) : index;
        return opsOf(p).getIndexed(receiver, at);
    }
    // A negative int is boxed and completed like any runtime name, with 0 for the absent
    // namespace.
    return getPropertyLate(p, name, receiver, boxInt(&rtOf(p), index), 0);
}
void setElement(PreparedMethod* p, uint32_t op, uint32_t name, TaggedValue receiver, int32_t index, uint32_t isUint,
                TaggedValue value);
void setPropertyLate(PreparedMethod* p, uint32_t op, uint32_t name, TaggedValue receiver, TaggedValue rtName,
                     TaggedValue rtNs, TaggedValue value) {
    Operations& ops = opsOf(p);
    NameQuery query = nameAt(p, name);
    Operations::CompletedName completed = ops.completeName(query, rtName, rtNs, receiver);
    // The opcode matters only when the name stays a name; writes by index or key are the same for
    // initialising and for assigning.
    if (completed.isIndex)
        ops.setIndexed(receiver, completed.index, value);
    else if (completed.isKey)
        ops.setKeyed(receiver, completed.key, value);
    else if (op == wordOp(WordOp::INIT_PROPERTY))
        ops.initProperty(receiver, query, value, p->method);
    else
        ops.setProperty(receiver, query, value);
}
void setElement(PreparedMethod* p, uint32_t op, uint32_t name, TaggedValue receiver, int32_t index, uint32_t isUint,
                TaggedValue value) {
    if (index >= 0 || isUint) {
        double at = isUint ? static_cast<double>(static_cast<uint32_t>(index)) : index;
        opsOf(p).setIndexed(receiver, at, value);
        return;
    }
    // Same split as in getElement: a negative int goes through name completion, and the opcode
    // goes along because the name may turn out to be an ordinary one.
    setPropertyLate(p, op, name, receiver, boxInt(&rtOf(p), index), 0, value);
}
// The errors compiled code raises from its cold checks (a null receiver, a
// typed vector's index out of range).
void raise(PreparedMethod* p, uint32_t errorClass, uint32_t code) {
    // Both numbers arrive as the 32-bit words that the kRaise record declares and are cast back
    // here, so the generator must pass the ErrorClass value itself.
    rtOf(p).errorSink()->raise(static_cast<ErrorClass>(errorClass), static_cast<int>(code));
}
// Completes the name as the late read and write do, so the three agree on whether a given value
// means an index, a key or a name.
TaggedValue deletePropertyLate(PreparedMethod* p, uint32_t name, TaggedValue receiver, TaggedValue rtName,
                               TaggedValue rtNs) {
    Operations& ops = opsOf(p);
    NameQuery query = nameAt(p, name);
    Operations::CompletedName completed = ops.completeName(query, rtName, rtNs, receiver);
    return completed.isIndex ? ops.deleteIndexed(receiver, completed.index)
           : completed.isKey ? ops.deleteKeyed(receiver, completed.key)
                             : ops.deleteProperty(receiver, query);
}

TaggedValue getSlot(PreparedMethod* p, uint32_t slot, TaggedValue receiver) {
    // The check must come first, since the next line treats the value as an object pointer. The
    // receiver must otherwise be an object; a primitive is not tested for.
    if (isNullOrUndefined(receiver)) raiseNull(rtOf(p), receiver);
    // Slot numbers count from one in the operand and from zero in Operations.
    return opsOf(p).getSlot(pointerOf<ScriptInstance>(receiver), slot - 1);
}
void setSlot(PreparedMethod* p, uint32_t slot, TaggedValue receiver, TaggedValue value) {
    if (isNullOrUndefined(receiver)) raiseNull(rtOf(p), receiver);
    opsOf(p).setSlot(pointerOf<ScriptInstance>(receiver), slot - 1, value);
}

// The field of a slot whose kind is `kind`, or null when the object lays
// the slot out otherwise (then the boxed path decides).
uint8_t* slotField(PreparedMethod* p, uint32_t slot, TaggedValue receiver, SlotKind kind,
                   SlotKind kind2 = SlotKind::Tagged) {
    // Even the direct path raises the null error here, so its callers need no check of their own
    // before using the field.
    if (isNullOrUndefined(receiver)) raiseNull(rtOf(p), receiver);
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    TypeDescriptor* type = object->type();
    // The subtraction is unsigned, so a slot number of 0 wraps to 4294967295 and is refused by the
    // same comparison as one past the end.
    if (slot - 1 >= type->slotCount()) return nullptr;
    uint32_t word = type->slotWord(slot - 1);
    // Tagged as the second kind means that no second kind is accepted, which is why it is the
    // default. With Int and Uint given, either layout passes and any other returns null.
    if (slotKind(word) != kind && (kind2 == SlotKind::Tagged || slotKind(word) != kind2)) return nullptr;
    return object->slotAddress(slotOffset(word));
}
double getSlotNumber(PreparedMethod* p, uint32_t slot, TaggedValue receiver) {
    // The field holds a raw double when the kind matches, so it is copied without boxing.
    // Otherwise the slot is read as a tagged value and converted to a number, which may run a full
    // ToNumber.
    if (uint8_t* field = slotField(p, slot, receiver, SlotKind::Number)) {
        double d;
        std::memcpy(&d, field, sizeof d);
        return d;
    }
    TaggedValue v = getSlot(p, slot, receiver);
    return isNumber(v) ? valueToDouble(v) : toNumber(rtOf(p), v);
}
// Reads a 32-bit slot: form 0 is int, 1 is uint, and any other value selects the Boolean field.
// Here the layout must match the form exactly; an int read of a uint field takes the boxed path.
uint32_t getSlotWord(PreparedMethod* p, uint32_t slot, TaggedValue receiver, uint32_t form) {
    SlotKind kind = form == 0 ? SlotKind::Int : form == 1 ? SlotKind::Uint : SlotKind::Boolean;
    if (uint8_t* field = slotField(p, slot, receiver, kind)) {
        uint32_t n;
        std::memcpy(&n, field, sizeof n);
        return n;
    }
    TaggedValue v = getSlot(p, slot, receiver);
    // Int and uint share one conversion because their 32 bits agree: a slot holding -1 returns
    // 0xFFFFFFFF, which an int user reads as -1 again. A Boolean needs truthiness instead, as its
    // conversion is not modulo 2^32.
    return form == 2 ? static_cast<uint32_t>(truthy(v)) : unboxUint(&rtOf(p), v);
}
void setSlotNumber(PreparedMethod* p, uint32_t slot, TaggedValue receiver, double d) {
    // A slot laid out as a Number takes the raw bits. For another layout the double is boxed and
    // setSlot stores it the general way.
    if (uint8_t* field = slotField(p, slot, receiver, SlotKind::Number)) {
        std::memcpy(field, &d, sizeof d);
        return;
    }
    setSlot(p, slot, receiver, rtOf(p).doubleToValue(d));
}
// The counterpart of getSlotWord, with the same forms. A Boolean field takes the word unchanged,
// so callers pass 0 or 1; only the boxed path reduces other values.
void setSlotWord(PreparedMethod* p, uint32_t slot, TaggedValue receiver, uint32_t n, uint32_t form) {
    // An int or uint goes into an int or uint field as its 32 bits
    // (ToInt32 and ToUint32 of each other); a Boolean into a Boolean field.
    uint8_t* field = form == 2 ? slotField(p, slot, receiver, SlotKind::Boolean)
                               : slotField(p, slot, receiver, SlotKind::Int, SlotKind::Uint);
    if (field) {
        std::memcpy(field, &n, sizeof n);
        return;
    }
    ObjectRuntime& rt = rtOf(p);
    // The form decides what the bits mean once they are boxed: 0xFFFFFFFF is -1 under form 0,
    // 4294967295 under form 1 and true under form 2.
    TaggedValue v = form == 0   ? boxInt(&rt, static_cast<int32_t>(n))
                    : form == 1 ? rt.uintToValue(n)
                                : booleanValue(n != 0);
    setSlot(p, slot, receiver, v);
}

// Null when the context has no table, or when its table has no captured scopes. findProperty,
// globalObject and gatherScopes treat null as an empty outer chain.
CapturedScopes* outerOf(MethodContext* cx) {
    return cx->table() ? cx->table()->scope() : nullptr;
}

// Looks a name up along the scope chain. It lays the captured outer scopes and the method's own
// scope stack side by side in a ScopeChainView, with static types where they are known, and lets
// Operations search it.
TaggedValue findProperty(PreparedMethod* p, MethodContext* cx, uint32_t op, uint32_t name, uint32_t cacheSlot,
                         TaggedValue* scopes, uint32_t depth, int32_t withBase) {
    Operations& ops = opsOf(p);
    CapturedScopes* outer = outerOf(cx);
    uint32_t outerCount = outer ? outer->count() : 0;
    // This copy is stack memory that ends with this call, so the chain built on it must not be
    // kept. It is skipped for a count of zero, leaving a null pointer beside outerCount 0.
    TaggedValue* outerValues =
        outerCount > 0 ? static_cast<TaggedValue*>(alloca(outerCount * sizeof(TaggedValue))) : nullptr;
    for (uint32_t i = 0; i < outerCount; ++i)
        outerValues[i] = outer->scope(i);
    const ScopeDescription* description = p->scopeDescription;
    Operations::ScopeChainView chain;
    chain.outer = outerValues;
    chain.outerCount = outerCount;
    // The type entries are used only if the description agrees with the actual outer count;
    // otherwise entry i could describe a different scope than outerValues[i].
    if (description && description->count == outerCount && description->entries.size() >= outerCount)
        chain.outerEntries = description->entries.data();
    // Entries follow the chain from the outside in, so the one just after the outer scopes belongs
    // to the bottom of the method's own stack. With two outer scopes that is entries[2].
    if (description && description->entries.size() > outerCount)
        chain.ownBaseType = description->entries[outerCount].type;
    chain.own = scopes;
    chain.ownDepth = depth;
    chain.withBase = withBase;
    bool cached =
        op == wordOp(WordOp::FIND_PROPERTY_CACHED) || op == wordOp(WordOp::FIND_PROPERTY_STRICT_CACHED);
    bool strict =
        op == wordOp(WordOp::FIND_PROPERTY_STRICT) || op == wordOp(WordOp::FIND_PROPERTY_STRICT_CACHED);
    // The cacheSlot operand has a meaning only for the two cached opcodes; the cache belongs to
    // the prepared method and is updated across its runs.
    if (cached) return ops.findPropertyCached(p->cache[cacheSlot], chain, nameAt(p, name), strict);
    if (op == wordOp(WordOp::FIND_DEFINITION)) {
        TaggedValue found = ops.findDefinition(nameAt(p, name), false);
        // A definition that isn't found gives the global object: the outermost captured scope or,
        // with none captured, the bottom of the method's own stack, which must then hold a value.
        return found ? found : (outerCount > 0 ? outerValues[0] : scopes[0]);
    }
    return ops.findProperty(chain, nameAt(p, name), strict);
}

// Unlike the helpers that test outerOf, this one requires captured scopes and an index within
// them.
TaggedValue outerScope(MethodContext* cx, uint32_t index) {
    return outerOf(cx)->scope(index);
}
// The default XML namespace of a method that sets its own (what the
// interpreter does around such a method).
TaggedValue dxnsEnter(MethodContext* cx) {
    // Returns the namespace in force before the call, which the matching dxnsLeave must get back
    // on exit. A result of 0 means there was no exception state to hold one.
    ExceptionState* exceptions = ExceptionState::current();
    if (!exceptions) return 0;
    TaggedValue saved = exceptions->defaultXmlNamespace();
    // A method with captured scopes starts with the default they recorded; without any, the
    // caller's setting stays in force.
    if (CapturedScopes* outer = outerOf(cx)) exceptions->setDefaultXmlNamespace(outer->defaultXmlNamespace());
    return saved;
}
void dxnsLeave(TaggedValue saved) {
    if (ExceptionState* exceptions = ExceptionState::current()) exceptions->setDefaultXmlNamespace(saved);
}
// Sets the default XML namespace from a constant or from a value. With `late` zero, `uri` is
// ignored and the string at stringIndex is used; otherwise stringIndex is ignored.
void setDxns(PreparedMethod* p, uint32_t stringIndex, TaggedValue uri, uint32_t late) {
    ObjectRuntime& rt = rtOf(p);
    if (!late) uri = rt.stringValue(p->method->unit()->stringAt(stringIndex));
    Namespace* ns = Namespace::fromValue(rt, uri, NamespaceKind::Public);
    // A value that yields no namespace raises Error 1000 before the state is touched, so the old
    // default stays.
    if (!ns) rt.errorSink()->raise(ErrorClass::Error, 1000);
    if (ExceptionState* exceptions = ExceptionState::current())
        exceptions->setDefaultXmlNamespace(withTag(ns, NamespaceTag));
}
// Reads an outer scope and records it in the cell together with its context. The index is not
// recorded, so a cell must serve one index only; a hit on the context alone would otherwise give
// the wrong scope.
TaggedValue outerScopeCached(MethodContext* cx, uint32_t index, CallCache* cache) {
    TaggedValue scope = outerOf(cx)->scope(index);
    cache->context = cx;
    cache->scope = scope;
    return scope;
}
// The global object is the outermost scope: the first captured one, or the bottom of the own stack
// for code that captured nothing. In the second case something must have been pushed already.
TaggedValue globalObject(MethodContext* cx, TaggedValue* scopes) {
    CapturedScopes* outer = outerOf(cx);
    return outer && outer->count() > 0 ? outer->scope(0) : scopes[0];
}
TaggedValue getGlobalSlot(PreparedMethod* p, MethodContext* cx, TaggedValue* scopes, uint32_t slot) {
    // The slot number counts from one, as in getSlot, but there is no null test because a scope
    // value, not an operand of the script, supplies the object.
    return opsOf(p).getSlot(pointerOf<ScriptInstance>(globalObject(cx, scopes)), slot - 1);
}
void setGlobalSlot(PreparedMethod* p, MethodContext* cx, TaggedValue* scopes, uint32_t slot,
                   TaggedValue value) {
    opsOf(p).setSlot(pointerOf<ScriptInstance>(globalObject(cx, scopes)), slot - 1, value);
}

// The context of a method bound to a type, found on the receiver's tables
// (CALL_STATIC), as the interpreter finds it.
MethodContext* staticContext(Operations& ops, MethodDescriptor* method, TaggedValue receiver) {
    // Walks from the receiver's table towards the base types until it meets the type that declares
    // the method.
    for (DispatchTable* table = ops.dispatchTableOf(receiver); table; table = table->base()) {
        if (table->type() != method->declaringType()) continue;
        for (uint32_t id = 0; id < table->methodCount(); ++id)
            if (table->type()->methodAt(id) == method) return table->methodContext(id);
        // Once the declaring type is found, going further is pointless, as the method belongs to
        // this type. The caller turns null into VerifyError 1058.
        return nullptr;
    }
    return nullptr;
}

// The scopes a new function or class captures: the context's outer scopes,
// then the method's own scope stack, in a frame the caller releases.
TaggedValue* gatherScopes(PreparedMethod* p, MethodContext* cx, const TaggedValue* scopes, uint32_t depth,
                          uint32_t* count) {
    // The result runs from the outermost scope inwards. With two captured scopes and a depth of
    // three, entries 0 and 1 are the captured ones, 2 to 4 the method's own, and *count is 5.
    CapturedScopes* outer = outerOf(cx);
    uint32_t outerCount = outer ? outer->count() : 0;
    *count = outerCount + depth;
    // At least one slot is requested even for an empty chain, so there is always a frame for the
    // caller to release.
    TaggedValue* gathered = p->engine->allocateFrame(*count > 0 ? *count : 1);
    for (uint32_t i = 0; i < outerCount; ++i)
        gathered[i] = outer->scope(i);
    for (uint32_t i = 0; i < depth; ++i)
        gathered[outerCount + i] = scopes[i];
    return gathered;
}

// Without an exception state there is no default to inherit, and the public namespace takes its
// place.
TaggedValue currentDefaultXmlNamespace(ObjectRuntime& rt) {
    ExceptionState* exceptions = ExceptionState::current();
    return exceptions ? exceptions->defaultXmlNamespace() : rt.publicNamespace();
}

// Runs opcodes that need the method context. The last parameters are shared: `scopes` and `depth`
// describe the own scope stack for NEW_FUNCTION and NEW_CLASS but hold the arguments and their
// count for CALL_STATIC, while `extra` carries either a tagged value or an iteration index.
TaggedValue contextOp(PreparedMethod* p, MethodContext* cx, uint32_t op, uint32_t operand, TaggedValue v,
                      uint64_t extra, TaggedValue* scopes, uint32_t depth) {
    ObjectRuntime& rt = rtOf(p);
    Operations& ops = opsOf(p);
    switch (static_cast<WordOp>(op)) {
    case WordOp::NEW_FUNCTION: {
        uint32_t count = 0;
        TaggedValue* gathered = gatherScopes(p, cx, scopes, depth, &count);
        TaggedValue dxns = currentDefaultXmlNamespace(rt);
        TaggedValue fn =
            ops.newFunction(p->method->unit()->method(operand), gathered, count, dxns, cx->table());
        // The frame goes back as soon as the function exists, so newFunction must not keep a
        // pointer to the gathered array.
        p->engine->releaseFrame(gathered);
        return fn;
    }
    case WordOp::NEW_CLASS: {
        uint32_t count = 0;
        TaggedValue* gathered = gatherScopes(p, cx, scopes, depth, &count);
        TaggedValue dxns = currentDefaultXmlNamespace(rt);
        BytecodeUnit* unit = p->method->unit();
        TaggedValue made = ops.newClass(unit->instanceType(operand), unit->classType(operand), v, gathered,
                                        count, dxns, cx->table());
        p->engine->releaseFrame(gathered);
        return made;
    }
    case WordOp::NEW_ACTIVATION:
        return ops.newActivation(cx);
    case WordOp::NEW_CATCH:
        // The operand indexes the verified handler table, whose entry names the type of the catch
        // scope.
        return ops.newCatchScope(p->verified.handlers[operand].scopeType);
    case WordOp::GET_SUPER:
        if (isNullOrUndefined(v)) raiseNull(rt, v);
        return ops.getSuper(v, nameAt(p, operand), cx);
    case WordOp::SET_SUPER:
        if (isNullOrUndefined(v)) raiseNull(rt, v);
        // Here the 64 bits of `extra` are the tagged value to store.
        ops.setSuper(v, nameAt(p, operand), static_cast<TaggedValue>(extra), cx);
        return undefinedValue;
    case WordOp::HAS_NEXT:
        // Here `extra` is a 32-bit index, so the upper half is dropped. The answer is the next
        // index as an immediate integer.
        return immediateInteger(ops.hasNext(v, static_cast<int32_t>(extra)));
    case WordOp::NEXT_NAME:
        return ops.nextName(v, static_cast<int32_t>(extra));
    case WordOp::NEXT_VALUE:
        return ops.nextValue(v, static_cast<int32_t>(extra));
    case WordOp::CALL_STATIC: {
        // The receiver is argv[0], and depth is the argument count that callStatic gets.
        TaggedValue* argv = scopes;
        if (isNullOrUndefined(argv[0])) raiseNull(rt, argv[0]);
        MethodContext* callee = staticContext(ops, p->method->unit()->method(operand), argv[0]);
        if (!callee) rt.errorSink()->raise(ErrorClass::VerifyError, 1058);
        return ops.callStatic(callee, depth, argv);
    }
    default:
        break;
    }
    rt.errorSink()->raise(ErrorClass::VerifyError, 1107);
    __builtin_unreachable();
}

// Tells whether code compiled against one method may call another through its packed entry. Types
// are compared by identity, so a parameter of a related but different type is a mismatch.
bool sameSignature(const MethodDescriptor* a, const MethodDescriptor* b) {
    if (a == b) return true;
    if (a->paramCount() != b->paramCount() || a->returnType() != b->returnType() ||
        a->receiverType() != b->receiverType())
        return false;
    for (uint32_t i = 0; i < a->paramCount(); ++i)
        if (a->paramType(i) != b->paramType(i)) return false;
    return true;
}

// Finds the packed entry for a call by method id. Null means that the caller must take the boxed
// path; *context is then left untouched, so it may be read only after a non-null result.
const void* packedTarget(TaggedValue receiver, uint32_t id, uint32_t argc, MethodDescriptor* expected,
                         MethodContext** context, CallCache* cache) {
    if (!isObject(receiver)) return nullptr;
    DispatchTable* table = pointerOf<ScriptInstance>(receiver)->table();
    MethodContext* callee = table ? table->methodContext(id - 1) : nullptr;
    PreparedMethod* target = callee ? reinterpret_cast<PreparedMethod*>(callee->entry()) : nullptr;
    // The argument count must equal the parameter count exactly, so a call that leaves out
    // optional arguments is refused. The signature is checked against the method the caller was
    // compiled for, as the one found may be an override.
    if (!target || !target->packedEntry || argc != target->method->paramCount() ||
        !sameSignature(target->method, expected))
        return nullptr;
    *context = callee;
    // Compiled callers compare the table at its fixed offset.
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    // The table is read again as compiled code will read it. If the word at the fixed offset is
    // not this table, the call still goes ahead but the cell stays as it was.
    DispatchTable* atOffset = nullptr;
    std::memcpy(&atOffset, reinterpret_cast<const uint8_t*>(object) + kDispatchTableOffset, sizeof atOffset);
    if (cache && atOffset == table) {
        cache->table = table;
        cache->context = callee;
        cache->entry = target->packedEntry;
    }
    return target->packedEntry;
}
// CALL_SLOT: the slot's value called with the receiver and arguments, as
// callProperty calls a slot.
TaggedValue callSlot(PreparedMethod* p, uint32_t slot, uint32_t argc, TaggedValue* args) {
    // The receiver must be checked before its slot is read. It then stays in args[0] and becomes
    // the receiver of the called function.
    if (isNullOrUndefined(args[0])) raiseNull(rtOf(p), args[0]);
    Operations& ops = opsOf(p);
    TaggedValue callee = ops.getSlot(pointerOf<ScriptInstance>(args[0]), slot - 1);
    return ops.callValue(callee, argc, args);
}
// Finds the packed entry for calling a function value, under the same contract as packedTarget:
// null leaves *context alone and sends the caller to the boxed path.
const void* functionTarget(TaggedValue value, MethodDescriptor* expected, MethodContext** context,
                           CallCache* cache) {
    if (!isObject(value)) return nullptr;
    DispatchTable* table = pointerOf<ScriptInstance>(value)->table();
    // Function objects are the only objects whose type is a function type.
    if (!table || !table->type() || table->type()->kind() != TypeKind::Function) return nullptr;
    MethodContext* callee = table->callContext();
    // The method must be the very one expected, not just one with the same signature. No separate
    // check of the argument count or types is made here, so the call site must already suit that
    // method.
    if (!callee || callee->method() != expected || !callee->entry()) return nullptr;
    PreparedMethod* target = reinterpret_cast<PreparedMethod*>(callee->entry());
    if (!target->packedEntry) return nullptr;
    *context = callee;
    DispatchTable* atOffset = nullptr;
    std::memcpy(&atOffset, reinterpret_cast<const uint8_t*>(pointerOf<ScriptInstance>(value)) + kDispatchTableOffset,
                sizeof atOffset);
    if (cache && atOffset == table) {
        cache->table = table;
        cache->context = callee;
        cache->entry = target->packedEntry;
        // Unlike packedTarget, this also stores the function value itself, so the cell ties the
        // entry to one function as well as to its table.
        cache->callee = value;
    }
    return target->packedEntry;
}
// Gives the three kPackedCall records a function address. Those records share their parameter
// kinds and differ in the result: a word, a double or a tagged value.
uint32_t noCall() {
    return 0;
}

// Builds the extra array a method receives on entry. The rest flag is tested first, so the
// arguments object is made only for methods without it.
TaggedValue entryArray(PreparedMethod* p, MethodContext* context, uint32_t argc, TaggedValue* args) {
    if (p->method->hasFlag(MethodDescriptor::kNeedRest)) return opsOf(p).restArray(p->method, argc, args);
    return opsOf(p).argumentsObject(argc, args, Operations::calleeOf(context));
}

int32_t hasNext2(PreparedMethod* p, TaggedValue* objectSlot, int32_t* indexSlot) {
    // Works on copies and writes both back after the call, so if hasNext2 leaves by an exception
    // the caller's two slots keep their old values.
    TaggedValue object = *objectSlot;
    int32_t index = *indexSlot;
    bool more = opsOf(p).hasNext2(&object, &index);
    *objectSlot = object;
    *indexSlot = index;
    return more ? 1 : 0;
}

// Runs opcodes that take one value and one operand, the operand being a type name for the first
// three and a property name for GET_DESCENDANTS and DELETE_PROPERTY. Opcodes not listed go on to
// unary, without the operand.
TaggedValue valueOp(PreparedMethod* p, uint32_t op, uint32_t operand, TaggedValue v) {
    ExecutionEngine& engine = *p->engine;
    Operations& ops = opsOf(p);
    switch (static_cast<WordOp>(op)) {
    case WordOp::COERCE:
        return ops.coerceToType(v, engine.typeNamed(p, operand));
    case WordOp::IS_TYPE:
        return booleanValue(ops.isType(v, engine.typeNamed(p, operand)));
    case WordOp::AS_TYPE:
        return ops.asType(v, engine.typeNamed(p, operand));
    case WordOp::PUSH_SCOPE:
    case WordOp::PUSH_WITH:
        // Pushing a scope only checks the value here; the returned value is unchanged and the
        // caller puts it on the scope stack.
        if (isNullOrUndefined(v)) raiseNull(rtOf(p), v);
        return v;
    case WordOp::GET_DESCENDANTS:
        return ops.descendants(v, nameAt(p, operand));
    case WordOp::DELETE_PROPERTY:
        return ops.deleteProperty(v, nameAt(p, operand));
    case WordOp::ESCAPE_XML_ELEMENT:
        return ops.escapeXml(v, false);
    case WordOp::ESCAPE_XML_ATTRIBUTE:
        return ops.escapeXml(v, true);
    default:
        break;
    }
    return unary(p, op, v);
}

} // namespace

// Runs a compiled body under a catch frame. The first call passes resume -1 and no caught value.
// When something is thrown, control comes back to the _setjmp, the handler covering the recorded
// position is looked up, and the body is called again with that handler's index and the caught
// value. This repeats for as long as handlers match.
TaggedValue runWithHandlers(HandlerMethod* method, MethodContext* cx, uint32_t argc, TaggedValue* args) {
    // The slots hold what must survive from one run of the body to the next, plus one last word
    // for its current position. They belong to this function's frame, so a jump back here keeps
    // them. They start uninitialised: the body has to store its position before anything that can
    // throw.
    uint64_t* slots = static_cast<uint64_t*>(alloca((method->slotCount + 1) * sizeof(uint64_t)));
    ExceptionState* exceptions = ExceptionState::current();
    // With no exception state there is no frame to enter, so the body runs once without handlers.
    if (!exceptions) return method->body(cx, argc, args, slots, -1, 0);
    ObjectRuntime& rt = rtOf(method->prepared);
    CatchFrame frame;
    // Volatile keeps both in memory. In a register, a value changed after _setjmp could be lost
    // when a throw jumps back, and the body would resume at the wrong handler.
    volatile int32_t resume = -1;
    volatile TaggedValue caught = 0;
arm:
    // The frame is entered again on each round, so an exception thrown inside a handler is caught
    // here too and can match another handler.
    exceptions->enter(frame);
    if (_setjmp(frame.resumeState()) != 0) {
        // The record is copied before the frame is armed again, and its value is what the handler
        // receives.
        ExceptionRecord record = exceptions->currentException();
        // For a slotCount of 4 the array has five words, and the position is the one at index 4.
        uint32_t position = static_cast<uint32_t>(slots[method->slotCount]);
        int32_t h = findHandler(rt, method->handlers.data(), static_cast<uint32_t>(method->handlers.size()),
                                position, record);
        // No handler covers the position for this exception, so it is passed on to the frames
        // outside.
        if (h == kNoHandler) exceptions->rethrow(record);
        resume = h;
        caught = record.value;
        goto arm;
    }
    TaggedValue result = method->body(cx, argc, args, slots, resume, caught);
    // Reached only on a normal return; the frame must be left before this function's stack memory
    // goes away.
    exceptions->leave(frame);
    return result;
}

// Defines one record: address, signature, purity, calling convention and name. The kinds after the
// result are the parameters in order. The cast drops the C++ type, so the compiler can't check
// them against the function: under System V a D travels in a vector register and W and Q in
// integer registers, and a wrong kind would make the helper read the wrong one.
#define KV_RECORD(name, fn, pure, result, ...)                                                               \
    const SupportCallInfo name{reinterpret_cast<const void*>(&fn), makeSignature(result, {__VA_ARGS__}),     \
                               pure, CallConvention::SystemV, #fn};

// The unbox functions appear twice, as the pure kUnbox records and as the non-pure kTo records
// further down. The pure ones suit only values whose conversion has no effects, such as known
// numbers; a call that may be dropped or merged must not hide a conversion that can raise an
// error.
KV_RECORD(kBoxInt, boxInt, true, Q, Q, W)
KV_RECORD(kBoxUint, boxUint, true, Q, Q, W)
KV_RECORD(kBoxDouble, boxDouble, true, Q, Q, D)
KV_RECORD(kUnboxInt, unboxInt, true, W, Q, Q)
KV_RECORD(kUnboxUint, unboxUint, true, W, Q, Q)
KV_RECORD(kUnboxDouble, unboxDouble, true, D, Q, Q)
KV_RECORD(kTruthy, truthy, true, W, Q)
KV_RECORD(kDoubleToInt, doubleToInt, true, W, D)
KV_RECORD(kDoubleToUint, doubleToUint, true, W, D)
KV_RECORD(kDoubleTruthy, doubleTruthy, true, W, D)
KV_RECORD(kModulo, modulo, true, D, D, D)
KV_RECORD(kToInt, unboxInt, false, W, Q, Q)
KV_RECORD(kToUint, unboxUint, false, W, Q, Q)
KV_RECORD(kToNumber, unboxDouble, false, D, Q, Q)
KV_RECORD(kInterrupt, interrupt, false, N, Q)
KV_RECORD(kStackOverflow, stackOverflow, false, N, Q)
KV_RECORD(kBinary, binary, false, Q, Q, W, Q, Q)
KV_RECORD(kUnary, unary, false, Q, Q, W, Q)
KV_RECORD(kRelation, relation, false, W, Q, W, Q, Q)
KV_RECORD(kReturn, returnValue, false, Q, Q, Q)
KV_RECORD(kVector, vector, false, Q, Q, Q, W, W, W, Q)
KV_RECORD(kCallLate, callLate, false, Q, Q, Q, W, W, W, Q)
KV_RECORD(kGetProperty, getProperty, false, Q, Q, W, Q)
KV_RECORD(kSetProperty, setProperty, false, N, Q, W, W, Q, Q)
KV_RECORD(kGetPropertyLate, getPropertyLate, false, Q, Q, W, Q, Q, Q)
KV_RECORD(kSetPropertyLate, setPropertyLate, false, N, Q, W, W, Q, Q, Q, Q)
KV_RECORD(kGetElement, getElement, false, Q, Q, W, Q, W, W)
KV_RECORD(kSetElement, setElement, false, N, Q, W, W, Q, W, W, Q)
KV_RECORD(kRaise, raise, false, N, Q, W, W)
KV_RECORD(kDeletePropertyLate, deletePropertyLate, false, Q, Q, W, Q, Q, Q)
KV_RECORD(kGetSlot, getSlot, false, Q, Q, W, Q)
KV_RECORD(kSetSlot, setSlot, false, N, Q, W, Q, Q)
KV_RECORD(kGetSlotNumber, getSlotNumber, false, D, Q, W, Q)
KV_RECORD(kGetSlotWord, getSlotWord, false, W, Q, W, Q, W)
KV_RECORD(kSetSlotNumber, setSlotNumber, false, N, Q, W, Q, D)
KV_RECORD(kSetSlotWord, setSlotWord, false, N, Q, W, Q, W, W)
KV_RECORD(kFindProperty, findProperty, false, Q, Q, Q, W, W, W, Q, W, W)
KV_RECORD(kOuterScope, outerScope, true, Q, Q, W)
KV_RECORD(kOuterScopeCached, outerScopeCached, false, Q, Q, W, Q)
KV_RECORD(kDxnsEnter, dxnsEnter, false, Q, Q)
KV_RECORD(kDxnsLeave, dxnsLeave, false, N, Q)
KV_RECORD(kSetDxns, setDxns, false, N, Q, W, Q, W)
KV_RECORD(kGlobalObject, globalObject, false, Q, Q, Q)
KV_RECORD(kGetGlobalSlot, getGlobalSlot, false, Q, Q, Q, Q, W)
KV_RECORD(kSetGlobalSlot, setGlobalSlot, false, N, Q, Q, Q, W, Q)
KV_RECORD(kValueOp, valueOp, false, Q, Q, W, W, Q)
KV_RECORD(kContextOp, contextOp, false, Q, Q, Q, W, W, Q, Q, Q, W)
KV_RECORD(kEntryArray, entryArray, false, Q, Q, Q, W, Q)
KV_RECORD(kHasNext2, hasNext2, false, W, Q, Q, Q)
KV_RECORD(kPackedTarget, packedTarget, false, Q, Q, W, W, Q, Q, Q)
KV_RECORD(kFunctionTarget, functionTarget, false, Q, Q, Q, Q, Q)
KV_RECORD(kCallSlot, callSlot, false, Q, Q, W, W, Q)
KV_RECORD(kPackedCallWord, noCall, false, W, Q, W, Q, W)
KV_RECORD(kPackedCallDouble, noCall, false, D, Q, W, Q, W)
KV_RECORD(kPackedCallTagged, noCall, false, Q, Q, W, Q, W)
KV_RECORD(kRunWithHandlers, runWithHandlers, false, Q, Q, Q, W, Q)

#undef KV_RECORD

} // namespace korvex::jitsupport
