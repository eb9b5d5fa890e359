// TypeDescriptor: one type of the loaded program.
//
// Instance and class types of every class and interface, script types,
// activation and catch-scope types, function types, the pseudo-types null
// and void and the specialised vector types. A descriptor is created by the
// loader with its name, base, unit and trait-list position, and resolved
// once on first need (bases first): traits become bindings, slots get their
// offsets, methods their ids, overrides and interface implementations are
// checked, the slot initialiser is generated and the instance size fixed.
//
// The BindingLayout (bindings, slot table, method table, interface table) is
// held only through a WeakRef; any query that finds it gone rebuilds it from
// the unit's bytes and puts it in the runtime's bindings cache.
//
// Object layout fixed at resolution (64 bits): the native part (nativeSize
// bytes, at least the plain object header), then the slot area, then for
// dynamic types the inline 16-byte PropertyHashtable header at
// dynamicTableOffset. The pointer-slot map has one bit per 8-byte word of the
// object, set for the words that hold a counted reference (slot kinds 0-3).
//
// A collected, traced object; every failure of resolution is returned as a
// LoadStatus (VerifyError 1053, 1057, 1102, 1107, 1014, ...).
#pragma once

#include "memory/GCMember.h"
#include "objects/Binding.h"
#include "objects/LoadStatus.h"
#include "objects/StructureSerial.h"
#include "values/BuiltinType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

struct NewSlot;

class BindingLayout;
class BytecodeUnit;
class MethodDescriptor;
class NameQuery;
class Namespace;
class ObjectRuntime;
class String;
class UnitBuffer;
class WeakRef;
class ScriptInstance;

enum class TypeKind : uint8_t {
    Instance = 0,
    Class = 1,
    Script = 2,
    CatchScope = 3,
    Activation = 4,
    Function = 5,
    Pseudo = 6,
    Specialized = 7,
};

class TypeDescriptor {
public:
    static constexpr uint32_t kDynamic = 0x01;
    static constexpr uint32_t kResolved = 0x02;
    static constexpr uint32_t kFinal = 0x04;
    static constexpr uint32_t kInterface = 0x08;
    static constexpr uint32_t kScratchMark = 0x10;
    static constexpr uint32_t kObjectKeys = 0x20;
    static constexpr uint32_t kConstructedByClass = 0x40;

    // Size of the native part of a plain script object: dispatch pointer,
    // reference word, dispatch table, delegate (ScriptInstance checks it).
    static constexpr uint32_t kPlainObjectSize = 32;
    // The inline dynamic-property table header.
    static constexpr uint32_t kDynamicTableSize = 16;
    static constexpr uint32_t kInterfaceMethodEntries = 7;

    static TypeDescriptor* create(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base,
                                  uint32_t nativeSize, uint32_t traitsPosition, TypeKind kind);
    // The scope object of a catch handler: one slot named by the handler's
    // variable (a name index; 0: no slot) of the handler's type (a name
    // index; 0: any), final and sealed. Resolution checks both names.
    static TypeDescriptor* createCatchScopeType(ObjectRuntime& runtime, BytecodeUnit* unit,
                                                uint32_t variableName, uint32_t typeName);
    // The type of the function objects made from one method: base Function,
    // linked type Object, no slots of its own, dynamic and final.
    static TypeDescriptor* createFunctionType(ObjectRuntime& runtime, MethodDescriptor* method);

    ObjectRuntime& runtime() const { return *m_runtime; }
    TypeDescriptor* base() const { return m_base.get(); }
    BytecodeUnit* unit() const { return m_unit.get(); }
    // Class type: its instance type; function type: Object; else none.
    TypeDescriptor* linkedType() const { return m_linked.get(); }
    Namespace* ns() const { return m_namespace.get(); }
    String* name() const { return m_name.get(); }
    Namespace* protectedNamespace() const { return m_protectedNamespace.get(); }
    MethodDescriptor* initializer() const { return m_init.get(); }
    const void* nativeInfo() const { return m_nativeInfo; }
    uint32_t traitsPosition() const { return m_traitsPosition; }
    uint32_t classMetadataPosition() const { return m_classMetadataPosition; }
    uint32_t recordPosition() const { return m_recordPosition; }
    uint32_t nativeSize() const { return m_nativeSize; }
    uint32_t dynamicTableOffset() const { return m_dynamicTableOffset; }
    uint32_t instanceSize() const { return m_instanceSize; }
    BuiltinType builtin() const { return m_builtin; }
    TypeKind kind() const { return m_kind; }
    uint32_t flags() const { return m_flags; }
    bool hasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    bool isDynamic() const { return hasFlag(kDynamic); }
    bool isFinal() const { return hasFlag(kFinal); }
    bool isInterface() const { return hasFlag(kInterface); }
    bool isResolved() const { return hasFlag(kResolved); }
    // Specialised vector types: the element type.
    TypeDescriptor* elementType() const { return m_elementType.get(); }

    // ---- resolution -------------------------------------------------------------------
    // Builds bindings, layout, initialiser and checks once (bases first).
    LoadStatus resolve();
    // The layout, rebuilt from the unit when the collector dropped it. Null
    // only when allocation fails.
    BindingLayout* layout();
    // The layout if the collector has not dropped it, without rebuilding.
    BindingLayout* layoutIfPresent() const;
    // The metadata table: slotCount entries by slot index, then methodCount
    // entries by method id, each the unit position of the first metadata
    // index of the trait that declared it (its count precedes it), or 0.
    // Weakly held and rebuilt like the layout, through the metadata cache.
    const uint32_t* metadataTable(uint32_t* slotCount, uint32_t* methodCount);

    // ---- queries (after resolution) ------------------------------------------------------
    uint32_t slotCount();
    uint32_t methodCount();
    TypeDescriptor* slotType(uint32_t index);
    // Writes the initial values of the slots this type adds (the ones whose
    // value is not what zeroed memory holds) into a new object of this type
    // or of a subtype. The values were checked against the slot types when
    // the type was resolved.
    void writeSlotDefaults(ScriptInstance* object);
    bool hasSlotDefaults() const { return m_slotDefaults.get() != nullptr; }
    uint32_t slotWord(uint32_t index);
    MethodDescriptor* methodAt(uint32_t id);
    // By query in this type's table, then its bases'; the first hit wins.
    // BindingTable::kAmbiguous for an ambiguous set lookup.
    BindingValue findBinding(const NameQuery& query);
    // Exactly (name, ns), this type then its bases.
    BindingValue findBinding(const String* name, const Namespace* ns);
    // Equal to or derived from other, or implements the interface other.
    bool isSubtypeOf(const TypeDescriptor* other);
    // The words of the pointer-slot map (bit i: object word i holds a
    // counted reference) and their count.
    const uint64_t* pointerMap() const { return m_pointerMap.get(); }
    uint32_t pointerMapWords() const { return m_pointerMapWords; }
    // The interface method table entry k (0-6): 0, (id << 3) | 1, or a
    // conflict list with bit 2 set.
    uintptr_t interfaceMethodEntry(uint32_t k) const { return m_interfaceMethods[k]; }
    // A conflict entry lists (interface method, implementing binding) pairs,
    // ended by a null method.
    struct InterfaceConflict {
        MethodDescriptor* method;
        uintptr_t binding; // (id << 3) | 1
    };
    static const InterfaceConflict* conflictList(uintptr_t entry) {
        return reinterpret_cast<const InterfaceConflict*>(entry & ~uintptr_t(7));
    }
    // The implementing method id for an interface method, through the table.
    bool interfaceMethodId(const MethodDescriptor* method, uint32_t* id) const;
    static uint32_t interfaceMethodBucket(const MethodDescriptor* method) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(method) / 8) % kInterfaceMethodEntries);
    }

    // ---- set by the loader ---------------------------------------------------------------
    void setName(Namespace* ns, String* name) {
        m_namespace = ns;
        m_name = name;
    }
    void setProtectedNamespace(Namespace* ns) { m_protectedNamespace = ns; }
    void setLinkedType(TypeDescriptor* type) { m_linked = type; }
    void setInitializer(MethodDescriptor* method) { m_init = method; }
    void setNativeInfo(const void* info) { m_nativeInfo = info; }
    void setRecordPosition(uint32_t position) { m_recordPosition = position; }
    void setClassMetadataPosition(uint32_t position) { m_classMetadataPosition = position; }
    void setBuiltin(BuiltinType code) { m_builtin = code; }
    void addFlags(uint32_t flags) { m_flags |= flags; }
    void clearFlags(uint32_t flags) { m_flags &= ~flags; }
    void setElementType(TypeDescriptor* type) { m_elementType = type; }
    // A new native size; the instance size follows when already resolved.
    void setNativeSize(uint32_t size);

    TypeDescriptor(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base, uint32_t nativeSize,
                   uint32_t traitsPosition, TypeKind kind);
    // Unique in the process (see StructureSerial.h).
    uint64_t serial() const { return m_serial; }

private:
    friend class BindingLayout;
    friend class TypeResolver;

    LoadStatus resolveOnce();
    void computeInstanceSize();
    void storeLayout(BindingLayout* layout);
    LoadStatus buildInitializer(const std::vector<NewSlot>& slots);
    LoadStatus checkOverrides(BindingLayout* layout);
    LoadStatus checkInterfaces(BindingLayout* layout, const std::vector<TypeDescriptor*>& interfaces);
    void buildPointerMap(BindingLayout* layout);
    LoadStatus buildInterfaceMethodTable(const std::vector<TypeDescriptor*>& interfaces);

    ObjectRuntime* m_runtime;
    GCMember<TypeDescriptor> m_base;
    GCMember<BytecodeUnit> m_unit;
    GCMember<TypeDescriptor> m_linked;
    GCMember<Namespace> m_namespace;
    GCMember<String> m_name;
    GCMember<Namespace> m_protectedNamespace;
    GCMember<TypeDescriptor> m_elementType;
    GCMember<MethodDescriptor> m_init;
    // The slots with initial values: records of slot index (0-based), value
    // kind, given flag and pool index, 12 bytes each; null when none.
    GCMember<UnitBuffer> m_slotDefaults;
    const void* m_nativeInfo = nullptr;
    uint32_t m_traitsPosition;
    uint32_t m_classMetadataPosition = 0;
    uint32_t m_recordPosition = 0;
    GCMember<uint64_t> m_pointerMap;
    uint32_t m_pointerMapWords = 0;
    uintptr_t m_interfaceMethods[kInterfaceMethodEntries] = {};
    GCMember<WeakRef> m_layoutRef;
    GCMember<WeakRef> m_metadataRef;
    uint32_t m_nativeSize;
    uint32_t m_slotAreaStart = 0;
    uint32_t m_slotAreaEnd = 0;
    uint32_t m_dynamicTableOffset = 0;
    uint32_t m_instanceSize = 0;
    BuiltinType m_builtin = BuiltinType::NoBuiltin;
    TypeKind m_kind;
    uint64_t m_serial;
    bool m_resolving = false;
    uint32_t m_catchVariable = 0; // catch-scope types: name indices of the
    uint32_t m_catchType = 0;     // handler's variable and type
    uint32_t m_flags = 0;
};

} // namespace korvex
