// A unit whose script defines nothing is garbage once it has run: its
// script type, methods and the unit itself are collected. A later unit
// whose objects take the same addresses must run its own code, with its own
// names and scopes, not what the engine prepared for the dead one.
//
// The engine keeps prepared methods, decoded unit names and scope
// descriptions in native tables keyed by the addresses of MethodDescriptor,
// BytecodeUnit and TypeDescriptor objects, and trusts an entry only for the
// structure of the same serial number. When it trusted the address alone,
// the next object at that address found the dead object's entry: the script
// below printed the previous unit's text, or crashed reading the previous
// unit's freed bytes (Vector$object's `type` accessor, which enlarges two
// native objects, made WeakKeysTest's enumeration test crash so).
#include "tests/vector/ScriptRun.h"

#include <string>

namespace korvex {
namespace {

TEST(UnitLifetimeTest, AUnitAtTheAddressOfACollectedOneRunsItsOwnCode) {
    test::ScriptRun run;
    for (int i = 0; i < 6; ++i) {
        std::string text = "unit " + std::to_string(i);
        EXPECT_EQ(run.run("var n:int = " + std::to_string(i) + "; print('unit', n);\n"), text + "\n");
        run.collector().collect();
        run.collector().reap();
    }
}

} // namespace
} // namespace korvex
