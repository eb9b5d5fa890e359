// ByteStream: the storage behind ByteArray, a growable byte buffer outside the
// collector with a read/write position and a byte order.
//
// Layout and invariants:
//   m_data       buffer of m_capacity bytes from the ExplicitAllocator (null
//                while the capacity is 0)
//   m_length     valid bytes, <= m_capacity
//   m_used       high-water mark: bytes at or past it have never been written
//                and read as zero; m_length <= m_used <= m_capacity
//   m_position   next byte read or written; may lie past m_length
//   m_endian     byte order of multi-byte values (big-endian by default)
//
// Growth: to hold n bytes nothing happens while the capacity is at least n;
// otherwise the capacity becomes max(2 * capacity, n, 4096), the bytes below
// the high-water mark are copied and the rest of the new block is zero.
// Shrinking `length` never clears or releases bytes: bytes past a shrunk
// length keep their contents and reappear when the length grows again.
//
// Every read first checks that enough bytes are available and otherwise
// fails with EndOfFile leaving the position alone. Every write at position p
// of n bytes extends the length to p + n when that is larger. All size
// arithmetic is done in 64 bits; a length past 2^32 - 1 is OutOfMemory.
// Failed operations leave the stream unchanged.
//
// Observers (ByteStreamObserver) are told the new (data, length) after every
// change of either.
#pragma once

#include "library/bytes/ByteError.h"
#include "memory/ExplicitAllocator.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class ByteStreamObserver;

enum class Endian : uint8_t { Big = 0, Little = 1 };

class ByteStream {
public:
    static constexpr uint32_t kMaxLength = UINT32_MAX;
    static constexpr uint32_t kMinimumCapacity = 4096;
    // Output chunk of the streaming inflater.
    static constexpr uint32_t kInflateChunk = 8192;
    // A buffer shorter than this is refused as domain memory (by the domain).
    static constexpr uint32_t kMinimumDomainMemoryLength = 1024;
    // writeUTF texts are limited by their 16-bit length prefix.
    static constexpr uint32_t kMaxUtfLength = 65535;

    explicit ByteStream(ExplicitAllocator& allocator = ExplicitAllocator::instance());
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // ---- state ---------------------------------------------------------------
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint32_t length() const { return m_length; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t position() const { return m_position; }
    Endian endian() const { return m_endian; }
    uint32_t bytesAvailable() const { return m_position < m_length ? m_length - m_position : 0; }

    // Resizes to n bytes (growth rule past the capacity); the position becomes
    // min(position, n).
    ByteError setLength(uint32_t n);
    // A position that does not fit a signed 32-bit integer is ignored (false).
    bool setPosition(uint32_t position);
    void setEndian(Endian endian) { m_endian = endian; }
    // "bigEndian" or "littleEndian"; anything else is InvalidEndian.
    ByteError setEndianName(std::u16string_view name);
    static std::u16string_view endianName(Endian endian);
    // Makes room for n bytes by the growth rule without changing the length.
    ByteError reserve(uint64_t n);

    // ---- typed reads (EndOfFile when too few bytes are available) ------------
    ByteError readBoolean(bool* out);
    ByteError readByte(int32_t* out);
    ByteError readUnsignedByte(uint32_t* out);
    ByteError readShort(int32_t* out);
    ByteError readUnsignedShort(uint32_t* out);
    ByteError readInt(int32_t* out) { return readScalar<int32_t>(out); }
    ByteError readUnsignedInt(uint32_t* out) { return readScalar<uint32_t>(out); }
    // An IEEE single, widened.
    ByteError readFloat(double* out);
    ByteError readDouble(double* out) { return readScalar<double>(out); }
    // n raw bytes in stream order.
    ByteError readRaw(void* out, uint32_t n);

    // ---- typed writes ----------------------------------------------------------
    ByteError writeBoolean(bool value) { return writeByte(value ? 1 : 0); }
    // The low 8, 16 or 32 bits of the value.
    ByteError writeByte(int32_t value);
    ByteError writeShort(int32_t value) { return writeScalar(static_cast<uint16_t>(value)); }
    ByteError writeInt(int32_t value) { return writeScalar(static_cast<uint32_t>(value)); }
    ByteError writeUnsignedInt(uint32_t value) { return writeScalar(value); }
    // The value rounded to an IEEE single (overflow gives an infinity).
    ByteError writeFloat(double value);
    // The double's bits exactly as they are, NaN payloads included.
    ByteError writeDouble(double value) { return writeScalar(value); }
    ByteError writeRaw(const void* bytes, uint32_t n);

    // ---- UTF-8 text ------------------------------------------------------------
    // An unsigned 16-bit length in the stream's byte order, then that many
    // bytes of UTF-8.
    ByteError readUTF(std::u16string* out);
    // n bytes of UTF-8: a leading byte-order mark EF BB BF is skipped when
    // n > 2, and decoding stops at the first NUL byte. Malformed bytes decode
    // leniently, one unit per byte.
    ByteError readUTFBytes(uint32_t n, std::u16string* out);
    // The same without decoding: the UTF-8 bytes that readUTFBytes would
    // decode (valid until the stream next changes), for callers that build
    // their own string from UTF-8.
    ByteError readUTFBytesSpan(uint32_t n, std::string_view* out);
    // The text's UTF-8 (lone surrogates as U+FFFD) after its byte length as an
    // unsigned 16-bit value; Range when that length is above 65535.
    ByteError writeUTF(std::u16string_view text);
    ByteError writeUTFBytes(std::u16string_view text);
    // The whole buffer as text (ByteArray's toString): after a byte-order mark
    // EF BB BF as UTF-8, after FE FF as UTF-16 big-endian, after FF FE as
    // UTF-16 little-endian (each only when the length is above 2); otherwise
    // every byte as UTF-8, NUL bytes included. OutOfMemory when the text
    // cannot be allocated.
    ByteError toText(std::u16string* out) const;

    // ---- bulk copies -------------------------------------------------------------
    // Reads `count` bytes (0: all available) into dest at destOffset; dest's
    // length grows to destOffset + count when that is larger, its position
    // stays. dest may be this stream.
    ByteError readBytes(ByteStream& dest, uint32_t destOffset = 0, uint32_t count = 0);
    // Writes src's bytes [offset, offset + count) at this position; offset is
    // clamped to src's length, count 0 means up to src's end and a count past
    // the end is Range. src may be this stream.
    ByteError writeBytes(const ByteStream& src, uint32_t offset = 0, uint32_t count = 0);

    // ---- index access ------------------------------------------------------------
    // The byte at index, when index < length.
    bool getByte(uint32_t index, uint8_t* out) const;
    bool hasByte(uint32_t index) const { return index < m_length; }
    // Stores the low 8 bits; an index at or past the length first extends the
    // stream to index + 1.
    ByteError setByte(uint32_t index, int32_t value);

    // ---- compression (zlib stream format) -----------------------------------------
    // Replaces the content by its level-9 compression; the position becomes the
    // new length. Nothing happens to an empty stream.
    ByteError compress();
    // Replaces the content by its inflation, position 0; a stream that is not a
    // complete zlib stream is Compression and leaves the content unchanged.
    // Output is bounded only by memory (OutOfMemory).
    ByteError uncompress();

    // ---- files ---------------------------------------------------------------------
    // Loads a whole file (path in UTF-8) into out, replacing its content, with
    // position 0. FileOpen when the file cannot be opened or read, is a
    // directory, or the path holds a NUL byte.
    static ByteError readFile(const std::string& path, ByteStream* out);
    // Creates or truncates the file and writes all `length` bytes; FileWrite
    // when it cannot be opened or fully written and closed.
    ByteError writeFile(const std::string& path) const;

    // ---- observers -------------------------------------------------------------------
    // An observer is registered at most once; removing an unknown one does
    // nothing. Observers may remove themselves while being notified.
    void addObserver(ByteStreamObserver* observer);
    void removeObserver(ByteStreamObserver* observer);
    size_t observerCount() const { return m_observers.size(); }

private:
    template <typename T>
    ByteError readScalar(T* out) {
        if (bytesAvailable() < sizeof(T)) [[unlikely]]
            return ByteError::EndOfFile;
        T value;
        std::memcpy(&value, m_data + m_position, sizeof(T));
        m_position += sizeof(T);
        *out = m_endian == Endian::Big ? byteSwap(value) : value;
        return ByteError::None;
    }

    template <typename T>
    ByteError writeScalar(T value) {
        if (m_endian == Endian::Big)
            value = byteSwap(value);
        const uint64_t end = uint64_t{m_position} + sizeof(T);
        if (end > m_capacity) [[unlikely]]
            return writeRaw(&value, sizeof(T));
        std::memcpy(m_data + m_position, &value, sizeof(T));
        m_position = static_cast<uint32_t>(end);
        if (end > m_length) {
            // Appending within the capacity: the common case of a stream
            // being filled.
            m_length = static_cast<uint32_t>(end);
            if (m_length > m_used)
                m_used = m_length;
            if (!m_observers.empty()) [[unlikely]]
                notifyObservers();
        }
        return ByteError::None;
    }

    template <typename T>
    static T byteSwap(T value) {
        if constexpr (sizeof(T) == 1) {
            return value;
        } else if constexpr (sizeof(T) == 2) {
            return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<uint16_t>(value)));
        } else if constexpr (sizeof(T) == 4) {
            return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
        } else {
            static_assert(sizeof(T) == 8);
            return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
        }
    }

    // Grows the capacity to hold n bytes (growth rule).
    ByteError ensureCapacity(uint64_t n);
    // Sets the length (<= capacity) and keeps the high-water mark.
    void setLengthWithinCapacity(uint32_t n);
    // Takes over a buffer from the allocator, freeing the old one.
    void adoptBuffer(uint8_t* data, uint32_t capacity, uint32_t length, uint32_t used,
                     bool notify = true);
    void notifyObservers();
    std::u16string decodeWholeBuffer() const;

    ExplicitAllocator& m_allocator;
    uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    uint32_t m_position = 0;
    Endian m_endian = Endian::Big;
    // The buffer moved and the observers have not been told yet.
    bool m_moved = false;
    std::vector<ByteStreamObserver*> m_observers;
};

} // namespace korvex
