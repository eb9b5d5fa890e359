// ObjectRuntime: the part of the runtime core that the object model and the
// loader use, on top of the value runtime.
//
// It adds the namespace intern table with the public namespace, the
// definition generation (stamped into the engine's global-lookup caches;
// every unit load advances it), the bindings and metadata caches with their
// capacities, the builtin type table and the seven class types recorded
// while the builtin image is parsed, the runtime's random generator and the
// hooks through which objects raise script errors and call method bodies.
// RuntimeCore derives from it. The type pointers live in one RootRegion.
#pragma once

#include "objects/LayoutCache.h"
#include "objects/NamespaceInternTable.h"
#include "values/BuiltinType.h"
#include "values/ValueRuntime.h"

#include <cstdint>
#include <functional>

namespace korvex {

class DispatchTable;
class MethodInvoker;
class ScriptInstance;
class Namespace;
class ScriptErrorSink;
class TypeDescriptor;

class ObjectRuntime : public ValueRuntime {
public:
    static constexpr uint64_t kFrozenGeneration = UINT64_MAX;
    static constexpr size_t kBuiltinTypeCount = static_cast<size_t>(BuiltinType::NoBuiltin);

    // The class types of Math, Number, int, uint, Boolean, String and Vector.
    enum class ClassType : uint8_t { Math, Number, Int, Uint, Boolean, String, Vector, Count };

    explicit ObjectRuntime(Collector& collector);
    ~ObjectRuntime();

    NamespaceInternTable& namespaces() { return m_namespaces; }
    Namespace* publicNs() const { return m_publicNamespace; }

    // ---- definition generation ----------------------------------------------
    uint64_t definitionGeneration() const { return m_generation; }
    // Advances by one unless frozen at kFrozenGeneration.
    void advanceDefinitionGeneration();
    void setDefinitionGeneration(uint64_t generation) { m_generation = generation; }

    // ---- caches -------------------------------------------------------------
    LayoutCache& bindingsCache() { return m_bindingsCache; }
    LayoutCache& metadataCache() { return m_metadataCache; }
    // The -cache_bindings and -cache_metadata options (0: unlimited).
    void setCacheCapacities(size_t bindings, size_t metadata);
    // Types are about to change: every load empties both caches.
    void clearLayoutCaches();

    // The runtime's random generator (used to choose cache victims).
    uint32_t nextRandom();
    const std::function<uint32_t()>& randomSource() const { return m_random; }

    // ---- builtin types -------------------------------------------------------
    TypeDescriptor* builtinType(BuiltinType code) const { return m_types.builtin[static_cast<size_t>(code)]; }
    void setBuiltinType(BuiltinType code, TypeDescriptor* type) {
        m_types.builtin[static_cast<size_t>(code)] = type;
    }
    bool builtinTableFilled() const { return m_builtinTableFilled; }
    void markBuiltinTableFilled() { m_builtinTableFilled = true; }
    void clearBuiltinTableFilled() { m_builtinTableFilled = false; }
    TypeDescriptor* objectType() const { return builtinType(BuiltinType::Object); }
    TypeDescriptor* classType(ClassType which) const {
        return m_types.classTypes[static_cast<size_t>(which)];
    }
    void setClassType(ClassType which, TypeDescriptor* type) {
        m_types.classTypes[static_cast<size_t>(which)] = type;
    }

    // ---- objects the object model needs from start-up -------------------------
    // The prototype of Object instances and the dispatch table of plain
    // objects (set when the builtin classes are made), and the prototypes of
    // the builtin classes by code (used for primitives).
    ScriptInstance* objectPrototype() const { return m_types.objectPrototype; }
    void setObjectPrototype(ScriptInstance* prototype) { m_types.objectPrototype = prototype; }
    DispatchTable* objectTable() const { return m_types.objectTable; }
    void setObjectTable(DispatchTable* table) { m_types.objectTable = table; }
    ScriptInstance* builtinPrototype(BuiltinType code) const {
        return m_types.prototypes[static_cast<size_t>(code)];
    }
    void setBuiltinPrototype(BuiltinType code, ScriptInstance* p) {
        m_types.prototypes[static_cast<size_t>(code)] = p;
    }
    // The instance tables of builtin classes whose natives make instances
    // (an Array result), recorded by their class-object creators.
    DispatchTable* builtinInstanceTable(BuiltinType code) const {
        return m_types.instanceTables[static_cast<size_t>(code)];
    }
    void setBuiltinInstanceTable(BuiltinType code, DispatchTable* table) {
        m_types.instanceTables[static_cast<size_t>(code)] = table;
    }

    // ---- configuration read by type resolution ---------------------------------
    // Interface method tables are not built in the interpret-only run mode.
    bool buildInterfaceMethodTables() const { return m_interfaceMethodTables; }
    void setBuildInterfaceMethodTables(bool on) { m_interfaceMethodTables = on; }

    // ---- hooks into the engine ---------------------------------------------------
    ScriptErrorSink* errorSink() const { return m_errorSink; }
    void setErrorSink(ScriptErrorSink* sink) { m_errorSink = sink; }
    MethodInvoker* invoker() const { return m_invoker; }
    void setInvoker(MethodInvoker* invoker) { m_invoker = invoker; }

private:
    struct Types {
        TypeDescriptor* builtin[kBuiltinTypeCount] = {};
        TypeDescriptor* classTypes[static_cast<size_t>(ClassType::Count)] = {};
        ScriptInstance* objectPrototype = nullptr;
        DispatchTable* objectTable = nullptr;
        ScriptInstance* prototypes[kBuiltinTypeCount] = {};
        DispatchTable* instanceTables[kBuiltinTypeCount] = {};
    };

    NamespaceInternTable m_namespaces;
    Namespace* m_publicNamespace = nullptr;
    uint64_t m_generation = 1;
    uint32_t m_randomState = 1;
    std::function<uint32_t()> m_random;
    LayoutCache m_bindingsCache;
    LayoutCache m_metadataCache;
    Types m_types;
    RootRegion m_typesRoot;
    bool m_builtinTableFilled = false;
    bool m_interfaceMethodTables = true;
    ScriptErrorSink* m_errorSink = nullptr;
    MethodInvoker* m_invoker = nullptr;
};

} // namespace korvex
