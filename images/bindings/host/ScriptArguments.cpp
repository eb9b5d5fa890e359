/*
 * Holds the one argument list, built on the first call.
 */
#include "images/bindings/host/ScriptArguments.h"

namespace korvex {

ScriptArgumentList& scriptArguments() {
    static ScriptArgumentList list;
    return list;
}

} // namespace korvex
