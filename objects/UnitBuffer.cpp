/*
 * Copies a unit's bytes into one collected allocation: the header with the count, then the bytes
 * directly behind it.
 */
#include "objects/UnitBuffer.h"

#include "memory/Collector.h"

#include <cstring>

namespace korvex {

UnitBuffer* UnitBuffer::create(Collector& collector, std::span<const uint8_t> bytes) {
    UnitBuffer* buffer = collector.allocWithExtra<UnitBuffer>(bytes.size(), kAllocNone, bytes.size());
    if (buffer && !bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return buffer;
}

} // namespace korvex
