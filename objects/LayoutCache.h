// LayoutCache: a bounded list of strong references to lazily built objects
// (binding layouts, metadata tables).
//
// Type descriptors hold their layouts only through WeakRefs; the cache is
// what keeps the most recently built ones alive. It holds at most
// `capacity` entries (0: unlimited). Inserting into a full cache drops one
// entry chosen with the runtime's random generator, then puts the new entry
// first. The entries live in native memory covered by a RootRegion, so the
// collector sees them; clear() drops them all (every unit load does).
#pragma once

#include "memory/RootRegion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvex {

class Collector;

class LayoutCache {
public:
    LayoutCache(Collector& collector, size_t capacity);
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    size_t capacity() const { return m_capacity; }
    // A smaller capacity drops entries at once.
    void setCapacity(size_t capacity, const std::function<uint32_t()>& random);
    size_t size() const { return m_entries.size(); }
    bool contains(const void* object) const;

    void insert(void* object, const std::function<uint32_t()>& random);
    void clear();

private:
    void updateRoot();
    void dropOne(const std::function<uint32_t()>& random);

    Collector& m_collector;
    size_t m_capacity;
    std::vector<void*> m_entries;
    std::unique_ptr<RootRegion> m_root;
};

} // namespace korvex
