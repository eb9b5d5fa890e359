// Fuzz target: kvc, source text to unit. Any text gives a unit or error
// messages. A unit that compiles must decode, and every body's header must
// cover what its code needs (stack, scope depth, locals) with stack depths
// that agree wherever paths meet, as the verifier will require.
#include "compiler/Compiler.h"
#include "format/UnitDecoder.h"
#include "format/UnitPrinter.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>
#include <vector>

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kvc::Compiler compiler;
    compiler.addSource("fuzz.ks", text);
    std::vector<uint8_t> bytes;
    bool compiled = compiler.compile(bytes);
    std::string messages = compiler.diagnostics().format();
    if (!compiled) {
        FUZZ_CHECK(!messages.empty(), "a failed compile reports an error");
        return 0;
    }
    FUZZ_CHECK(!bytes.empty(), "a successful compile writes a unit");
    kvb::DecodedUnit unit;
    kvb::FormatError error;
    if (!kvb::decodeUnit(bytes, unit, error))
        fuzz::fail("compiled unit decodes", error.describe());
    kvb::UnitPrinter printer(unit);
    for (const kvb::MethodBody& body : unit.bodies) {
        std::string notes = printer.limitNotes(body);
        if (!notes.empty())
            fuzz::fail("compiled body fits its header", "method " + std::to_string(body.method) + "\n" + notes);
    }
    return 0;
}
