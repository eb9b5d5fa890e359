// PropertyHashtable: the dynamic properties of an object, TaggedValue key ->
// TaggedValue value, by open addressing.
//
// Layout: this header lives inline in its owner (at the type's dynamic table
// offset, or as a field of a host object); the entries are one collected
// array of 2 * E words, a key word and a value word per entry (E a power of
// two). Key words: 0 empty; undefinedValue (4) deleted, with the value 4 too;
// anything else a key. When the don't-enumerate flag is on, bit 0 of a stored
// key is the don't-enumerate mark and is ignored when keys are compared
// (object-keyed and weak-keyed tables, whose keys may have bit 0 set by their
// tag, never turn it on).
//
// Probing starts at (key >> 3) & (E - 1) (for integer keys, the integer modulo
// E) and steps forward by 8, 9, 10, ... entries. Deleted entries are passed
// over and never reused; `count` includes them until the next rebuild, which
// happens when (count + 1) * 5 >= E * 4: at double size when nothing was
// deleted, else at the same size (dropping the deleted entries). Enumeration is
// in array order over 1-based positions.
//
// The header must live where the collector looks: inside a collected object
// allocated with kAllocPointers, or in a RootRegion. Keys are compared as
// words: string keys are interned, so identity is the rule. Stores into the array run the tagged write barrier (keys and values
// with tags 1-3 are counted); releaseAll() drops those counts and frees the
// array explicitly.
#pragma once

#include "values/TaggedValue.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;

class PropertyHashtable {
public:
    static constexpr uint8_t kDontEnumFlag = 1;
    static constexpr uint8_t kHasDeletedFlag = 2;
    // Keys may be objects (or any tag with bit 0 set): no don't-enumerate marks.
    static constexpr uint8_t kObjectKeysFlag = 4;
    // Object, string, namespace and double keys are held through their
    // WeakRefs (stored with the key's own tag), so they do not keep the key
    // alive; entries whose target died are dropped before the next rebuild.
    static constexpr uint8_t kWeakKeysFlag = 8;

    // Plain objects use a hint of 8: 16 entries.
    static constexpr uint32_t kPlainObjectHint = 8;

    PropertyHashtable() = default;
    explicit PropertyHashtable(uint32_t capacityHint, uint8_t modeFlags = 0) { initialize(capacityHint, modeFlags); }
    PropertyHashtable(const PropertyHashtable&) = delete;
    PropertyHashtable& operator=(const PropertyHashtable&) = delete;

    // A hint n gives 2 * (n rounded up to a power of two) entries; the array
    // itself is allocated by the first put. modeFlags: kObjectKeysFlag and/or
    // kWeakKeysFlag.
    void initialize(uint32_t capacityHint, uint8_t modeFlags = 0);

    // The address of the key's value word, or null when the key is absent:
    // one probe answers both "is it there" and "what is it". Strong tables
    // probe inline; weak-keyed ones first find the key's WeakRef.
    const TaggedValue* find(TaggedValue key) const {
        if ((m_flags & kWeakKeysFlag) != 0)
            return findWeak(key);
        if (!m_entries)
            return nullptr;
        uint32_t index = probeEntries(key);
        return m_entries[2 * index] == 0 ? nullptr : &m_entries[2 * index + 1];
    }
    // find() for a caller that remembers where the key was found last
    // (`hint`, an entry index, which this updates): while that entry holds
    // the key, its value is answered without probing. The hint may come from
    // another table; it is only ever a place to look first.
    const TaggedValue* findNear(TaggedValue key, uint32_t& hint) const {
        if ((m_flags & kWeakKeysFlag) != 0)
            return findWeak(key);
        if (!m_entries)
            return nullptr;
        if (hint < capacity() && maskKey(m_entries[2 * hint]) == maskKey(key))
            return &m_entries[2 * hint + 1];
        uint32_t index = probeEntries(key);
        if (m_entries[2 * index] == 0)
            return nullptr;
        hint = index;
        return &m_entries[2 * index + 1];
    }
    // The value, or undefinedValue.
    TaggedValue get(TaggedValue key) const {
        const TaggedValue* value = find(key);
        return value ? *value : undefinedValue;
    }
    bool contains(TaggedValue key) const { return find(key) != nullptr; }
    // May allocate (growth). Weak-keyed tables store weak references.
    void put(Collector& collector, TaggedValue key, TaggedValue value);
    // The old value, or undefinedValue when the key was absent.
    TaggedValue remove(TaggedValue key);

    bool isEnumerable(TaggedValue key) const;
    void setEnumerable(TaggedValue key, bool enumerable);

    // Enumeration by 1-based positions: the position after `index` (0 to
    // start) of the next live, enumerable entry, or 0 at the end.
    uint32_t nextIndex(uint32_t index) const;
    // The key without its mark; nullStringValue for an empty or deleted
    // position or one beyond the table.
    TaggedValue keyAt(uint32_t index) const;
    // The value; nullStringValue for an empty or deleted position,
    // undefinedValue beyond the table.
    TaggedValue valueAt(uint32_t index) const;

    // Drops the counts of every key and value and frees the array.
    void releaseAll(Collector& collector);
    // Marks every entry whose weak key has been collected as deleted (key
    // and value), so its value is no longer held; entries stay where they
    // are, so an enumeration in progress goes on from its position.
    void dropDeadWeakKeys();

    uint32_t capacity() const { return m_capacityCode == 0 ? 0 : (1u << (m_capacityCode - 1)) / 2; }
    uint32_t count() const { return m_count; }
    uint8_t flags() const { return m_flags; }

private:
    TaggedValue* array() const { return m_entries; }
    TaggedValue maskKey(TaggedValue key) const {
        return (m_flags & kDontEnumFlag) != 0 ? key & ~TaggedValue(1) : key;
    }
    // The stored form of a key (its WeakRef in a weak-keyed table), or 0
    // when a weak key has no WeakRef and `create` is false.
    TaggedValue storedKey(Collector* collector, TaggedValue key) const;
    // Index of the key's entry, or of the empty entry where it would go; -1
    // when the table has no array.
    int64_t probe(TaggedValue key) const { return m_entries ? int64_t{probeEntries(key)} : int64_t{-1}; }
    // probe() for a table that has its array.
    uint32_t probeEntries(TaggedValue key) const {
        uint32_t mask = capacity() - 1;
        TaggedValue wanted = maskKey(key);
        uint32_t index = static_cast<uint32_t>(wanted >> 3) & mask;
        for (uint32_t step = 8;; ++step) {
            TaggedValue stored = m_entries[2 * index];
            if (stored == 0 || maskKey(stored) == wanted)
                return index;
            index = (index + step) & mask;
        }
    }
    const TaggedValue* findWeak(TaggedValue key) const;
    void rebuild(Collector& collector, uint32_t entries);
    static void storeWord(TaggedValue* field, TaggedValue value);

    TaggedValue* m_entries = nullptr;
    uint32_t m_count = 0;
    uint16_t m_capacityCode = 0;
    uint8_t m_flags = 0;
    uint8_t m_initialLog2 = 0; // log2 of the entry count the first array gets
};

static_assert(sizeof(PropertyHashtable) == 16, "the inline header is two words");

} // namespace korvex
