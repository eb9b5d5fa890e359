/*
 * Keeps a growable array of UTF-16 units in memory outside the collected heap. The edits that can
 * lengthen the content go through ensureCapacity, which picks the new size and lets reallocate
 * swap the buffer. Removal is a replacement with nothing, and append is an insertion at the end.
 * Indices and capacity are settled before any unit moves, and the length is updated last, because
 * reallocate copies as many units as the old length says.
 */
#include "images/bindings/host/StringBuilderObject.h"

#include "memory/ExplicitAllocator.h"

#include <algorithm>
#include <cstring>

namespace korvex {

ScriptInstance* StringBuilderObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<StringBuilderObject>(instanceTable, prototype, kPlainCapacity);
}

StringBuilderObject::~StringBuilderObject() {
    releaseBuffer();
}

void StringBuilderObject::finalize() {
    releaseBuffer();
    ScriptInstance::finalize();
}

void StringBuilderObject::releaseBuffer() {
    // The process-wide allocator: in a sweep nothing but the object's own
    // fields may be reached.
    if (m_units) ExplicitAllocator::instance().free(m_units);
    // Finalize and the destructor both come through here; clearing the pointer lets a second call
    // find nothing to free.
    m_units = nullptr;
    m_length = 0;
}

bool StringBuilderObject::reallocate(uint32_t capacity) {
    ExplicitAllocator& allocator = ExplicitAllocator::instance();
    auto* units = static_cast<char16_t*>(allocator.allocateArray(sizeof(char16_t), std::max<uint32_t>(capacity, 1)));
    // No field has been touched yet, so a failed allocation leaves the old buffer, length and
    // capacity valid.
    if (!units) return false;
    if (m_length > 0) std::memcpy(units, m_units, size_t{m_length} * sizeof(char16_t));
    if (m_units) allocator.free(m_units);
    m_units = units;
    m_capacity = capacity;
    return true;
}

StringBuilderObject::Status StringBuilderObject::ensureCapacity(uint64_t minimum) {
    // The pointer test matters for a new builder: it reports capacity 16 without owning a buffer,
    // so even a minimum of 0 must allocate one.
    if (m_units && minimum <= m_capacity) return Ok;
    if (minimum > kMaxLength) return OutOfMemory;
    // From capacity 16, a minimum of 17 gives 34 and a minimum of 100 gives 100. A first buffer
    // for 16 units or fewer gets the 16 already reported.
    uint64_t grown = minimum <= m_capacity ? m_capacity : std::max<uint64_t>(uint64_t{m_capacity} * 2 + 2, minimum);
    // The minimum was held to kMaxLength above, so this cap cannot push the size below it.
    grown = std::min<uint64_t>(grown, kMaxLength);
    return reallocate(static_cast<uint32_t>(grown)) ? Ok : OutOfMemory;
}

StringBuilderObject::Status StringBuilderObject::setLength(uint64_t length) {
    if (Status s = ensureCapacity(length); s != Ok) return s;
    // Truncation leaves old units in the buffer, so growing again must overwrite them with 0 or
    // they would reappear.
    if (length > m_length) std::fill(m_units + m_length, m_units + length, u'\0');
    m_length = static_cast<uint32_t>(length);
    return Ok;
}

StringBuilderObject::Status StringBuilderObject::append(const char16_t* units, uint32_t count) {
    return insert(m_length, units, count);
}

StringBuilderObject::Status StringBuilderObject::insert(uint64_t index, const char16_t* units, uint32_t count) {
    if (index > m_length) return IndexOutOfRange;
    // The sum is made in 64 bits, as two uint32 values could wrap. Success also guarantees a
    // buffer, so the move below has a valid pointer even when count is 0.
    if (Status s = ensureCapacity(uint64_t{m_length} + count); s != Ok) return s;
    // Source and target may overlap, hence memmove. Inserting 2 units at index 1 of "abcd" shifts
    // "bcd" from 1 to 3 and opens units 1 and 2.
    std::memmove(m_units + index + count, m_units + index, (m_length - index) * sizeof(char16_t));
    if (count > 0) std::memcpy(m_units + index, units, size_t{count} * sizeof(char16_t));
    m_length += count;
    return Ok;
}

StringBuilderObject::Status StringBuilderObject::checkRange(uint64_t start, uint64_t end) const {
    // This test comes first, so a reversed range is reported as 1506 even when its start is out of
    // range too. An empty range is refused when it starts at the length.
    if (end < start) return InvalidRange;
    if (start >= m_length || end > m_length) return IndexOutOfRange;
    return Ok;
}

StringBuilderObject::Status StringBuilderObject::remove(uint64_t start, uint64_t end) {
    return replace(start, end, nullptr, 0);
}

StringBuilderObject::Status StringBuilderObject::replace(uint64_t start, uint64_t end, const char16_t* units,
                                                         uint32_t count) {
    if (Status s = checkRange(start, end); s != Ok) return s;
    uint64_t removed = end - start;
    // The range check ensures removed is not above the length, so nothing wraps. Replacing [2, 5)
    // of 10 units by 4 gives 10 - 3 + 4 = 11, and the tail of 5 units moves from 5 to 6.
    uint64_t newLength = m_length - removed + count;
    if (Status s = ensureCapacity(newLength); s != Ok) return s;
    std::memmove(m_units + start + count, m_units + end, (m_length - end) * sizeof(char16_t));
    if (count > 0) std::memcpy(m_units + start, units, size_t{count} * sizeof(char16_t));
    m_length = static_cast<uint32_t>(newLength);
    return Ok;
}

StringBuilderObject::Status StringBuilderObject::setCharAt(uint64_t index, char16_t unit) {
    if (index >= m_length) {
        if (Status s = setLength(index + 1); s != Ok) return s;
    }
    m_units[index] = unit;
    return Ok;
}

void StringBuilderObject::reverse() {
    if (m_length > 0) std::reverse(m_units, m_units + m_length);
}

void StringBuilderObject::trimToSize() {
    if (m_length == m_capacity) return;
    // With length 5, capacity 34 shrinks to 16. A new builder already stands at 16 and leaves on
    // the next line, so trimming it allocates nothing.
    uint32_t capacity = std::max(m_length, kInitialCapacity);
    if (capacity == m_capacity) return;
    (void)reallocate(capacity);
}

int64_t StringBuilderObject::indexOf(const char16_t* units, uint32_t count, uint64_t start) const {
    // Without this test the unsigned subtraction below would wrap and the search would read past
    // the buffer.
    if (count > m_length) return -1;
    uint64_t last = m_length - count;
    for (uint64_t i = start; i <= last; ++i) {
        if (std::equal(units, units + count, m_units + i)) return static_cast<int64_t>(i);
    }
    return -1;
}

int64_t StringBuilderObject::lastIndexOf(const char16_t* units, uint32_t count, int64_t start) const {
    int64_t last = int64_t{m_length} - count;
    // When the text is longer than the content, last is negative and the loop does not run. An
    // empty text matches at the first position tried.
    for (int64_t i = std::min(start, last); i >= 0; --i) {
        if (std::equal(units, units + count, m_units + i)) return i;
    }
    return -1;
}

} // namespace korvex
