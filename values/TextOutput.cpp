#include "values/TextOutput.h"

#include "values/NumberFormatter.h"
#include "values/String.h"

#include <cstring>

namespace korvex {

void TextOutput::track(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char byte = bytes[i];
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

void TextOutput::writeUnit(char16_t unit) {
    char bytes[3];
    size_t count;
    if (unit < 0x80) {
        bytes[0] = static_cast<char>(unit);
        count = 1;
    } else if (unit < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (unit >> 6));
        bytes[1] = static_cast<char>(0x80 | (unit & 0x3F));
        count = 2;
    } else {
        bytes[0] = static_cast<char>(0xE0 | (unit >> 12));
        bytes[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (unit & 0x3F));
        count = 3;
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
            if (used == sizeof chunk) {
                write(chunk, used);
                used = 0;
            }
            continue;
        }
        if (used != 0) {
            write(chunk, used);
            used = 0;
        }
        writeUnit(units[i]);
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
