// Toplevel: the global object of the builtin image's entry script.
//
// Besides its script slots it keeps the builtin classes by class index
// (filled on first use by looking the class up by name in the builtin
// unit) and the dispatch table of Class. The host decides the object's
// native size (RuntimeCore::toplevelSize); a host that needs fields of its
// own derives from Toplevel and creates it in RuntimeCore::createToplevel.
#pragma once

#include "memory/GCMember.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class DispatchTable;

class Toplevel : public ScriptInstance {
public:
    static constexpr uint32_t kBuiltinClassCapacity = 64;

    // A Toplevel of the entry script's table, delegate the Object prototype;
    // null when the collector cannot allocate or the type's native size is
    // smaller than the object.
    static Toplevel* create(DispatchTable* table, ScriptInstance* objectPrototype);

    DispatchTable* classTable() const { return m_classTable.get(); }
    void setClassTable(DispatchTable* table) { m_classTable = table; }

    Toplevel(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

protected:
    template <class T>
    static T* allocateToplevel(DispatchTable* table, ScriptInstance* objectPrototype) {
        return allocate<T>(table, objectPrototype, kPlainCapacity);
    }

private:
    GCMember<DispatchTable> m_classTable;
};

} // namespace korvex
