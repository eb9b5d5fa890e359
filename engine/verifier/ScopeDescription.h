// ScopeDescription: what a method knows statically about its captured outer
// scopes, and the registry that keeps one per declaring type.
//
// Entry 0 is the global object of the defining script; each entry is a type
// with a with-scope flag. `count` entries are known; positions from `count`
// up to `fullCount` prescribe the types the method's own PUSH_SCOPEs must
// push (class initialisers: the class object). NEW_FUNCTION and NEW_CLASS
// record descriptions while a method is verified; a type that receives a
// different description later is rejected (VerifyError 1071), because its
// early-bound scope indexes would no longer hold.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korvex {

class TypeDescriptor;

struct ScopeEntry {
    TypeDescriptor* type = nullptr;
    bool isWith = false;
    bool operator==(const ScopeEntry&) const = default;
};

struct ScopeDescription {
    uint32_t count = 0;
    std::vector<ScopeEntry> entries; // fullCount = entries.size()
    bool operator==(const ScopeDescription&) const = default;
};

class ScopeRegistry {
public:
    // The description recorded for the type, or null.
    const ScopeDescription* find(const TypeDescriptor* type) const;
    // Records a description; false when the type already has a different one.
    bool record(const TypeDescriptor* type, ScopeDescription description);

private:
    // Keyed by address and checked by serial: a type made later at the
    // address of a collected one must not see that one's description.
    struct Recorded {
        uint64_t serial = 0;
        ScopeDescription description;
    };
    std::unordered_map<const TypeDescriptor*, Recorded> m_descriptions;
};

} // namespace korvex
