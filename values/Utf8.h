// Utf8: conversions between UTF-8 bytes and UTF-16 code units.
//
// Decoding is lenient and never fails: a well-formed, non-overlong sequence
// of 2, 3 or 4 bytes gives one unit or a surrogate pair; every other byte (ASCII,
// a stray continuation byte, a truncated, malformed or overlong sequence)
// gives one unit equal to the byte, and decoding resumes at the next byte.
// The counting pass and the writing pass apply the same rules.
//
// Encoding never loses text: units below 0x80 take one byte, below 0x800 two,
// a high surrogate followed by a low surrogate four bytes for the pair, and
// every other surrogate (a lone high or low one, including a high surrogate
// at the very end) is written as U+FFFD (three bytes) without consuming the
// unit after it. Other units take three bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class Utf8 {
public:
    // Number of UTF-16 units the bytes decode to.
    static size_t decodedLength(const uint8_t* bytes, size_t count);
    // Decodes into out, which holds decodedLength(bytes, count) units; returns
    // the number of units written.
    static size_t decode(const uint8_t* bytes, size_t count, char16_t* out);

    // Number of UTF-8 bytes the units encode to.
    static size_t encodedLength(const char16_t* units, size_t count);
    // Encodes into out, which holds encodedLength(units, count) bytes; returns
    // the number of bytes written.
    static size_t encode(const char16_t* units, size_t count, uint8_t* out);
    // Encodes into a buffer of `capacity` bytes: the byte count, or -1 (and
    // nothing written) when the text does not fit.
    static ptrdiff_t encodeBounded(const char16_t* units, size_t count, uint8_t* out, size_t capacity);
};

} // namespace korvex
