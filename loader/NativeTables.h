// NativeTables: what the loader needs from the generated native binding
// tables of an image.
//
// A unit parsed with native tables takes every method flagged native from
// the method table by method index, and the native sizes and creators of its
// classes and scripts from the class table. The generated tables of the
// images implement this interface; a unit loaded from a file has none, so
// any native method in it is VerifyError 1079.
#pragma once

#include <cstdint>

namespace korvex {

struct NativeMethodEntry {
    const void* handler = nullptr;
    const void* thunk = nullptr;
    // ORed into the method's flags word unchanged (0x00480000 in the images).
    uint32_t flags = 0;
};

struct NativeClassEntry {
    // 0: no native size of its own.
    uint32_t instanceSize = 0;
    uint32_t classSize = 0;
    // Creators of the class object and of instances, for the object model.
    const void* classCreator = nullptr;
    const void* instanceInfo = nullptr;
};

struct NativeScriptEntry {
    uint32_t size = 0;
    const void* creator = nullptr;
};

class NativeTables {
public:
    virtual ~NativeTables() = default;
    // The entry of method index i, or null when the table has none.
    virtual const NativeMethodEntry* method(uint32_t index) const = 0;
    virtual const NativeClassEntry* classEntry(uint32_t classIndex) const = 0;
    virtual const NativeScriptEntry* scriptEntry(uint32_t scriptIndex) const = 0;
};

} // namespace korvex
