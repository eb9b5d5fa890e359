// Toplevel: the global object of the builtin image's entry script.
//
// Its script slots hold the builtin classes (the builtin image is one
// script); besides them it keeps the dispatch table of Class. Natives reach
// a class by its name through the domain, which also runs a script not yet
// initialised, so no table of classes by class index is kept here.
//
// The host decides the object's native size (RuntimeCore::toplevelSize): a
// host that needs fields of its own derives from Toplevel, answers its size
// and creates it in RuntimeCore::createToplevel; the entry script's slots
// are laid out after that native part.
#pragma once

#include "memory/GCMember.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class DispatchTable;

class Toplevel : public ScriptInstance {
public:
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
