// TaggedValue: the one-word script value.
//
// A TaggedValue is a 64-bit word whose low 3 bits are the tag:
//
//   tag  name          upper bits                              null form
//   0    (none)        raw word, never a script value           0
//   1    ObjectTag     pointer to a script object               1 nullObjectValue
//   2    StringTag     pointer to a String                      2 nullStringValue
//   3    NamespaceTag  pointer to a Namespace                   3 nullNamespaceValue
//   4    SpecialTag    0: the word 4 is undefinedValue
//   5    BooleanTag    bit 3: falseValue = 5, trueValue = 13
//   6    IntegerTag    signed 29-bit integer: word = n * 8 + 6 (sign-extended)
//   7    DoubleTag     pointer to a boxed, immutable IEEE-754 double
//
// Invariants the whole system relies on:
//   - every value below 4 is null (the raw 0 included); value <= 4 is "null or
//     undefined"; a pointer-tagged value is live exactly when it is > 3;
//   - the word 0 is never a script value, so containers use it for "empty";
//   - integers are unboxed only in -2^28 .. 2^28-1, on 64 bits as on 32, so
//     every boxing threshold is the same on both;
//   - collected objects are 8-byte aligned, so a pointer loses nothing to the tag.
#pragma once

#include <cstdint>

namespace korvex {

using TaggedValue = uintptr_t;

static_assert(sizeof(TaggedValue) == 8, "a TaggedValue is one 64-bit machine word");

enum ValueTag : uint32_t {
    NoTag = 0,
    ObjectTag = 1,
    StringTag = 2,
    NamespaceTag = 3,
    SpecialTag = 4,
    BooleanTag = 5,
    IntegerTag = 6,
    DoubleTag = 7,
};

inline constexpr TaggedValue kTagMask = 7;

inline constexpr TaggedValue nullObjectValue = ObjectTag;
inline constexpr TaggedValue nullStringValue = StringTag;
inline constexpr TaggedValue nullNamespaceValue = NamespaceTag;
inline constexpr TaggedValue undefinedValue = SpecialTag;
inline constexpr TaggedValue falseValue = BooleanTag;
inline constexpr TaggedValue trueValue = BooleanTag | (1 << 3);

// The range of integers that stay unboxed.
inline constexpr int32_t kMinImmediateInteger = -(1 << 28);
inline constexpr int32_t kMaxImmediateInteger = (1 << 28) - 1;

constexpr ValueTag tagOf(TaggedValue value) { return static_cast<ValueTag>(value & kTagMask); }

// The null tests compare the word itself, so the raw 0 counts as null too.
constexpr bool isNull(TaggedValue value) { return value < 4; }
constexpr bool isNullOrUndefined(TaggedValue value) { return value <= 4; }
constexpr bool isUndefined(TaggedValue value) { return value == undefinedValue; }
constexpr bool isObject(TaggedValue value) { return tagOf(value) == ObjectTag && value > 3; }
constexpr bool isString(TaggedValue value) { return tagOf(value) == StringTag && value > 3; }
constexpr bool isNamespace(TaggedValue value) { return tagOf(value) == NamespaceTag && value > 3; }
constexpr bool isBoolean(TaggedValue value) { return tagOf(value) == BooleanTag; }
constexpr bool isInteger(TaggedValue value) { return tagOf(value) == IntegerTag; }
constexpr bool isDouble(TaggedValue value) { return tagOf(value) == DoubleTag; }
// Tags 6 and 7 are exactly the words with both bits 1 and 2 set.
constexpr bool isNumber(TaggedValue value) { return (value & 6) == 6; }
// Values whose tag makes them reference-counted (live or null pointers).
constexpr bool isCountedTag(TaggedValue value) { return tagOf(value) >= ObjectTag && tagOf(value) <= NamespaceTag; }

constexpr bool fitsImmediateInteger(int64_t n) { return n >= kMinImmediateInteger && n <= kMaxImmediateInteger; }

// Callers guarantee fitsImmediateInteger(n).
constexpr TaggedValue immediateInteger(int32_t n) {
    return static_cast<TaggedValue>(static_cast<intptr_t>(n) * 8 + IntegerTag);
}
constexpr int32_t integerOf(TaggedValue value) {
    return static_cast<int32_t>(static_cast<intptr_t>(value) >> 3);
}

constexpr TaggedValue booleanValue(bool b) { return b ? trueValue : falseValue; }
constexpr bool booleanOf(TaggedValue value) { return (value >> 3) & 1; }

// Pointer payloads. The pointer's low 3 bits are always 0 (8-byte alignment).
template <typename T>
T* pointerOf(TaggedValue value) {
    return reinterpret_cast<T*>(value & ~kTagMask);
}
inline TaggedValue withTag(const void* pointer, ValueTag tag) { return reinterpret_cast<TaggedValue>(pointer) | tag; }

// Boxed doubles: the box is an 8-byte block that holds only the double.
inline double boxedDouble(TaggedValue value) { return *pointerOf<const double>(value); }

// Every bit pattern above is fixed: the interpreter, the compiled code and the
// unit tests rely on these words.
static_assert(nullObjectValue == 1 && nullStringValue == 2 && nullNamespaceValue == 3);
static_assert(undefinedValue == 4 && falseValue == 5 && trueValue == 13);
static_assert(isNull(0) && isNull(nullObjectValue) && isNull(nullStringValue) && isNull(nullNamespaceValue));
static_assert(!isNull(undefinedValue) && isNullOrUndefined(undefinedValue) && !isNullOrUndefined(falseValue));
static_assert(!isObject(nullObjectValue) && !isString(nullStringValue) && !isNamespace(nullNamespaceValue));
static_assert(isObject(0x1001) && isString(0x1002) && isNamespace(0x1003));
static_assert(immediateInteger(0) == 6 && immediateInteger(1) == 14);
static_assert(immediateInteger(kMaxImmediateInteger) == 2147483646u);
static_assert(immediateInteger(-1) == static_cast<TaggedValue>(-2));
static_assert(integerOf(immediateInteger(kMinImmediateInteger)) == kMinImmediateInteger);
static_assert(integerOf(immediateInteger(kMaxImmediateInteger)) == kMaxImmediateInteger);
static_assert(isNumber(immediateInteger(-5)) && isNumber(0x1007) && !isNumber(trueValue) && !isNumber(undefinedValue));
static_assert(booleanOf(trueValue) && !booleanOf(falseValue) && isBoolean(trueValue) && isBoolean(falseValue));
static_assert(fitsImmediateInteger(268435455) && !fitsImmediateInteger(268435456));
static_assert(fitsImmediateInteger(-268435456) && !fitsImmediateInteger(-268435457));
static_assert(isCountedTag(nullObjectValue) && isCountedTag(0x1003) && !isCountedTag(0x1007) && !isCountedTag(6));

} // namespace korvex
