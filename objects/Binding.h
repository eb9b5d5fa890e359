// Binding values and slot words.
//
// A binding value (the value word of a type's BindingTable) keeps its
// BindingKind in the low 3 bits and an id in the bits above:
//
//   kind  meaning                 id
//   0     none (the word is 0)    -
//   1     method                  method id
//   2     variable slot           slot index (0-based)
//   3     constant slot           slot index (const and class traits)
//   5     getter only             getter method id (a setter would be id + 1)
//   6     setter only             getter method id (the setter is id + 1)
//   7     getter and setter       getter method id
//
// A slot word keeps its SlotKind in the low 3 bits and the slot's byte
// offset / 4 in the bits above. Offsets are measured from the start of the
// object and always lie behind the object header, so a valid slot word is
// never 0.
//
// Slot sizes on 64 bits: tagged values, pointers and doubles take 8 bytes at
// an 8-aligned offset; int, uint and Boolean take 4 and fill the gaps the
// 8-byte slots leave.
#pragma once

#include "values/BuiltinType.h"

#include <cstdint>

namespace korvex {

enum class BindingKind : uint8_t {
    None = 0,
    Method = 1,
    Variable = 2,
    Constant = 3,
    Getter = 5,
    Setter = 6,
    GetterSetter = 7,
};

enum class SlotKind : uint8_t {
    Tagged = 0,
    String = 1,
    Namespace = 2,
    Object = 3,
    Int = 4,
    Uint = 5,
    Boolean = 6,
    Number = 7,
};

using BindingValue = uintptr_t;

constexpr BindingKind bindingKind(BindingValue value) {
    return static_cast<BindingKind>(value & 7);
}
constexpr uint32_t bindingId(BindingValue value) {
    return static_cast<uint32_t>(value >> 3);
}
constexpr BindingValue makeBinding(BindingKind kind, uint32_t id) {
    return (static_cast<BindingValue>(id) << 3) | static_cast<BindingValue>(kind);
}
constexpr bool isSlotBinding(BindingValue value) {
    return bindingKind(value) == BindingKind::Variable || bindingKind(value) == BindingKind::Constant;
}
constexpr bool isAccessorBinding(BindingValue value) {
    return (static_cast<uint8_t>(bindingKind(value)) & 4) != 0 && bindingKind(value) != BindingKind::None;
}

constexpr SlotKind slotKind(uint32_t slotWord) {
    return static_cast<SlotKind>(slotWord & 7);
}
constexpr uint32_t slotOffset(uint32_t slotWord) {
    return (slotWord >> 3) * 4;
}
constexpr uint32_t makeSlotWord(uint32_t offset, SlotKind kind) {
    return ((offset / 4) << 3) | static_cast<uint32_t>(kind);
}
constexpr uint32_t slotSize(SlotKind kind) {
    return kind == SlotKind::Int || kind == SlotKind::Uint || kind == SlotKind::Boolean ? 4 : 8;
}
// Slots whose contents the collector and reference counting must see.
constexpr bool slotHoldsReference(SlotKind kind) {
    return static_cast<uint8_t>(kind) <= 3;
}

// The slot kind for a slot of the given type (null type: any).
SlotKind slotKindForType(BuiltinType type, bool untyped);

static_assert(makeSlotWord(32, SlotKind::Int) == ((8u << 3) | 4));
static_assert(slotOffset(makeSlotWord(44, SlotKind::Number)) == 44);
static_assert(isAccessorBinding(makeBinding(BindingKind::Getter, 3)) &&
              !isAccessorBinding(makeBinding(BindingKind::Method, 3)));

} // namespace korvex
