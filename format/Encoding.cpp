/*
 * Appends primitive values to a growing byte vector in the unit's encoding. The u30, s24 and
 * string writers check their range before touching the output, so a rejected value leaves it
 * unchanged, and then hand over to the simpler encoders.
 */
#include "format/Encoding.h"

#include <bit>
#include <string>

namespace korvex::kvb {

void writeU8(Bytes& out, uint8_t value) {
    out.push_back(value);
}

void writeU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void writeS24(Bytes& out, int32_t value) {
    if (value < kS24Min || value > kS24Max)
        throw UnitWriterError("branch offset " + std::to_string(value) + " does not fit in 24 bits");
    out.resize(out.size() + 3);
    patchS24(out, out.size() - 3, value);
}

// The three bytes must already exist, since `at()` throws std::out_of_range past the end. The
// value -2 is stored as FE FF FF.
void patchS24(Bytes& out, size_t at, int32_t value) {
    if (value < kS24Min || value > kS24Max)
        throw UnitWriterError("branch offset " + std::to_string(value) + " does not fit in 24 bits");
    auto bits = static_cast<uint32_t>(value);
    out.at(at) = static_cast<uint8_t>(bits);
    out.at(at + 1) = static_cast<uint8_t>(bits >> 8);
    out.at(at + 2) = static_cast<uint8_t>(bits >> 16);
}

// 300 becomes AC 02: the low seven bits with bit 7 set, then 300 >> 7 = 2.
void writeVu32(Bytes& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Negative values take all five bytes: -1 becomes FF FF FF FF 0F.
void writeVs32(Bytes& out, int32_t value) {
    writeVu32(out, static_cast<uint32_t>(value));
}

void writeU30(Bytes& out, uint32_t value) {
    if (value >= kU30Limit)
        throw UnitWriterError("value " + std::to_string(value) + " does not fit in a u30");
    writeVu32(out, value);
}

void writeD64(Bytes& out, double value) {
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// The size is tested before the cast to 32 bits, which could otherwise cut off a huge length.
void writeString(Bytes& out, std::string_view text) {
    if (text.size() >= kU30Limit)
        throw UnitWriterError("string of " + std::to_string(text.size()) + " bytes is too long for a unit");
    writeU30(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Must shift just as writeVu32 does: 127 takes one byte, 128 two.
int vu32Size(uint32_t value) {
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

} // namespace korvex::kvb
