// PackedArguments: the native form of a call's arguments, as native methods
// (through their thunks) and compiled code receive them.
//
// One 8-byte word per value: the receiver first, then each declared
// parameter the call supplies in the native form of its declared type, then
// the surplus arguments as TaggedValues:
//
//   Number             the double's bits
//   int, uint          the 32-bit integer, sign- or zero-extended
//   Boolean            0 or 1
//   Object             the TaggedValue, undefined turned into null
//   any (untyped)      the TaggedValue unchanged
//   String, Namespace, the value coerced to the type and stripped of its tag
//   other types        (a plain pointer; null is 0)
//
// The receiver is packed by the method's receiver type the same way. The
// buffer is the caller's: on the native stack up to kStackBytes (where the
// conservative stack scan sees the stripped pointers), else in the
// interpreter's stack segment, which the collector scans too. Results come
// back in the native form of the declared return type and are boxed by
// boxResult (void gives undefined). Packing coerces, so it may run script
// and throw; the arguments vector is left unchanged.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class MethodDescriptor;
class Operations;
class TypeDescriptor;

class PackedArguments {
public:
    static constexpr uint32_t kStackBytes = 4000;
    static constexpr uint32_t kStackWords = kStackBytes / sizeof(uint64_t);

    // Words needed for a call with argc arguments (receiver included).
    static uint64_t wordCount(uint32_t argc) { return static_cast<uint64_t>(argc) + 1; }

    // Packs args[0 .. argc] into out[0 .. argc]. The method's signature must
    // be decoded.
    static void pack(Operations& ops, const MethodDescriptor* method, uint32_t argc, const TaggedValue* args,
                     uint64_t* out);
    // One value in the native form of a type (null: any).
    static uint64_t packValue(Operations& ops, TaggedValue value, TypeDescriptor* type);
    // A native result of the method's declared return type, boxed.
    static TaggedValue boxResult(Operations& ops, const MethodDescriptor* method, uint64_t raw);
};

} // namespace korvex
