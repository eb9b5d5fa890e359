/*
 * Stores the decoded pools and descriptors of a unit and turns name entries back into queries on
 * demand. The loader first calls the allocate method for an array, then fills it by index through
 * the setters; readers index the same arrays without a bounds check. Arrays of pointers or boxed
 * values are written through the write barrier, while plain integers and byte positions are not.
 * Class, instance and script types are not stored by index but reached through the initialiser
 * methods.
 */
#include "objects/BytecodeUnit.h"

#include "format/ByteReader.h"
#include "memory/Collector.h"
#include "objects/MethodDescriptor.h"
#include "objects/NamespaceSet.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "objects/UnitBuffer.h"
#include "values/String.h"

namespace korvex {

BytecodeUnit* BytecodeUnit::create(ObjectRuntime& runtime, DomainContext* domain, UnitBuffer* buffer) {
    Collector& gc = runtime.collector();
    BytecodeUnit* unit = gc.alloc<BytecodeUnit>(kAllocPointers | kAllocZero, runtime, domain, buffer);
    if (!unit) return nullptr;
    unit->m_types.initialize(gc, 8);
    unit->m_privateScripts.initialize(gc, 8);
    return unit;
}

std::span<const uint8_t> BytecodeUnit::bytes() const {
    return m_buffer->bytes();
}

// Takes an untyped field so that one helper serves every element type; field must be the address
// of a pointer-sized entry.
void BytecodeUnit::storePointer(void* field, const void* value) {
    WriteBarrier::storePointer(static_cast<void**>(field), const_cast<void*>(value));
}

template <class T>
bool BytecodeUnit::allocateArray(GCMember<T>& field, uint32_t count, bool pointers) {
    // Every array has at least one entry so that entry 0 always exists.
    size_t entries = count == 0 ? 1 : count;
    // Zero filling makes entry 0 of the pointer pools null without a setter call, which stringAt
    // and namespaceAt promise. The pointers flag must be set for arrays whose entries refer to
    // collected objects. A count of 0 still allocates one entry, though the recorded count stays
    // 0.
    void* array = m_runtime->collector().allocateArray(sizeof(T), entries,
                                                       (pointers ? kAllocPointers : kAllocNone) | kAllocZero);
    field = static_cast<T*>(array);
    return array != nullptr;
}

bool BytecodeUnit::allocatePool(Pool pool, uint32_t count) {
    m_counts[static_cast<size_t>(pool)] = count;
    switch (pool) {
    case Pool::Int:
        return allocateArray(m_ints, count, false);
    case Pool::Uint:
        return allocateArray(m_uints, count, false);
    case Pool::Double:
        // Doubles are boxed, so unlike the two integer pools this array holds references.
        if (!allocateArray(m_doubles, count, true)) return false;
        // Entry 0 stands for NaN, which the zeroed word would not give, so it is stored
        // explicitly.
        setDouble(0, m_runtime->nanValue());
        return true;
    case Pool::String:
        return allocateArray(m_strings, count, true);
    case Pool::Namespace:
        return allocateArray(m_namespaces, count, true);
    case Pool::NamespaceSet:
        return allocateArray(m_sets, count, true);
    case Pool::Name:
        return allocateArray(m_namePositions, count, false);
    // Count only sizes m_counts and is not a pool; passing it ends in the false below.
    case Pool::Count:
        break;
    }
    return false;
}

void BytecodeUnit::setDouble(uint32_t index, TaggedValue boxed) {
    // The tagged word is stored whole, tag bits included, so doubleAt returns it unchanged.
    storePointer(&m_doubles.get()[index], reinterpret_cast<const void*>(boxed));
}

void BytecodeUnit::setString(uint32_t index, String* string) {
    storePointer(&m_strings.get()[index], string);
}
void BytecodeUnit::setNamespace(uint32_t index, Namespace* ns) {
    storePointer(&m_namespaces.get()[index], ns);
}
void BytecodeUnit::setNamespaceSet(uint32_t index, NamespaceSet* set) {
    storePointer(&m_sets.get()[index], set);
}

bool BytecodeUnit::allocateMethods(uint32_t count) {
    m_methodCount = count;
    return allocateArray(m_methods, count, true);
}
void BytecodeUnit::setMethod(uint32_t index, MethodDescriptor* method) {
    storePointer(&m_methods.get()[index], method);
}

bool BytecodeUnit::allocateMetadata(uint32_t count) {
    m_metadataCount = count;
    return allocateArray(m_metadataPositions, count, false);
}

bool BytecodeUnit::allocateClasses(uint32_t count) {
    m_classCount = count;
    return allocateArray(m_classInits, count, true);
}
void BytecodeUnit::setClassInitializer(uint32_t index, MethodDescriptor* method) {
    storePointer(&m_classInits.get()[index], method);
}

bool BytecodeUnit::allocateScripts(uint32_t count) {
    m_scriptCount = count;
    return allocateArray(m_scriptInits, count, true);
}
void BytecodeUnit::setScriptInitializer(uint32_t index, MethodDescriptor* method) {
    storePointer(&m_scriptInits.get()[index], method);
}

// The class type is the declaring type of the class's initialiser, so this gives null until that
// initialiser has been set.
TypeDescriptor* BytecodeUnit::classType(uint32_t index) const {
    MethodDescriptor* init = m_classInits[index];
    return init ? init->declaringType() : nullptr;
}

// Goes one step further than classType, along the link from class type to instance type, and
// passes its null on.
TypeDescriptor* BytecodeUnit::instanceType(uint32_t index) const {
    TypeDescriptor* type = classType(index);
    return type ? type->linkedType() : nullptr;
}

TypeDescriptor* BytecodeUnit::scriptType(uint32_t index) const {
    MethodDescriptor* init = m_scriptInits[index];
    return init ? init->declaringType() : nullptr;
}

TypeDescriptor* BytecodeUnit::findType(const String* name, const Namespace* ns) const {
    // A lookup that finds nothing yields 0, which becomes a null type here.
    return reinterpret_cast<TypeDescriptor*>(m_types.get(name, ns));
}

TypeDescriptor* BytecodeUnit::findPrivateScript(const String* name, const Namespace* ns) const {
    return reinterpret_cast<TypeDescriptor*>(m_privateScripts.get(name, ns));
}

bool BytecodeUnit::addType(String* name, Namespace* ns, TypeDescriptor* type) {
    // Checking before adding keeps the first definition: when a second class with the same name
    // and namespace arrives, the call returns false and findType still gives the first type.
    if (m_types.get(name, ns)) return false;
    m_types.add(m_runtime->collector(), name, ns, reinterpret_cast<uintptr_t>(type));
    return true;
}

bool BytecodeUnit::addPrivateScript(String* name, Namespace* ns, TypeDescriptor* script) {
    if (m_privateScripts.get(name, ns)) return false;
    m_privateScripts.add(m_runtime->collector(), name, ns, reinterpret_cast<uintptr_t>(script));
    return true;
}

uint8_t BytecodeUnit::nameKind(uint32_t index) const {
    // The implicit entry has no bytes in the unit, so no position may be followed for it.
    if (index == 0) return 0;
    return bytes()[m_namePositions[index]];
}

// Decodes the entry anew on each call. The kind byte decides which operands follow and in what
// order; parts that are only known at run time stay null and are marked by a flag. In each pair of
// kinds the second differs only by the attribute flag. For example, kind 0x07 followed by 2 and 5
// gives a qualified name with namespace 2 and string 5, and 0x0D with the same operands gives its
// attribute form.
NameQuery BytecodeUnit::name(uint32_t index) const {
    if (index == 0) return NameQuery::qualified(nullptr, nullptr);
    // The entry was validated by the loader, so its indices are in range and
    // a parameterised name's base is a plain name.
    kvb::ByteReader reader(bytes(), m_namePositions[index], bytes().size());
    uint8_t kind = reader.readU8();
    switch (kind) {
    case 0x07:
    case 0x0D: {
        // The namespace index comes before the string index here, whereas the namespace-set kinds
        // below store the string first. The reads must keep that order.
        uint32_t ns = reader.readU30();
        uint32_t str = reader.readU30();
        uint32_t flags = NameQuery::kQualified | (kind == 0x0D ? uint32_t{NameQuery::kAttribute} : 0u);
        return NameQuery::withFlags(flags, stringAt(str), namespaceAt(ns), nullptr);
    }
    case 0x0F:
    case 0x10: {
        uint32_t str = reader.readU30();
        uint32_t flags = NameQuery::kQualified | NameQuery::kRuntimeNamespace |
                         (kind == 0x10 ? uint32_t{NameQuery::kAttribute} : 0u);
        return NameQuery::withFlags(flags, stringAt(str), nullptr, nullptr);
    }
    case 0x11:
    case 0x12: {
        // Both parts come at run time, so this kind has no operands to read.
        uint32_t flags = NameQuery::kQualified | NameQuery::kRuntimeNamespace | NameQuery::kRuntimeName |
                         (kind == 0x12 ? uint32_t{NameQuery::kAttribute} : 0u);
        return NameQuery::withFlags(flags, nullptr, nullptr, nullptr);
    }
    case 0x09:
    case 0x0E: {
        uint32_t str = reader.readU30();
        uint32_t set = reader.readU30();
        uint32_t flags = NameQuery::kNamespaceSet | (kind == 0x0E ? uint32_t{NameQuery::kAttribute} : 0u);
        return NameQuery::withFlags(flags, stringAt(str), nullptr, namespaceSetAt(set));
    }
    case 0x1B:
    case 0x1C: {
        // Only the set is stored; the name itself is supplied at run time.
        uint32_t set = reader.readU30();
        uint32_t flags = NameQuery::kNamespaceSet | NameQuery::kRuntimeName |
                         (kind == 0x1C ? uint32_t{NameQuery::kAttribute} : 0u);
        return NameQuery::withFlags(flags, nullptr, nullptr, namespaceSetAt(set));
    }
    case 0x1D: {
        uint32_t base = reader.readU30();
        // The result is dropped, but the read is needed to move the reader on to the parameter.
        reader.readU30(); // parameter count, always 1
        uint32_t parameter = reader.readU30();
        // The recursion goes one level deep because the base is a plain name. The parameter is
        // kept as an index and is not decoded here.
        NameQuery query = name(base);
        query.setTypeParameter(parameter);
        return query;
    }
    default:
        return NameQuery();
    }
}

} // namespace korvex
