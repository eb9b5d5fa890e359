// BytecodeUnit: a parsed unit, the owner of its pools and descriptors.
//
// The unit keeps its UnitBuffer alive for as long as it lives: names, method
// signatures, trait lists, metadata and bodies are decoded from the bytes on
// first use, by position. The seven pools are decoded eagerly into collected
// arrays indexed by pool index (entry 0 is the implicit one):
//
//   integers, unsigned integers   the 32-bit values
//   doubles                       boxed double values (tag 7)
//   strings                       interned Strings, made permanent
//   namespaces                    interned Namespaces; private ones are fresh
//                                 objects, made permanent
//   namespace sets                NamespaceSets
//   names                         the byte position of each entry (validated
//                                 when parsed, decoded by name())
//
// Methods, metadata positions, class and script initialisers are arrays by
// index. Two name tables belong to the unit: qualified class name -> instance
// type (first definition in the unit wins) and private script name ->
// defining script. Collected and traced; all fields are set by the loader.
#pragma once

#include "memory/GCMember.h"
#include "objects/NameQuery.h"
#include "objects/StructureSerial.h"
#include "values/BindingTable.h"
#include "values/TaggedValue.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex {

class DomainContext;
class MethodDescriptor;
class Namespace;
class NamespaceSet;
class ObjectRuntime;
class String;
class TypeDescriptor;
class UnitBuffer;

class BytecodeUnit {
public:
    enum class Pool : uint8_t { Int, Uint, Double, String, Namespace, NamespaceSet, Name, Count };

    // A unit with empty pools over buffer; null when allocation fails.
    static BytecodeUnit* create(ObjectRuntime& runtime, DomainContext* domain, UnitBuffer* buffer);

    ObjectRuntime& runtime() const { return *m_runtime; }
    DomainContext* domain() const { return m_domain.get(); }
    UnitBuffer* buffer() const { return m_buffer.get(); }
    std::span<const uint8_t> bytes() const;

    // ---- pools (index < count; entry 0 is the implicit entry) --------------------
    uint32_t poolCount(Pool pool) const { return m_counts[static_cast<size_t>(pool)]; }
    int32_t intAt(uint32_t index) const { return m_ints[index]; }
    uint32_t uintAt(uint32_t index) const { return m_uints[index]; }
    // The boxed double; entry 0 is NaN.
    TaggedValue doubleAt(uint32_t index) const { return m_doubles[index]; }
    // Null for entry 0.
    String* stringAt(uint32_t index) const { return m_strings[index]; }
    // Null for entry 0 (any namespace).
    Namespace* namespaceAt(uint32_t index) const { return m_namespaces[index]; }
    NamespaceSet* namespaceSetAt(uint32_t index) const { return m_sets[index]; }
    uint32_t namePosition(uint32_t index) const { return m_namePositions[index]; }
    // The decoded name; index 0 is the any-name (no name, any namespace).
    NameQuery name(uint32_t index) const;
    // The file's name-kind byte of an entry (0 for entry 0).
    uint8_t nameKind(uint32_t index) const;

    // ---- descriptors ---------------------------------------------------------------
    uint32_t methodCount() const { return m_methodCount; }
    MethodDescriptor* method(uint32_t index) const { return m_methods[index]; }
    uint32_t metadataCount() const { return m_metadataCount; }
    uint32_t metadataPosition(uint32_t index) const { return m_metadataPositions[index]; }
    uint32_t classCount() const { return m_classCount; }
    MethodDescriptor* classInitializer(uint32_t index) const { return m_classInits[index]; }
    // The class type of class index (the declaring type of its initialiser)
    // and the instance type linked from it.
    TypeDescriptor* classType(uint32_t index) const;
    TypeDescriptor* instanceType(uint32_t index) const;
    uint32_t scriptCount() const { return m_scriptCount; }
    MethodDescriptor* scriptInitializer(uint32_t index) const { return m_scriptInits[index]; }
    TypeDescriptor* scriptType(uint32_t index) const;

    // Qualified class name -> instance type defined by this unit.
    TypeDescriptor* findType(const String* name, const Namespace* ns) const;
    // Private-namespace global name -> defining script.
    TypeDescriptor* findPrivateScript(const String* name, const Namespace* ns) const;
    bool nativeTablesSupplied() const { return m_nativeTables; }

    // ---- filled by the loader ---------------------------------------------------------
    // Each allocates the array for count entries; false when allocation fails.
    bool allocatePool(Pool pool, uint32_t count);
    void setInt(uint32_t index, int32_t value) { m_ints[index] = value; }
    void setUint(uint32_t index, uint32_t value) { m_uints[index] = value; }
    void setDouble(uint32_t index, TaggedValue boxed);
    void setString(uint32_t index, String* string);
    void setNamespace(uint32_t index, Namespace* ns);
    void setNamespaceSet(uint32_t index, NamespaceSet* set);
    void setNamePosition(uint32_t index, uint32_t position) { m_namePositions[index] = position; }
    bool allocateMethods(uint32_t count);
    void setMethod(uint32_t index, MethodDescriptor* method);
    bool allocateMetadata(uint32_t count);
    void setMetadataPosition(uint32_t index, uint32_t position) { m_metadataPositions[index] = position; }
    bool allocateClasses(uint32_t count);
    void setClassInitializer(uint32_t index, MethodDescriptor* method);
    bool allocateScripts(uint32_t count);
    void setScriptInitializer(uint32_t index, MethodDescriptor* method);
    // First definition wins; true when added.
    bool addType(String* name, Namespace* ns, TypeDescriptor* type);
    bool addPrivateScript(String* name, Namespace* ns, TypeDescriptor* script);
    void setNativeTablesSupplied(bool on) { m_nativeTables = on; }
    const BindingTable& types() const { return m_types; }

    // Unique in the process (see StructureSerial.h).
    uint64_t serial() const { return m_serial; }

    BytecodeUnit(ObjectRuntime& runtime, DomainContext* domain, UnitBuffer* buffer)
        : m_runtime(&runtime), m_domain(domain), m_buffer(buffer), m_serial(nextStructureSerial()) {}

private:
    template <class T>
    bool allocateArray(GCMember<T>& field, uint32_t count, bool pointers);
    static void storePointer(void* field, const void* value);

    ObjectRuntime* m_runtime;
    GCMember<DomainContext> m_domain;
    GCMember<UnitBuffer> m_buffer;
    uint64_t m_serial;
    uint32_t m_counts[static_cast<size_t>(Pool::Count)] = {};
    GCMember<int32_t> m_ints;
    GCMember<uint32_t> m_uints;
    GCMember<TaggedValue> m_doubles;
    GCMember<String*> m_strings;
    GCMember<Namespace*> m_namespaces;
    GCMember<NamespaceSet*> m_sets;
    GCMember<uint32_t> m_namePositions;
    GCMember<MethodDescriptor*> m_methods;
    GCMember<uint32_t> m_metadataPositions;
    GCMember<MethodDescriptor*> m_classInits;
    GCMember<MethodDescriptor*> m_scriptInits;
    uint32_t m_methodCount = 0;
    uint32_t m_metadataCount = 0;
    uint32_t m_classCount = 0;
    uint32_t m_scriptCount = 0;
    BindingTable m_types;
    BindingTable m_privateScripts;
    bool m_nativeTables = false;
};

} // namespace korvex
