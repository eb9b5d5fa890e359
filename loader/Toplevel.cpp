/*
 * Allocates the Toplevel from its script's table, with objectPrototype as delegate.
 */
#include "loader/Toplevel.h"

namespace korvex {

Toplevel* Toplevel::create(DispatchTable* table, ScriptInstance* objectPrototype) {
    return allocateToplevel<Toplevel>(table, objectPrototype);
}

} // namespace korvex
