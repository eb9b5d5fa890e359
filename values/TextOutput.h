// TextOutput: a text writer over a byte sink, with a column counter.
//
// Subclasses supply writeBytes (the console stream, in-memory builders).
// Every byte written passes through the column counter: a tab moves the
// column to the next multiple of 8, a newline sets it to 0, any other byte
// adds 1. Code units below 128 are written as one byte, other units as UTF-8;
// a surrogate pair given together (writeUtf16, writeString, writeCodePoint)
// is one four-byte sequence, and a surrogate on its own is written as U+FFFD,
// so the output is always valid UTF-8 and never held back waiting for the
// other half of a pair. Hex digits are 0-9 and upper-case A-F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

class String;

class TextOutput {
public:
    virtual ~TextOutput() = default;

    void write(const char* bytes, size_t count);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void writeText(const char* zeroTerminated);
    void writeUnit(char16_t unit);
    // A code point up to U+10FFFF (surrogate code points as U+FFFD).
    void writeCodePoint(uint32_t codePoint);
    void writeUtf16(const char16_t* zeroTerminated);
    void writeUtf16(const char16_t* units, size_t count);
    // The string's text, or "(null)" when it is absent.
    void writeString(const String* s);
    void writeInt(int32_t value);
    void writeHexDigit(unsigned value);
    void writeHexByte(unsigned value);
    void writeHex16(unsigned value);

    uint32_t column() const { return m_column; }

protected:
    virtual void writeBytes(const char* bytes, size_t count) = 0;

private:
    void track(const char* bytes, size_t count);

    uint32_t m_column = 0;
};

// A TextOutput that collects its bytes in memory.
class StringTextOutput final : public TextOutput {
public:
    const std::string& text() const { return m_text; }
    void clear() { m_text.clear(); }

protected:
    void writeBytes(const char* bytes, size_t count) override { m_text.append(bytes, count); }

private:
    std::string m_text;
};

} // namespace korvex
