// Fuzz target: the Date parser.
//
// The first byte picks the zone (UTC, or a fixed offset from the next two
// bytes) and how the rest becomes UTF-16 text. Any text parses to NaN or to
// an integral time value within the clipped range. Every input also gives a
// time value (from its first eight bytes) that is printed with toString,
// toLocaleString and toUTCString and must parse back to the same second.
#include "library/date/DateFormatter.h"
#include "library/date/DateMath.h"
#include "library/date/DateParser.h"
#include "library/date/TimeZone.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <string>

using namespace korvex;

namespace {

std::string show(double t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", t);
    return buffer;
}

void checkParsed(double t, std::u16string_view text) {
    if (std::isnan(t))
        return;
    FUZZ_CHECK(t == std::trunc(t) && std::fabs(t) <= DateMath::kMaxTime, "parse gives a clipped time value",
                fuzz::narrowForMessage(text) + " -> " + show(t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzReader in(data, size);
    uint8_t mode = in.byte();
    // Zone offsets in quarter hours. An offset of 1 to 23 minutes prints as
    // "GMT+0001".."GMT+0023", which the parser reads as hours, so those
    // texts cannot come back; no zone in use today has such an offset.
    int offsetMinutes = (static_cast<int>(in.u16() % 193) - 96) * 15;
    if (offsetMinutes > -24 && offsetMinutes < 24)
        offsetMinutes = 0;
    FixedTimeZone fixed(offsetMinutes * DateMath::kMsPerMinute);
    const TimeZone& zone = (mode & 1) ? static_cast<const TimeZone&>(fixed) : FixedTimeZone::utcZone();

    // A time value from year 100 to the end of the range, whole seconds.
    uint64_t seed = 0;
    std::string_view head = in.bytes(8);
    for (char c : head)
        seed = seed << 8 | static_cast<uint8_t>(c);
    const double first = DateMath::timeFromYear(100) + 2 * DateMath::kMsPerDay;
    const double span = DateMath::kMaxTime - 2 * DateMath::kMsPerDay - first;
    double t = first + std::floor(static_cast<double>(seed % static_cast<uint64_t>(span)) / 1000) * 1000;
    for (DateFormat format : {DateFormat::String, DateFormat::LocaleString, DateFormat::UTCString}) {
        std::u16string text = DateFormatter::format(t, format, zone);
        double back = DateParser::parse(text, zone);
        if (back != t)
            fuzz::fail("formatted date parses back",
                       show(t) + " as \"" + fuzz::narrowForMessage(text) + "\" -> " + show(back));
    }

    std::string_view rest = in.rest();
    std::u16string text = (mode & 2) ? fuzz::unitsOf(rest) : fuzz::widen(rest);
    checkParsed(DateParser::parse(text, zone), text);
    return 0;
}
