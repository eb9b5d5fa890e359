/*
 * Checks that date text is read into a time value, in UTC or in the current system zone, and that
 * unsupported text gives NaN. Accepted forms are compared with times built from numeric fields, so
 * these tests also rely on DateFields. The last test closes the loop: random times are written by
 * the formatter and must parse back to the same value. The current zone is process-wide input to
 * the results, so it has to be set before anything is parsed or any expected value is computed.
 */
#include "library/date/DateFields.h"
#include "library/date/DateFormatter.h"
#include "library/date/DateMath.h"
#include "library/date/DateParser.h"
#include "tests/library/ZoneScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Copies byte by byte, which is exact for ASCII text only. The one accented sample needs no more
// than that, since it has to be rejected anyway.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Asks for the system zone on each call, so the result follows the zone in force at that moment.
double parse(const std::string& text) { return DateParser::parse(widen(text), SystemTimeZone::instance()); }

struct ParseCase {
    const char* text;
    // Expected fields; `local` says whether they are local time. Empty: NaN.
    std::vector<double> fields;
    bool local;
};

TEST(DateParser, AcceptsTheSupportedForms)
{
    KORVEX_REQUIRE_ZONE("Europe/Berlin");
    // An offset in the text is subtracted: 10:00 at GMT-0530 is 15:30 UTC, and a short GMT+5 means
    // whole hours. Two-digit years belong to the 1900s, so 03 is 1903. With a meridiem, 12 AM is
    // hour 0 and 12 PM stays 12.
    const ParseCase cases[] = {
        {"Mon Dec 21 03:15:28 GMT+0100 2026", {2026, 11, 21, 2, 15, 28}, false},
        {"12/21/2026 03:15:28 PM", {2026, 11, 21, 15, 15, 28}, true},
        {"1/2/03", {1903, 0, 2}, true},
        {"Dec 21 2026", {2026, 11, 21}, true},
        {"Dec 21, 2026 10:00", {2026, 11, 21, 10, 0}, true},
        {"21 Dec 2026", {2026, 11, 21}, true},
        {"Mon, 21 Dec 2026 03:15:28 UTC", {2026, 11, 21, 3, 15, 28}, false},
        {"Mon Dec 21 02:15:28 2026 UTC", {2026, 11, 21, 2, 15, 28}, false},
        {"Dec 21 2026 12:00 AM", {2026, 11, 21, 0, 0}, true},
        {"Dec 21 2026 12:30 PM", {2026, 11, 21, 12, 30}, true},
        {"Dec 21 2026 11:59:59 PM", {2026, 11, 21, 23, 59, 59}, true},
        {"Dec 21 2026 10:00 GMT-0530", {2026, 11, 21, 15, 30}, false},
        {"Dec 21 2026 10:00 GMT+5", {2026, 11, 21, 5, 0}, false},
        {"Dec 21 2026 10:00 UTC+0100", {2026, 11, 21, 9, 0}, false},
        {"Dec 21 99", {1999, 11, 21}, true},
        {"Dec 21 70", {1970, 11, 21}, true},
        {"2026/12/21", {2026, 11, 21}, true},
        {"  Dec\t21\n2026  ", {2026, 11, 21}, true},
        {"Jul 4 2026 10:11", {2026, 6, 4, 10, 11}, true},
        {"Jul 4 2026 10:11 12", {2026, 6, 4, 10, 11, 12}, true},
        // A minus before a digit starts a zone offset.
        {"Dec 21 2026 10:00 -0100", {2026, 11, 21, 11, 0}, false},
    };
    for (const ParseCase& c : cases) {
        // Text without a zone is read as local time, so its expected value must go through the
        // same zone as the parse.
        double expected = c.local ? DateFields::fromLocalFields(c.fields, SystemTimeZone::instance())
                                  : DateFields::fromUtcFields(c.fields);
        EXPECT_EQ(parse(c.text), expected) << c.text;
    }
}

TEST(DateParser, RejectsMalformedText)
{
    KORVEX_REQUIRE_ZONE("America/New_York");
    // Each row breaks a single rule, so a failure points at the check that was lost. Month names
    // are case-sensitive, and a field given twice is an error instead of an overwrite.
    const char* cases[] = {
        "21 December 2026",                       // word longer than three letters
        "dec 21 2026",                            // letter case
        "DEC 21 2026",
        "Dec 21",                                 // no year
        "2026",                                   // no month, no date
        "Dec 2026",                               // no date
        "Dec 21 2026 2027",                       // year twice
        "Dec 21 22 2026",                         // date twice
        "12/21/22/2026",
        "Dec 21 2026 Jan",                        // month twice
        "Dec 21 2026 10:00 GMT+0100 -0200",       // second offset
        "Dec 21 2026 10:11:12:13",                // colon after minutes
        "Dec 21 2026 10:11:12 13",                // no field left for the number
        "Dec 21 2026 PM",                         // PM without hours
        "Dec 21 2026 13:00 PM",                   // PM after hour 13
        "Dec 21 2026 10:00 XM",
        "Dec 21 2026x",                           // year glued to a letter
        "Dec 21 2026.",                           // unknown mark
        "Dec 21 2026 (CET)",
        "Dec 21 2026 10:00am",                    // lower-case meridiem
        "Dec\u00e9 21 2026",
        "",
    };
    for (const char* text : cases) {
        EXPECT_TRUE(std::isnan(parse(text))) << text;
    }
}

TEST(DateParser, ResultIsClipped)
{
    EXPECT_EQ(DateParser::parse(u"Sep 13 275760 UTC", SystemTimeZone::instance()), 8.64e15);
    EXPECT_TRUE(std::isnan(DateParser::parse(u"Sep 14 275760 UTC", SystemTimeZone::instance())));
    // The year has 20 digits and exceeds a 64-bit integer, so it must not wrap round into a
    // plausible year.
    EXPECT_TRUE(std::isnan(DateParser::parse(u"Dec 21 99999999999999999999 UTC", SystemTimeZone::instance())));
}

TEST(DateParser, ReadsBackWhatTheFormatterWrites)
{
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        if (!ZoneScope::installed(zone)) {
            // The skip leaves the whole test, so zones later in the list are not tried either.
            GTEST_SKIP() << "time zone " << zone << " is not installed (install the tzdata package)";
        }
        ZoneScope scope(zone);
        const TimeZone& local = SystemTimeZone::instance();
        std::mt19937_64 random(17);
        // Starting at 0 keeps years at 1969 or later. A two-digit year would not survive the trip,
        // because the parser moves it to the 1900s.
        std::uniform_real_distribution<double> range(0, 8.64e15);
        // The first 1000 rounds are scaled down to at most 2.88e12 ms, about the year 2061, to
        // test the near future densely; the rest spread up to the end of the valid range.
        for (int k = 0; k < 2000; ++k) {
            // Whole seconds: the formats do not show milliseconds.
            double t = std::floor((k < 1000 ? range(random) / 3000 : range(random)) / 1000) * 1000;
            for (DateFormat format : {DateFormat::String, DateFormat::UTCString, DateFormat::LocaleString}) {
                // An offset that is smaller one hour later means the clock is about to go back, so
                // this local time will occur twice.
                bool inOverlap = local.offsetAt(t) > local.offsetAt(t + DateMath::kMsPerHour);
                // Only the locale format lacks an offset. In Berlin, 00:30 UTC on 25 October 2026
                // is written as 02:30 and would be read back as 01:30 UTC.
                if (format == DateFormat::LocaleString && inOverlap) {
                    continue;
                }
                std::u16string text = DateFormatter::format(t, format, local);
                ASSERT_EQ(DateParser::parse(text, local), t) << zone << " " << std::string(text.begin(), text.end());
            }
        }
    }
}

} // namespace
} // namespace korvex
