#include "objects/LayoutCache.h"

#include <algorithm>

namespace korvex {

LayoutCache::LayoutCache(Collector& collector, size_t capacity)
    : m_collector(collector), m_capacity(capacity) {
    m_entries.reserve(capacity ? capacity : 16);
    updateRoot();
}

void LayoutCache::updateRoot() {
    // The region covers the whole reserved array, so growing within the
    // capacity needs no update; stale words past size() are cleared.
    const void* base = m_entries.data();
    size_t bytes = m_entries.capacity() * sizeof(void*);
    if (!m_root)
        m_root = std::make_unique<RootRegion>(m_collector, base, bytes);
    else
        m_root->reset(base, bytes);
}

bool LayoutCache::contains(const void* object) const {
    return std::find(m_entries.begin(), m_entries.end(), object) != m_entries.end();
}

void LayoutCache::setCapacity(size_t capacity, const std::function<uint32_t()>& random) {
    m_capacity = capacity;
    while (m_capacity != 0 && m_entries.size() > m_capacity)
        dropOne(random);
}

void LayoutCache::insert(void* object, const std::function<uint32_t()>& random) {
    if (m_capacity != 0 && m_entries.size() >= m_capacity) dropOne(random);
    if (m_entries.size() == m_entries.capacity()) {
        // Keep the old array covered until the new one is registered.
        std::vector<void*> grown;
        grown.reserve(m_entries.capacity() * 2);
        grown.assign(m_entries.begin(), m_entries.end());
        m_root->reset(grown.data(), grown.capacity() * sizeof(void*));
        m_entries.swap(grown);
    }
    m_entries.insert(m_entries.begin(), object);
}

void LayoutCache::dropOne(const std::function<uint32_t()>& random) {
    m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(random() % m_entries.size()));
    // The vacated word is still inside the scanned region: clear it so the
    // dropped object is really released.
    m_entries.data()[m_entries.size()] = nullptr;
}

void LayoutCache::clear() {
    std::fill(m_entries.begin(), m_entries.end(), nullptr);
    m_entries.clear();
}

} // namespace korvex
