#include "engine/interpreter/Interpreter.h"

#include "engine/exceptions/CatchFrame.h"
#include "engine/exceptions/ExceptionState.h"
#include "engine/interpreter/WordCode.h"
#include "engine/verifier/ScopeDescription.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/ClassClosure.h"
#include "objects/DispatchTable.h"
#include "objects/FunctionObject.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/Namespace.h"
#include "objects/TypeDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"

#include <alloca.h>
#include <csetjmp>
#include <bit>
#include <cmath>
#include <cstring>
#include <typeinfo>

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
// Sums of int-sized values (the common case: a wrapped int kept as a double)
// wrap through 64 bits; anything larger takes the full conversion.
inline int32_t sumToInt32(double sum) {
    return sum > -9007199254740992.0 && sum < 9007199254740992.0
               ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum))))
               : doubleToInt32(sum);
}
// ADD then CONVERT_INT: two ints wrap in 32 bits and two Numbers convert
// their sum directly (what converting the sum's value gives), so no value
// is made for the sum.
inline TaggedValue addToIntFast(ObjectRuntime& rt, Operations& ops, TaggedValue a, TaggedValue b) {
    if (isInteger(a) && isInteger(b)) {
        auto r = static_cast<int32_t>(static_cast<uint32_t>(integerOf(a)) + static_cast<uint32_t>(integerOf(b)));
        return fitsImmediateInteger(r) ? immediateInteger(r) : rt.boxDouble(r);
    }
    if (isNumber(a) && isNumber(b)) {
        int32_t r = sumToInt32(valueToDouble(a) + valueToDouble(b));
        return fitsImmediateInteger(r) ? immediateInteger(r) : rt.boxDouble(r);
    }
    TaggedValue sum = ops.addValues(a, b);
    return isInteger(sum) ? sum : toIntValue(rt, sum);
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

// A Number stored into a local by a storing form: its int form when it has
// one, else the register's private box (number + 1 in `box`, 0 for none)
// rewritten in place, else a new box. The translator gives a private box
// only to registers whose value no instruction copies, so the box is held
// by this frame alone.
inline TaggedValue numberForLocal(ObjectRuntime& rt, TaggedValue* privates, uintptr_t box, double x) {
    if (x >= kMinImmediateInteger && x <= kMaxImmediateInteger) {
        auto i = static_cast<int32_t>(x);
        if (static_cast<double>(i) == x && !(i == 0 && std::signbit(x)))
            return immediateInteger(i);
    }
    if (!box)
        return rt.boxDouble(x);
    TaggedValue& slot = privates[box - 1];
    if (!slot)
        slot = rt.boxDouble(x);
    else
        *pointerOf<double>(slot) = x;
    return slot;
}
inline TaggedValue intForLocal(ObjectRuntime& rt, TaggedValue* privates, uintptr_t box, int32_t r) {
    return fitsImmediateInteger(r) ? immediateInteger(r) : numberForLocal(rt, privates, box, r);
}

// ADD, SUBTRACT, MULTIPLY or DIVIDE followed by SET_LOCAL: over two ints
// (ADD, SUBTRACT) the exact result, over Numbers the double result, both
// through numberForLocal; anything else through the operators.
inline TaggedValue arithForLocal(ObjectRuntime& rt, Operations& ops, TaggedValue* privates, uintptr_t box, WordOp op,
                                 TaggedValue a, TaggedValue b) {
    if (isNumber(a) && isNumber(b)) {
        double x = valueToDouble(a), y = valueToDouble(b);
        switch (op) {
        case WordOp::ADD: return numberForLocal(rt, privates, box, x + y);
        case WordOp::SUBTRACT: return numberForLocal(rt, privates, box, x - y);
        case WordOp::MULTIPLY: return numberForLocal(rt, privates, box, x * y);
        default: return numberForLocal(rt, privates, box, x / y);
        }
    }
    switch (op) {
    case WordOp::ADD: return ops.addValues(a, b);
    case WordOp::SUBTRACT: return ops.subtract(a, b);
    case WordOp::MULTIPLY: return ops.multiply(a, b);
    default: return ops.divide(a, b);
    }
}

// ADD, SUBTRACT, MULTIPLY or DIVIDE by its opcode, over doubles and over
// values (ARITH_DOUBLE_ARITH).
inline double numberArith(uint32_t op, double a, double b) {
    switch (static_cast<WordOp>(op)) {
    case WordOp::ADD: return a + b;
    case WordOp::SUBTRACT: return a - b;
    case WordOp::MULTIPLY: return a * b;
    default: return a / b;
    }
}
inline TaggedValue valueArith(ObjectRuntime& rt, Operations& ops, uint32_t op, TaggedValue a, TaggedValue b) {
    switch (static_cast<WordOp>(op)) {
    case WordOp::ADD: return addFast(rt, ops, a, b);
    case WordOp::SUBTRACT: return subtractFast(rt, ops, a, b);
    case WordOp::MULTIPLY: return multiplyFast(rt, ops, a, b);
    default: return divideFast(rt, ops, a, b);
    }
}

// The twelve branch relations, in word-code order: LT, NOT_LT, LE, NOT_LE,
// GT, NOT_GT, GE, NOT_GE, EQ, NE, STRICT_EQ, STRICT_NE.
__attribute__((always_inline)) inline bool relation(Operations& ops, int which, TaggedValue a, TaggedValue b) {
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
    X(ADD_CONVERT_INT) \
    X(LOCALS_ADD_CONVERT_INT) \
    X(ARITH_DOUBLE_ARITH) \
    X(LOCALS_ADD_CONVERT_INT_STORE) \
    X(ADD_STORE) \
    X(SUBTRACT_STORE) \
    X(MULTIPLY_STORE) \
    X(DIVIDE_STORE) \
    X(ARITH_DOUBLE_ARITH_STORE) \
    X(GET_LOCAL_COPY) \
    X(GET_LOCAL_COPY_0) \
    X(GET_LOCAL_COPY_1) \
    X(GET_LOCAL_COPY_2) \
    X(GET_LOCAL_COPY_3) \
    X(CALL_SLOT) \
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
    X(RETURN_VOID) \
    X(THROW) \
    X(CONVERT_OBJECT) \
    X(COERCE_OBJECT) \
    X(COERCE) \
    X(IS_TYPE) \
    X(AS_TYPE) \
    X(IS_TYPE_LATE) \
    X(AS_TYPE_LATE) \
    X(GET_PROPERTY) \
    X(SET_PROPERTY) \
    X(INIT_PROPERTY) \
    X(DELETE_PROPERTY) \
    X(GET_SLOT) \
    X(GET_OUTER_SLOT) \
    X(SET_SLOT) \
    X(GET_GLOBAL_SLOT) \
    X(SET_GLOBAL_SLOT) \
    X(CALL_PROPERTY) \
    X(CALL_PROPERTY_LEX) \
    X(CALL_PROPERTY_VOID) \
    X(CONSTRUCT_PROPERTY) \
    X(CALL_SUPER) \
    X(CALL_SUPER_VOID) \
    X(CALL) \
    X(CONSTRUCT) \
    X(CONSTRUCT_SUPER) \
    X(GET_SUPER) \
    X(SET_SUPER) \
    X(NEW_ARRAY) \
    X(NEW_OBJECT) \
    X(HAS_NEXT) \
    X(NEXT_NAME) \
    X(NEXT_VALUE) \
    X(HAS_NEXT_2) \
    X(FIND_PROPERTY) \
    X(FIND_PROPERTY_STRICT) \
    X(FIND_PROPERTY_CACHED) \
    X(FIND_PROPERTY_STRICT_CACHED) \
    X(FIND_DEFINITION) \
    X(GET_DESCENDANTS) \
    X(CHECK_FILTER) \
    X(ESCAPE_XML_ELEMENT) \
    X(ESCAPE_XML_ATTRIBUTE) \
    X(APPLY_TYPE) \
    X(NEW_FUNCTION) \
    X(NEW_CLASS) \
    X(NEW_ACTIVATION) \
    X(NEW_CATCH) \
    X(SET_DEFAULT_XMLNS) \
    X(SET_DEFAULT_XMLNS_LATE) \
    X(LOAD_I8) \
    X(LOAD_I16) \
    X(LOAD_I32) \
    X(LOAD_F32) \
    X(LOAD_F64) \
    X(STORE_I8) \
    X(STORE_I16) \
    X(STORE_I32) \
    X(STORE_F32) \
    X(STORE_F64) \
    X(PUSH_NAMESPACE) \
    X(SIGN_EXTEND_1) \
    X(SIGN_EXTEND_8) \
    X(SIGN_EXTEND_16) \
    X(CALL_STATIC)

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

// A call entered in place: the interpreter runs the callee in the same
// native frame instead of calling itself, so a call costs no native
// prologue, catch-frame or exception-state set-up. The record sits in the
// engine's frame segment with the callee's frame right above it and keeps
// what the callee's return restores. Only callees with a plain entry (no
// rest array, arguments object, own default XML namespace or handler) whose
// arguments already fit are entered so, and only from methods without
// handlers: a throw then passes the whole native frame, as it would pass
// each nested call, and the catch frame that takes it resets the segment.
//
// MethodState is what the interpreter keeps of the method being run besides
// its instruction and stack pointers and its locals: one block, so a call
// saves and a return restores it in one copy.
struct MethodState {
    PreparedMethod* prepared;
    MethodContext* context;
    MethodDescriptor* method;
    const VerifiedMethod* v;
    TaggedValue* frame; // the locals start it
    TaggedValue* scopes;
    const uintptr_t* code;
    BytecodeUnit* unit;
    const NameQuery* names;
    // The captured outer scopes, read in place: the context's table keeps
    // them alive and they never change.
    const TaggedValue* outerValues;
    const ScopeDescription* description;
    uint32_t outerCount;
    uint32_t scopeDepth;
    int32_t withBase;
};
struct InlineCall {
    MethodState saved;
    InlineCall* caller;
    const uintptr_t* returnIp;
    TaggedValue* resultSlot; // the caller's argument vector, where the result goes
    bool discardResult;      // a call whose result is dropped (CALL_PROPERTY_VOID)
};
constexpr size_t kInlineCallWords = (sizeof(InlineCall) + sizeof(TaggedValue) - 1) / sizeof(TaggedValue);

inline uint32_t outerCountOf(MethodContext* context) {
    CapturedScopes* outer = context->table() ? context->table()->scope() : nullptr;
    return outer ? outer->count() : 0;
}

// The context of a method bound to a type, found on the receiver's tables
// (CALL_STATIC): the table of the method's declaring type and the method's
// id in it.
MethodContext* staticContext(Operations& ops, MethodDescriptor* method, TaggedValue receiver) {
    for (DispatchTable* table = ops.dispatchTableOf(receiver); table; table = table->base()) {
        if (table->type() != method->declaringType())
            continue;
        for (uint32_t id = 0; id < table->methodCount(); ++id)
            if (table->type()->methodAt(id) == method)
                return table->methodContext(id);
        return nullptr;
    }
    return nullptr;
}

// A linked table of the type over the base table; failures come back as
// their class and code (so no status object is alive when they are raised).
struct TableResult {
    DispatchTable* table = nullptr;
    ErrorClass errorClass = ErrorClass::Error;
    int code = 0;
};
__attribute__((noinline)) TableResult linkedTable(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                                                  DispatchTable* caller) {
    TableResult result;
    LoadStatus status = DispatchTable::create(type, base, scope, caller ? caller->domain() : nullptr,
                                              caller ? caller->toplevel() : nullptr, &result.table);
    if (status.ok())
        status = result.table->link();
    if (!status.ok()) {
        result.table = nullptr;
        result.errorClass = status.errorClass();
        result.code = status.code();
    } else if (!result.table) {
        result.code = 1000;
    }
    return result;
}

DispatchTable* tableOrRaise(ObjectRuntime& rt, TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                            DispatchTable* caller) {
    TableResult result = linkedTable(type, base, scope, caller);
    if (!result.table)
        rt.errorSink()->raise(result.errorClass, result.code ? result.code : 1000);
    return result.table;
}

// Tables for a type and its bases, outermost first (the class side of a
// new class: its class type over Class and Object).
DispatchTable* tableChain(ObjectRuntime& rt, TypeDescriptor* type, DispatchTable* caller) {
    if (!type)
        return nullptr;
    DispatchTable* base = tableChain(rt, type->base(), caller);
    return tableOrRaise(rt, type, base, nullptr, caller);
}

} // namespace

// Threaded dispatch takes label addresses (a GNU extension the build's
// compilers support).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
// A catch landing reloads every piece of state it reads from the frame
// record in memory (or resets it), so no value a register held at the
// _setjmp is used after the jump; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wclobbered"

TaggedValue interpret(PreparedMethod* entryPrepared, MethodContext* entryContext, uint32_t argc, TaggedValue* args) {
    // The state of the method being run. A call entered in place saves it
    // in its InlineCall and replaces it; the return copies it back.
    MethodState st;
    st.prepared = entryPrepared;
    st.context = entryContext;
    ExecutionEngine& engine = *st.prepared->engine;
    ObjectRuntime& rt = engine.runtime();
    Operations& ops = engine.operations();

    // The frame address, not a local's: under AddressSanitizer a local may
    // live in a fake frame off the thread's stack.
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < engine.stackLimit())
        engine.stackOverflow();

    st.method = st.prepared->method;
    st.v = &st.prepared->verified;
    // The verifier bound the method's outer-scope indexes to its declaring
    // type's scope description; a context whose captured scopes do not have
    // that many entries (a type reached through another scope chain) must
    // not run, or GET_OUTER_SCOPE would read past them.
    CapturedScopes* outer = st.context->table() ? st.context->table()->scope() : nullptr;
    st.outerCount = outer ? outer->count() : 0;
    st.description = st.prepared->scopeDescription;
    if (st.description && st.description->count != st.outerCount) {
        rt.errorSink()->raise(ErrorClass::VerifyError, 1107);
    }

    size_t frameWords = size_t{st.v->frameSize} + st.v->code.privateBoxes;
    bool segmentFrame = frameWords * sizeof(TaggedValue) > kNativeFrameBytes;
    st.frame = segmentFrame ? engine.allocateFrame(frameWords)
                             : static_cast<TaggedValue*>(alloca(frameWords * sizeof(TaggedValue) + 8));
    // The private boxes follow the operand stack; none exists yet. Kept
    // out of the MethodState (and so is `interruptible`) since the numeric
    // loops read them at every step.
    TaggedValue* privates = st.frame + st.v->frameSize;
    for (uint32_t i = 0; i < st.v->code.privateBoxes; ++i)
        privates[i] = 0;
    TaggedValue* locals = st.frame;
    st.scopes = st.frame + st.v->localCount;
    TaggedValue* sp = st.frame + st.v->localCount + st.v->scopeCapacity - 1; // addresses the top entry
    st.scopeDepth = 0;

    uint32_t params = st.method->paramCount();
    uint32_t copied = argc < params ? argc : params;
    for (uint32_t i = 0; i <= copied; ++i)
        locals[i] = args[i];
    uint32_t optionalStart = params - st.method->optionalCount();
    for (uint32_t i = copied + 1; i <= params; ++i)
        // A function given fewer arguments than it declares (a call not
        // counted by the operations) sees undefined in the declared type.
        locals[i] = i > optionalStart ? st.method->optionalDefault(i - 1 - optionalStart)
                                      : ops.coerceToType(undefinedValue, st.method->paramType(i - 1));
    for (uint32_t i = params + 1; i < st.v->localCount; ++i)
        locals[i] = undefinedValue;
    bool plain = st.prepared->plainEntry;
    if (!plain) {
        if (st.method->hasFlag(MethodDescriptor::kNeedRest))
            locals[params + 1] = ops.restArray(st.method, argc, args);
        else if (st.method->hasFlag(MethodDescriptor::kNeedArguments))
            locals[params + 1] = ops.argumentsObject(argc, args, Operations::calleeOf(st.context));
    }

    bool interruptible = st.prepared->interruptible;
    if (interruptible && engine.interruptRequested())
        engine.handleInterrupt();

    st.code = st.v->code.cells.data();
    const uintptr_t* ip = st.code;
    st.unit = st.method->unit();
    // The captured outer scopes, read in place: the context's table keeps
    // them alive and they never change.
    st.outerValues = st.outerCount > 0 ? outer->scopeValues() : nullptr;
    st.withBase = -1;
    // The innermost call entered in place, null while the method this
    // function was called for runs.
    InlineCall* caller = nullptr;
    // The callee of a call about to be entered in place (enter_in_place).
    PreparedMethod* inlineTarget = nullptr;
    MethodContext* inlineContext = nullptr;
    TaggedValue* inlineArgs = nullptr;
    uint32_t inlineArgc = 0;
    uint32_t inlineLength = 0;
    TaggedValue* inlineResult = nullptr;
    bool inlineDiscard = false;
    // A function value about to be called (call_value): its arguments (the
    // receiver first), where its result goes and the calling instruction's
    // length.
    TaggedValue valueCallee = 0;
    uint32_t valueArgc = 0;
    TaggedValue* valueArgs = nullptr;
    TaggedValue* valueResult = nullptr;
    uint32_t valueLength = 0;
    bool valueDiscard = false;
    const TaggedValue* inlineOuterValues = nullptr;
    uint32_t inlineOuterCount = 0;
    auto scopeChain = [&](uint32_t depth, int32_t with) {
        Operations::ScopeChainView chain;
        chain.outer = st.outerValues;
        chain.outerCount = st.outerCount;
        if (st.description && st.description->count == st.outerCount && st.description->entries.size() >= st.outerCount)
            chain.outerEntries = st.description->entries.data();
        if (st.description && st.description->entries.size() > st.outerCount)
            chain.ownBaseType = st.description->entries[st.outerCount].type;
        chain.own = st.scopes;
        chain.ownDepth = depth;
        chain.withBase = with;
        return chain;
    };
    TaggedValue result = undefinedValue;
    st.names = st.prepared->names->names.data();
    ExceptionState* exceptions = ExceptionState::current();
    bool hasHandlers = false;
    // The part of the frame a catch must be able to read after the jump.
    // It also keeps the method's own prepared method, context and frame,
    // which a catch reloads the rest of the state from.
    struct FrameRecord {
        CatchFrame catchFrame;
        const uintptr_t* volatile ip = nullptr;
        PreparedMethod* prepared = nullptr;
        MethodContext* context = nullptr;
        TaggedValue* frame = nullptr;
    } record;
    record.prepared = st.prepared;
    record.context = st.context;
    record.frame = st.frame;

    // A method that sets the default XML namespace gets its own: it starts
    // with the one captured by its scope chain and the caller's comes back
    // on return (catch frames restore it on a throw).
    // FIXME: other methods keep the caller's namespace rather than the one
    // their scope chain captured.
    bool ownsDxns = !plain && st.method->hasFlag(MethodDescriptor::kSetsDxns) && exceptions;
    TaggedValue savedDxns = ownsDxns ? exceptions->defaultXmlNamespace() : 0;
    if (ownsDxns && outer)
        exceptions->setDefaultXmlNamespace(outer->defaultXmlNamespace());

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

#define DISPATCH()                                                                                                 \
    do {                                                                                                           \
        record.ip = ip;                                                                                            \
        goto* kDispatch[*ip & 0xFFFF];                                                                             \
    } while (0)
#define NEXT(n)                                                                                                    \
    do {                                                                                                           \
        ip += (n);                                                                                                 \
        DISPATCH();                                                                                                \
    } while (0)
#define BRANCH(offset)                                                                                             \
    do {                                                                                                           \
        intptr_t off_ = static_cast<intptr_t>(offset);                                                             \
        ip = ip + 2 + off_;                                                                                        \
        if (off_ < 0 && interruptible && engine.interruptRequested())                                              \
            engine.handleInterrupt();                                                                              \
        DISPATCH();                                                                                                \
    } while (0)
    // Whether a call of the prepared callee may be entered in place: a
    // plain entry, a caller without handlers, and captured scopes of the
    // length the callee was verified for (otherwise the full entry raises).
#define CAN_ENTER_IN_PLACE(target, calleeContext)                                                                  \
    ((target)->plainEntry && (caller || !hasHandlers) &&                                                           \
     (!(target)->scopeDescription || (target)->scopeDescription->count == outerCountOf(calleeContext)))
    // The state derived from the prepared method, its context and its frame.
#define RELOAD_METHOD_STATE()                                                                                      \
    do {                                                                                                           \
        st.method = st.prepared->method;                                                                                 \
        st.v = &st.prepared->verified;                                                                                   \
        privates = st.frame + st.v->frameSize;                                                                           \
        locals = st.frame;                                                                                            \
        st.scopes = st.frame + st.v->localCount;                                                                            \
        outer = st.context->table() ? st.context->table()->scope() : nullptr;                                            \
        st.outerCount = outer ? outer->count() : 0;                                                                   \
        st.outerValues = st.outerCount > 0 ? outer->scopeValues() : nullptr;                                             \
        st.description = st.prepared->scopeDescription;                                                                  \
        st.code = st.v->code.cells.data();                                                                               \
        st.unit = st.method->unit();                                                                                     \
        st.names = st.prepared->names->names.data();                                                                     \
        interruptible = st.prepared->interruptible;                                                                   \
    } while (0)
#define REG_A (ip[1] & 0xFFFF)
#define REG_B ((ip[1] >> 16) & 0xFFFF)

    // Methods with handlers run inside a catch frame; a throw that reaches
    // it lands here with the frame unlinked, finds the handler by the word
    // index of the faulting instruction, empties both stacks and continues
    // at the handler (re-arming the frame), or passes the throw on.
    hasHandlers = !plain && !st.v->code.handlers.empty() && exceptions;
arm:
    if (hasHandlers) {
        exceptions->enter(record.catchFrame);
        if (_setjmp(record.catchFrame.resumeState()) != 0) {
            // Only a method without calls entered in place has handlers, so
            // the state is the method's own.
            st.prepared = record.prepared;
            st.context = record.context;
            st.frame = record.frame;
            caller = nullptr;
            RELOAD_METHOD_STATE();
            ExceptionRecord caught = exceptions->currentException();
            uint32_t position = static_cast<uint32_t>(record.ip - st.code);
            int32_t h = findHandler(rt, st.v->code.handlers.data(), static_cast<uint32_t>(st.v->code.handlers.size()),
                                    position, caught);
            if (h == kNoHandler) {
                if (segmentFrame)
                    engine.releaseFrame(st.frame);
                exceptions->rethrow(caught);
            }
            sp = st.frame + st.v->localCount + st.v->scopeCapacity - 1;
            *++sp = caught.value;
            st.scopeDepth = 0;
            st.withBase = -1;
            ip = st.code + st.v->code.handlers[static_cast<size_t>(h)].target;
            goto arm;
        }
    }
    DISPATCH();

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
    *++sp = rt.stringValue(st.unit->stringAt(static_cast<uint32_t>(ip[1])));
    NEXT(2);
op_PUSH_DOUBLE:
    *++sp = st.unit->doubleAt(static_cast<uint32_t>(ip[1]));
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
    // A register with a private box: a Number read from it is pushed in a
    // box of its own.
#define COPY_LOCAL(reg)                                                                                            \
    do {                                                                                                           \
        TaggedValue v_ = locals[reg];                                                                              \
        *++sp = isDouble(v_) ? rt.boxDouble(boxedDouble(v_)) : v_;                                                 \
    } while (0)
op_GET_LOCAL_COPY:
    COPY_LOCAL(ip[1]);
    NEXT(2);
op_GET_LOCAL_COPY_0:
    COPY_LOCAL(0);
    NEXT(1);
op_GET_LOCAL_COPY_1:
    COPY_LOCAL(1);
    NEXT(1);
op_GET_LOCAL_COPY_2:
    COPY_LOCAL(2);
    NEXT(1);
op_GET_LOCAL_COPY_3:
    COPY_LOCAL(3);
    NEXT(1);
#undef COPY_LOCAL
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
    // Unrolled: one load of the packed word, fixed shifts, one stack step.
op_GET_LOCALS_3: {
    uintptr_t r = ip[1];
    sp[1] = locals[r & 0x3FF];
    sp[2] = locals[(r >> 10) & 0x3FF];
    sp[3] = locals[(r >> 20) & 0x3FF];
    sp += 3;
    NEXT(2);
}
op_GET_LOCALS_4: {
    uintptr_t r = ip[1];
    sp[1] = locals[r & 0xFF];
    sp[2] = locals[(r >> 8) & 0xFF];
    sp[3] = locals[(r >> 16) & 0xFF];
    sp[4] = locals[(r >> 24) & 0xFF];
    sp += 4;
    NEXT(2);
}
op_GET_LOCALS_5: {
    uintptr_t r = ip[1];
    sp[1] = locals[r & 0x3F];
    sp[2] = locals[(r >> 6) & 0x3F];
    sp[3] = locals[(r >> 12) & 0x3F];
    sp[4] = locals[(r >> 18) & 0x3F];
    sp[5] = locals[(r >> 24) & 0x3F];
    sp += 5;
    NEXT(2);
}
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
    BINARY(op_ADD_CONVERT_INT, addToIntFast(rt, ops, a, b))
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

op_ARITH_DOUBLE_ARITH: {
    // Over Numbers the fast paths give exactly the double operations' results
    // (int sums and fitting int products are exact, -0 and NaN included), so
    // the intermediate value is never made.
    uintptr_t word = ip[1];
    auto first = static_cast<uint32_t>((word >> 32) & 0xFF), second = static_cast<uint32_t>((word >> 40) & 0xFF);
    TaggedValue b = sp[0], a = sp[-1];
    TaggedValue k = st.unit->doubleAt(static_cast<uint32_t>(word & 0xFFFFFFFFu));
    TaggedValue r;
    if (isNumber(a) && isNumber(b) && isNumber(k))
        r = rt.doubleToValue(
            numberArith(second, numberArith(first, valueToDouble(a), valueToDouble(b)), valueToDouble(k)));
    else
        r = valueArith(rt, ops, second, valueArith(rt, ops, first, a, b), k);
    sp[-1] = r;
    --sp;
    NEXT(2);
}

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
    LOCALS_BINARY(op_LOCALS_ADD_CONVERT_INT, addToIntFast(rt, ops, a, b))
#undef LOCALS_BINARY
op_LOCALS_ADD_STORE: {
    uintptr_t word = ip[1];
    TaggedValue a = locals[word & 0x3FF], b = locals[(word >> 10) & 0x3FF];
    TaggedValue r;
    if (isInteger(a) && isInteger(b)) {
        int64_t sum = static_cast<int64_t>(integerOf(a)) + integerOf(b);
        r = fitsImmediateInteger(sum) ? immediateInteger(static_cast<int32_t>(sum))
                                      : numberForLocal(rt, privates, word >> 32, static_cast<double>(sum));
    } else {
        r = arithForLocal(rt, ops, privates, word >> 32, WordOp::ADD, a, b);
    }
    locals[(word >> 20) & 0x3FF] = r;
    NEXT(2);
}
op_LOCALS_ADD_CONVERT_INT_STORE: {
    uintptr_t word = ip[1];
    TaggedValue a = locals[word & 0x3FF], b = locals[(word >> 10) & 0x3FF];
    TaggedValue r;
    if (isInteger(a) && isInteger(b))
        r = intForLocal(rt, privates, word >> 32,
                        static_cast<int32_t>(static_cast<uint32_t>(integerOf(a)) + static_cast<uint32_t>(integerOf(b))));
    else if (isNumber(a) && isNumber(b))
        r = intForLocal(rt, privates, word >> 32, sumToInt32(valueToDouble(a) + valueToDouble(b)));
    else
        r = addToIntFast(rt, ops, a, b);
    locals[(word >> 20) & 0x3FF] = r;
    NEXT(2);
}
#define STORE_ARITH(label, op)                                                                                     \
    label : {                                                                                                      \
        uintptr_t word = ip[1];                                                                                    \
        TaggedValue b = sp[0], a = sp[-1];                                                                         \
        sp -= 2;                                                                                                   \
        TaggedValue r;                                                                                             \
        if (((op) == WordOp::ADD || (op) == WordOp::SUBTRACT) && isInteger(a) && isInteger(b)) {                                            \
            int64_t x = (op) == WordOp::ADD ? static_cast<int64_t>(integerOf(a)) + integerOf(b)                    \
                                            : static_cast<int64_t>(integerOf(a)) - integerOf(b);                   \
            r = fitsImmediateInteger(x) ? immediateInteger(static_cast<int32_t>(x))                                \
                                        : numberForLocal(rt, privates, word >> 32, static_cast<double>(x));        \
        } else {                                                                                                   \
            r = arithForLocal(rt, ops, privates, word >> 32, (op), a, b);                                          \
        }                                                                                                          \
        locals[word & 0xFFFFFFFFu] = r;                                                                            \
        NEXT(2);                                                                                                   \
    }
    STORE_ARITH(op_ADD_STORE, WordOp::ADD)
    STORE_ARITH(op_SUBTRACT_STORE, WordOp::SUBTRACT)
    STORE_ARITH(op_MULTIPLY_STORE, WordOp::MULTIPLY)
    STORE_ARITH(op_DIVIDE_STORE, WordOp::DIVIDE)
#undef STORE_ARITH
op_ARITH_DOUBLE_ARITH_STORE: {
    uintptr_t word = ip[1], store = ip[2];
    auto first = static_cast<uint32_t>((word >> 32) & 0xFF), second = static_cast<uint32_t>((word >> 40) & 0xFF);
    TaggedValue b = sp[0], a = sp[-1];
    sp -= 2;
    TaggedValue k = st.unit->doubleAt(static_cast<uint32_t>(word & 0xFFFFFFFFu));
    TaggedValue r;
    if (isNumber(a) && isNumber(b) && isNumber(k))
        r = numberForLocal(rt, privates, store >> 32,
                           numberArith(second, numberArith(first, valueToDouble(a), valueToDouble(b)), valueToDouble(k)));
    else
        r = valueArith(rt, ops, second, valueArith(rt, ops, first, a, b), k);
    locals[store & 0xFFFFFFFFu] = r;
    NEXT(3);
}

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
    DISPATCH();
}

op_PUSH_SCOPE:
op_PUSH_WITH:
    if (isNullOrUndefined(*sp))
        rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(*sp) ? 1010 : 1009);
    if ((*ip & 0xFFFF) == wordOp(WordOp::PUSH_WITH) && st.withBase < 0)
        st.withBase = static_cast<int32_t>(st.scopeDepth);
    st.scopes[st.scopeDepth++] = *sp--;
    NEXT(1);
op_POP_SCOPE:
    --st.scopeDepth;
    if (static_cast<int32_t>(st.scopeDepth) <= st.withBase)
        st.withBase = -1;
    NEXT(1);
op_GET_SCOPE_OBJECT:
    *++sp = st.scopes[ip[1]];
    NEXT(2);
op_GET_OUTER_SCOPE:
    *++sp = st.outerValues[ip[1]];
    NEXT(2);
op_GET_GLOBAL_SCOPE:
    *++sp = st.outerCount > 0 ? st.outerValues[0] : st.scopes[0];
    NEXT(1);

op_CALL_METHOD: {
    uint32_t n = static_cast<uint32_t>(ip[2]);
    TaggedValue* callArgs = sp - n;
    TaggedValue receiver = callArgs[0];
    if (isNullOrUndefined(receiver))
        rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(receiver) ? 1010 : 1009);
    DispatchTable* table = isObject(receiver) ? pointerOf<ScriptInstance>(receiver)->table() : ops.dispatchTableOf(receiver);
    MethodContext* callee = table ? table->methodContext(static_cast<uint32_t>(ip[1]) - 1) : nullptr;
    if (!callee)
        rt.errorSink()->raise(ErrorClass::TypeError, 1006);
    // A prepared callee whose arguments already have their declared types
    // is entered directly; everything else goes through the operations
    // (argument count, coercions, preparation).
    PreparedMethod* target = reinterpret_cast<PreparedMethod*>(callee->entry());
    if (target && target->argumentsFit(n, callArgs)) {
        if (CAN_ENTER_IN_PLACE(target, callee)) {
            CapturedScopes* scopesOfCallee = callee->table() ? callee->table()->scope() : nullptr;
            inlineTarget = target;
            inlineContext = callee;
            inlineOuterCount = scopesOfCallee ? scopesOfCallee->count() : 0;
            inlineOuterValues = inlineOuterCount > 0 ? scopesOfCallee->scopeValues() : nullptr;
            inlineArgs = callArgs;
            inlineArgc = n;
            inlineResult = callArgs;
            inlineDiscard = false;
            inlineLength = 3;
            goto enter_in_place;
        }
        TaggedValue r = interpret(target, callee, n, callArgs);
        sp = callArgs;
        *sp = r;
        NEXT(3);
    }
    TaggedValue r = ops.callMethod(callee, n, callArgs);
    sp = callArgs;
    *sp = r;
    NEXT(3);
}

op_RETURN_VALUE:
    result = *sp;
    if (!PreparedMethod::fits(st.prepared->returnKind, result))
        result = ops.coerceToType(result, st.method->returnType());
    if (caller)
        goto return_in_place;
    goto done;
op_RETURN_VOID:
    result = undefinedValue;
    if (caller)
        goto return_in_place;
    goto done;

    // A call entered in place: the callee's frame goes above a record of
    // the caller's state in the frame segment. The arguments fit the
    // declared parameters in type and count, so they are copied as they are.
enter_in_place: {
    const VerifiedMethod* entered = &inlineTarget->verified;
    auto* call = reinterpret_cast<InlineCall*>(
        engine.allocateFrame(kInlineCallWords + entered->frameSize + entered->code.privateBoxes));
    std::memcpy(&call->saved, &st, sizeof st);
    call->caller = caller;
    call->returnIp = ip + inlineLength;
    call->resultSlot = inlineResult;
    call->discardResult = inlineDiscard;
    caller = call;
    {
        // Copied through locals of this block, which stay in registers.
        TaggedValue* words = reinterpret_cast<TaggedValue*>(call) + kInlineCallWords;
        const TaggedValue* from = inlineArgs;
        uint32_t given = inlineArgc + 1, localCount = entered->localCount, i = 0;
        for (; i < given; ++i)
            words[i] = from[i];
        for (; i < localCount; ++i)
            words[i] = undefinedValue;
        TaggedValue* boxes = words + entered->frameSize;
        for (uint32_t b = 0, count = entered->code.privateBoxes; b < count; ++b)
            boxes[b] = 0;
        PreparedMethod* target = inlineTarget;
        st.prepared = target;
        st.context = inlineContext;
        st.method = target->method;
        st.v = entered;
        st.frame = words;
        privates = boxes;
        st.scopes = words + localCount;
        st.code = entered->code.cells.data();
        st.unit = target->method->unit();
        st.names = target->names->names.data();
        st.outerValues = inlineOuterValues;
        st.description = target->scopeDescription;
        st.outerCount = inlineOuterCount;
        st.scopeDepth = 0;
        st.withBase = -1;
        interruptible = target->interruptible;
        locals = words;
        sp = st.scopes + entered->scopeCapacity - 1;
        ip = st.code;
    }
    if (interruptible && engine.interruptRequested())
        engine.handleInterrupt();
    DISPATCH();
}
return_in_place: {
    InlineCall* call = caller;
    std::memcpy(&st, &call->saved, sizeof st);
    caller = call->caller;
    ip = call->returnIp;
    sp = call->resultSlot;
    if (call->discardResult)
        --sp;
    else
        *sp = result;
    locals = st.frame;
    privates = st.frame + st.v->frameSize;
    interruptible = st.prepared->interruptible;
    engine.releaseFrame(reinterpret_cast<TaggedValue*>(call));
    DISPATCH();
}


op_THROW:
    if (exceptions)
        exceptions->throwValue(*sp);
    rt.errorSink()->raise(ErrorClass::Error, 1000);

#define NULL_CHECK(value)                                                                                          \
    do {                                                                                                           \
        if (isNullOrUndefined(value))                                                                              \
            rt.errorSink()->raise(ErrorClass::TypeError, isUndefined(value) ? 1010 : 1009);                        \
    } while (0)
op_CONVERT_OBJECT:
    NULL_CHECK(*sp);
    NEXT(1);
op_CALL_SLOT: {
    uint32_t n = static_cast<uint32_t>(ip[2]);
    TaggedValue* argv = sp - n;
    NULL_CHECK(argv[0]);
    ScriptInstance* object = pointerOf<ScriptInstance>(argv[0]);
    uint32_t index = static_cast<uint32_t>(ip[1]) - 1;
    // The slot word is cached per instruction and receiver type, as for
    // GET_SLOT; a tagged slot is read in place.
    PreparedMethod::SlotCacheEntry& entry =
        st.prepared->slotCache[static_cast<size_t>(ip - st.code) % PreparedMethod::kSlotCacheEntries];
    TypeDescriptor* type = object->type();
    TaggedValue callee;
    if (entry.at == ip && entry.type == type && slotKind(entry.word) == SlotKind::Tagged) {
        std::memcpy(&callee, object->slotAddress(slotOffset(entry.word)), sizeof callee);
        if (callee == 0)
            callee = undefinedValue;
    } else if (entry.at == ip && entry.type == type && slotKind(entry.word) == SlotKind::Object) {
        // A slot of a declared class type (a script's functions are
        // Function slots) holds the plain pointer.
        void* pointer;
        std::memcpy(&pointer, object->slotAddress(slotOffset(entry.word)), sizeof pointer);
        callee = pointer ? withTag(pointer, ObjectTag) : nullObjectValue;
    } else {
        if (index < type->slotCount()) {
            entry.at = ip;
            entry.type = type;
            entry.word = type->slotWord(index);
        }
        callee = ops.getSlot(object, index);
    }
    valueCallee = callee;
    valueArgc = n;
    valueArgs = argv;
    valueResult = argv;
    valueLength = 3;
    valueDiscard = false;
    goto call_value;
}
    // The call of a function value (CALL_SLOT and CALL): a function whose
    // method runs in the interpreter and whose arguments already fit is
    // entered directly, doing what FunctionObject::call and the invoker
    // would (a null or undefined receiver becomes the global object of the
    // function's scope; a receiver of type Object passes as it is); anything
    // else is called through the operations. The site remembers the last
    // such function (CallSiteEntry).
call_value: {
    TaggedValue callee = valueCallee;
    uint32_t n = valueArgc;
    TaggedValue* argv = valueArgs;
    PreparedMethod::CallSiteEntry* sites = st.prepared->callSites.get();
    size_t site = static_cast<size_t>(ip - st.code) % PreparedMethod::kCallSiteEntries;
    PreparedMethod::CallSiteEntry* known = nullptr;
    if (sites && sites[site].at == ip && sites[site].callee == callee) {
        known = &sites[site];
    } else if (isObject(callee) && typeid(*pointerOf<ScriptInstance>(callee)) == typeid(FunctionObject)) {
        auto* function = pointerOf<FunctionObject>(callee);
        MethodContext* calleeContext = function->callContext();
        if (calleeContext && !calleeContext->method()->isNative() && calleeContext->entry()) {
            auto* target = reinterpret_cast<PreparedMethod*>(calleeContext->entry());
            TypeDescriptor* receiverType = target->method->receiverType();
            if (!target->compiled && (!receiverType || receiverType == rt.objectType())) {
                known = &engine.callSitesOf(st.prepared)[site];
                CapturedScopes* scopesOfCallee =
                    calleeContext->table() ? calleeContext->table()->scope() : nullptr;
                CapturedScopes* scopeOfFunction = function->table()->scope();
                ScriptInstance* toplevel = function->table()->toplevel();
                known->at = ip;
                known->callee = callee;
                known->target = target;
                known->context = calleeContext;
                known->outerCount = scopesOfCallee ? scopesOfCallee->count() : 0;
                known->outerValues = known->outerCount > 0 ? scopesOfCallee->scopeValues() : nullptr;
                known->receiverForNull = scopeOfFunction && scopeOfFunction->count() > 0 ? scopeOfFunction->scope(0)
                                         : toplevel                                      ? toplevel->asValue()
                                                                                         : 0;
                known->inPlace = target->plainEntry && (!target->scopeDescription ||
                                                        target->scopeDescription->count == known->outerCount);
            }
        }
    }
    if (known && known->target->argumentsFit(n, argv) && (!isNullOrUndefined(argv[0]) || known->receiverForNull)) {
        if (isNullOrUndefined(argv[0]))
            argv[0] = known->receiverForNull;
        if (known->inPlace && (caller || !hasHandlers)) {
            inlineTarget = known->target;
            inlineContext = known->context;
            inlineOuterValues = known->outerValues;
            inlineOuterCount = known->outerCount;
            inlineArgs = argv;
            inlineArgc = n;
            inlineResult = valueResult;
            inlineDiscard = valueDiscard;
            inlineLength = valueLength;
            goto enter_in_place;
        }
        TaggedValue r = interpret(known->target, known->context, n, argv);
        sp = valueResult;
        if (valueDiscard)
            --sp;
        else
            *sp = r;
        NEXT(valueLength);
    }
    TaggedValue r = ops.callValue(callee, n, argv);
    sp = valueResult;
    if (valueDiscard)
        --sp;
    else
        *sp = r;
    NEXT(valueLength);
}
op_COERCE_OBJECT:
    *sp = ops.coerceToType(*sp, rt.objectType());
    NEXT(1);
op_COERCE:
    *sp = ops.coerceToType(*sp, engine.typeNamed(st.prepared, static_cast<uint32_t>(ip[1])));
    NEXT(2);
op_IS_TYPE:
    *sp = booleanValue(ops.isType(*sp, engine.typeNamed(st.prepared, static_cast<uint32_t>(ip[1]))));
    NEXT(2);
op_AS_TYPE:
    *sp = ops.asType(*sp, engine.typeNamed(st.prepared, static_cast<uint32_t>(ip[1])));
    NEXT(2);
op_IS_TYPE_LATE:
    sp[-1] = booleanValue(ops.isTypeLate(sp[-1], sp[0]));
    --sp;
    NEXT(1);
op_AS_TYPE_LATE:
    sp[-1] = ops.asTypeLate(sp[-1], sp[0]);
    --sp;
    NEXT(1);

    // Property access by name: a name with runtime parts is completed from
    // the values above the receiver (the namespace below the local name).
#define POP_NAME(query, completed, receiver)                                                                        \
    NameQuery query = st.names[ip[1]];                                                                                \
    Operations::CompletedName completed;                                                                           \
    if (query.isRuntimeName() || query.isRuntimeNamespace()) {                                                     \
        TaggedValue rtName = query.isRuntimeName() ? *sp-- : 0;                                                    \
        TaggedValue rtNs = query.isRuntimeNamespace() ? *sp-- : 0;                                                 \
        completed = ops.completeName(query, rtName, rtNs, (receiver));                                             \
    }
op_GET_PROPERTY: {
    // o[i] with an int index of at least 0 on an object: the read by index
    // that completing the name would choose.
    if (st.names[ip[1]].isRuntimeName() && !st.names[ip[1]].isRuntimeNamespace() && isInteger(sp[0]) &&
        integerOf(sp[0]) >= 0 && isObject(sp[-1])) {
        sp[-1] = pointerOf<ScriptInstance>(sp[-1])->getByIndex(static_cast<uint32_t>(integerOf(sp[0])));
        --sp;
        NEXT(2);
    }
    if (isObject(*sp) || isString(*sp)) {
        // A receiver type already seen at this site to have no binding for
        // the name: the object's dynamic read, as getProperty would make it.
        // For strings the site remembers a name that binds String's length
        // getter, and reads the length.
        const NameQuery& fixed = st.names[ip[1]];
        if (!fixed.isRuntimeName() && !fixed.isRuntimeNamespace()) {
            bool text = isString(*sp);
            TypeDescriptor* type = text ? rt.builtinType(BuiltinType::String)
                                        : pointerOf<ScriptInstance>(*sp)->table()->type(); // inline, unlike type()
            PreparedMethod::UnboundNameEntry& entry =
                st.prepared->unboundNames[static_cast<size_t>(ip - st.code) % PreparedMethod::kSlotCacheEntries];
            if (entry.at != ip || entry.type != type) {
                BindingValue b = type ? ops.lookupBinding(type, fixed) : 1;
                if (text ? b == 0 || b != type->findBinding(rt.constants().length, rt.publicNs()) : b != 0)
                    goto get_property_generic;
                entry.at = ip;
                entry.type = type;
                entry.key = fixed.addressesDynamicProperty(rt.publicNs()) ? fixed.dynamicKey() : 0;
                entry.tableOffset = type && type->isDynamic() ? type->dynamicTableOffset() : 0;
            }
            if (text) {
                uint32_t length = pointerOf<String>(*sp)->length();
                *sp = rt.uintToValue(length);
                NEXT(2);
            }
            ScriptInstance* object = pointerOf<ScriptInstance>(*sp);
            // A plain object (exactly ScriptInstance, whose getByName reads
            // the key from its own table and then its delegates') is read
            // here without the virtual calls; the miss takes the full walk.
            // Any other class, or a type_info met at another address, takes
            // getByName.
            if (entry.key != 0 && &typeid(*object) == &typeid(ScriptInstance)) {
                // The own table where the site's type keeps it (what
                // ScriptInstance::dynamicTable finds).
                const PropertyHashtable* own =
                    entry.tableOffset ? reinterpret_cast<const PropertyHashtable*>(
                                            reinterpret_cast<const uint8_t*>(object) + entry.tableOffset)
                                      : nullptr;
                const TaggedValue* value = own ? own->findNear(entry.key, entry.hint) : nullptr;
                *sp = value ? *value : object->ScriptInstance::getByKey(entry.key);
            } else {
                *sp = object->getByName(fixed);
            }
            NEXT(2);
        }
    }
get_property_generic: {
    POP_NAME(query, completed, sp[0])
    TaggedValue receiver = *sp;
    *sp = completed.isIndex ? ops.getIndexed(receiver, completed.index)
          : completed.isKey ? ops.getKeyed(receiver, completed.key)
                            : ops.getProperty(receiver, query);
    NEXT(2);
}
}
op_SET_PROPERTY:
    // o[i] = v with an int index of at least 0 on an object, as for reads.
    if (st.names[ip[1]].isRuntimeName() && !st.names[ip[1]].isRuntimeNamespace() && isInteger(sp[-1]) &&
        integerOf(sp[-1]) >= 0 && isObject(sp[-2])) {
        pointerOf<ScriptInstance>(sp[-2])->setByIndex(static_cast<uint32_t>(integerOf(sp[-1])), sp[0]);
        sp -= 3;
        NEXT(2);
    }
    if (isObject(sp[-1])) {
        // As for GET_PROPERTY: a receiver type without a binding for the
        // name takes the object's dynamic write.
        const NameQuery& fixed = st.names[ip[1]];
        if (!fixed.isRuntimeName() && !fixed.isRuntimeNamespace()) {
            ScriptInstance* object = pointerOf<ScriptInstance>(sp[-1]);
            TypeDescriptor* type = object->table()->type(); // inline, unlike type()
            PreparedMethod::UnboundNameEntry& entry =
                st.prepared->unboundNames[static_cast<size_t>(ip - st.code) % PreparedMethod::kSlotCacheEntries];
            bool known = entry.at == ip && entry.type == type;
            if (!known && ops.lookupBinding(type, fixed) == 0) {
                entry.at = ip;
                entry.type = type;
                entry.key = fixed.addressesDynamicProperty(rt.publicNs()) ? fixed.dynamicKey() : 0;
                entry.tableOffset = type && type->isDynamic() ? type->dynamicTableOffset() : 0;
                known = true;
            }
            if (known) {
                // A plain object with its own table takes the key's store
                // there (what its setByName does); anything else setByName.
                if (entry.key != 0 && entry.tableOffset != 0 && &typeid(*object) == &typeid(ScriptInstance))
                    reinterpret_cast<PropertyHashtable*>(reinterpret_cast<uint8_t*>(object) + entry.tableOffset)
                        ->put(rt.collector(), entry.key, sp[0]);
                else
                    object->setByName(fixed, sp[0]);
                sp -= 2;
                NEXT(2);
            }
        }
    }
op_INIT_PROPERTY: {
    TaggedValue value = *sp--;
    POP_NAME(query, completed, sp[0])
    TaggedValue receiver = *sp--;
    if (completed.isIndex)
        ops.setIndexed(receiver, completed.index, value);
    else if (completed.isKey)
        ops.setKeyed(receiver, completed.key, value);
    else if ((*ip & 0xFFFF) == wordOp(WordOp::INIT_PROPERTY))
        ops.initProperty(receiver, query, value, st.method);
    else
        ops.setProperty(receiver, query, value);
    NEXT(2);
}
op_DELETE_PROPERTY: {
    POP_NAME(query, completed, sp[0])
    TaggedValue receiver = *sp;
    *sp = completed.isIndex ? ops.deleteIndexed(receiver, completed.index)
          : completed.isKey ? ops.deleteKeyed(receiver, completed.key)
                            : ops.deleteProperty(receiver, query);
    NEXT(2);
}
    // The slot numbered by `cell` (slot + 1) of the object on top, through
    // the per-instruction slot cache; `length` is the instruction's.
#define READ_SLOT(cell, length)                                                                                    \
    do {                                                                                                           \
        NULL_CHECK(*sp);                                                                                           \
        ScriptInstance* object = pointerOf<ScriptInstance>(*sp);                                                   \
        PreparedMethod::SlotCacheEntry& entry =                                                                    \
            st.prepared->slotCache[static_cast<size_t>(ip - st.code) % PreparedMethod::kSlotCacheEntries];               \
        const TypeDescriptor* type = object->type();                                                               \
        if (entry.at == ip && entry.type == type) {                                                                \
            const uint8_t* field = object->slotAddress(slotOffset(entry.word));                                    \
            switch (slotKind(entry.word)) {                                                                        \
            case SlotKind::Int: {                                                                                  \
                int32_t n;                                                                                         \
                std::memcpy(&n, field, sizeof n);                                                                  \
                *sp = fitsImmediateInteger(n) ? immediateInteger(n) : rt.intToValue(n);                            \
                NEXT(length);                                                                                      \
            }                                                                                                      \
            case SlotKind::Tagged: {                                                                               \
                TaggedValue value;                                                                                 \
                std::memcpy(&value, field, sizeof value);                                                          \
                *sp = value == 0 ? undefinedValue : value;                                                         \
                NEXT(length);                                                                                      \
            }                                                                                                      \
            case SlotKind::Object: {                                                                               \
                void* pointer;                                                                                     \
                std::memcpy(&pointer, field, sizeof pointer);                                                      \
                *sp = pointer ? withTag(pointer, ObjectTag) : nullObjectValue;                                     \
                NEXT(length);                                                                                      \
            }                                                                                                      \
            default:                                                                                               \
                break;                                                                                             \
            }                                                                                                      \
        } else {                                                                                                   \
            TypeDescriptor* t = object->type();                                                                    \
            uint32_t index = static_cast<uint32_t>(cell) - 1;                                                      \
            if (index < t->slotCount()) {                                                                          \
                entry.at = ip;                                                                                     \
                entry.type = t;                                                                                    \
                entry.word = t->slotWord(index);                                                                   \
            }                                                                                                      \
        }                                                                                                          \
        *sp = ops.getSlot(object, static_cast<uint32_t>(cell) - 1);                                                \
        NEXT(length);                                                                                              \
    } while (0)
op_GET_SLOT:
    READ_SLOT(ip[1], 2);
    // GET_OUTER_SCOPE then GET_SLOT: a script-level variable read from a
    // function (scope index, slot number + 1).
op_GET_OUTER_SLOT:
    *++sp = st.outerValues[ip[1]];
    READ_SLOT(ip[2], 3);
#undef READ_SLOT
op_SET_SLOT: {
    TaggedValue value = *sp--;
    TaggedValue receiver = *sp--;
    NULL_CHECK(receiver);
    ops.setSlot(pointerOf<ScriptInstance>(receiver), static_cast<uint32_t>(ip[1]) - 1, value);
    NEXT(2);
}
op_GET_GLOBAL_SLOT: {
    TaggedValue global = st.outerCount > 0 ? st.outerValues[0] : st.scopes[0];
    *++sp = ops.getSlot(pointerOf<ScriptInstance>(global), static_cast<uint32_t>(ip[1]) - 1);
    NEXT(2);
}
op_SET_GLOBAL_SLOT: {
    TaggedValue global = st.outerCount > 0 ? st.outerValues[0] : st.scopes[0];
    ops.setSlot(pointerOf<ScriptInstance>(global), static_cast<uint32_t>(ip[1]) - 1, *sp--);
    NEXT(2);
}

    // Calls: the arguments are on top, the runtime name parts below them,
    // the receiver below those; the argument vector starts at the receiver.
op_CALL_PROPERTY:
op_CALL_PROPERTY_LEX:
op_CALL_PROPERTY_VOID:
op_CONSTRUCT_PROPERTY:
op_CALL_SUPER:
op_CALL_SUPER_VOID: {
    uint32_t op = static_cast<uint32_t>(*ip & 0xFFFF);
    uint32_t n = static_cast<uint32_t>(ip[2]);
    if (op == wordOp(WordOp::CALL_PROPERTY) || op == wordOp(WordOp::CALL_PROPERTY_VOID)) {
        // o.f(...) on a plain object whose type has no binding for the name
        // (remembered per site as for GET_PROPERTY): the function is read
        // from the object as callProperty reads it and called as a value
        // with the object as receiver.
        const NameQuery& fixed = st.names[ip[1]];
        TaggedValue* argv = sp - n;
        if (!fixed.isRuntimeName() && !fixed.isRuntimeNamespace() && isObject(argv[0])) {
            ScriptInstance* object = pointerOf<ScriptInstance>(argv[0]);
            TypeDescriptor* type = object->table()->type();
            PreparedMethod::UnboundNameEntry& entry =
                st.prepared->unboundNames[static_cast<size_t>(ip - st.code) % PreparedMethod::kSlotCacheEntries];
            if ((entry.at != ip || entry.type != type) && type && ops.lookupBinding(type, fixed) == 0) {
                entry.at = ip;
                entry.type = type;
                entry.key = fixed.addressesDynamicProperty(rt.publicNs()) ? fixed.dynamicKey() : 0;
                entry.tableOffset = type->isDynamic() ? type->dynamicTableOffset() : 0;
            }
            if (entry.at == ip && entry.type == type && entry.key != 0 &&
                &typeid(*object) == &typeid(ScriptInstance)) {
                const PropertyHashtable* own =
                    entry.tableOffset ? reinterpret_cast<const PropertyHashtable*>(
                                            reinterpret_cast<const uint8_t*>(object) + entry.tableOffset)
                                      : nullptr;
                const TaggedValue* found = own ? own->findNear(entry.key, entry.hint) : nullptr;
                TaggedValue function = found ? *found : object->ScriptInstance::getByKey(entry.key);
                if (!isObject(function))
                    rt.errorSink()->raise(ErrorClass::TypeError, 1006);
                valueCallee = function;
                valueArgc = n;
                valueArgs = argv;
                valueResult = argv;
                valueLength = 3;
                valueDiscard = op == wordOp(WordOp::CALL_PROPERTY_VOID);
                goto call_value;
            }
        }
    }
    NameQuery query = st.names[ip[1]];
    TaggedValue* argv = nullptr;
    Operations::CompletedName completed;
    TaggedValue rtName = 0;
    if (query.isRuntimeName() || query.isRuntimeNamespace()) {
        uint32_t parts = (query.isRuntimeName() ? 1u : 0u) + (query.isRuntimeNamespace() ? 1u : 0u);
        TaggedValue* base = sp - n + 1 - parts; // the first runtime part
        TaggedValue rtNs = query.isRuntimeNamespace() ? base[0] : 0;
        rtName = query.isRuntimeName() ? base[parts - 1] : 0;
        completed = ops.completeName(query, rtName, rtNs, base[-1]);
        for (uint32_t i = 0; i < n; ++i)
            base[i] = base[parts + i];
        argv = base - 1;
        sp = argv + n;
    } else {
        argv = sp - n;
    }
    TaggedValue r;
    bool super = op == wordOp(WordOp::CALL_SUPER) || op == wordOp(WordOp::CALL_SUPER_VOID);
    bool byValue = (completed.isIndex || completed.isKey) && !super;
    if ((completed.isIndex || completed.isKey) && super)
        query.fillRuntimeName(rt, rtName); // super[i](...): the index names the property as text
    if (byValue) {
        // a[i](...) and new a[i](...) with an index or an object key: the
        // callee is read as a[i] reads it, then called with a as this.
        TaggedValue receiver = argv[0];
        TaggedValue callee = completed.isIndex ? ops.getIndexed(receiver, completed.index)
                                               : ops.getKeyed(receiver, completed.key);
        if (op == wordOp(WordOp::CONSTRUCT_PROPERTY)) {
            r = ops.constructValue(callee, n, argv);
        } else {
            if (op == wordOp(WordOp::CALL_PROPERTY_LEX))
                argv[0] = nullObjectValue;
            r = ops.callValue(callee, n, argv);
        }
    } else if (op == wordOp(WordOp::CONSTRUCT_PROPERTY)) {
        r = ops.constructProperty(query, n, argv);
    } else if (super) {
        r = ops.callSuper(query, n, argv, st.context);
    } else {
        TaggedValue receiver = argv[0];
        if (op == wordOp(WordOp::CALL_PROPERTY_LEX))
            argv[0] = nullObjectValue;
        r = ops.callProperty(receiver, query, n, argv);
    }
    sp = argv;
    if (op == wordOp(WordOp::CALL_PROPERTY_VOID) || op == wordOp(WordOp::CALL_SUPER_VOID))
        --sp;
    else
        *sp = r;
    NEXT(3);
}
op_CALL: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue* argv = sp - n;
    valueCallee = argv[-1];
    valueArgc = n;
    valueArgs = argv;
    valueResult = argv - 1;
    valueLength = 2;
    valueDiscard = false;
    goto call_value;
}
op_CONSTRUCT: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue* argv = sp - n;
    TaggedValue r = ops.constructValue(argv[0], n, argv);
    sp = argv;
    *sp = r;
    NEXT(2);
}
op_CONSTRUCT_SUPER: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue* argv = sp - n;
    NULL_CHECK(argv[0]);
    ops.constructSuper(n, argv, st.context);
    sp = argv - 1;
    NEXT(2);
}
op_GET_SUPER: {
    POP_NAME(query, completed, sp[0])
    (void)completed;
    NULL_CHECK(*sp);
    *sp = ops.getSuper(*sp, query, st.context);
    NEXT(2);
}
op_SET_SUPER: {
    TaggedValue value = *sp--;
    POP_NAME(query, completed, sp[0])
    (void)completed;
    TaggedValue receiver = *sp--;
    NULL_CHECK(receiver);
    ops.setSuper(receiver, query, value, st.context);
    NEXT(2);
}
op_NEW_ARRAY: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue r = ops.newArray(sp - n + 1, n);
    sp -= n;
    *++sp = r;
    NEXT(2);
}
op_NEW_OBJECT: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue r = ops.newObject(sp - 2 * n + 1, n);
    sp -= 2 * n;
    *++sp = r;
    NEXT(2);
}
op_HAS_NEXT: {
    TaggedValue index = *sp--;
    *sp = immediateInteger(ops.hasNext(*sp, integerOf(index)));
    NEXT(1);
}
op_NEXT_NAME: {
    TaggedValue index = *sp--;
    *sp = ops.nextName(*sp, integerOf(index));
    NEXT(1);
}
op_NEXT_VALUE: {
    TaggedValue index = *sp--;
    *sp = ops.nextValue(*sp, integerOf(index));
    NEXT(1);
}
op_HAS_NEXT_2: {
    TaggedValue object = locals[ip[1]];
    int32_t index = integerOf(locals[ip[2]]);
    bool more = ops.hasNext2(&object, &index);
    locals[ip[1]] = object;
    locals[ip[2]] = immediateInteger(index);
    *++sp = booleanValue(more);
    NEXT(3);
}

    // Scope searches through the operations, over the chain the verifier
    // described: the captured outer scopes, then the own scope stack.
op_FIND_PROPERTY:
op_FIND_PROPERTY_STRICT:
op_FIND_PROPERTY_CACHED:
op_FIND_PROPERTY_STRICT_CACHED: {
    uint32_t op = static_cast<uint32_t>(*ip & 0xFFFF);
    bool cached = op == wordOp(WordOp::FIND_PROPERTY_CACHED) || op == wordOp(WordOp::FIND_PROPERTY_STRICT_CACHED);
    bool strict = op == wordOp(WordOp::FIND_PROPERTY_STRICT) || op == wordOp(WordOp::FIND_PROPERTY_STRICT_CACHED);
    POP_NAME(query, completed, undefinedValue)
    (void)completed;
    Operations::ScopeChainView chain = scopeChain(st.scopeDepth, st.withBase);
    TaggedValue found = cached ? ops.findPropertyCached(st.prepared->cache[ip[2]], chain, query, strict)
                               : ops.findProperty(chain, query, strict);
    *++sp = found;
    NEXT(cached ? 3 : 2);
}
op_FIND_DEFINITION: {
    TaggedValue found = ops.findDefinition(st.names[ip[1]], false);
    *++sp = found ? found : (st.outerCount > 0 ? st.outerValues[0] : st.scopes[0]);
    NEXT(2);
}
op_GET_DESCENDANTS: {
    POP_NAME(query, completed, sp[0])
    (void)completed;
    *sp = ops.descendants(*sp, query);
    NEXT(2);
}
op_CHECK_FILTER:
    ops.checkFilter(*sp);
    NEXT(1);
op_ESCAPE_XML_ELEMENT:
    *sp = ops.escapeXml(*sp, false);
    NEXT(1);
op_ESCAPE_XML_ATTRIBUTE:
    *sp = ops.escapeXml(*sp, true);
    NEXT(1);
op_APPLY_TYPE: {
    uint32_t n = static_cast<uint32_t>(ip[1]);
    TaggedValue r = ops.applyType(sp[-static_cast<intptr_t>(n)], n, sp - n + 1);
    sp -= n;
    *sp = r;
    NEXT(2);
}
op_NEW_FUNCTION: {
    // The new function closes over the outer scopes and the own scope stack,
    // outermost first, gathered in the frame segment.
    uint32_t count = st.outerCount + st.scopeDepth;
    TaggedValue* gathered = engine.allocateFrame(count > 0 ? count : 1);
    for (uint32_t i = 0; i < st.outerCount; ++i)
        gathered[i] = st.outerValues[i];
    for (uint32_t i = 0; i < st.scopeDepth; ++i)
        gathered[st.outerCount + i] = st.scopes[i];
    TaggedValue dxns = exceptions ? exceptions->defaultXmlNamespace() : rt.publicNamespace();
    TaggedValue fn = ops.newFunction(st.unit->method(static_cast<uint32_t>(ip[1])), gathered, count, dxns, st.context->table());
    engine.releaseFrame(gathered);
    *++sp = fn;
    NEXT(2);
}
op_NEW_CLASS: {
    // The class object over the base class on the stack, closing over the
    // outer scopes and the own scope stack (outermost first, gathered in
    // the frame segment); Operations::newClass makes both tables, the
    // prototype and runs the class initialiser.
    uint32_t index = static_cast<uint32_t>(ip[1]);
    uint32_t count = st.outerCount + st.scopeDepth;
    TaggedValue* gathered = engine.allocateFrame(count > 0 ? count : 1);
    for (uint32_t i = 0; i < st.outerCount; ++i)
        gathered[i] = st.outerValues[i];
    for (uint32_t i = 0; i < st.scopeDepth; ++i)
        gathered[st.outerCount + i] = st.scopes[i];
    TaggedValue dxns = exceptions ? exceptions->defaultXmlNamespace() : rt.publicNamespace();
    TaggedValue made = ops.newClass(st.unit->instanceType(index), st.unit->classType(index), *sp, gathered, count, dxns,
                                    st.context->table());
    engine.releaseFrame(gathered);
    *sp = made;
    NEXT(2);
}
op_NEW_ACTIVATION:
    *++sp = ops.newActivation(st.context);
    NEXT(1);
op_NEW_CATCH:
    *++sp = ops.newCatchScope(st.v->handlers[ip[1]].scopeType);
    NEXT(2);
op_SET_DEFAULT_XMLNS:
op_SET_DEFAULT_XMLNS_LATE: {
    TaggedValue uri = (*ip & 0xFFFF) == wordOp(WordOp::SET_DEFAULT_XMLNS)
                          ? rt.stringValue(st.unit->stringAt(static_cast<uint32_t>(ip[1])))
                          : *sp--;
    Namespace* ns = Namespace::fromValue(rt, uri, NamespaceKind::Public);
    if (!ns)
        rt.errorSink()->raise(ErrorClass::Error, 1000);
    if (exceptions)
        exceptions->setDefaultXmlNamespace(withTag(ns, NamespaceTag));
    NEXT((*ip & 0xFFFF) == wordOp(WordOp::SET_DEFAULT_XMLNS) ? 2 : 1);
}
    // Domain memory: the address on top, for stores the value below it.
#define ADDRESS(value) static_cast<int64_t>(isInteger(value) ? integerOf(value) : toInt32(rt, value))
op_LOAD_I8:
    *sp = rt.uintToValue(DomainMemory::loadI8(rt, engine.domainMemory(), ADDRESS(*sp)));
    NEXT(1);
op_LOAD_I16:
    *sp = rt.uintToValue(DomainMemory::loadI16(rt, engine.domainMemory(), ADDRESS(*sp)));
    NEXT(1);
op_LOAD_I32:
    *sp = rt.intToValue(DomainMemory::loadI32(rt, engine.domainMemory(), ADDRESS(*sp)));
    NEXT(1);
op_LOAD_F32:
    *sp = rt.doubleToValue(DomainMemory::loadF32(rt, engine.domainMemory(), ADDRESS(*sp)));
    NEXT(1);
op_LOAD_F64:
    *sp = rt.doubleToValue(DomainMemory::loadF64(rt, engine.domainMemory(), ADDRESS(*sp)));
    NEXT(1);
op_STORE_I8:
op_STORE_I16:
op_STORE_I32:
op_STORE_F32:
op_STORE_F64: {
    int64_t address = ADDRESS(sp[0]);
    TaggedValue value = sp[-1];
    sp -= 2;
    DomainMemoryView memory = engine.domainMemory();
    switch (static_cast<WordOp>(*ip & 0xFFFF)) {
    case WordOp::STORE_I8:
        DomainMemory::storeI8(rt, memory, address, toInt32(rt, value));
        break;
    case WordOp::STORE_I16:
        DomainMemory::storeI16(rt, memory, address, toInt32(rt, value));
        break;
    case WordOp::STORE_I32:
        DomainMemory::storeI32(rt, memory, address, toInt32(rt, value));
        break;
    case WordOp::STORE_F32:
        DomainMemory::storeF32(rt, memory, address, toNumber(rt, value));
        break;
    default:
        DomainMemory::storeF64(rt, memory, address, toNumber(rt, value));
        break;
    }
    NEXT(1);
}
#undef ADDRESS
op_PUSH_NAMESPACE: {
    Namespace* ns = st.unit->namespaceAt(static_cast<uint32_t>(ip[1]));
    *++sp = ns ? withTag(ns, NamespaceTag) : nullNamespaceValue;
    NEXT(2);
}
op_SIGN_EXTEND_1:
    *sp = immediateInteger(-(toInt32(rt, *sp) & 1));
    NEXT(1);
op_SIGN_EXTEND_8:
    *sp = immediateInteger(static_cast<int8_t>(toInt32(rt, *sp) & 0xFF));
    NEXT(1);
op_SIGN_EXTEND_16:
    *sp = immediateInteger(static_cast<int16_t>(toInt32(rt, *sp) & 0xFFFF));
    NEXT(1);
op_CALL_STATIC: {
    uint32_t n = static_cast<uint32_t>(ip[2]);
    TaggedValue* argv = sp - n;
    NULL_CHECK(argv[0]);
    MethodContext* callee = staticContext(ops, st.unit->method(static_cast<uint32_t>(ip[1])), argv[0]);
    if (!callee)
        rt.errorSink()->raise(ErrorClass::VerifyError, 1058);
    TaggedValue r = ops.callStatic(callee, n, argv);
    sp = argv;
    *sp = r;
    NEXT(3);
}
#undef POP_NAME
#undef NULL_CHECK

op_UNSUPPORTED:
    // FIXME: property access by name, calls by name, construction, scope
    // searches, exceptions and the remaining object instructions are not
    // wired to the operations yet; reaching one is an internal error.
    rt.errorSink()->raise(ErrorClass::Error, 1000);

done:
    if (hasHandlers)
        exceptions->leave(record.catchFrame);
    if (ownsDxns)
        exceptions->setDefaultXmlNamespace(savedDxns);
    if (segmentFrame)
        engine.releaseFrame(st.frame);
    return result;

#undef NEXT
#undef BRANCH
#undef REG_A
#undef REG_B
#undef CAN_ENTER_IN_PLACE
#undef RELOAD_METHOD_STATE
}

#pragma GCC diagnostic pop

} // namespace korvex
