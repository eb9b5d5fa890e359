/*
 * Implements the changing, enumerating and weak-key side of the table; strong lookups run inline
 * in the header. A key is first turned into its stored form, then probed, and the entry found is
 * read or written. put makes room before it probes, and rebuild is where deleted entries leave the
 * array. Flags steer all of this: they say whether keys are weak, whether bit 0 is a mark, and
 * whether a rebuild can reclaim space instead of doubling.
 */
#include "values/PropertyHashtable.h"

#include "memory/Collector.h"
#include "memory/WeakRef.h"
#include "memory/WriteBarrier.h"
#include "values/ValueErrors.h"

#include <bit>

namespace korvex {

namespace {

// Zero lets a freshly zeroed array count as empty; the deleted key must differ from it so that
// probing goes on past deleted entries.
constexpr TaggedValue kEmptyKey = 0;
constexpr TaggedValue kDeletedKey = undefinedValue;

// Words 0 to 3 are a bare tag without an address, so there is no target to refer to weakly. Such
// keys, like integers, are stored as they are even in a weak-keyed table.
bool isWeakCandidate(TaggedValue key) {
    ValueTag tag = tagOf(key);
    return key > 3 && (tag == ObjectTag || tag == StringTag || tag == NamespaceTag || tag == DoubleTag);
}

} // namespace

void PropertyHashtable::initialize(uint32_t capacityHint, uint8_t modeFlags) {
    // A hint of 5 rounds to 8, giving log2 4 and so 16 entries.
    uint32_t rounded = capacityHint < 1 ? 1 : std::bit_ceil(capacityHint);
    m_initialLog2 = static_cast<uint8_t>(std::countr_zero(rounded) + 1); // 2 * rounded entries
    m_flags = modeFlags & (kObjectKeysFlag | kWeakKeysFlag);
    if (m_flags & kWeakKeysFlag)
        m_flags |= kObjectKeysFlag;
}

void PropertyHashtable::storeWord(TaggedValue* field, TaggedValue value) {
    WriteBarrier::storeTagged(field, value);
}

// With a collector (put) a missing WeakRef is created; with null (lookups, removal) the result 0
// tells the caller that the key cannot be in the table. Callers must test for 0 before probing,
// since 0 would match an empty entry.
TaggedValue PropertyHashtable::storedKey(Collector* collector, TaggedValue key) const {
    if ((m_flags & kWeakKeysFlag) == 0 || !isWeakCandidate(key))
        return key;
    const void* target = pointerOf<const void>(key);
    if (!collector) {
        // Lookups never create a WeakRef: a key without one was never stored.
        Collector* owner = m_entries ? Collector::owning(m_entries) : nullptr;
        if (!owner || !owner->hasWeakRef(target))
            return 0;
        collector = owner;
    }
    WeakRef* ref = collector->weakRef(target);
    if (!ref)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    // The WeakRef keeps the key's own tag, so enumeration gives the key back
    // as it was stored. A WeakRef is not reference-counted, so the tagged
    // barrier counts nothing for it, and it does not keep the target alive.
    return withTag(ref, tagOf(key));
}

const TaggedValue* PropertyHashtable::findWeak(TaggedValue key) const {
    TaggedValue stored = storedKey(nullptr, key);
    // The array needs its own test: a key that is not a weak candidate comes back unchanged even
    // when nothing was ever allocated.
    if (stored == 0 || !m_entries)
        return nullptr;
    uint32_t index = probeEntries(stored);
    return m_entries[2 * index] == kEmptyKey ? nullptr : &m_entries[2 * index + 1];
}

void PropertyHashtable::dropDeadWeakKeys() {
    if ((m_flags & kWeakKeysFlag) == 0 || !m_entries)
        return;
    uint32_t entries = capacity();
    for (uint32_t i = 0; i < entries; ++i) {
        TaggedValue key = m_entries[2 * i];
        if (key == kEmptyKey || key == kDeletedKey || !isWeakCandidate(key))
            continue;
        if (pointerOf<WeakRef>(key)->get() == nullptr) {
            // Storing over the value releases what it held. m_count stays, since the entry still
            // takes up space until a rebuild, and the flag makes put choose one at the same size.
            storeWord(&m_entries[2 * i], kDeletedKey);
            storeWord(&m_entries[2 * i + 1], kDeletedKey);
            m_flags |= kHasDeletedFlag;
        }
    }
}

void PropertyHashtable::rebuild(Collector& collector, uint32_t entries) {
    auto* fresh = static_cast<TaggedValue*>(
        collector.allocateArray(2 * sizeof(TaggedValue), entries, kAllocPointers | kAllocZero));
    if (!fresh)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    TaggedValue* old = m_entries;
    uint32_t oldEntries = capacity();
    uint32_t mask = entries - 1;
    uint32_t live = 0;
    for (uint32_t i = 0; i < oldEntries; ++i) {
        TaggedValue key = old[2 * i];
        if (key == kEmptyKey || key == kDeletedKey)
            continue;
        // This must follow the same path as probeEntries, or later lookups would miss the key.
        // With 16 entries, a key starting at 3 tries 11 and then 4. Keys are distinct and nothing
        // is deleted in the new array, so looking for an empty entry is enough.
        uint32_t index = static_cast<uint32_t>(maskKey(key) >> 3) & mask;
        for (uint32_t step = 8; fresh[2 * index] != kEmptyKey; ++step)
            index = (index + step) & mask;
        // The counts move with the entries: only the marking part of the
        // barrier runs, and the old array is freed without releasing them.
        WriteBarrier::storePointer(reinterpret_cast<void**>(&fresh[2 * index]), reinterpret_cast<void*>(key));
        WriteBarrier::storePointer(reinterpret_cast<void**>(&fresh[2 * index + 1]),
                                   reinterpret_cast<void*>(old[2 * i + 1]));
        ++live;
    }
    WriteBarrier::storePointer(reinterpret_cast<void**>(&m_entries), fresh);
    // The inverse of capacity(): 16 entries give code 6, and (1 << 5) / 2 is 16 again.
    m_capacityCode = static_cast<uint16_t>(std::countr_zero(entries) + 2);
    m_count = live;
    m_flags &= static_cast<uint8_t>(~kHasDeletedFlag);
    if (old) {
        // Deleted entries hold undefinedValue and empty ones 0: nothing counted
        // is left behind.
        collector.free(old);
    }
}

void PropertyHashtable::put(Collector& collector, TaggedValue key, TaggedValue value) {
    // Room is made before the key is looked up, so overwriting an existing key can also rebuild.
    // With 16 entries this happens once 12 are in use. The empty entries this preserves are what
    // ends a probe for an absent key.
    if (!m_entries) {
        rebuild(collector, 1u << (m_initialLog2 == 0 ? 4 : m_initialLog2));
    } else if ((static_cast<uint64_t>(m_count) + 1) * 5 >= static_cast<uint64_t>(capacity()) * 4) {
        if (m_flags & kWeakKeysFlag)
            dropDeadWeakKeys();
        uint32_t entries = capacity();
        if ((m_flags & kHasDeletedFlag) == 0) {
            // Doubling 2^30 would need capacity code 33, for which capacity() would shift a 32-bit
            // value by 32.
            if (entries >= (1u << 30))
                ValueErrors::raise(ValueErrors::kOutOfMemory);
            entries *= 2;
        }
        rebuild(collector, entries);
    }
    TaggedValue stored = storedKey(&collector, key);
    // Probed only after any rebuild, which changes both the array and the mask. The array exists
    // by now, so the index is never -1.
    auto index = static_cast<uint32_t>(probe(stored));
    TaggedValue* entry = &m_entries[2 * index];
    // An existing key keeps its stored word, and with it any don't-enumerate mark.
    if (entry[0] == kEmptyKey) {
        storeWord(&entry[0], stored);
        ++m_count;
    }
    storeWord(&entry[1], value);
}

TaggedValue PropertyHashtable::remove(TaggedValue key) {
    TaggedValue stored = storedKey(nullptr, key);
    if (stored == 0)
        return undefinedValue;
    int64_t index = probe(stored);
    if (index < 0 || m_entries[2 * index] == kEmptyKey)
        return undefinedValue;
    TaggedValue* entry = &m_entries[2 * index];
    TaggedValue old = entry[1];
    // Emptying the entry instead would cut the probe path: a search stops at the first empty entry
    // and would miss keys placed beyond this one.
    storeWord(&entry[0], kDeletedKey);
    storeWord(&entry[1], kDeletedKey);
    m_flags |= kHasDeletedFlag;
    return old;
}

bool PropertyHashtable::isEnumerable(TaggedValue key) const {
    TaggedValue stored = storedKey(nullptr, key);
    if (stored == 0)
        return false;
    int64_t index = probe(stored);
    if (index < 0 || m_entries[2 * index] == kEmptyKey)
        return false;
    // Bit 0 is a mark only while the flag is on; otherwise it may belong to the key's tag.
    return (m_flags & kDontEnumFlag) == 0 || (m_entries[2 * index] & 1) == 0;
}

void PropertyHashtable::setEnumerable(TaggedValue key, bool enumerable) {
    if (m_flags & kObjectKeysFlag)
        return; // keys may carry bit 0 in their tag
    int64_t index = probe(key);
    if (index < 0 || m_entries[2 * index] == kEmptyKey)
        return;
    // The first hidden key turns the flag on, and from then on comparisons ignore bit 0. While it
    // is off no key is marked, so making one enumerable has nothing to do.
    if (!enumerable)
        m_flags |= kDontEnumFlag;
    else if ((m_flags & kDontEnumFlag) == 0)
        return;
    // Only the mark bit changes; the key's target and count stay the same.
    TaggedValue& stored = m_entries[2 * index];
    stored = enumerable ? stored & ~TaggedValue(1) : stored | 1;
}

uint32_t PropertyHashtable::nextIndex(uint32_t index) const {
    uint32_t entries = capacity();
    // A 1-based position equals the 0-based index of the entry after it, so the last result can be
    // passed straight back: entry 0 is reported as 1, and the next call starts at entry 1.
    for (uint32_t i = index; i < entries; ++i) {
        TaggedValue key = m_entries[2 * i];
        if (key == kEmptyKey || key == kDeletedKey)
            continue;
        if ((m_flags & kDontEnumFlag) != 0 && (key & 1) != 0)
            continue;
        return i + 1;
    }
    return 0;
}

TaggedValue PropertyHashtable::keyAt(uint32_t index) const {
    if (index == 0 || index > capacity())
        return nullStringValue;
    TaggedValue key = m_entries[2 * (index - 1)];
    if (key == kEmptyKey || key == kDeletedKey)
        return nullStringValue;
    key = maskKey(key);
    if ((m_flags & kWeakKeysFlag) != 0 && isWeakCandidate(key)) {
        // A weak key reads as its target, or as null once the target is gone.
        void* target = pointerOf<WeakRef>(key)->get();
        return target ? withTag(target, tagOf(key)) : nullStringValue;
    }
    return key;
}

TaggedValue PropertyHashtable::valueAt(uint32_t index) const {
    if (index == 0 || index > capacity())
        return undefinedValue;
    TaggedValue key = m_entries[2 * (index - 1)];
    if (key == kEmptyKey || key == kDeletedKey)
        return nullStringValue;
    return m_entries[2 * (index - 1) + 1];
}

void PropertyHashtable::releaseAll(Collector& collector) {
    if (!m_entries)
        return;
    uint32_t words = 2 * capacity();
    for (uint32_t i = 0; i < words; ++i)
        WriteBarrier::releaseTagged(&m_entries[i]);
    collector.free(m_entries);
    WriteBarrier::storePointer(reinterpret_cast<void**>(&m_entries), nullptr);
    m_count = 0;
    m_capacityCode = 0;
    // The key modes and the initial size survive, so a later put starts the table afresh; the
    // deleted and don't-enumerate flags go with the entries they described.
    m_flags &= static_cast<uint8_t>(kObjectKeysFlag | kWeakKeysFlag);
}

} // namespace korvex
