// BindingTable: (interned name, namespace) -> binding value, by open
// addressing. Type descriptors and domains use it.
//
// Layout: one collected array of `capacity` entries (a power of two), each a
// name (String pointer, 0 = empty), a namespace, a binding value and the
// shared-name mark (-1 when the same name is bound in more than one namespace
// of this table, else 0). Names and namespaces are canonical objects, so keys
// compare and hash by address: probing starts at (name address >> 3) &
// (capacity - 1) and steps by 7, 8, 9, ... entries; an entry matches when both
// its name and its namespace are identical to the key. Every entry of a name
// therefore lies on that name's probe sequence, which is what the lookup by a
// namespace set walks. The table doubles when count * 5 + 5 >= capacity * 4.
//
// Like PropertyHashtable, the table object must live inside a collected
// object allocated with kAllocPointers, or in a RootRegion.
//
// The binding values are words whose encoding belongs to the user (the type
// and domain code); 0 means "no binding" and kAmbiguous is reserved for
// ambiguous lookups.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;
class Namespace;
class String;

class BindingTable {
public:
    static constexpr uintptr_t kNotFound = 0;
    static constexpr uintptr_t kAmbiguous = ~uintptr_t(0);

    struct Entry {
        String* name;
        Namespace* ns;
        uintptr_t value;
        intptr_t sharedName;
    };

    BindingTable() = default;
    BindingTable(const BindingTable&) = delete;
    BindingTable& operator=(const BindingTable&) = delete;

    // Allocates the array (capacity rounded up to a power of two, at least 2).
    void initialize(Collector& collector, uint32_t capacity);
    // Adds or replaces the binding of (name, ns). May allocate.
    void add(Collector& collector, String* name, Namespace* ns, uintptr_t value);
    uintptr_t get(const String* name, const Namespace* ns) const;
    // The binding of name in the first matching namespace of the set, or
    // kAmbiguous when another namespace of the set binds the same name to a
    // different value.
    uintptr_t get(const String* name, const Namespace* const* namespaces, size_t count) const;
    // The value of any entry with the name (linear scan), or kNotFound.
    uintptr_t firstByName(const String* name) const;

    // Iteration over 1-based positions: the next used position after index
    // (0 to start), or 0 at the end.
    uint32_t nextIndex(uint32_t index) const;
    String* nameAt(uint32_t index) const { return m_entries[index - 1].name; }
    Namespace* namespaceAt(uint32_t index) const { return m_entries[index - 1].ns; }
    uintptr_t valueAt(uint32_t index) const { return m_entries[index - 1].value; }
    bool isSharedNameAt(uint32_t index) const { return m_entries[index - 1].sharedName != 0; }

    // Frees the array explicitly.
    void release(Collector& collector);

    uint32_t capacity() const { return m_capacity; }
    uint32_t count() const { return m_count; }

private:
    uint32_t probeStart(const String* name) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name) >> 3) & (m_capacity - 1);
    }
    void grow(Collector& collector, uint32_t capacity);
    static void storeWord(void* field, const void* value);

    Entry* m_entries = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

} // namespace korvex
