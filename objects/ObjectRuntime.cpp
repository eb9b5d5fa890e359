/*
 * Sets up the object model's shared state and keeps the generation, the caches and the random
 * source that picks cache victims.
 */
#include "objects/ObjectRuntime.h"

namespace korvex {

ObjectRuntime::ObjectRuntime(Collector& collector)
    : ValueRuntime(collector), m_namespaces(collector), m_bindingsCache(collector, 0),
      m_metadataCache(collector, 1), m_typesRoot(collector, &m_types, sizeof(m_types)) {
    m_publicNamespace = m_namespaces.installPublicNamespace(*this);
    // The function captures this, so it is valid only while the runtime stays at its address.
    m_random = [this] { return nextRandom(); };
}

ObjectRuntime::~ObjectRuntime() = default;

void ObjectRuntime::advanceDefinitionGeneration() {
    // The test also keeps UINT64_MAX from wrapping to 0.
    if (m_generation != kFrozenGeneration) ++m_generation;
}

void ObjectRuntime::setCacheCapacities(size_t bindings, size_t metadata) {
    m_bindingsCache.setCapacity(bindings, m_random);
    m_metadataCache.setCapacity(metadata, m_random);
}

void ObjectRuntime::clearLayoutCaches() {
    m_bindingsCache.clear();
    m_metadataCache.clear();
}

uint32_t ObjectRuntime::nextRandom() {
    // A 32-bit xorshift: cheap, and deterministic for a given run.
    uint32_t x = m_randomState;
    // Zero would map to itself forever, so the state must start nonzero; from 1 the first result
    // is 270369.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_randomState = x;
    return x;
}

} // namespace korvex
