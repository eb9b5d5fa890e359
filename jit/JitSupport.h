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

#include "jit/SupportCallInfo.h"

namespace korvex::jitsupport {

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
// Properties by name index and slot index.
extern const SupportCallInfo kGetProperty; // (p, name, receiver) -> value
extern const SupportCallInfo kSetProperty; // (p, op, name, receiver, value)
extern const SupportCallInfo kGetSlot;     // (p, slot index + 1, receiver) -> value
extern const SupportCallInfo kSetSlot;     // (p, slot index + 1, receiver, value)
// Scopes: the own scope stack is an array in the compiled frame.
extern const SupportCallInfo kFindProperty;  // (p, cx, op, name, cache slot, scopes, depth, withBase) -> value
extern const SupportCallInfo kOuterScope;    // (cx, index) -> value
extern const SupportCallInfo kGlobalObject;  // (cx, scopes) -> value
extern const SupportCallInfo kGetGlobalSlot; // (p, cx, scopes, slot index + 1) -> value
extern const SupportCallInfo kSetGlobalSlot; // (p, cx, scopes, slot index + 1, value)
// Single-value operations by word opcode: coercions, typeof, throw, checks.
extern const SupportCallInfo kValueOp; // (p, op, operand, value) -> value

} // namespace korvex::jitsupport
