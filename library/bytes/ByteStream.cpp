/*
 * Keeps a growable byte buffer and moves typed values, raw blocks and single bytes in and out of
 * it. An operation that may run past the buffer first calls ensureCapacity, which can swap in a
 * larger block but only records that in m_moved; setLengthWithinCapacity then reports the new
 * block and length to the observers in one call. Pointers into m_data must therefore be taken
 * after ensureCapacity, and its callers must follow a growth with a length change or a
 * notification. Sequential reads and writes share m_position, while getByte and setByte leave it
 * alone.
 */
#include "library/bytes/ByteStream.h"

#include "library/bytes/ByteStreamObserver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace korvex {

ByteStream::ByteStream(ExplicitAllocator& allocator) : m_allocator(allocator) {}

ByteStream::~ByteStream() {
    if (m_data)
        m_allocator.free(m_data);
}

// ---- capacity and length --------------------------------------------------

ByteError ByteStream::ensureCapacity(uint64_t n) {
    if (n <= m_capacity)
        return ByteError::None;
    if (n > kMaxLength)
        return ByteError::OutOfMemory;
    // The doubling is done in 64 bits so it cannot wrap, then capped. With a capacity of 4096,
    // asking for 4097 gives 8192; with a capacity of 3,000,000,000 the doubled size is cut to
    // 4,294,967,295.
    uint64_t grown = std::max<uint64_t>({uint64_t{m_capacity} * 2, n, kMinimumCapacity});
    grown = std::min<uint64_t>(grown, kMaxLength);
    auto* block = static_cast<uint8_t*>(m_allocator.allocate(static_cast<size_t>(grown)));
    if (!block)
        return ByteError::OutOfMemory;
    // Copies up to m_used rather than m_length, so bytes hidden by an earlier shrink survive the
    // move. Zeroing the rest keeps the promise that bytes never written read as zero.
    if (m_used)
        std::memcpy(block, m_data, m_used);
    std::memset(block + m_used, 0, static_cast<size_t>(grown - m_used));
    // Observers hear of the new block together with the length change that
    // follows, or from reserve() when none does.
    adoptBuffer(block, static_cast<uint32_t>(grown), m_length, m_used, false);
    m_moved = true;
    return ByteError::None;
}

void ByteStream::adoptBuffer(uint8_t* data, uint32_t capacity, uint32_t length, uint32_t used,
                             bool notify) {
    if (m_data)
        m_allocator.free(m_data);
    m_data = data;
    m_capacity = capacity;
    m_length = length;
    m_used = used;
    if (notify)
        notifyObservers();
}

// Precondition: n is at most m_capacity. An unchanged length still notifies while m_moved is set,
// since observers would otherwise keep the address of a freed block.
void ByteStream::setLengthWithinCapacity(uint32_t n) {
    if (n == m_length && !m_moved)
        return;
    m_length = n;
    // The mark never drops here. If it followed a shrink, the next growth would zero the hidden
    // bytes instead of copying them.
    m_used = std::max(m_used, n);
    notifyObservers();
}

ByteError ByteStream::reserve(uint64_t n) {
    ByteError e = ensureCapacity(n);
    if (m_moved)
        notifyObservers();
    return e;
}

ByteError ByteStream::setLength(uint32_t n) {
    if (ByteError e = ensureCapacity(n); e != ByteError::None)
        return e;
    setLengthWithinCapacity(n);
    m_position = std::min(m_position, n);
    return ByteError::None;
}

// The limit applies to explicit seeks only; reads and writes advance m_position without this
// check.
bool ByteStream::setPosition(uint32_t position) {
    if (position > static_cast<uint32_t>(INT32_MAX))
        return false;
    m_position = position;
    return true;
}

ByteError ByteStream::setEndianName(std::u16string_view name) {
    if (name == endianName(Endian::Big))
        m_endian = Endian::Big;
    else if (name == endianName(Endian::Little))
        m_endian = Endian::Little;
    else
        return ByteError::InvalidEndian;
    return ByteError::None;
}

std::u16string_view ByteStream::endianName(Endian endian) {
    return endian == Endian::Big ? u"bigEndian" : u"littleEndian";
}

// ---- reads and writes -------------------------------------------------------

ByteError ByteStream::readRaw(void* out, uint32_t n) {
    if (bytesAvailable() < n)
        return ByteError::EndOfFile;
    // The guard matters for a stream without a buffer, where m_data is null and a read of 0 bytes
    // still succeeds.
    if (n)
        std::memcpy(out, m_data + m_position, n);
    m_position += n;
    return ByteError::None;
}

ByteError ByteStream::readBoolean(bool* out) {
    uint8_t byte;
    ByteError e = readRaw(&byte, 1);
    if (e == ByteError::None)
        *out = byte != 0;
    return e;
}

ByteError ByteStream::readByte(int32_t* out) {
    uint8_t byte;
    ByteError e = readRaw(&byte, 1);
    // Going through int8_t sign-extends the byte: 0xFF gives -1, where readUnsignedByte gives 255.
    if (e == ByteError::None)
        *out = static_cast<int8_t>(byte);
    return e;
}

ByteError ByteStream::readUnsignedByte(uint32_t* out) {
    uint8_t byte;
    ByteError e = readRaw(&byte, 1);
    if (e == ByteError::None)
        *out = byte;
    return e;
}

ByteError ByteStream::readShort(int32_t* out) {
    uint16_t bits;
    ByteError e = readScalar(&bits);
    // The bits are read unsigned so the byte swap works on the plain pattern; the cast then
    // restores the sign, so 0xFFFE becomes -2.
    if (e == ByteError::None)
        *out = static_cast<int16_t>(bits);
    return e;
}

ByteError ByteStream::readUnsignedShort(uint32_t* out) {
    uint16_t bits;
    ByteError e = readScalar(&bits);
    if (e == ByteError::None)
        *out = bits;
    return e;
}

ByteError ByteStream::readFloat(double* out) {
    float value;
    ByteError e = readScalar(&value);
    if (e == ByteError::None)
        *out = value;
    return e;
}

ByteError ByteStream::writeRaw(const void* bytes, uint32_t n) {
    const uint64_t end = uint64_t{m_position} + n;
    if (ByteError e = ensureCapacity(end); e != ByteError::None)
        return e;
    if (n)
        std::memmove(m_data + m_position, bytes, n);
    m_position = static_cast<uint32_t>(end);
    // A growth means end passed the old capacity and so the old length, so this branch also
    // delivers the pending move notice.
    if (end > m_length)
        setLengthWithinCapacity(static_cast<uint32_t>(end));
    return ByteError::None;
}

ByteError ByteStream::writeByte(int32_t value) {
    const auto byte = static_cast<uint8_t>(value);
    // Overwriting inside the length changes neither buffer nor length, so no capacity check or
    // notification is needed. Appends take the slower path through writeRaw.
    if (m_position < m_length) {
        m_data[m_position++] = byte;
        return ByteError::None;
    }
    return writeRaw(&byte, 1);
}

ByteError ByteStream::writeFloat(double value) {
    // Rounding to single precision: a finite value past FLT_MAX by at least
    // half a unit in the last place becomes an infinity (as the hardware
    // does), written out so the conversion is always defined.
    float single;
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && magnitude > FLT_MAX) {
        // This is the midpoint between FLT_MAX and 2^128. A magnitude below it rounds down to
        // FLT_MAX; the midpoint itself and anything above become an infinity.
        constexpr double kOverflowThreshold = 0x1.ffffffp127;
        single = magnitude >= kOverflowThreshold ? HUGE_VALF : FLT_MAX;
        if (value < 0)
            single = -single;
    } else {
        // NaN and infinities also come here, because isfinite is false for them.
        single = static_cast<float>(value);
    }
    return writeScalar(single);
}

// ---- bulk copies ----------------------------------------------------------------

ByteError ByteStream::readBytes(ByteStream& dest, uint32_t destOffset, uint32_t count) {
    const uint32_t available = bytesAvailable();
    if (count == 0)
        count = available;
    if (available < count)
        return ByteError::EndOfFile;
    // With nothing available and count 0, end equals destOffset, so dest can still be lengthened
    // to destOffset although no byte is copied.
    const uint64_t end = uint64_t{destOffset} + count;
    if (ByteError e = dest.ensureCapacity(end); e != ByteError::None)
        return e;
    // Pointers are taken only now: growing dest may have moved this buffer
    // when dest is this stream.
    if (count)
        std::memmove(dest.m_data + destOffset, m_data + m_position, count);
    if (end >= dest.m_length)
        dest.setLengthWithinCapacity(static_cast<uint32_t>(end));
    m_position += count;
    return ByteError::None;
}

ByteError ByteStream::writeBytes(const ByteStream& src, uint32_t offset, uint32_t count) {
    // Clamping keeps the subtraction below from wrapping. With a source of 10 bytes and offset 12,
    // offset becomes 10 and rest 0: a count of 0 writes nothing, a count of 1 is Range.
    offset = std::min(offset, src.m_length);
    const uint32_t rest = src.m_length - offset;
    if (count == 0)
        count = rest;
    if (count > rest)
        return ByteError::Range;
    const uint64_t end = uint64_t{m_position} + count;
    if (ByteError e = ensureCapacity(end); e != ByteError::None)
        return e;
    // src.m_data is read after the growth above, which reallocates this
    // buffer when src is this stream; memmove handles the overlap.
    if (count)
        std::memmove(m_data + m_position, src.m_data + offset, count);
    m_position = static_cast<uint32_t>(end);
    if (end > m_length)
        setLengthWithinCapacity(static_cast<uint32_t>(end));
    return ByteError::None;
}

// ---- index access ------------------------------------------------------------------

bool ByteStream::getByte(uint32_t index, uint8_t* out) const {
    if (index >= m_length)
        return false;
    *out = m_data[index];
    return true;
}

ByteError ByteStream::setByte(uint32_t index, int32_t value) {
    if (index >= m_length) {
        // In 64 bits, index 4,294,967,295 gives 2^32, which ensureCapacity refuses; in 32 bits it
        // would wrap to 0 and pass.
        const uint64_t end = uint64_t{index} + 1;
        if (ByteError e = ensureCapacity(end); e != ByteError::None)
            return e;
        // Bytes between the old length and index become visible too: zero if never written,
        // otherwise whatever they held before a shrink.
        setLengthWithinCapacity(static_cast<uint32_t>(end));
    }
    m_data[index] = static_cast<uint8_t>(value);
    return ByteError::None;
}

// ---- observers -------------------------------------------------------------------------

void ByteStream::addObserver(ByteStreamObserver* observer) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void ByteStream::removeObserver(ByteStreamObserver* observer) {
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void ByteStream::notifyObservers() {
    // Cleared even when nobody listens, and before the calls, so a change made by an observer can
    // set it afresh.
    m_moved = false;
    if (m_observers.empty())
        return;
    // A snapshot, so an observer may remove itself (or another) while called.
    const std::vector<ByteStreamObserver*> snapshot = m_observers;
    for (ByteStreamObserver* observer : snapshot) {
        // An observer removed by an earlier one in this round may already be destroyed, so
        // membership is checked again before each call. One added during the round waits for the
        // next change.
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            observer->byteStreamChanged(m_data, m_length);
    }
}

} // namespace korvex
