// Primitive encoders of the unit format. All fixed-width values are
// little-endian; vu32 stores 7 bits per byte, least significant group first,
// bit 7 set on every byte but the last (at most 5 bytes); vs32 is the vu32 of
// the 32-bit two's-complement pattern; u30 is a vu32 below 2^30; s24 is three
// bytes of two's complement; d64 is an IEEE 754 double; a string is a u30
// byte length followed by that many bytes of UTF-8.
//
// The matching decoders are the bounds-checked ByteReader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace korvex::kvb {

using Bytes = std::vector<uint8_t>;

// Thrown by the writing side for misuse or a value that cannot be encoded.
class UnitWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kU30Limit = 1u << 30; // u30 values are below this
inline constexpr int32_t kS24Min = -(1 << 23);
inline constexpr int32_t kS24Max = (1 << 23) - 1;

void writeU8(Bytes& out, uint8_t value);
void writeU16(Bytes& out, uint16_t value);
// Throws UnitWriterError when the value does not fit in 24 bits.
void writeS24(Bytes& out, int32_t value);
void writeVu32(Bytes& out, uint32_t value);
void writeVs32(Bytes& out, int32_t value);
// Throws UnitWriterError for values of 2^30 or more.
void writeU30(Bytes& out, uint32_t value);
void writeD64(Bytes& out, double value);
void writeString(Bytes& out, std::string_view text);

// Overwrites three bytes at `at` with an s24 (used to patch branch offsets).
void patchS24(Bytes& out, size_t at, int32_t value);

// Number of bytes the vu32 encoding of `value` takes (1 to 5).
int vu32Size(uint32_t value);

} // namespace korvex::kvb
