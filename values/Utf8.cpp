/*
 * Converts between UTF-8 and UTF-16 in two passes: a length function sizes the output, and a
 * matching writer fills it without any bounds check. Both decoding passes step through decodeOne,
 * while the two encoding passes each spell out the same range tests. A change to one encoding pass
 * must therefore be made in the other, or the writer can overrun a buffer sized by the first.
 * Nothing is carried between calls, so a sequence or surrogate pair split over two calls is not
 * joined.
 */
#include "values/Utf8.h"

namespace korvex {

namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes one sequence at bytes[0..]: the code point and the bytes it used.
// A byte that does not start a valid sequence stands for itself.
uint32_t decodeOne(const uint8_t* bytes, size_t remaining, size_t* used) {
    // The lead is read before any length test, so remaining must be at least 1.
    uint8_t lead = bytes[0];
    *used = 1;
    if (lead >= 0xC0 && lead <= 0xDF) {
        if (remaining >= 2 && isContinuation(bytes[1])) {
            uint32_t value = ((lead & 0x1Fu) << 6) | (bytes[1] & 0x3Fu);
            // Rejects overlong forms: C1 81 would give 0x41, so C1 is returned as a unit of its
            // own instead.
            if (value >= 0x80) {
                *used = 2;
                return value;
            }
        }
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        if (remaining >= 3 && isContinuation(bytes[1]) && isContinuation(bytes[2])) {
            uint32_t value = ((lead & 0x0Fu) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu);
            if (value >= 0x800) {
                *used = 3;
                return value;
            }
        }
    } else if (lead >= 0xF0) {
        if (remaining >= 4 && isContinuation(bytes[1]) && isContinuation(bytes[2]) && isContinuation(bytes[3])) {
            uint32_t value = ((lead & 0x07u) << 18) | ((bytes[1] & 0x3Fu) << 12) | ((bytes[2] & 0x3Fu) << 6) |
                             (bytes[3] & 0x3Fu);
            // The upper bound keeps the value within reach of a surrogate pair: F4 90 80 80 would
            // be 0x110000 and is refused.
            if (value >= 0x10000 && value <= 0x10FFFF) {
                *used = 4;
                return value;
            }
        }
    }
    // Here *used is still 1, so the bytes after the lead are examined afresh: C3 41 decodes to
    // U+00C3 and then "A". It also means the callers' loops always advance.
    return lead;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

// The result never exceeds count, since even a four-byte sequence yields only two units.
size_t Utf8::decodedLength(const uint8_t* bytes, size_t count) {
    size_t units = 0;
    for (size_t i = 0; i < count;) {
        // ASCII, the common case, is one unit per byte.
        if (bytes[i] < 0x80) {
            ++units;
            ++i;
            continue;
        }
        size_t used;
        uint32_t value = decodeOne(bytes + i, count - i, &used);
        units += value >= 0x10000 ? 2 : 1;
        i += used;
    }
    return units;
}

size_t Utf8::decode(const uint8_t* bytes, size_t count, char16_t* out) {
    size_t units = 0;
    for (size_t i = 0; i < count;) {
        if (bytes[i] < 0x80) {
            out[units++] = bytes[i++];
            continue;
        }
        size_t used;
        uint32_t value = decodeOne(bytes + i, count - i, &used);
        if (value >= 0x10000) {
            // For example, 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose low
            // ten bits 0x200 give DE00.
            value -= 0x10000;
            out[units++] = static_cast<char16_t>(0xD800 + (value >> 10));
            out[units++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out[units++] = static_cast<char16_t>(value);
        }
        i += used;
    }
    return units;
}

// The result is at most three times count: a pair takes four bytes, but for two units.
size_t Utf8::encodedLength(const char16_t* units, size_t count) {
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        char16_t unit = units[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // other units, and lone surrogates as U+FFFD
        }
    }
    return bytes;
}

size_t Utf8::encode(const char16_t* units, size_t count, uint8_t* out) {
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = units[i];
        if (value < 0x80) {
            out[bytes++] = static_cast<uint8_t>(value);
            continue;
        }
        if (value < 0x800) {
            out[bytes++] = static_cast<uint8_t>(0xC0 | (value >> 6));
            out[bytes++] = static_cast<uint8_t>(0x80 | (value & 0x3F));
            continue;
        }
        // This test must precede the surrogate replacement below, which would otherwise turn both
        // halves of a valid pair into U+FFFD. Checking i + 1 first keeps the look-ahead inside the
        // input.
        if (isHighSurrogate(units[i]) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            uint32_t point = 0x10000 + ((value - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            out[bytes++] = static_cast<uint8_t>(0xF0 | (point >> 18));
            out[bytes++] = static_cast<uint8_t>(0x80 | ((point >> 12) & 0x3F));
            out[bytes++] = static_cast<uint8_t>(0x80 | ((point >> 6) & 0x3F));
            out[bytes++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
            ++i;
            continue;
        }
        // The replacement also takes three bytes, which matches what encodedLength counted for a
        // lone surrogate.
        if (value >= 0xD800 && value <= 0xDFFF)
            value = 0xFFFD;
        out[bytes++] = static_cast<uint8_t>(0xE0 | (value >> 12));
        out[bytes++] = static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F));
        out[bytes++] = static_cast<uint8_t>(0x80 | (value & 0x3F));
    }
    return bytes;
}

// Measuring first is what leaves out untouched on failure. An exact fit succeeds, and empty text
// returns 0 even when capacity is 0.
ptrdiff_t Utf8::encodeBounded(const char16_t* units, size_t count, uint8_t* out, size_t capacity) {
    size_t needed = encodedLength(units, count);
    if (needed > capacity)
        return -1;
    return static_cast<ptrdiff_t>(encode(units, count, out));
}

} // namespace korvex
