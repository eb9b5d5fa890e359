/*
 * Finds or adds the one shared Namespace for a URI address and kind. Both intern() forms and
 * find() rely on probe(), which yields either the match or the free slot where it belongs, and
 * rebuild() rehashes when the table fills up or a sweep leaves gaps. The array is released by the
 * destructor or, when the collector goes first, by collectorDestroyed(), which clears m_collector
 * so that the destructor then does nothing.
 */
#include "objects/NamespaceInternTable.h"

#include "memory/Collector.h"
#include "values/String.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

#include <cstring>

namespace korvex {

namespace {

Namespace** allocateEntries(Collector& collector, size_t capacity) {
    auto** entries = static_cast<Namespace**>(collector.explicitAllocator().allocateArray(sizeof(Namespace*), capacity));
    if (!entries)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    std::memset(entries, 0, capacity * sizeof(Namespace*));
    return entries;
}

} // namespace

NamespaceInternTable::NamespaceInternTable(Collector& collector, size_t initialCapacity) : m_collector(&collector) {
    size_t capacity = 16;
    while (capacity < initialCapacity)
        capacity <<= 1;
    m_entries = allocateEntries(collector, capacity);
    m_capacity = capacity;
    collector.addListener(this);
}

NamespaceInternTable::~NamespaceInternTable() {
    if (!m_collector)
        return;
    for (size_t i = 0; i < m_capacity; ++i)
        if (m_entries[i])
            m_entries[i]->decrementRef();
    m_collector->explicitAllocator().free(m_entries);
    m_collector->removeListener(this);
}

void NamespaceInternTable::collectorDestroyed() {
    m_collector->explicitAllocator().free(m_entries);
    m_entries = nullptr;
    m_capacity = m_live = 0;
    m_collector = nullptr;
}

size_t NamespaceInternTable::probe(uintptr_t uriAndKind, const String* uri) const {
    size_t mask = m_capacity - 1;
    size_t index = (reinterpret_cast<uintptr_t>(uri) >> 3) & mask;
    // The step grows by one each time: with capacity 16 and a URI at 0x1000 the slots tried are 0,
    // 7, 15, 8. The loop has no other bound, so it ends only because the load limit in intern()
    // keeps some slots empty.
    for (size_t step = 7; m_entries[index] && m_entries[index]->uriAndKind() != uriAndKind; ++step)
        index = (index + step) & mask;
    return index;
}

void NamespaceInternTable::rebuild(size_t capacity) {
    Namespace** old = m_entries;
    size_t oldCapacity = m_capacity;
    m_entries = allocateEntries(*m_collector, capacity);
    m_capacity = capacity;
    m_live = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (!old[i])
            continue;
        // Only the pointers move, so the reference counts stay as they are.
        m_entries[probe(old[i]->uriAndKind(), old[i]->uri())] = old[i];
        ++m_live;
    }
    m_collector->explicitAllocator().free(old);
}

Namespace* NamespaceInternTable::intern(Namespace* ns) {
    if (ns->isPrivate())
        return ns;
    // Growing must come before probe(), since a rebuild changes the indexes. At capacity 16 a 13th
    // entry still fits (60 < 64), while the next one finds 65 >= 64 and doubles the table first.
    if (m_live * 5 >= m_capacity * 4)
        rebuild(m_capacity * 2);
    size_t index = probe(ns->uriAndKind(), ns->uri());
    if (m_entries[index])
        return m_entries[index];
    m_entries[index] = ns;
    ns->incrementRef();
    ++m_live;
    return ns;
}

Namespace* NamespaceInternTable::find(const String* internedUri, NamespaceKind kind) const {
    uintptr_t word = reinterpret_cast<uintptr_t>(internedUri) | static_cast<uintptr_t>(kind);
    return m_entries[probe(word, internedUri)];
}

Namespace* NamespaceInternTable::intern(ValueRuntime& runtime, String* uri, NamespaceKind kind) {
    if (kind == NamespaceKind::Private)
        return Namespace::createPrivate(runtime, uri);
    // Lookup compares URI addresses, so an equal string that is not interned would miss.
    uri = runtime.strings().intern(uri);
    if (Namespace* existing = find(uri, kind))
        return existing;
    return intern(Namespace::create(runtime, uri, kind));
}

Namespace* NamespaceInternTable::installPublicNamespace(ValueRuntime& runtime) {
    Namespace* ns = intern(runtime, runtime.constants().empty, NamespaceKind::Public);
    runtime.setPublicNamespace(ns->asValue());
    return ns;
}

void NamespaceInternTable::beforeSweep() {
    bool dropped = false;
    for (size_t i = 0; i < m_capacity; ++i) {
        // An emptied slot cuts the chains that ran through it: if slot 7 is cleared, a namespace
        // reached by way of 0, 7, 15 is no longer found, and a second canonical object could be
        // made.
        if (m_entries[i] && !m_collector->isMarked(m_entries[i])) {
            m_entries[i] = nullptr; // dies in this sweep; its count no longer matters
            dropped = true;
        }
    }
    // Without deletion markers the probe chains must be rebuilt.
    if (dropped)
        rebuild(m_capacity);
}

} // namespace korvex
