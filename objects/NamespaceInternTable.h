// NamespaceInternTable: the canonical namespace for each (URI, kind).
//
// An open-addressing array of Namespace pointers in explicit memory, with a
// power-of-two capacity (initially 1024) and 0 marking an empty entry. The
// first probe is the URI String's address >> 3, masked by capacity - 1; after
// probe k the next index is (index + 7 + k) & (capacity - 1). An entry matches
// when its URI and kind equal the candidate's; the prefix plays no part, so
// the first namespace interned for a URI and kind is the one every later
// lookup returns. Private namespaces are never entered. The table doubles
// when live * 5 >= capacity * 4.
//
// Entries hold counted references; the table is not a root. Before each sweep
// the entries the collection did not mark are dropped and the table is
// rebuilt at the same capacity.
#pragma once

#include "memory/CollectorListener.h"
#include "objects/Namespace.h"

#include <cstddef>

namespace korvex {

class Collector;
class ValueRuntime;

class NamespaceInternTable final : public CollectorListener {
public:
    static constexpr size_t kInitialCapacity = 1024;

    explicit NamespaceInternTable(Collector& collector, size_t initialCapacity = kInitialCapacity);
    ~NamespaceInternTable() override;
    NamespaceInternTable(const NamespaceInternTable&) = delete;
    NamespaceInternTable& operator=(const NamespaceInternTable&) = delete;

    // The canonical namespace for ns's URI and kind (ns itself when it is the
    // first, or when it is private).
    Namespace* intern(Namespace* ns);
    // Creates and interns; allocates only when the namespace is new.
    Namespace* intern(ValueRuntime& runtime, String* uri, NamespaceKind kind);
    // The interned namespace, or null.
    Namespace* find(const String* internedUri, NamespaceKind kind) const;

    // Interns the public namespace (URI "") and records it on the runtime.
    Namespace* installPublicNamespace(ValueRuntime& runtime);

    size_t capacity() const { return m_capacity; }
    size_t liveCount() const { return m_live; }

    void beforeSweep() override;
    bool observesReapedObjects() const override { return false; }
    void collectorDestroyed() override;

private:
    // Index of the matching entry or of the empty entry where it would go.
    size_t probe(uintptr_t uriAndKind, const String* uri) const;
    void rebuild(size_t capacity);

    Collector* m_collector;
    Namespace** m_entries = nullptr;
    size_t m_capacity = 0;
    size_t m_live = 0;
};

} // namespace korvex
