/*
 * Moves 1, 2, 4 or 8 bytes between script values and the buffer the caller passes in. Each load or
 * store first gets a pointer from checked, then hands it to readLittle or writeLittle.
 * Floating-point values cross as their bit patterns, so the same two helpers serve them.
 */
#include "engine/operations/DomainMemory.h"

#include "engine/operations/OperationErrors.h"

#include <cstring>

namespace korvex {

namespace {

// The pointer is good for `size` bytes and no more: with length 10 and size 4, address 6 passes
// and 7 raises. The raise does not return, so the addition is reached only for a valid range.
uint8_t* checked(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, uint32_t size) {
    if (!memory.data || !DomainMemory::inBounds(address, size, memory.length))
        raiseOperationError(runtime, ErrorClass::RangeError, 1506);
    return memory.data + address;
}

// Little-endian whatever the host: assemble byte by byte.
uint64_t readLittle(const uint8_t* p, uint32_t size) {
    uint64_t value = 0;
    // Each byte is widened before its shift, since a promoted int could not be shifted by the 32
    // to 56 bits that bytes 4 to 7 need. Bytes 34 12 (hex) give 0x1234.
    for (uint32_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

void writeLittle(uint8_t* p, uint64_t value, uint32_t size) {
    // Keeps only the low `size` bytes, so storeI8 of 511 (0x1FF) and of -1 both write 0xFF.
    for (uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

uint32_t DomainMemory::loadI8(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address) {
    return static_cast<uint32_t>(readLittle(checked(runtime, memory, address, 1), 1));
}

uint32_t DomainMemory::loadI16(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address) {
    return static_cast<uint32_t>(readLittle(checked(runtime, memory, address, 2), 2));
}

int32_t DomainMemory::loadI32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address) {
    return static_cast<int32_t>(static_cast<uint32_t>(readLittle(checked(runtime, memory, address, 4), 4)));
}

double DomainMemory::loadF32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address) {
    auto bits = static_cast<uint32_t>(readLittle(checked(runtime, memory, address, 4), 4));
    float f;
    // Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double DomainMemory::loadF64(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address) {
    uint64_t bits = readLittle(checked(runtime, memory, address, 8), 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void DomainMemory::storeI8(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value) {
    writeLittle(checked(runtime, memory, address, 1), static_cast<uint32_t>(value), 1);
}

void DomainMemory::storeI16(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value) {
    writeLittle(checked(runtime, memory, address, 2), static_cast<uint32_t>(value), 2);
}

void DomainMemory::storeI32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, int32_t value) {
    writeLittle(checked(runtime, memory, address, 4), static_cast<uint32_t>(value), 4);
}

void DomainMemory::storeF32(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, double value) {
    // Rounds to single precision, so 0.1 stored here loads back as a slightly different double.
    float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    writeLittle(checked(runtime, memory, address, 4), bits, 4);
}

void DomainMemory::storeF64(ObjectRuntime& runtime, DomainMemoryView memory, int64_t address, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeLittle(checked(runtime, memory, address, 8), bits, 8);
}

} // namespace korvex
