// UTF-8 text transfer and the text form of a ByteStream.
#include "library/bytes/ByteStream.h"

#include "values/Utf8.h"

#include <new>

namespace korvex {

namespace {

// Measures first, then decodes into a string of exactly that size. The allocation can throw
// std::bad_alloc, which readUTFBytes and toText turn into OutOfMemory.
std::u16string decodeUtf8(const uint8_t* bytes, size_t count) {
    std::u16string text(Utf8::decodedLength(bytes, count), u'\0');
    Utf8::decode(bytes, count, text.data());
    return text;
}

bool startsWithUtf8Mark(const uint8_t* bytes, size_t count) {
    return count > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

} // namespace

ByteError ByteStream::readUTFBytesSpan(uint32_t n, std::string_view* out) {
    if (bytesAvailable() < n)
        return ByteError::EndOfFile;
    if (n == 0) {
        // The position may lie past the end (or the stream have no buffer
        // at all): nothing is read, so nothing may be addressed.
        *out = std::string_view();
        return ByteError::None;
    }
    const uint8_t* bytes = m_data + m_position;
    size_t count = n;
    // The mark is stripped before the NUL search. When n is 3 and the bytes are just the mark,
    // count drops to 0 and the result is empty.
    if (startsWithUtf8Mark(bytes, count)) {
        bytes += 3;
        count -= 3;
    }
    if (const void* nul = count ? std::memchr(bytes, 0, count) : nullptr)
        count = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
    // Advances by the full n whatever was skipped or cut off. For n = 10 holding the mark, two
    // letters and a NUL, the view has 2 bytes but the position moves by 10.
    m_position += n;
    *out = std::string_view(reinterpret_cast<const char*>(bytes), count);
    return ByteError::None;
}

ByteError ByteStream::readUTFBytes(uint32_t n, std::u16string* out) {
    const uint32_t start = m_position;
    std::string_view bytes;
    if (ByteError e = readUTFBytesSpan(n, &bytes); e != ByteError::None)
        return e;
    try {
        *out = decodeUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
        // The span call has already advanced the position, so it is put back to make the failed
        // read repeatable.
        m_position = start;
        return ByteError::OutOfMemory;
    }
    return ByteError::None;
}

ByteError ByteStream::readUTF(std::u16string* out) {
    const uint32_t start = m_position;
    uint32_t count;
    if (ByteError e = readUnsignedShort(&count); e != ByteError::None)
        return e;
    ByteError e = readUTFBytes(count, out);
    // Also undoes the prefix read. If the prefix says 5 and only 3 bytes follow, the position
    // returns to the prefix.
    if (e != ByteError::None)
        m_position = start;
    return e;
}

ByteError ByteStream::writeUTFBytes(std::u16string_view text) {
    const size_t count = Utf8::encodedLength(text.data(), text.size());
    const uint64_t end = uint64_t{m_position} + count;
    if (ByteError e = ensureCapacity(end); e != ByteError::None)
        return e;
    // Encodes straight into the buffer, so the measured count must match what encode writes; the
    // capacity was reserved from it.
    Utf8::encode(text.data(), text.size(), m_data + m_position);
    m_position = static_cast<uint32_t>(end);
    if (end > m_length)
        setLengthWithinCapacity(static_cast<uint32_t>(end));
    return ByteError::None;
}

ByteError ByteStream::writeUTF(std::u16string_view text) {
    const size_t count = Utf8::encodedLength(text.data(), text.size());
    if (count > kMaxUtfLength)
        return ByteError::Range;
    // Room for the prefix and the text first, so a failure writes nothing.
    if (ByteError e = ensureCapacity(uint64_t{m_position} + 2 + count); e != ByteError::None)
        return e;
    (void)writeShort(static_cast<int32_t>(count));
    // The space is already reserved, so the capacity check inside cannot fail after the prefix has
    // been written.
    return writeUTFBytes(text);
}

std::u16string ByteStream::decodeWholeBuffer() const {
    const uint8_t* bytes = m_data;
    const size_t count = m_length;
    // Checking the length first also keeps an empty stream, whose m_data may be null, from being
    // indexed.
    if (count > 2) {
        if (startsWithUtf8Mark(bytes, count))
            return decodeUtf8(bytes + 3, count - 3);
        const bool bigEndian = bytes[0] == 0xFE && bytes[1] == 0xFF;
        const bool littleEndian = bytes[0] == 0xFF && bytes[1] == 0xFE;
        if (bigEndian || littleEndian) {
            // An odd trailing byte is dropped: 7 bytes leave 5 after the mark, which make 2 units.
            std::u16string text((count - 2) / 2, u'\0');
            for (size_t i = 0; i < text.size(); ++i) {
                const uint8_t first = bytes[2 + 2 * i];
                const uint8_t second = bytes[3 + 2 * i];
                // After FE FF the bytes 00 41 give 0x0041; after FF FE the same unit is stored as
                // 41 00.
                text[i] = bigEndian ? static_cast<char16_t>(first << 8 | second)
                                    : static_cast<char16_t>(second << 8 | first);
            }
            return text;
        }
    }
    return decodeUtf8(bytes, count);
}

ByteError ByteStream::toText(std::u16string* out) const {
    try {
        *out = decodeWholeBuffer();
    } catch (const std::bad_alloc&) {
        return ByteError::OutOfMemory;
    }
    return ByteError::None;
}

} // namespace korvex
