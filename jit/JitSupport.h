// JitSupport: the runtime routines compiled code calls, one SupportCallInfo
// record each.
//
// Compiled code keeps int, uint, Boolean and Number values unboxed and
// calls these routines for what it does not do inline: boxing and unboxing,
// the untyped operators, property access, calls and scope searches. Every
// routine does exactly what the interpreter does for the same word
// instruction (the same Operations calls, the same fast paths and error
// codes), so compiled and interpreted code cannot disagree.
//
// Argument conventions: `p` is the PreparedMethod of the running method (a
// constant in its code), `cx` its MethodContext (the entry's first
// parameter); argument vectors point into the compiled frame, receiver
// first, all TaggedValues. A routine marked pure gives equal results for
// equal arguments and changes nothing, so the CSE filter may share it; the
// others may run script code or throw, and are barriers.
#pragma once

#include "engine/exceptions/HandlerEntry.h"
#include "jit/SupportCallInfo.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <vector>

namespace korvex {
class MethodContext;
struct PreparedMethod;
} // namespace korvex

namespace korvex {
class DispatchTable;
class MethodContext;
}

namespace korvex::jitsupport {

// A compiled method with exception handlers. Its body runs inside a catch
// frame that runWithHandlers keeps: the frame's slots (and after them the
// bytecode position of the instruction being executed, which the body
// stores before every instruction that can throw) live in the trampoline's
// own frame, so a throw that reaches the catch frame finds them intact. A
// caught exception re-enters the body with the handler's index and the
// thrown value; the body continues at that handler with the locals as the
// slots hold them.
using HandlerBody = TaggedValue (*)(MethodContext* cx, uint32_t argc, TaggedValue* args, uint64_t* slots,
                                    int32_t resume, TaggedValue exception);
struct HandlerMethod {
    PreparedMethod* prepared = nullptr;
    HandlerBody body = nullptr;
    std::vector<HandlerEntry> handlers; // code positions, `to` exclusive
    uint32_t slotCount = 0;             // the position word is slot slotCount
};
TaggedValue runWithHandlers(HandlerMethod* method, MethodContext* cx, uint32_t argc, TaggedValue* args);
extern const SupportCallInfo kRunWithHandlers; // (method, cx, argc, args) -> value

// Boxing: int, uint, Number to TaggedValue (pure).
extern const SupportCallInfo kBoxInt;    // (rt, int) -> value
extern const SupportCallInfo kBoxUint;   // (rt, uint) -> value
extern const SupportCallInfo kBoxDouble; // (rt, double) -> value
// Unboxing of values the verifier typed int, uint, Number, Boolean (pure).
extern const SupportCallInfo kUnboxInt;     // (rt, value) -> int
extern const SupportCallInfo kUnboxUint;    // (rt, value) -> uint
extern const SupportCallInfo kUnboxDouble;  // (rt, value) -> double
extern const SupportCallInfo kTruthy;       // (value) -> 0 or 1
extern const SupportCallInfo kDoubleToInt;  // (double) -> int (ToInt32)
extern const SupportCallInfo kDoubleToUint; // (double) -> uint (ToUint32)
extern const SupportCallInfo kDoubleTruthy; // (double) -> 0 or 1
extern const SupportCallInfo kModulo;       // (double, double) -> double (fmod)
// Conversions that may run valueOf or toString (not pure).
extern const SupportCallInfo kToInt;    // (rt, value) -> int
extern const SupportCallInfo kToUint;   // (rt, value) -> uint
extern const SupportCallInfo kToNumber; // (rt, value) -> double
// Interrupts and the native stack.
extern const SupportCallInfo kInterrupt;     // (engine)
extern const SupportCallInfo kStackOverflow; // (engine), does not return
// Untyped operators by word opcode.
extern const SupportCallInfo kBinary;   // (p, op, a, b) -> value
extern const SupportCallInfo kUnary;    // (p, op, a) -> value
extern const SupportCallInfo kRelation; // (p, relation 0..11, a, b) -> 0 or 1
extern const SupportCallInfo kReturn;   // (p, value) -> value coerced to the return type
// Stack-vector operations by word opcode: calls, constructs, literals.
extern const SupportCallInfo kVector; // (p, cx, op, a, b, argv) -> value
// The by-name calls with runtime name parts: (p, cx, op, name, argc, frame)
// with the receiver, the parts and the arguments in the frame.
extern const SupportCallInfo kCallLate;
// Properties by name index and slot index.
extern const SupportCallInfo kGetProperty; // (p, name, receiver) -> value
extern const SupportCallInfo kSetProperty; // (p, op, name, receiver, value)
// Names with runtime parts (0 for a part the name does not take): indexes,
// keys and late-qualified names, completed as the interpreter does.
extern const SupportCallInfo kGetPropertyLate;    // (p, name, receiver, name part, namespace part) -> value
extern const SupportCallInfo kSetPropertyLate;    // (p, op, name, receiver, name part, namespace part, value)
// Element access by an int or uint index: (p, name, receiver, index bits,
// 1 when uint) -> value; (p, op, name, receiver, index bits, 1 when uint,
// value). Negative int indexes complete the name as the late forms do.
extern const SupportCallInfo kGetElement;
extern const SupportCallInfo kSetElement;
// Raises the error of that class and code; does not return: (p, class, code).
extern const SupportCallInfo kRaise;
extern const SupportCallInfo kDeletePropertyLate; // (p, name, receiver, name part, namespace part) -> value
extern const SupportCallInfo kGetSlot;            // (p, slot index + 1, receiver) -> value
extern const SupportCallInfo kSetSlot;            // (p, slot index + 1, receiver, value)
// Slots read and written in native forms: directly when the object's slot
// has that form, else through the boxed path (form: 0 int, 1 uint, 2 Boolean).
extern const SupportCallInfo kGetSlotNumber; // (p, slot index + 1, receiver) -> double
extern const SupportCallInfo kGetSlotWord;   // (p, slot index + 1, receiver, form) -> int, uint or 0/1
extern const SupportCallInfo kSetSlotNumber; // (p, slot index + 1, receiver, double)
extern const SupportCallInfo kSetSlotWord;   // (p, slot index + 1, receiver, value, form)
// Scopes: the own scope stack is an array in the compiled frame.
extern const SupportCallInfo kFindProperty; // (p, cx, op, name, cache slot, scopes, depth, withBase) -> value
extern const SupportCallInfo kOuterScope;   // (cx, index) -> value
extern const SupportCallInfo kGlobalObject; // (cx, scopes) -> value
extern const SupportCallInfo kGetGlobalSlot; // (p, cx, scopes, slot index + 1) -> value
extern const SupportCallInfo kSetGlobalSlot; // (p, cx, scopes, slot index + 1, value)
// Operations that need the running method's context, by word opcode:
// NEW_FUNCTION (operand: method index; the own scopes), NEW_CLASS
// (operand: class index, value: the base class; the own scopes), NEW_ACTIVATION,
// NEW_CATCH (operand: handler index), GET_SUPER, SET_SUPER (operand: name),
// HAS_NEXT, NEXT_NAME, NEXT_VALUE (value: the object, extra: the index),
// HAS_NEXT_2 (the locals' slots), the entry's rest array or arguments object.
extern const SupportCallInfo kContextOp;  // (p, cx, op, operand, value, extra, scopes, depth) -> value
extern const SupportCallInfo kEntryArray; // (p, cx, argc, args) -> value
extern const SupportCallInfo kHasNext2;   // (p, object slot, index slot) -> 0 or 1
// Calls between compiled methods with native arguments. A compiled body
// without handlers is
//     result body(MethodContext* cx, uint32_t argc, uint64_t* args, uint32_t packed)
// with packed 0: args are the interpreter's TaggedValues and the result is a
// TaggedValue (its tagged entry is a stub passing 0); packed 1: args[0] is
// the receiver as a TaggedValue, args[1..argc] the declared parameters in
// the native form of their types (int, uint and Boolean in the low 32 bits,
// Number as a double's bits, others as TaggedValues), argc equal to the
// parameter count, and the result is in the native form of the return type
// (doubles in XMM0). packedTarget finds the compiled callee of an early-bound
// call when its signature is the one the caller was compiled against.
//
// A CallCache remembers, per early-bound call site, the receiver's dispatch
// table and what packedTarget found for it, so that the next call with an
// object of that table enters at once. Cells live in CallCacheBlocks, which
// are roots of the collector (a remembered table is kept alive, so its
// address never comes back as another table's).
// GET_OUTER_SCOPE sites use cells of the same pool: `context` is the
// running method's context and `scope` the value found for it (a context's
// captured scopes never change).
struct CallCache {
    DispatchTable* table = nullptr;
    MethodContext* context = nullptr;
    const void* entry = nullptr;
    TaggedValue scope = 0;
    // A call of a slot-held function: the function object whose context and
    // entry the cell holds (compared by identity), or a value no slot holds.
    TaggedValue callee = ~TaggedValue{0};
    // The method the compiled code compares a callee against, kept alive
    // by the cache (a root): were it collected, a new method could take its
    // address and pass the comparison with another signature.
    const void* pinned = nullptr;
};
// The offset of the dispatch table pointer in every script object.
constexpr int32_t kDispatchTableOffset = 16;
extern const SupportCallInfo
    kPackedTarget; // (receiver, dispatch id + 1, argc, expected method, context out, cache) -> entry or 0
// functionTarget finds it for a call of a function object: the entry when
// the value is a function object made from the expected method and that
// method is compiled, with the function's own context.
// Methods that set the default XML namespace: dxnsEnter gives the caller's
// and starts the method's own as its scope chain captured it; dxnsLeave puts
// the caller's back; setDxns is SET_DEFAULT_XMLNS (the string's index) and
// SET_DEFAULT_XMLNS_LATE (the value, late 1).
extern const SupportCallInfo kDxnsEnter; // (cx) -> the caller's namespace
extern const SupportCallInfo kDxnsLeave; // (saved)
extern const SupportCallInfo kSetDxns;   // (p, string index, value, late)
// outerScope for a GET_OUTER_SCOPE site: fills its cache.
extern const SupportCallInfo kOuterScopeCached; // (cx, index, cache) -> scope
extern const SupportCallInfo kFunctionTarget; // (value, expected method, context out, cache) -> entry or 0
// CALL_SLOT: the receiver's slot called as a value (null and undefined
// receivers raise TypeError 1009 and 1010).
extern const SupportCallInfo kCallSlot; // (p, slot index + 1, argc, argv) -> value
extern const SupportCallInfo kPackedCallWord;   // indirect: (cx, argc, args, 1) -> int, uint, Boolean
extern const SupportCallInfo kPackedCallDouble; // indirect: (cx, argc, args, 1) -> Number
extern const SupportCallInfo kPackedCallTagged; // indirect: (cx, argc, args, 1) -> TaggedValue
// Single-value operations by word opcode: coercions, typeof, throw, checks.
extern const SupportCallInfo kValueOp; // (p, op, operand, value) -> value

} // namespace korvex::jitsupport
