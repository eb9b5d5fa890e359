#include "engine/interpreter/Interpreter.h"

#include "engine/interpreter/WordCode.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"

#include <alloca.h>
#include <bit>
#include <cmath>

namespace korvex {

namespace {

constexpr size_t kNativeFrameBytes = 4000;

inline TaggedValue addFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        int64_t r = static_cast<int64_t>(integerOf(a)) + integerOf(b);
        if (fitsImmediateInteger(r))
            return immediateInteger(static_cast<int32_t>(r));
        return rt.doubleToValue(static_cast<double>(r));
    }
    if (isNumber(a) && isNumber(b))
        return rt.doubleToValue(valueToDouble(a) + valueToDouble(b));
    return ops.addValues(a, b);
}
inline TaggedValue subtractFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        int64_t r = static_cast<int64_t>(integerOf(a)) - integerOf(b);
        if (fitsImmediateInteger(r))
            return immediateInteger(static_cast<int32_t>(r));
        return rt.doubleToValue(static_cast<double>(r));
    }
    if (isNumber(a) && isNumber(b))
        return rt.doubleToValue(valueToDouble(a) - valueToDouble(b));
    return ops.subtract(a, b);
}
inline TaggedValue multiplyFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        int64_t r = static_cast<int64_t>(integerOf(a)) * integerOf(b);
        // A zero product with a negative operand is -0, which has no int form.
        if (fitsImmediateInteger(r) && !(r == 0 && (integerOf(a) < 0 || integerOf(b) < 0)))
            return immediateInteger(static_cast<int32_t>(r));
    }
    if (isNumber(a) && isNumber(b))
        return rt.doubleToValue(valueToDouble(a) * valueToDouble(b));
    return ops.multiply(a, b);
}
inline TaggedValue divideFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isNumber(a) && isNumber(b))
        return rt.doubleToValue(valueToDouble(a) / valueToDouble(b));
    return ops.divide(a, b);
}
inline TaggedValue moduloFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b) && integerOf(b) != 0) {
        int32_t r = integerOf(a) % integerOf(b);
        if (!(r == 0 && integerOf(a) < 0))
            return immediateInteger(r);
    }
    if (isNumber(a) && isNumber(b))
        return rt.doubleToValue(std::fmod(valueToDouble(a), valueToDouble(b)));
    return ops.modulo(a, b);
}
inline TaggedValue bitFast(Operations& ops, int which, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        int32_t x = integerOf(a), y = integerOf(b);
        return immediateInteger(which == 0 ? (x & y) : which == 1 ? (x | y) : (x ^ y));
    }
    return which == 0 ? ops.bitAnd(a, b) : which == 1 ? ops.bitOr(a, b) : ops.bitXor(a, b);
}

// The twelve branch relations, in word-code order: LT, NOT_LT, LE, NOT_LE,
// GT, NOT_GT, GE, NOT_GE, EQ, NE, STRICT_EQ, STRICT_NE.
inline bool relation(Operations& ops, int which, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        intptr_t x = static_cast<intptr_t>(a), y = static_cast<intptr_t>(b);
        switch (which) {
        case 0: return x < y;
        case 1: return !(x < y);
        case 2: return x <= y;
        case 3: return !(x <= y);
        case 4: return x > y;
        case 5: return !(x > y);
        case 6: return x >= y;
        case 7: return !(x >= y);
        case 8: case 10: return x == y;
        default: return x != y;
        }
    }
    switch (which) {
    case 0: return ops.lessThan(a, b);
    case 1: return !ops.lessThan(a, b);
    case 2: return ops.lessEquals(a, b);
    case 3: return !ops.lessEquals(a, b);
    case 4: return ops.greaterThan(a, b);
    case 5: return !ops.greaterThan(a, b);
    case 6: return ops.greaterEquals(a, b);
    case 7: return !ops.greaterEquals(a, b);
    case 8: return ops.looseEquals(a, b) == trueValue;
    case 9: return ops.looseEquals(a, b) != trueValue;
    case 10: return ops.strictEquals(a, b) == trueValue;
    default: return ops.strictEquals(a, b) != trueValue;
    }
}

// Relation index of a bytecode conditional branch.
constexpr int branchRelation(uint32_t op) {
    switch (op) {
    case 0x15: return 0;  // IF_LT
    case 0x0C: return 1;  // IF_NOT_LT
    case 0x16: return 2;  // IF_LE
    case 0x0D: return 3;  // IF_NOT_LE
    case 0x17: return 4;  // IF_GT
    case 0x0E: return 5;  // IF_NOT_GT
    case 0x18: return 6;  // IF_GE
    case 0x0F: return 7;  // IF_NOT_GE
    case 0x13: return 8;  // IF_EQ
    case 0x14: return 9;  // IF_NE
    case 0x19: return 10; // IF_STRICT_EQ
    default: return 11;   // IF_STRICT_NE
    }
}

inline bool truthy(TaggedValue v) {
    if (isBoolean(v))
        return booleanOf(v);
    if (isInteger(v))
        return integerOf(v) != 0;
    return toBoolean(v);
}

// Every word opcode the loop handles with a label of its own.
#define KORVEX_HANDLED_WORDS(X) \
    X(PUSH_VALUE) \
    X(PUSH_DOUBLE_IMM) \
    X(PUSH_NULL) \
    X(PUSH_UNDEFINED) \
    X(PUSH_TRUE) \
    X(PUSH_FALSE) \
    X(PUSH_NAN) \
    X(PUSH_STRING) \
    X(PUSH_DOUBLE) \
    X(GET_LOCAL) \
    X(GET_LOCAL_0) \
    X(GET_LOCAL_1) \
    X(GET_LOCAL_2) \
    X(GET_LOCAL_3) \
    X(SET_LOCAL) \
    X(SET_LOCAL_0) \
    X(SET_LOCAL_1) \
    X(SET_LOCAL_2) \
    X(SET_LOCAL_3) \
    X(GET_LOCALS_2) \
    X(GET_LOCALS_3) \
    X(GET_LOCALS_4) \
    X(GET_LOCALS_5) \
    X(STORE_LOCAL_KEEP) \
    X(POP) \
    X(DUP) \
    X(SWAP) \
    X(SWAP_POP) \
    X(ADD) \
    X(SUBTRACT) \
    X(MULTIPLY) \
    X(DIVIDE) \
    X(MODULO) \
    X(BIT_AND) \
    X(BIT_OR) \
    X(BIT_XOR) \
    X(ADD_INT) \
    X(SUBTRACT_INT) \
    X(MULTIPLY_INT) \
    X(SHIFT_LEFT) \
    X(SHIFT_RIGHT) \
    X(SHIFT_RIGHT_UNSIGNED) \
    X(EQUALS) \
    X(STRICT_EQUALS) \
    X(LESS_THAN) \
    X(LESS_EQUALS) \
    X(GREATER_THAN) \
    X(GREATER_EQUALS) \
    X(INSTANCE_OF) \
    X(IN) \
    X(LOCALS_ADD) \
    X(LOCALS_SUBTRACT) \
    X(LOCALS_MULTIPLY) \
    X(LOCALS_DIVIDE) \
    X(LOCALS_MODULO) \
    X(LOCALS_BIT_AND) \
    X(LOCALS_BIT_OR) \
    X(LOCALS_BIT_XOR) \
    X(LOCALS_ADD_STORE) \
    X(LOCAL_LITERAL_ADD) \
    X(LOCAL_LITERAL_SUBTRACT) \
    X(LOCAL_LITERAL_MULTIPLY) \
    X(LOCAL_LITERAL_DIVIDE) \
    X(LOCAL_LITERAL_BIT_AND) \
    X(LOCAL_LITERAL_BIT_OR) \
    X(LOCAL_LITERAL_BIT_XOR) \
    X(INCREMENT) \
    X(DECREMENT) \
    X(INC_LOCAL) \
    X(DEC_LOCAL) \
    X(INCREMENT_INT) \
    X(DECREMENT_INT) \
    X(INC_LOCAL_INT) \
    X(DEC_LOCAL_INT) \
    X(NEGATE) \
    X(NEGATE_INT) \
    X(BIT_NOT) \
    X(NOT) \
    X(TYPE_OF) \
    X(CONVERT_INT) \
    X(CONVERT_UINT) \
    X(CONVERT_NUMBER) \
    X(CONVERT_BOOLEAN) \
    X(CONVERT_STRING) \
    X(COERCE_STRING) \
    X(JUMP) \
    X(IF_TRUE) \
    X(IF_FALSE) \
    X(LOOKUP_SWITCH) \
    X(PUSH_SCOPE) \
    X(PUSH_WITH) \
    X(POP_SCOPE) \
    X(GET_SCOPE_OBJECT) \
    X(GET_OUTER_SCOPE) \
    X(GET_GLOBAL_SCOPE) \
    X(CALL_METHOD) \
    X(RETURN_VALUE) \
    X(RETURN_VOID)

enum class Handler : uint16_t {
    Unsupported,
    BytecodeRelation,
    LocalsRelation,
    LocalLiteralRelation,
#define X(name) name,
    KORVEX_HANDLED_WORDS(X)
#undef X
};

constexpr Handler handlerFor(uint32_t op) {
    if (op == 0x0C || op == 0x0D || op == 0x0E || op == 0x0F || (op >= 0x13 && op <= 0x1A))
        return Handler::BytecodeRelation;
    if (op >= wordOp(WordOp::IF_LOCALS_LT) && op <= wordOp(WordOp::IF_LOCALS_STRICT_NE))
        return Handler::LocalsRelation;
    if (op >= wordOp(WordOp::IF_LOCAL_LITERAL_LT) && op <= wordOp(WordOp::IF_LOCAL_LITERAL_STRICT_NE))
        return Handler::LocalLiteralRelation;
    switch (op) {
#define X(name)                                                                                                    \
    case wordOp(WordOp::name):                                                                                     \
        return Handler::name;
        KORVEX_HANDLED_WORDS(X)
#undef X
    default:
        return Handler::Unsupported;
    }
}

} // namespace

// Threaded dispatch takes label addresses (a GNU extension the build's
// compilers support).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

TaggedValue interpret(PreparedMethod* prepared, MethodContext* context, uint32_t argc, TaggedValue* args) {
    ExecutionEngine& engine = *prepared->engine;
    ObjectRuntime& rt = engine.runtime();
    Operations& ops = engine.operations();
    MethodDescriptor* method = prepared->method;
    const VerifiedMethod& v = prepared->verified;

    char probe;
    if (reinterpret_cast<uintptr_t>(&probe) < engine.stackLimit())
        engine.stackOverflow();

    size_t frameWords = v.frameSize;
    bool segmentFrame = frameWords * sizeof(TaggedValue) > kNativeFrameBytes;
    TaggedValue* frame = segmentFrame ? engine.allocateFrame(frameWords)
                                      : static_cast<TaggedValue*>(alloca(frameWords * sizeof(TaggedValue) + 8));
    TaggedValue* locals = frame;
    TaggedValue* scopes = frame + v.localCount;
    TaggedValue* sp = frame + v.localCount + v.scopeCapacity - 1; // addresses the top entry
    uint32_t scopeDepth = 0;

    uint32_t params = method->paramCount();
    uint32_t copied = argc < params ? argc : params;
    for (uint32_t i = 0; i <= copied; ++i)
        locals[i] = args[i];
    uint32_t optionalStart = params - method->optionalCount();
    for (uint32_t i = copied + 1; i <= params; ++i)
        locals[i] = i > optionalStart ? method->optionalDefault(i - 1 - optionalStart) : undefinedValue;
    for (uint32_t i = params + 1; i < v.localCount; ++i)
        locals[i] = undefinedValue;
    if (method->hasFlag(MethodDescriptor::kNeedRest))
        locals[params + 1] = ops.restArray(method, argc, args);
    else if (method->hasFlag(MethodDescriptor::kNeedArguments))
        locals[params + 1] = ops.argumentsObject(argc, args, undefinedValue);

    bool interruptible = prepared->interruptible;
    if (interruptible && engine.interruptRequested())
        engine.handleInterrupt();

    const uintptr_t* const code = v.code.cells.data();
    const uintptr_t* ip = code;
    BytecodeUnit* unit = method->unit();
    CapturedScopes* outer = context->table() ? context->table()->scope() : nullptr;
    TaggedValue result = undefinedValue;

    // The dispatch table: one label address per word opcode, filled once.
    static void* kDispatch[kWordOpcodeCount];
    static bool dispatchReady = false;
    if (!dispatchReady) {
        static void* const kHandlers[] = {
            &&op_UNSUPPORTED,
            &&op_IF_BYTECODE_RELATION,
            &&op_IF_LOCALS_RELATION,
            &&op_IF_LOCAL_LITERAL_RELATION,
#define X(name) &&op_##name,
            KORVEX_HANDLED_WORDS(X)
#undef X
        };
        for (uint32_t op = 0; op < kWordOpcodeCount; ++op)
            kDispatch[op] = kHandlers[static_cast<size_t>(handlerFor(op))];
        dispatchReady = true;
    }

#define NEXT(n)                                                                                                    \
    do {                                                                                                           \
        ip += (n);                                                                                                 \
        goto* kDispatch[*ip & 0xFFFF];                                                                             \
    } while (0)
#define BRANCH(offset)                                                                                             \
    do {                                                                                                           \
        intptr_t off_ = static_cast<intptr_t>(offset);                                                             \
        ip = ip + 2 + off_;                                                                                        \
        if (off_ < 0 && interruptible && engine.interruptRequested())                                              \
            engine.handleInterrupt();                                                                              \
        goto* kDispatch[*ip & 0xFFFF];                                                                             \
    } while (0)
#define REG_A (ip[1] & 0xFFFF)
#define REG_B ((ip[1] >> 16) & 0xFFFF)

    goto* kDispatch[*ip & 0xFFFF];

op_PUSH_VALUE:
    *++sp = ip[1];
    NEXT(2);
op_PUSH_DOUBLE_IMM:
    *++sp = rt.boxDouble(std::bit_cast<double>(static_cast<uint64_t>(ip[1])));
    NEXT(2);
op_PUSH_NULL:
    *++sp = nullObjectValue;
    NEXT(1);
op_PUSH_UNDEFINED:
    *++sp = undefinedValue;
    NEXT(1);
op_PUSH_TRUE:
    *++sp = trueValue;
    NEXT(1);
op_PUSH_FALSE:
    *++sp = falseValue;
    NEXT(1);
op_PUSH_NAN:
    *++sp = rt.nanValue();
    NEXT(1);
op_PUSH_STRING:
    *++sp = rt.stringValue(unit->stringAt(static_cast<uint32_t>(ip[1])));
    NEXT(2);
op_PUSH_DOUBLE:
    *++sp = unit->doubleAt(static_cast<uint32_t>(ip[1]));
    NEXT(2);
op_GET_LOCAL:
    *++sp = locals[ip[1]];
    NEXT(2);
op_GET_LOCAL_0:
    *++sp = locals[0];
    NEXT(1);
op_GET_LOCAL_1:
    *++sp = locals[1];
    NEXT(1);
op_GET_LOCAL_2:
    *++sp = locals[2];
    NEXT(1);
op_GET_LOCAL_3:
    *++sp = locals[3];
    NEXT(1);
op_SET_LOCAL:
    locals[ip[1]] = *sp--;
    NEXT(2);
op_SET_LOCAL_0:
    locals[0] = *sp--;
    NEXT(1);
op_SET_LOCAL_1:
    locals[1] = *sp--;
    NEXT(1);
op_SET_LOCAL_2:
    locals[2] = *sp--;
    NEXT(1);
op_SET_LOCAL_3:
    locals[3] = *sp--;
    NEXT(1);
op_GET_LOCALS_2:
    sp[1] = locals[REG_A];
    sp[2] = locals[REG_B];
    sp += 2;
    NEXT(2);
op_GET_LOCALS_3:
    for (unsigned i = 0; i < 3; ++i)
        *++sp = locals[(ip[1] >> (10 * i)) & 0x3FF];
    NEXT(2);
op_GET_LOCALS_4:
    for (unsigned i = 0; i < 4; ++i)
        *++sp = locals[(ip[1] >> (8 * i)) & 0xFF];
    NEXT(2);
op_GET_LOCALS_5:
    for (unsigned i = 0; i < 5; ++i)
        *++sp = locals[(ip[1] >> (6 * i)) & 0x3F];
    NEXT(2);
op_STORE_LOCAL_KEEP:
    locals[ip[1]] = *sp;
    NEXT(2);
op_POP:
    --sp;
    NEXT(1);
op_DUP:
    sp[1] = sp[0];
    ++sp;
    NEXT(1);
op_SWAP: {
    TaggedValue t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = t;
    NEXT(1);
}
op_SWAP_POP:
    sp[-1] = sp[0];
    --sp;
    NEXT(1);

#define BINARY(label, expr)                                                                                        \
    label : {                                                                                                      \
        TaggedValue b = sp[0], a = sp[-1];                                                                         \
        sp[-1] = (expr);                                                                                           \
        --sp;                                                                                                      \
        NEXT(1);                                                                                                   \
    }
    BINARY(op_ADD, addFast(rt, ops, a, b))
    BINARY(op_SUBTRACT, subtractFast(rt, ops, a, b))
    BINARY(op_MULTIPLY, multiplyFast(rt, ops, a, b))
    BINARY(op_DIVIDE, divideFast(rt, ops, a, b))
    BINARY(op_MODULO, moduloFast(rt, ops, a, b))
    BINARY(op_BIT_AND, bitFast(ops, 0, a, b))
    BINARY(op_BIT_OR, bitFast(ops, 1, a, b))
    BINARY(op_BIT_XOR, bitFast(ops, 2, a, b))
    BINARY(op_ADD_INT, ops.addInt(a, b))
    BINARY(op_SUBTRACT_INT, ops.subtractInt(a, b))
    BINARY(op_MULTIPLY_INT, ops.multiplyInt(a, b))
    BINARY(op_SHIFT_LEFT, ops.shiftLeft(a, b))
    BINARY(op_SHIFT_RIGHT, ops.shiftRight(a, b))
    BINARY(op_SHIFT_RIGHT_UNSIGNED, ops.shiftRightUnsigned(a, b))
    BINARY(op_EQUALS, ops.looseEquals(a, b))
    BINARY(op_STRICT_EQUALS, ops.strictEquals(a, b))
    BINARY(op_LESS_THAN, booleanValue(relation(ops, 0, a, b)))
    BINARY(op_LESS_EQUALS, booleanValue(relation(ops, 2, a, b)))
    BINARY(op_GREATER_THAN, booleanValue(relation(ops, 4, a, b)))
    BINARY(op_GREATER_EQUALS, booleanValue(relation(ops, 6, a, b)))
    BINARY(op_INSTANCE_OF, booleanValue(ops.instanceOf(a, b)))
    BINARY(op_IN, booleanValue(ops.inOperator(a, b)))
#undef BINARY

#define LOCALS_BINARY(label, expr)                                                                                 \
    label : {                                                                                                      \
        TaggedValue a = locals[REG_A], b = locals[REG_B];                                                          \
        *++sp = (expr);                                                                                            \
        NEXT(2);                                                                                                   \
    }
    LOCALS_BINARY(op_LOCALS_ADD, addFast(rt, ops, a, b))
    LOCALS_BINARY(op_LOCALS_SUBTRACT, subtractFast(rt, ops, a, b))
    LOCALS_BINARY(op_LOCALS_MULTIPLY, multiplyFast(rt, ops, a, b))
    LOCALS_BINARY(op_LOCALS_DIVIDE, divideFast(rt, ops, a, b))
    LOCALS_BINARY(op_LOCALS_MODULO, moduloFast(rt, ops, a, b))
    LOCALS_BINARY(op_LOCALS_BIT_AND, bitFast(ops, 0, a, b))
    LOCALS_BINARY(op_LOCALS_BIT_OR, bitFast(ops, 1, a, b))
    LOCALS_BINARY(op_LOCALS_BIT_XOR, bitFast(ops, 2, a, b))
#undef LOCALS_BINARY
op_LOCALS_ADD_STORE:
    locals[(ip[1] >> 20) & 0x3FF] = addFast(rt, ops, locals[ip[1] & 0x3FF], locals[(ip[1] >> 10) & 0x3FF]);
    NEXT(2);

#define LITERAL_BINARY(label, expr)                                                                                \
    label : {                                                                                                      \
        TaggedValue a = locals[ip[1]], b = ip[2];                                                                  \
        *++sp = (expr);                                                                                            \
        NEXT(3);                                                                                                   \
    }
    LITERAL_BINARY(op_LOCAL_LITERAL_ADD, addFast(rt, ops, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_SUBTRACT, subtractFast(rt, ops, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_MULTIPLY, multiplyFast(rt, ops, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_DIVIDE, divideFast(rt, ops, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_BIT_AND, bitFast(ops, 0, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_BIT_OR, bitFast(ops, 1, a, b))
    LITERAL_BINARY(op_LOCAL_LITERAL_BIT_XOR, bitFast(ops, 2, a, b))
#undef LITERAL_BINARY

op_INCREMENT:
    *sp = isNumber(*sp) ? addFast(rt, ops, *sp, immediateInteger(1)) : ops.increment(*sp);
    NEXT(1);
op_DECREMENT:
    *sp = isNumber(*sp) ? subtractFast(rt, ops, *sp, immediateInteger(1)) : ops.decrement(*sp);
    NEXT(1);
op_INC_LOCAL:
    locals[ip[1]] = isNumber(locals[ip[1]]) ? addFast(rt, ops, locals[ip[1]], immediateInteger(1))
                                            : ops.increment(locals[ip[1]]);
    NEXT(2);
op_DEC_LOCAL:
    locals[ip[1]] = isNumber(locals[ip[1]]) ? subtractFast(rt, ops, locals[ip[1]], immediateInteger(1))
                                            : ops.decrement(locals[ip[1]]);
    NEXT(2);
op_INCREMENT_INT:
    *sp = ops.incrementInt(*sp);
    NEXT(1);
op_DECREMENT_INT:
    *sp = ops.decrementInt(*sp);
    NEXT(1);
op_INC_LOCAL_INT: {
    TaggedValue x = locals[ip[1]];
    locals[ip[1]] = isInteger(x) && integerOf(x) < kMaxImmediateInteger ? x + 8 : ops.incrementInt(x);
    NEXT(2);
}
op_DEC_LOCAL_INT: {
    TaggedValue x = locals[ip[1]];
    locals[ip[1]] = isInteger(x) && integerOf(x) > kMinImmediateInteger ? x - 8 : ops.decrementInt(x);
    NEXT(2);
}
op_NEGATE:
    *sp = ops.negate(*sp);
    NEXT(1);
op_NEGATE_INT:
    *sp = ops.negateInt(*sp);
    NEXT(1);
op_BIT_NOT:
    *sp = ops.bitNot(*sp);
    NEXT(1);
op_NOT:
    *sp = booleanValue(!truthy(*sp));
    NEXT(1);
op_TYPE_OF:
    *sp = rt.stringValue(ops.typeOfString(*sp));
    NEXT(1);
op_CONVERT_INT:
    if (!isInteger(*sp))
        *sp = toIntValue(rt, *sp);
    NEXT(1);
op_CONVERT_UINT:
    *sp = toUintValue(rt, *sp);
    NEXT(1);
op_CONVERT_NUMBER:
    if (!isNumber(*sp))
        *sp = toNumericValue(rt, *sp);
    NEXT(1);
op_CONVERT_BOOLEAN:
    *sp = booleanValue(truthy(*sp));
    NEXT(1);
op_CONVERT_STRING:
    *sp = ops.convertToStringValue(*sp);
    NEXT(1);
op_COERCE_STRING:
    *sp = ops.coerceToStringValue(*sp);
    NEXT(1);

op_JUMP:
    BRANCH(ip[1]);
op_IF_TRUE:
    if (truthy(*sp--))
        BRANCH(ip[1]);
    NEXT(2);
op_IF_FALSE:
    if (!truthy(*sp--))
        BRANCH(ip[1]);
    NEXT(2);
op_IF_BYTECODE_RELATION: {
    TaggedValue b = sp[0], a = sp[-1];
    sp -= 2;
    if (relation(ops, branchRelation(static_cast<uint32_t>(*ip & 0xFFFF)), a, b))
        BRANCH(ip[1]);
    NEXT(2);
}
op_IF_LOCALS_RELATION:
    if (relation(ops, static_cast<int>((*ip & 0xFFFF) - wordOp(WordOp::IF_LOCALS_LT)), locals[ip[2] & 0xFFFF],
                 locals[(ip[2] >> 16) & 0xFFFF]))
        BRANCH(ip[1]);
    NEXT(3);
op_IF_LOCAL_LITERAL_RELATION:
    if (relation(ops, static_cast<int>((*ip & 0xFFFF) - wordOp(WordOp::IF_LOCAL_LITERAL_LT)), locals[ip[2]], ip[3]))
        BRANCH(ip[1]);
    NEXT(4);
op_LOOKUP_SWITCH: {
    TaggedValue x = *sp--;
    int32_t index = isInteger(x) ? integerOf(x) : toInt32(rt, x);
    uint64_t cases = ip[2] + 1;
    intptr_t off = static_cast<uint64_t>(static_cast<uint32_t>(index)) < cases ? static_cast<intptr_t>(ip[3 + index])
                                                                             : static_cast<intptr_t>(ip[1]);
    ip += off;
    if (off < 0 && interruptible && engine.interruptRequested())
        engine.handleInterrupt();
    goto* kDispatch[*ip & 0xFFFF];
}

op_PUSH_SCOPE:
op_PUSH_WITH:
    if (isNullOrUndefined(*sp))
        rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(*sp) ? 1010 : 1009);
    scopes[scopeDepth++] = *sp--;
    NEXT(1);
op_POP_SCOPE:
    --scopeDepth;
    NEXT(1);
op_GET_SCOPE_OBJECT:
    *++sp = scopes[ip[1]];
    NEXT(2);
op_GET_OUTER_SCOPE:
    *++sp = outer->scope(static_cast<uint32_t>(ip[1]));
    NEXT(2);
op_GET_GLOBAL_SCOPE:
    *++sp = outer && outer->count() > 0 ? outer->scope(0) : scopes[0];
    NEXT(1);

op_CALL_METHOD: {
    uint32_t n = static_cast<uint32_t>(ip[2]);
    TaggedValue* callArgs = sp - n;
    TaggedValue receiver = callArgs[0];
    if (isNullOrUndefined(receiver))
        rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(receiver) ? 1010 : 1009);
    DispatchTable* table = ops.dispatchTableOf(receiver);
    MethodContext* callee = table ? table->methodContext(static_cast<uint32_t>(ip[1]) - 1) : nullptr;
    if (!callee)
        rt.errorSink()->raise(ErrorClass::TypeError, 1006);
    TaggedValue r = callee->entry() ? interpret(reinterpret_cast<PreparedMethod*>(callee->entry()), callee, n, callArgs)
                                    : engine.invoke(callee, n, callArgs);
    sp = callArgs;
    *sp = r;
    NEXT(3);
}

op_RETURN_VALUE:
    result = *sp;
    if (method->returnType())
        result = ops.coerceToType(result, method->returnType());
    goto done;
op_RETURN_VOID:
    result = undefinedValue;
    goto done;

op_UNSUPPORTED:
    // FIXME: property access by name, calls by name, construction, scope
    // searches, exceptions and the remaining object instructions are not
    // wired to the operations yet; reaching one is an internal error.
    rt.errorSink()->raise(ErrorClass::Error, 1000);

done:
    if (segmentFrame)
        engine.releaseFrame(frame);
    return result;

#undef NEXT
#undef BRANCH
#undef REG_A
#undef REG_B
}

#pragma GCC diagnostic pop

} // namespace korvex
