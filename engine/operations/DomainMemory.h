// DomainMemory: the loads and stores of the LOAD_I8 ... STORE_F64
// instructions over a domain's memory buffer.
//
// The buffer is given as it stands at the access (its data and length are
// read at every access, since scripts may resize it). All accesses are
// little-endian. The bound check is done in 64 bits: an address is valid
// when address >= 0 and address + size <= length, so no address near 2^32
// can wrap past the check. A failed check is RangeError 1506, raised through
// the runtime's error sink; nothing is read or written then.
#pragma once

#include <cstdint>

namespace korvex {

class ObjectRuntime;

struct DomainMemoryView {
    uint8_t* data = nullptr;
    uint64_t length = 0;
};

class DomainMemory {
public:
    static bool inBounds(int64_t address, uint32_t size, uint64_t length) {
        return address >= 0 && static_cast<uint64_t>(address) + size <= length;
    }

    // Sign- or zero-extended as the instruction says (LOAD_I8 and LOAD_I16
    // zero-extend; SIGN_EXTEND_* is a separate instruction).
    static uint32_t loadI8(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address);
    static uint32_t loadI16(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address);
    static int32_t loadI32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address);
    static double loadF32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address);
    static double loadF64(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address);
    static void storeI8(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value);
    static void storeI16(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value);
    static void storeI32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value);
    static void storeF32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, double value);
    static void storeF64(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, double value);

    // SIGN_EXTEND_1, _8 and _16.
    static int32_t signExtend1(int32_t x) { return -(x & 1); }
    static int32_t signExtend8(int32_t x) { return static_cast<int8_t>(x & 0xFF); }
    static int32_t signExtend16(int32_t x) { return static_cast<int16_t>(x & 0xFFFF); }
};

} // namespace korvex
