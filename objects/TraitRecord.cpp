/*
 * Decodes one trait from the byte stream into a TraitRecord, reading the name and kind byte first,
 * then the fields that kind calls for, then any metadata indices.
 */
#include "objects/TraitRecord.h"

#include <string>

namespace korvex {

bool readTrait(kvb::ByteReader& reader, TraitRecord& trait) {
    trait = TraitRecord{};
    trait.name = reader.readU30("trait name");
    size_t kindAt = reader.position();
    uint8_t kindByte = reader.readU8("trait kind");
    if (reader.failed()) return false;
    // Splits the byte in two: 0x46 gives kind 6, a const, and attributes 4, which is kMetadata.
    uint8_t kind = kindByte & 0x0F;
    trait.attributes = static_cast<uint8_t>(kindByte >> 4);
    switch (kind) {
    case 0:
    case 6:
        trait.kind = static_cast<TraitKind>(kind);
        trait.id = reader.readU30("slot id");
        trait.typeName = reader.readU30("slot type");
        trait.index = reader.readU30("slot value");
        if (trait.index != 0) trait.valueKind = reader.readU8("slot value kind");
        break;
    case 1:
    case 2:
    case 3:
        trait.kind = static_cast<TraitKind>(kind);
        trait.id = reader.readU30("dispatch id");
        trait.index = reader.readU30("method index");
        break;
    case 4:
        trait.kind = TraitKind::Class;
        trait.id = reader.readU30("slot id");
        trait.index = reader.readU30("class index");
        break;
    default:
        // Reports the position saved before the kind byte was read, not the reader's current one.
        reader.fail(kindAt, kvb::FormatErrorCode::BadTraitKind, "trait kind " + std::to_string(kind));
        return false;
    }
    trait.afterFields = static_cast<uint32_t>(reader.position());
    if (trait.hasMetadata()) {
        trait.metadataCount = reader.readU30("metadata count");
        trait.metadataPosition = static_cast<uint32_t>(reader.position());
        // A count the reader cannot satisfy fails here, before the loop. The loop only steps over
        // the indices; metadataPosition lets them be read later.
        if (!reader.require(trait.metadataCount, "metadata indices")) return false;
        for (uint32_t i = 0; i < trait.metadataCount && reader.ok(); ++i)
            reader.readU30("metadata index");
    }
    return reader.ok();
}

} // namespace korvex
