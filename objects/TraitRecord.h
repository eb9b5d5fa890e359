// TraitRecord: one trait of a trait list, as stored in the unit.
//
// A trait is: u30 name, u8 kind byte (low 4 bits the kind, high 4 bits the
// attributes 0x10 final, 0x20 override, 0x40 has metadata), then by kind:
// slot (0) and const (6): u30 slot id, u30 type name, u30 value index and,
// when the index is nonzero, a u8 value kind; method (1), getter (2), setter
// (3): u30 dispatch id, u30 method index; class (4): u30 slot id, u30 class
// index; then, with the metadata attribute, a u30 count and that many u30
// metadata indices. Kinds 5 and 7-15 are VerifyError 1045.
//
// readTrait decodes the fields with the unit's bounds-checked reader and
// leaves index checks to the caller (the parser checks them once; later
// decodes of the same bytes trust them).
#pragma once

#include "format/ByteReader.h"

#include <cstdint>

namespace korvex {

enum class TraitKind : uint8_t {
    Slot = 0,
    Method = 1,
    Getter = 2,
    Setter = 3,
    Class = 4,
    Function = 5,
    Const = 6
};

struct TraitRecord {
    static constexpr uint8_t kFinal = 0x1;
    static constexpr uint8_t kOverride = 0x2;
    static constexpr uint8_t kMetadata = 0x4;

    uint32_t name = 0;
    TraitKind kind = TraitKind::Slot;
    uint8_t attributes = 0;
    uint32_t id = 0;       // slot id or dispatch id
    uint32_t typeName = 0; // slot and const
    uint32_t index = 0;    // value index, method index or class index
    uint8_t valueKind = 0; // slot and const with a nonzero value index
    uint32_t metadataCount = 0;
    uint32_t metadataPosition = 0; // first metadata index (valid when metadataCount > 0)
    uint32_t afterFields = 0;      // position after the kind's fields, before the metadata

    bool isFinal() const { return (attributes & kFinal) != 0; }
    bool isOverride() const { return (attributes & kOverride) != 0; }
    bool hasMetadata() const { return (attributes & kMetadata) != 0; }
    bool isSlotLike() const {
        return kind == TraitKind::Slot || kind == TraitKind::Const || kind == TraitKind::Class;
    }
    bool isMethodLike() const {
        return kind == TraitKind::Method || kind == TraitKind::Getter || kind == TraitKind::Setter;
    }
};

// Reads one trait; on failure the reader's sticky error says why.
bool readTrait(kvb::ByteReader& reader, TraitRecord& trait);

} // namespace korvex
