/*
 * Turns code points, UTF-16 text, strings and numbers into bytes and hands them to the subclass's
 * sink. Each path ends in write, which advances the column before calling writeBytes, so bytes
 * sent straight to writeBytes would go uncounted. UTF-16 text is split into ASCII runs, which are
 * batched, and other characters, which go one at a time through writeCodePoint. Only the column is
 * kept between calls, so a surrogate pair split over two calls comes out as two replacement
 * characters.
 */
#include "values/TextOutput.h"

#include "values/NumberFormatter.h"
#include "values/String.h"

#include <cstring>

namespace korvex {

// The column counts bytes, not characters: U+20AC advances it by 3.
void TextOutput::track(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char byte = bytes[i];
        // Clearing the low three bits before adding 8 makes a tab always move: column 5 goes to 8,
        // and column 8 to 16.
        if (byte == '\t')
            m_column = (m_column & ~7u) + 8;
        else if (byte == '\n')
            m_column = 0;
        else
            ++m_column;
    }
}

void TextOutput::write(const char* bytes, size_t count) {
    track(bytes, count);
    writeBytes(bytes, count);
}

void TextOutput::writeText(const char* zeroTerminated) { write(zeroTerminated, std::strlen(zeroTerminated)); }

void TextOutput::writeUnit(char16_t unit) { writeCodePoint(unit); }

void TextOutput::writeCodePoint(uint32_t codePoint) {
    // Replacing the value before the length is chosen sends it through the three-byte branch
    // below.
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        codePoint = 0xFFFD;
    char bytes[4];
    size_t count;
    if (codePoint < 0x80) {
        bytes[0] = static_cast<char>(codePoint);
        count = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 2;
    } else if (codePoint < 0x10000) {
        // For example, U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
        bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        count = 4;
    }
    write(bytes, count);
}

void TextOutput::writeUtf16(const char16_t* units, size_t count) {
    // Runs of ASCII go out in one write.
    char chunk[256];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] < 0x80) {
            chunk[used++] = static_cast<char>(units[i]);
            // Flushing as soon as the chunk is full keeps the next store inside the array.
            if (used == sizeof chunk) {
                write(chunk, used);
                used = 0;
            }
            continue;
        }
        // Pending ASCII must go out before this character, or the output would be reordered.
        if (used != 0) {
            write(chunk, used);
            used = 0;
        }
        char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            writeCodePoint(0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        writeUnit(unit);
    }
    if (used != 0)
        write(chunk, used);
}

void TextOutput::writeUtf16(const char16_t* zeroTerminated) {
    size_t count = 0;
    while (zeroTerminated[count] != 0)
        ++count;
    writeUtf16(zeroTerminated, count);
}

void TextOutput::writeString(const String* s) {
    if (!s) {
        writeText("(null)");
        return;
    }
    if (s->kind() != StringKind::Dependent) {
        writeUtf16(s->buffer()->units() + s->offset(), s->length());
        return;
    }
    std::u16string units = s->toU16String(); // no flattening of a const string
    writeUtf16(units.data(), units.size());
}

void TextOutput::writeInt(int32_t value) {
    char text[NumberFormatter::kIntegerCapacity];
    write(text, NumberFormatter::formatInteger(value, 10, text));
}

// Only the low four bits count, so callers can pass a shifted value unmasked: writeHexByte(0x1A5)
// writes "A5".
void TextOutput::writeHexDigit(unsigned value) {
    char digit = "0123456789ABCDEF"[value & 15];
    write(&digit, 1);
}

void TextOutput::writeHexByte(unsigned value) {
    writeHexDigit(value >> 4);
    writeHexDigit(value);
}

void TextOutput::writeHex16(unsigned value) {
    writeHexByte(value >> 8);
    writeHexByte(value);
}

} // namespace korvex
