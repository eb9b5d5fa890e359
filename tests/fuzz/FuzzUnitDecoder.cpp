// Fuzz target: the unit decoder and printer behind kvbdump. Any bytes either
// decode or give an error with an offset inside the input; whatever decoded,
// even after a failure, prints without a crash, a hang or a read outside
// the input.
#include "format/UnitDecoder.h"
#include "format/UnitPrinter.h"
#include "tests/fuzz/FuzzSupport.h"

#include <span>

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvb::DecodedUnit unit;
    kvb::FormatError error;
    bool decoded = kvb::decodeUnit(std::span<const uint8_t>(data, size), unit, error);
    if (!decoded) {
        FUZZ_CHECK(error.offset <= size, "error offset inside the input", error.describe());
        FUZZ_CHECK(!error.describe().empty(), "a failed decode describes its error");
    } else {
        FUZZ_CHECK(unit.bodyCodeOffsets.size() == unit.bodies.size(), "one code offset per body");
        for (size_t i = 0; i < unit.bodies.size(); ++i)
            FUZZ_CHECK(unit.bodyCodeOffsets[i] + unit.bodies[i].code.size() <= size,
                        "body code inside the input");
    }
    std::string text = kvb::UnitPrinter(unit).print();
    FUZZ_CHECK(!text.empty() || !decoded, "a decoded unit prints");
    return 0;
}
