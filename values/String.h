// String: the immutable script string, a sequence of UTF-16 code units.
//
// Fields after the object header (vtable, reference word):
//   m_lengthWord      bits 0-30 the length in code units; bit 31 interned
//   m_buffer          the CharBuffer holding the characters (counted)
//   m_prefix          kind Dependent only: the prefix String (counted)
//   m_representation  low 2 bits the StringKind; the rest depends on the kind
//
//   kind        rest of m_representation     where the characters are
//   Plain       0                            buffer units 0 .. length-1
//   IndexCache  index << 3 (bit 0 set)       as Plain; the text is the array
//                                            index `index` (< 2^28)
//   Dependent   0                            units 0 .. p-1 are the prefix's
//                                            (p its length), units p .. length-1
//                                            are buffer units 0 .. length-p-1
//   Substring   offset << 2                  buffer units offset .. offset+length-1
//
// Concatenation first tries to append in place: when the left operand ends
// at its buffer's used mark and the buffer has room (see CharBuffer), the
// right operand's units are written there and the result shares the buffer,
// with the left operand's kind. Otherwise a short result (up to kFlatLimit
// units) is copied into a new buffer with room for further appends, and a
// longer one becomes a Dependent string over the left operand: its tail is
// the right operand's own buffer when that is long, else a new buffer with
// room. A long chain built by appends thus has few links, and no operand is
// copied more than a bounded number of times. Substring makes a Substring
// window and never copies. An operation that needs contiguous characters
// flattens a Dependent string (or, for interning, a Substring) into a Plain
// one. The text never changes; only the representation does.
//
// Every new String and CharBuffer starts with a zero reference count, in the
// collector's zero-count table: a string that is never stored anywhere is
// reclaimed at the next reap unless a native frame still holds it.
//
// Functions that take a Collector& may allocate (and so collect or reap);
// those that flatten allocate from the collector that owns the string.
#pragma once

#include "memory/RCMember.h"
#include "memory/RCObject.h"
#include "values/CharBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

class Collector;
class Utf8Buffer;

enum class StringKind : uint8_t { Plain = 0, IndexCache = 1, Dependent = 2, Substring = 3 };

class String final : public RCObject {
public:
    static constexpr uint32_t kMaxLength = 0x7FFFFFFF;
    static constexpr uint32_t kInternedBit = 0x80000000u;
    // Array indices whose text is cached on the interned string.
    static constexpr uint32_t kMaxCachedIndex = (1u << 28) - 1;

    // ---- creation (new strings, never interned) --------------------------
    // Each returns null only when the collector cannot allocate.
    static String* fromUtf16(Collector& collector, const char16_t* units, size_t length);
    static String* fromUtf16(Collector& collector, const char16_t* zeroTerminated);
    static String* fromUtf8(Collector& collector, const char* bytes, size_t length);
    static String* fromUtf8(Collector& collector, const char* zeroTerminated);
    // Each byte becomes one code unit (ASCII and Latin-1 text, number text).
    static String* fromLatin1(Collector& collector, const char* bytes, size_t length);
    static String* fromInt(Collector& collector, int32_t value);
    static String* fromUint(Collector& collector, uint32_t value);
    // The shortest round-trip text (String(x)).
    static String* fromDouble(Collector& collector, double value);
    // "Error #" and the decimal code.
    static String* errorMessage(Collector& collector, int code);
    // A Plain string whose `length` units the caller fills in before the
    // string is used; `units` receives the address of the first unit.
    static String* createUninitialized(Collector& collector, uint32_t length, char16_t** units);

    // ---- operations that build strings -----------------------------------
    // Results up to this length are always contiguous (never Dependent).
    static constexpr uint32_t kFlatLimit = 256;
    // A right operand at least this long becomes a Dependent tail as it is.
    static constexpr uint32_t kShareLimit = 1024;

    // a followed by b (both present; see ValueRuntime::concat for the rule
    // that reads an absent operand as "null"). Returns a or b itself when the
    // other is empty. A total length above kMaxLength raises Error 1000.
    static String* concat(Collector& collector, String* a, String* b);
    // a followed by, or preceded by, `length` Latin-1 characters (number
    // text), without making a string of them when the result is short.
    static String* concatLatin1(Collector& collector, String* a, const char* text, size_t length);
    static String* concatLatin1(Collector& collector, const char* text, size_t length, String* b);
    // The window [start, start + length), clamped to the string (negative
    // values count as 0). Shares a buffer, never copies characters.
    String* substring(Collector& collector, int64_t start, int64_t length);

    // ---- queries -----------------------------------------------------------
    uint32_t length() const { return m_lengthWord & kMaxLength; }
    bool isEmpty() const { return length() == 0; }
    bool isInterned() const { return (m_lengthWord & kInternedBit) != 0; }
    StringKind kind() const { return static_cast<StringKind>(m_representation & 3); }
    uintptr_t representationWord() const { return m_representation; }
    CharBuffer* buffer() const { return m_buffer.get(); }
    String* prefix() const { return m_prefix.get(); }
    // Substring windows start here in their buffer (0 for the other kinds).
    uint32_t offset() const {
        return kind() == StringKind::Substring ? static_cast<uint32_t>(m_representation >> 2) : 0;
    }

    // The code unit at index (< length()); flattens a Dependent string first.
    char16_t charAt(uint32_t index);
    // The contiguous characters (not terminated for a Substring window);
    // flattens a Dependent string first.
    const char16_t* flatChars();
    // Makes a Dependent string Plain; with `substringsToo` also copies a
    // Substring window into its own buffer. Allocates from the owning
    // collector; raises Error 1000 when that fails.
    void flatten(bool substringsToo = false);

    // The units as they stand (no allocation): for a Dependent string these
    // are copied by walking the prefix chain.
    void copyUnits(char16_t* out) const;
    std::u16string toU16String() const;
    // UTF-8 text (lone surrogates as U+FFFD).
    std::string toUtf8String() const;
    Utf8Buffer* toUtf8(Collector& collector);

    // ---- comparison and hashing -------------------------------------------
    // Same length and same units. Two interned strings are equal exactly when
    // they are the same object.
    static bool equals(String* a, String* b);
    // Negative, 0 or positive as a sorts before, with or after b: code units
    // compared in order, a common prefix putting the shorter string first.
    static int compare(String* a, String* b);
    bool equalsLatin1(std::string_view text);
    // The intern-table hash of the text.
    uint32_t hash();
    static uint32_t hashUnits(const char16_t* units, size_t length);

    // The text is an array index (0, or 1-9 followed by digits, below
    // 4294967295, no leading zeros or signs).
    bool isArrayIndex(uint32_t* index);
    static bool isArrayIndexText(const char16_t* units, size_t length, uint32_t* index);
    // The cached index of an interned index string, if any.
    bool cachedIndex(uint32_t* index) const {
        if (kind() != StringKind::IndexCache)
            return false;
        *index = static_cast<uint32_t>(m_representation >> 3);
        return true;
    }
    // Only space, tab, carriage return and line feed (XML white space).
    bool isWhitespaceOnly();

    // Set by the intern table.
    void markInterned();

    // Use the creation functions above; the constructor is public only for
    // Collector::alloc.
    String(uint32_t length, CharBuffer* buffer, uintptr_t representation, String* prefix) noexcept;

private:
    // a followed by n units: b's when b is given, else text's (Latin-1).
    static String* append(Collector& collector, String* a, String* b, const char* text, uint32_t n);
    // The index in buffer() just past this string's last unit.
    uint32_t bufferEnd() const {
        if (kind() == StringKind::Dependent)
            return length() - prefix()->length();
        return offset() + length();
    }
    // The representation word of a string that extends this one in place.
    uintptr_t extendedRepresentation() const {
        return kind() == StringKind::IndexCache ? 0 : m_representation;
    }

    uint32_t m_lengthWord;
    RCMember<CharBuffer> m_buffer;
    RCMember<String> m_prefix;
    uintptr_t m_representation;
};

// Utf8Buffer: a string's UTF-8 text in collected memory, terminated by 0.
class Utf8Buffer {
public:
    explicit Utf8Buffer(uint32_t count) : m_count(count) {}
    uint32_t count() const { return m_count; }
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }

private:
    uint32_t m_count;
    uint32_t m_reserved = 0;
};

} // namespace korvex
