// UnitBuffer: the bytes of a loaded unit in collected memory.
//
// Layout: the byte count, then the bytes themselves, inline. The buffer holds
// no pointers (the collector never scans it). A BytecodeUnit keeps its buffer
// alive for as long as the unit lives, because names, signatures, traits,
// metadata and bodies are decoded from these bytes on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex {

class Collector;

class UnitBuffer {
public:
    // A copy of bytes; null when the collector cannot allocate.
    static UnitBuffer* create(Collector& collector, std::span<const uint8_t> bytes);

    size_t length() const { return m_length; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
    std::span<const uint8_t> bytes() const { return {data(), m_length}; }

    explicit UnitBuffer(size_t length) : m_length(length) {}

private:
    size_t m_length;
};

} // namespace korvex
