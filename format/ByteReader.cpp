/*
 * Decodes little-endian and variable-length values from a window of a byte span, moving pos_
 * forward as it goes. The first failure is kept in error_ and sets failed_; from then on reads
 * return zero or an empty view and the position stays put. A caller can therefore make several
 * reads and test for failure once, but must not take a zero as data before that test. Offsets in
 * errors count from the start of the whole span, not of the window.
 */
#include "format/ByteReader.h"

#include <bit>
#include <cstdio>
#include <string>

namespace korvex::kvb {

std::string FormatError::describe() const {
    return "offset " + std::to_string(offset) + ": " + message;
}

// An end beyond the span is cut back to its size, and a begin beyond that end gives an empty
// window, so the first read fails instead of running out of bounds.
ByteReader::ByteReader(std::span<const uint8_t> bytes, size_t begin, size_t end)
    : bytes_(bytes), begin_(begin), pos_(begin), end_(end) {
    if (end_ > bytes_.size()) end_ = bytes_.size();
    if (begin_ > end_) begin_ = pos_ = end_;
}

void ByteReader::fail(size_t offset, FormatErrorCode code, std::string message) {
    if (failed_) return;
    failed_ = true;
    error_ = FormatError{offset, code, std::move(message)};
}

bool ByteReader::need(size_t n, std::string_view what) {
    if (failed_) return false;
    if (remaining() < n) {
        fail(pos_, FormatErrorCode::Malformed,
             "read past the end: " + std::string(what) + " needs " + std::to_string(n) + " byte" +
                 (n == 1 ? "" : "s") + ", " + std::to_string(remaining()) + " left");
        return false;
    }
    return true;
}

// Tests a size taken from the input against the bytes left without consuming anything; need()
// differs only in its message.
bool ByteReader::require(size_t n, std::string_view what) {
    if (failed_) return false;
    if (remaining() < n) {
        fail(pos_, FormatErrorCode::Malformed,
             std::string(what) + " " + std::to_string(n) + " is larger than the " +
                 std::to_string(remaining()) + " bytes that remain");
        return false;
    }
    return true;
}

uint8_t ByteReader::readU8(std::string_view what) {
    if (!need(1, what)) return 0;
    return bytes_[pos_++];
}

uint16_t ByteReader::readU16(std::string_view what) {
    if (!need(2, what)) return 0;
    auto v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

int32_t ByteReader::readS24(std::string_view what) {
    if (!need(3, what)) return 0;
    uint32_t v = bytes_[pos_] | (bytes_[pos_ + 1] << 8) | (static_cast<uint32_t>(bytes_[pos_ + 2]) << 16);
    pos_ += 3;
    // Bit 23 is the sign, copied into the top byte: FE FF FF gives 0x00FFFFFE, then 0xFFFFFFFE,
    // which is -2.
    if (v & 0x800000) v |= 0xFF000000u;
    return static_cast<int32_t>(v);
}

uint32_t ByteReader::readVu32(std::string_view what) {
    if (failed_) return 0;
    size_t start = pos_;
    uint32_t value = 0;
    // Each byte adds seven bits, lowest first, and a clear top bit ends the value: AC 02 gives 44
    // + (2 << 7) = 300. Running out of bytes puts pos_ back to the start of the value.
    for (int i = 0; i < 5; ++i) {
        if (pos_ >= end_) {
            pos_ = start;
            fail(start, FormatErrorCode::Malformed,
                 "read past the end: " + std::string(what) + " continues beyond the last byte");
            return 0;
        }
        uint8_t b = bytes_[pos_++];
        if (i == 4) {
            // The fifth byte is taken whole; bits beyond 32 are dropped.
            value |= static_cast<uint32_t>(b) << 28;
            break;
        }
        value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return value;
}

// The 32 bits are reinterpreted with no sign extension from shorter forms: a single 7F is 127,
// while -1 takes all five bytes, FF FF FF FF 0F.
int32_t ByteReader::readVs32(std::string_view what) {
    return static_cast<int32_t>(readVu32(what));
}

uint32_t ByteReader::readU30(std::string_view what) {
    size_t start = pos_;
    uint32_t value = readVu32(what);
    if (failed_) return 0;
    if (value >= (1u << 30)) {
        pos_ = start;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", value);
        fail(start, FormatErrorCode::Malformed, std::string(what) + " " + hex + " is 2^30 or more");
        return 0;
    }
    return value;
}

double ByteReader::readD64(std::string_view what) {
    if (!need(8, what)) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(bytes_[pos_ + static_cast<size_t>(i)]) << (8 * i);
    pos_ += 8;
    return std::bit_cast<double>(bits);
}

// The view points into the caller's bytes, so it is valid only as long as they are. If the text is
// cut short, the position returns to the length prefix.
std::string_view ByteReader::readString(std::string_view what) {
    size_t start = pos_;
    uint32_t length = readU30(what);
    if (failed_) return {};
    if (remaining() < length) {
        std::string message = "read past the end: " + std::string(what) + " of " + std::to_string(length) +
                              " bytes, " + std::to_string(remaining()) + " left after its length";
        pos_ = start;
        fail(start, FormatErrorCode::Malformed, std::move(message));
        return {};
    }
    std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return text;
}

void ByteReader::skip(size_t n, std::string_view what) {
    if (need(n, what)) pos_ += n;
}

// The position is absolute within the span. The window's end is accepted, though a read there
// fails, and seeking does not clear an earlier failure.
void ByteReader::seek(size_t position) {
    if (failed_) return;
    if (position < begin_ || position > end_) {
        fail(position, FormatErrorCode::Malformed, "position outside the readable range");
        return;
    }
    pos_ = position;
}

} // namespace korvex::kvb
