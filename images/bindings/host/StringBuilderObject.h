// StringBuilderObject: the instances of korvex::StringBuilder.
//
// Layout: the ScriptInstance header, then a buffer of UTF-16 code units
// owned by the object and taken from the explicit (non-collected)
// allocator, its length and its capacity (both in code units). A new
// builder has capacity 16 and no buffer yet; the buffer is freed with the
// object. Invariants: length <= capacity <= kMaxLength, and a buffer exists
// whenever length > 0.
//
// Every edit checks its indices (in 64-bit arithmetic, so no uint argument
// wraps) and grows the buffer before it moves anything, so a failing call
// leaves the content as it was. The edits return a status code instead of
// raising: 0 for success, else the error code (RangeError 1505/1506, Error
// 1000) the handler raises. They never allocate collected memory and never
// run script.
#pragma once

#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class String;

class StringBuilderObject final : public ScriptInstance {
public:
    static constexpr uint32_t kInitialCapacity = 16;
    // The longest content a builder holds (the longest script string).
    static constexpr uint32_t kMaxLength = 0x7FFFFFFF;

    enum Status : int { Ok = 0, OutOfMemory = 1000, IndexOutOfRange = 1505, InvalidRange = 1506 };

    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    uint32_t length() const { return m_length; }
    uint32_t capacity() const { return m_capacity; }
    const char16_t* units() const { return m_units; }

    // Grows to at least `minimum` units: the larger of twice the capacity
    // plus 2 and `minimum`, at most kMaxLength.
    Status ensureCapacity(uint64_t minimum);
    // Grows (new units are 0) or truncates.
    Status setLength(uint64_t length);
    Status append(const char16_t* units, uint32_t count);
    // Before `index` (at most the length).
    Status insert(uint64_t index, const char16_t* units, uint32_t count);
    // [start, end): 1506 when end < start; 1505 when start is not below the
    // length or end is above it; start == end changes nothing.
    Status remove(uint64_t start, uint64_t end);
    Status replace(uint64_t start, uint64_t end, const char16_t* units, uint32_t count);
    // Extends with 0 units up to index + 1 when the index is not below the
    // length, then stores the unit.
    Status setCharAt(uint64_t index, char16_t unit);
    void reverse();
    // Shrinks the buffer to the larger of the length and 16 (keeps the old
    // buffer when the new one cannot be had).
    void trimToSize();
    // First position >= start of the text, else -1.
    int64_t indexOf(const char16_t* units, uint32_t count, uint64_t start) const;
    // Last position <= start (lowered to length - count), else -1.
    int64_t lastIndexOf(const char16_t* units, uint32_t count, int64_t start) const;
    // Checks of a [start, end) range as remove and substring make them.
    Status checkRange(uint64_t start, uint64_t end) const;

    void finalize() override;
    StringBuilderObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
    ~StringBuilderObject() override;

private:
    void releaseBuffer();
    // The buffer holds exactly `capacity` units; false when it cannot be had.
    bool reallocate(uint32_t capacity);

    char16_t* m_units = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = kInitialCapacity;
};

} // namespace korvex
