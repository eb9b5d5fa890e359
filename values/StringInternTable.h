// StringInternTable: one String per distinct text, so that names compare by
// identity.
//
// An open-addressing array of String pointers in explicit memory with a
// power-of-two capacity (initially 1024): 0 marks an empty entry, 1 a deleted
// one. The first probe is the text's hash with bit 31 cleared, passed through
// an avalanche finaliser and masked by capacity - 1; after probe k the next
// index is (index + 7 + k) & (capacity - 1). The string hash shifts each unit
// only four bits, so texts that differ in their last units differ only in
// the low bits' neighbours; without the finaliser, many similar names (ids,
// titles, generated keys) crowd into a small fraction of the table.
//
// The table holds a counted reference to every entry, so reference counting
// alone never reclaims an interned string; it is not a root, so tracing does:
// before each sweep the entries the collection did not mark are replaced by
// the deletion marker (the collector calls beforeSweep through the listener
// interface). Interned strings are flat and carry bit 31 of their length word;
// an interned array index below 2^28 also caches its value.
#pragma once

#include "memory/CollectorListener.h"

#include <cstddef>
#include <cstdint>


namespace korvex {

class Collector;
class String;

class StringInternTable final : public CollectorListener {
public:
    static constexpr size_t kInitialCapacity = 1024;

    explicit StringInternTable(Collector& collector, size_t initialCapacity = kInitialCapacity);
    ~StringInternTable() override;
    StringInternTable(const StringInternTable&) = delete;
    StringInternTable& operator=(const StringInternTable&) = delete;

    // The canonical string for the text of s (possibly s itself, which is then
    // flattened and marked interned).
    String* intern(String* s);
    // The canonical string for the text; allocates only when it is new.
    String* intern(const char16_t* units, size_t length);
    String* internUtf8(const char* bytes, size_t length);
    String* internLatin1(const char* bytes, size_t length);
    // The interned decimal texts of numbers (String(x) for the double).
    String* internInt(int32_t value);
    String* internUint(uint32_t value);
    String* internDouble(double value);
    // The canonical string if the text is interned, else null; never allocates.
    String* find(const char16_t* units, size_t length) const;

    size_t capacity() const { return m_capacity; }
    size_t liveCount() const { return m_live; }
    size_t deletedCount() const { return m_deleted; }

    // CollectorListener.
    void beforeSweep() override;
    bool observesReapedObjects() const override { return false; }
    void collectorDestroyed() override;

private:
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kDeleted = 1;

    // Probes for the text: the index of the matching entry, or -1 with
    // *insertAt set to where a new entry goes.
    ptrdiff_t lookup(const char16_t* units, size_t length, uint32_t hash, size_t* insertAt) const;
    void growIfNeeded();
    void rebuild(size_t capacity);
    String* insert(String* s, size_t at);
    void releaseAll();

    Collector* m_collector;
    uintptr_t* m_entries = nullptr;
    size_t m_capacity = 0;
    size_t m_live = 0;
    size_t m_deleted = 0;
};

} // namespace korvex
