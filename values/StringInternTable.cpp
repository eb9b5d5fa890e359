/*
 * Keeps one shared String for each distinct text in an open-addressed hash table, so that interned
 * strings can be compared by address. Callers pass a String or raw characters; the text is hashed
 * and probed for, and only a miss stores a new entry. The table holds a reference count on its
 * strings but does not keep them marked: before a sweep it drops those the collector found
 * unreachable. Anything that may allocate collected memory can therefore change the entries, so a
 * slot index is good only until the next such step.
 */
#include "values/StringInternTable.h"

#include "memory/Collector.h"
#include "values/NumberFormatter.h"
#include "values/String.h"
#include "values/Utf8.h"
#include "values/ValueErrors.h"

#include <cstring>
#include <memory>

namespace korvex {

namespace {

String* entryString(uintptr_t entry) { return reinterpret_cast<String*>(entry); }

bool sameText(String* s, const char16_t* units, size_t length) {
    if (s->length() != length)
        return false;
    // Entries are flat; compare from the last unit to the first, where
    // names sharing a prefix differ soonest.
    const char16_t* own = s->flatChars();
    // The index is lowered inside the test, so length 3 visits 2, 1, 0 and length 0 visits
    // nothing, without the unsigned index being used after it wraps.
    for (size_t i = length; i-- > 0;)
        if (own[i] != units[i])
            return false;
    return true;
}

} // namespace

StringInternTable::StringInternTable(Collector& collector, size_t initialCapacity) : m_collector(&collector) {
    size_t capacity = 16;
    // The capacity must be a power of two because probing masks with capacity - 1: a request for
    // 100 gives 128.
    while (capacity < initialCapacity)
        capacity <<= 1;
    m_entries = static_cast<uintptr_t*>(collector.explicitAllocator().allocateArray(sizeof(uintptr_t), capacity));
    if (!m_entries)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    // Zeroed slots read as kEmpty, which lookup and rebuild rely on.
    std::memset(m_entries, 0, capacity * sizeof(uintptr_t));
    m_capacity = capacity;
    // Registration comes last, so the collector cannot call back into a table without its array.
    collector.addListener(this);
}

StringInternTable::~StringInternTable() {
    // collectorDestroyed clears the pointer, so a table that outlives its collector neither
    // touches dead strings nor unregisters.
    if (m_collector) {
        releaseAll();
        m_collector->removeListener(this);
    }
}

void StringInternTable::collectorDestroyed() {
    // Every string is gone with the collector; only the array is left.
    if (m_entries)
        m_collector->explicitAllocator().free(m_entries);
    m_entries = nullptr;
    m_capacity = m_live = m_deleted = 0;
    m_collector = nullptr;
}

void StringInternTable::releaseAll() {
    if (!m_entries)
        return;
    for (size_t i = 0; i < m_capacity; ++i) {
        // Values up to kDeleted are slot markers, not addresses, and must not be dereferenced.
        if (m_entries[i] > kDeleted)
            entryString(m_entries[i])->decrementRef();
    }
    m_collector->explicitAllocator().free(m_entries);
    m_entries = nullptr;
    m_capacity = m_live = m_deleted = 0;
}

namespace {

// The first probe for a hash: its bits mixed so that every bit of the hash
// reaches the low bits the mask keeps.
size_t firstProbe(uint32_t hash, size_t mask) {
    // Bit 31 is dropped, so two hashes that differ only there start at the same slot and are told
    // apart by their text.
    uint32_t h = hash & 0x7FFFFFFFu;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h & mask;
}

} // namespace

// Returns the slot of the text, or -1 with *insertAt set to where it belongs. Steps grow by one
// from 7: in 16 slots, start 3 leads to 10, 2 and 11. With a power-of-two capacity this reaches
// every slot in time, so the loop ends as long as one slot is empty, which growIfNeeded ensures
// before each insertion.
ptrdiff_t StringInternTable::lookup(const char16_t* units, size_t length, uint32_t hash, size_t* insertAt) const {
    size_t mask = m_capacity - 1;
    size_t index = firstProbe(hash, mask);
    bool haveMarker = false;
    for (size_t step = 7;; ++step) {
        uintptr_t entry = m_entries[index];
        if (entry == kEmpty) {
            if (!haveMarker)
                *insertAt = index;
            return -1;
        }
        if (entry == kDeleted) {
            // The first deleted slot is remembered for reuse, but the search goes on, since the
            // text may still lie further along the same path.
            if (!haveMarker && m_deleted != 0) {
                haveMarker = true;
                *insertAt = index;
            }
        } else if (sameText(entryString(entry), units, length)) {
            return static_cast<ptrdiff_t>(index);
        }
        index = (index + step) & mask;
    }
}

void StringInternTable::growIfNeeded() {
    // Deleted slots count as occupied because they lengthen probes just as live ones do. With 16
    // slots, 64 >= (n + 1) * 5 holds up to n = 11; at 12 the table is rebuilt.
    if (m_capacity * 4 >= (m_deleted + m_live + 1) * 5)
        return;
    // Doubles only when live strings fill more than half. With 9 live and 3 deleted, 16 slots
    // become 32; with 5 live and 7 deleted, the size stays and the rebuild just clears the
    // markers.
    rebuild(m_capacity < 2 * m_live ? m_capacity * 2 : m_capacity);
}

void StringInternTable::rebuild(size_t capacity) {
    ExplicitAllocator& allocator = m_collector->explicitAllocator();
    // The new array is obtained before the old one is touched, so a failure leaves the table as it
    // was.
    auto* fresh = static_cast<uintptr_t*>(allocator.allocateArray(sizeof(uintptr_t), capacity));
    if (!fresh)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    std::memset(fresh, 0, capacity * sizeof(uintptr_t));
    size_t mask = capacity - 1;
    for (size_t i = 0; i < m_capacity; ++i) {
        uintptr_t entry = m_entries[i];
        if (entry <= kDeleted)
            continue;
        // Hashes are not stored, so each is computed again from the text. Entries are already
        // distinct, so the first empty slot will do without comparing text.
        size_t index = firstProbe(entryString(entry)->hash(), mask);
        for (size_t step = 7; fresh[index] != kEmpty; ++step)
            index = (index + step) & mask;
        fresh[index] = entry;
    }
    allocator.free(m_entries);
    m_entries = fresh;
    m_capacity = capacity;
    m_deleted = 0;
}

// `at` must come from a lookup that missed, with no rebuild or sweep since.
String* StringInternTable::insert(String* s, size_t at) {
    if (m_entries[at] == kDeleted)
        --m_deleted;
    m_entries[at] = reinterpret_cast<uintptr_t>(s);
    ++m_live;
    s->incrementRef();
    s->markInterned();
    return s;
}

String* StringInternTable::intern(String* s) {
    if (s->isInterned())
        return s;
    // A window is copied into its own buffer so that a short interned name does not hold on to a
    // large shared one. This and growIfNeeded come before the lookup because either may invalidate
    // a slot index.
    s->flatten(true);
    growIfNeeded();
    const char16_t* units = s->flatChars();
    size_t at = 0;
    ptrdiff_t found = lookup(units, s->length(), String::hashUnits(units, s->length()), &at);
    // When the text is already present, the caller gets the existing object and s stays
    // uninterned.
    if (found >= 0)
        return entryString(m_entries[found]);
    return insert(s, at);
}

// Neither grows the table nor creates a string, and returns null when the text is not interned.
String* StringInternTable::find(const char16_t* units, size_t length) const {
    size_t at = 0;
    ptrdiff_t found = lookup(units, length, String::hashUnits(units, length), &at);
    return found >= 0 ? entryString(m_entries[found]) : nullptr;
}

String* StringInternTable::intern(const char16_t* units, size_t length) {
    growIfNeeded();
    size_t at = 0;
    ptrdiff_t found = lookup(units, length, String::hashUnits(units, length), &at);
    if (found >= 0)
        return entryString(m_entries[found]);
    // Creating the string may collect, and the sweep may delete entries, so
    // the insertion point is found again afterwards.
    String* s = String::fromUtf16(*m_collector, units, length);
    // The call repeats the growth check and the lookup on the new string.
    return intern(s);
}

String* StringInternTable::internUtf8(const char* bytes, size_t length) {
    auto* data = reinterpret_cast<const uint8_t*>(bytes);
    size_t units = Utf8::decodedLength(data, length);
    // Short text is decoded on the stack, so a hit creates no String. Longer text becomes a String
    // first, which is left to the collector if the table already has an equal one.
    if (units < 1024) {
        char16_t decoded[1024];
        Utf8::decode(data, length, decoded);
        return intern(decoded, units);
    }
    return intern(String::fromUtf8(*m_collector, bytes, length));
}

String* StringInternTable::internLatin1(const char* bytes, size_t length) {
    // Each byte gives one unit, so the byte length alone decides whether the stack array is large
    // enough.
    if (length < 1024) {
        char16_t units[1024];
        for (size_t i = 0; i < length; ++i)
            units[i] = static_cast<unsigned char>(bytes[i]);
        return intern(units, length);
    }
    return intern(String::fromLatin1(*m_collector, bytes, length));
}

String* StringInternTable::internInt(int32_t value) {
    char text[NumberFormatter::kIntegerCapacity];
    // The number shares its String with the same text from any other source, and a non-negative
    // value up to kMaxCachedIndex also gets its index cached.
    return internLatin1(text, NumberFormatter::formatInteger(value, 10, text));
}

String* StringInternTable::internUint(uint32_t value) {
    char text[NumberFormatter::kIntegerCapacity];
    return internLatin1(text, NumberFormatter::formatInteger(value, 10, text));
}

String* StringInternTable::internDouble(double value) {
    char text[NumberFormatter::kShortestCapacity];
    return internLatin1(text, NumberFormatter::formatShortest(value, text));
}

// Must run after marking and before memory is reclaimed, while isMarked is meaningful and the
// entries still point to strings.
void StringInternTable::beforeSweep() {
    for (size_t i = 0; i < m_capacity; ++i) {
        uintptr_t entry = m_entries[i];
        if (entry > kDeleted && !m_collector->isMarked(entryString(entry))) {
            // The string dies in this sweep; its count no longer matters.
            m_entries[i] = kDeleted;
            --m_live;
            ++m_deleted;
        }
    }
}

} // namespace korvex
