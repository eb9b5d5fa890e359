/*
 * Checks how times are split into local fields, built from them, formatted and changed by setters
 * under real time zones. Most tests choose a zone, build a time from a list of fields, and compare
 * the library's answer with a second list or a fixed string. Because the helpers consult the
 * system zone at each call, a zone must be in place before a time is built and must stay until the
 * comparison is done. Setter tests also record how many arguments were converted, since that count
 * is part of the expected behaviour.
 */
#include "library/date/DateFields.h"
#include "library/date/DateFormatter.h"
#include "library/date/DateMath.h"
#include "library/date/DateSetter.h"
#include "library/date/TimeZone.h"
#include "tests/library/ZoneScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

// A function and not a stored constant, so that each use asks for the system zone afresh.
const TimeZone& local() { return SystemTimeZone::instance(); }
const TimeZone& utc() { return FixedTimeZone::utcZone(); }

// Fields run year, month from 0, date, hours, minutes, seconds, milliseconds. At least year and
// month are needed, and a missing date means 1, a missing time midnight.
double utcTime(std::vector<double> fields) { return DateFields::fromUtcFields(fields); }
// The result depends on the zone in force, so build expected values inside the same zone scope as
// the value under test.
double localTime(std::vector<double> fields) { return DateFields::fromLocalFields(fields, local()); }

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct OffsetCase {
    const char* zone;
    std::vector<double> utcFields;
    // Minutes from local time to UTC, so zones east of Greenwich are negative: Berlin in winter is
    // -60, New York 300.
    double timezoneOffset;
};

TEST(DateTimeZone, OffsetComesFromTheZoneDatabasePerInstant)
{
    // Rows come in pairs around a change. Berlin switches at 01:00 UTC, so 00:59:59.999 still has
    // the old offset and 01:00 the new one. The two rows for 20 March in New York differ only by
    // year and show that the rule of that year is applied.
    const OffsetCase cases[] = {
        {"UTC", {2026, 6, 15, 12}, 0},
        {"Europe/Berlin", {2026, 0, 15, 12}, -60},
        {"Europe/Berlin", {2026, 6, 15, 12}, -120},
        // No daylight saving in 1970, although the current rule would apply.
        {"Europe/Berlin", {1970, 6, 1, 12}, -60},
        {"Europe/Berlin", {2026, 2, 29, 0, 59, 59, 999}, -60},
        {"Europe/Berlin", {2026, 2, 29, 1}, -120},
        {"Europe/Berlin", {2026, 9, 25, 0, 59, 59, 999}, -120},
        {"Europe/Berlin", {2026, 9, 25, 1}, -60},
        {"America/New_York", {2026, 0, 15, 12}, 300},
        {"America/New_York", {2026, 6, 15, 12}, 240},
        {"America/New_York", {2026, 2, 20, 12}, 240},
        // In 2006 daylight time began on April 2.
        {"America/New_York", {2006, 2, 20, 12}, 300},
        {"America/New_York", {2026, 2, 8, 6, 59}, 300},
        {"America/New_York", {2026, 2, 8, 7}, 240},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.zone);
        if (!ZoneScope::installed(c.zone)) {
            // Ends the whole test, so the rows after a missing zone are not checked.
            GTEST_SKIP() << "time zone " << c.zone << " is not installed (install the tzdata package)";
        }
        // Must come before the calls to local() below and live until the end of the loop body.
        ZoneScope scope(c.zone);
        double t = utcTime(c.utcFields);
        EXPECT_EQ(DateFields::timezoneOffset(t, local()), c.timezoneOffset) << c.utcFields[0];
    }
}

struct LocalCase {
    const char* zone;
    std::vector<double> localFields;
    std::vector<double> utcFields;
};

TEST(DateTimeZone, LocalTimesInGapsAndOverlapsTakeTheOffsetAfterTheChange)
{
    // In Berlin, 02:30 on 29 March 2026 does not exist; with the later offset of two hours it
    // becomes 00:30 UTC. On 25 October 02:30 occurs twice, and the later offset of one hour picks
    // the second, 01:30 UTC. New York follows the same rule with negative offsets.
    const LocalCase cases[] = {
        {"Europe/Berlin", {2026, 0, 15, 12}, {2026, 0, 15, 11}},
        {"Europe/Berlin", {2026, 6, 15, 12}, {2026, 6, 15, 10}},
        {"Europe/Berlin", {2026, 2, 29, 1, 59}, {2026, 2, 29, 0, 59}},
        {"Europe/Berlin", {2026, 2, 29, 2, 30}, {2026, 2, 29, 0, 30}},
        {"Europe/Berlin", {2026, 2, 29, 3, 0}, {2026, 2, 29, 1, 0}},
        {"Europe/Berlin", {2026, 9, 25, 1, 59}, {2026, 9, 24, 23, 59}},
        {"Europe/Berlin", {2026, 9, 25, 2, 30}, {2026, 9, 25, 1, 30}},
        {"Europe/Berlin", {2026, 9, 25, 3, 0}, {2026, 9, 25, 2, 0}},
        {"America/New_York", {2026, 2, 8, 2, 30}, {2026, 2, 8, 6, 30}},
        {"America/New_York", {2026, 10, 1, 1, 30}, {2026, 10, 1, 6, 30}},
        {"America/New_York", {2026, 10, 1, 0, 59}, {2026, 10, 1, 4, 59}},
        {"UTC", {2026, 2, 29, 2, 30}, {2026, 2, 29, 2, 30}},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.zone);
        if (!ZoneScope::installed(c.zone)) {
            GTEST_SKIP() << "time zone " << c.zone << " is not installed (install the tzdata package)";
        }
        ZoneScope scope(c.zone);
        EXPECT_EQ(localTime(c.localFields), utcTime(c.utcFields)) << c.localFields[3] << ":" << c.localFields[4];
    }
}

// Splits random times into fields and joins them again. Where the local time is unique, the
// original value must return to the millisecond.
TEST(DateTimeZone, LocalFieldsRoundTripOutsideOverlaps)
{
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        if (!ZoneScope::installed(zone)) {
            GTEST_SKIP() << "time zone " << zone << " is not installed (install the tzdata package)";
        }
        ZoneScope scope(zone);
        std::mt19937_64 random(5);
        // Covers about 1900 to 2099. Years stay above 99, so the two-digit year rule cannot
        // disturb the comparison.
        std::uniform_real_distribution<double> range(-2.2e12, 4.1e12);
        for (int k = 0; k < 3000; ++k) {
            // Fields hold whole milliseconds, so a fraction could not come back.
            double t = std::floor(range(random));
            // The first pass through a repeated hour maps to the second.
            bool inOverlap = local().offsetAt(t) > local().offsetAt(t + DateMath::kMsPerHour);
            std::vector<double> fields;
            // The order matters: it is the order in which localTime reads its list. The weekday is
            // left out because it is not an input.
            for (DateField f : {DateField::FullYear, DateField::Month, DateField::Date, DateField::Hours,
                                DateField::Minutes, DateField::Seconds, DateField::Milliseconds}) {
                fields.push_back(DateFields::get(t, f, local()));
            }
            if (!inOverlap) {
                ASSERT_EQ(localTime(fields), t) << zone << " " << t;
            }
            // Checked inside overlaps as well, since going from a time to its weekday is
            // unambiguous: shift by the offset, then count days.
            ASSERT_EQ(DateFields::get(t, DateField::Day, local()),
                      DateMath::weekDay(t + local().offsetAt(t)));
        }
    }
}

TEST(DateConstruction, FieldsDefaultsAndTwoDigitYears)
{
    KORVEX_REQUIRE_ZONE("Europe/Berlin");
    EXPECT_EQ(DateFields::get(localTime({99, 0}), DateField::FullYear, local()), 1999);
    // Years 99, 70 and -1 have 1900 added, which gives 1999, 1970 and 1899, while 100 is taken as
    // it is.
    EXPECT_EQ(DateFields::get(localTime({-1, 0}), DateField::FullYear, local()), 1899);
    EXPECT_EQ(DateFields::get(localTime({100, 0}), DateField::FullYear, local()), 100);
    EXPECT_EQ(localTime({2026, 11}), localTime({2026, 11, 1, 0, 0, 0, 0}));
    EXPECT_EQ(utcTime({2026, 11, 21, 3, 15, 28}), 1797822928000);
    EXPECT_EQ(utcTime({70, 0}), 0);
    // One hour, or 3600000 ms, less than the UTC value above, because Berlin is ahead of UTC in
    // December.
    EXPECT_EQ(localTime({2026, 11, 21, 3, 15, 28}), 1797819328000);
    // A year alone is not enough; the month has no default.
    EXPECT_TRUE(std::isnan(utcTime({2026})));
    EXPECT_TRUE(std::isnan(localTime({NAN, 0})));
    EXPECT_TRUE(std::isnan(localTime({2026, 0, INFINITY})));
    // One millisecond past the largest valid time gives NaN, while the limit itself, on the next
    // line, is kept.
    EXPECT_TRUE(std::isnan(utcTime({275760, 8, 13, 0, 0, 0, 1})));
    EXPECT_EQ(utcTime({275760, 8, 13}), 8.64e15);
}

TEST(DateGetters, InvalidDateGivesNaNEverywhere)
{
    for (DateField f : {DateField::FullYear, DateField::Month, DateField::Date, DateField::Hours, DateField::Minutes,
                        DateField::Seconds, DateField::Milliseconds, DateField::Day}) {
        EXPECT_TRUE(std::isnan(DateFields::get(NAN, f, local())));
        EXPECT_TRUE(std::isnan(DateFields::get(NAN, f, utc())));
    }
    EXPECT_TRUE(std::isnan(DateFields::timezoneOffset(NAN, local())));
    // Formats are passed as plain integers here; an invalid date yields the same text whichever is
    // asked for.
    for (int format = 0; format <= 6; ++format) {
        EXPECT_EQ(DateFormatter::format(NAN, format, local()), u"Invalid Date");
    }
}

// The fields are local time in the given zone, also for the UTC format, so that row's text shows
// shifted hours.
struct FormatCase {
    const char* zone;
    std::vector<double> localFields;
    DateFormat format;
    const char* expected;
};

// DateParser reads the String, UTCString and LocaleString texts back, so a change to one of these
// layouts needs a matching change in the parser.
TEST(DateFormatter, WritesEveryFormat)
{
    const std::vector<double> sample = {2026, 11, 21, 3, 15, 28};
    // Dates and years are not padded, but hours, minutes and seconds are. On the 12-hour clock,
    // hour 0 is written as 12 AM and hour 12 as 12 PM. Milliseconds are dropped without rounding,
    // so 23:59:59.999 stays 23:59:59.
    const FormatCase cases[] = {
        {"Europe/Berlin", sample, DateFormat::String, "Mon Dec 21 03:15:28 GMT+0100 2026"},
        {"Europe/Berlin", sample, DateFormat::DateString, "Mon Dec 21 2026"},
        {"Europe/Berlin", sample, DateFormat::TimeString, "03:15:28 GMT+0100"},
        {"Europe/Berlin", sample, DateFormat::LocaleString, "Mon Dec 21 2026 03:15:28 AM"},
        {"Europe/Berlin", sample, DateFormat::LocaleDateString, "Mon Dec 21 2026"},
        {"Europe/Berlin", sample, DateFormat::LocaleTimeString, "03:15:28 AM"},
        {"Europe/Berlin", sample, DateFormat::UTCString, "Mon Dec 21 02:15:28 2026 UTC"},
        {"Europe/Berlin", {2026, 6, 4, 18, 5, 9}, DateFormat::String, "Sat Jul 4 18:05:09 GMT+0200 2026"},
        {"America/New_York", sample, DateFormat::String, "Mon Dec 21 03:15:28 GMT-0500 2026"},
        {"America/New_York", sample, DateFormat::UTCString, "Mon Dec 21 08:15:28 2026 UTC"},
        {"America/New_York", {2026, 6, 4, 18, 5, 9}, DateFormat::TimeString, "18:05:09 GMT-0400"},
        {"UTC", {2026, 0, 1, 0, 5}, DateFormat::LocaleTimeString, "12:05:00 AM"},
        {"UTC", {2026, 0, 1, 12, 30}, DateFormat::LocaleTimeString, "12:30:00 PM"},
        {"UTC", {2026, 0, 1, 23, 59, 59}, DateFormat::LocaleString, "Thu Jan 1 2026 11:59:59 PM"},
        {"UTC", {1969, 11, 31, 23, 59, 59, 999}, DateFormat::String, "Wed Dec 31 23:59:59 GMT+0000 1969"},
        {"UTC", {275760, 8, 13}, DateFormat::UTCString, "Sat Sep 13 00:00:00 275760 UTC"},
        // Local mean time before 1893 was 53 minutes 28 seconds ahead of UTC.
        {"Europe/Berlin", {1850, 5, 1, 12}, DateFormat::TimeString, "12:00:00 GMT+0053"},
    };
    for (const FormatCase& c : cases) {
        if (!ZoneScope::installed(c.zone)) {
            GTEST_SKIP() << "time zone " << c.zone << " is not installed (install the tzdata package)";
        }
        ZoneScope scope(c.zone);
        double t = localTime(c.localFields);
        EXPECT_EQ(narrow(DateFormatter::format(t, c.format, local())), c.expected) << c.zone;
    }
}

TEST(DateFormatter, NegativeYearsAndFractionalOffsets)
{
    // Built with makeDay because the field helpers add 1900 to small years, as they do with -1.
    double t = DateMath::makeDate(DateMath::makeDay(-50, 0, 1), 0);
    std::string text = narrow(DateFormatter::format(t, DateFormat::UTCString, utc()));
    // Skips the three letters of the weekday, which this test leaves open.
    EXPECT_EQ(text.substr(3), " Jan 1 00:00:00 -50 UTC");
    // A zone 90.5 minutes behind shows its offset truncated toward zero.
    FixedTimeZone behind(-(90 * 60000.0 + 30000));
    // 5430 seconds before midnight is 22:29:30. The shown offset loses its half minute and becomes
    // 0130, although the clock time uses the full offset.
    EXPECT_EQ(narrow(DateFormatter::format(0, DateFormat::TimeString, behind)), "22:29:30 GMT-0130");
    EXPECT_EQ(DateFields::timezoneOffset(0, behind), 90.5);
}

// Arguments that count their conversions.
class RecordingArguments final : public DateArguments {
public:
    explicit RecordingArguments(std::vector<double> values) : m_values(std::move(values)) {}
    size_t count() const override { return m_values.size(); }
    // Notes the index before returning the value, so a conversion that yields NaN counts too. The
    // index must be below count(), as it is not checked.
    double toNumber(size_t index) override
    {
        converted.push_back(index);
        return m_values[index];
    }
    std::vector<size_t> converted;

private:
    std::vector<double> m_values;
};

struct SetterCase {
    // The field that takes the first argument; further arguments go to the next smaller fields in
    // turn.
    int firstField;
    // Selects the zone in which the setter works. The expected fields are local time in either
    // case.
    bool utcSetter;
    std::vector<double> args;
    std::vector<double> expectedLocalFields; // empty: NaN
    // How many arguments the setter may convert: no more than it has fields for, and none after
    // the first that is not finite.
    size_t conversions;
};

TEST(DateSetter, ArgumentCountDecidesTheFields)
{
    KORVEX_REQUIRE_ZONE("Europe/Berlin");
    // 15 June 2026, in summer time, with all fields distinct so that a mix-up between them shows.
    const double base = localTime({2026, 5, 15, 10, 20, 30, 400});
    // Hours accept four arguments, so a fifth is ignored and never converted. Overflow carries: 48
    // hours moves from the 15th to midnight on the 17th, keeping the minutes, and 30 February 2026
    // becomes 2 March. With no argument the time is unchanged. A NaN in second place stops after
    // two conversions.
    const SetterCase cases[] = {
        {DateSetter::kHours, false, {5}, {2026, 5, 15, 5, 20, 30, 400}, 1},
        {DateSetter::kHours, false, {5, 6}, {2026, 5, 15, 5, 6, 30, 400}, 2},
        {DateSetter::kHours, false, {5, 6, 7, 8}, {2026, 5, 15, 5, 6, 7, 8}, 4},
        {DateSetter::kHours, false, {1, 2, 3, 4, 5}, {2026, 5, 15, 1, 2, 3, 4}, 4},
        {DateSetter::kMinutes, false, {1, 2, 3, 4}, {2026, 5, 15, 10, 1, 2, 3}, 3},
        {DateSetter::kMilliseconds, false, {-1}, {2026, 5, 15, 10, 20, 29, 999}, 1},
        {DateSetter::kHours, false, {48}, {2026, 5, 17, 0, 20, 30, 400}, 1},
        {DateSetter::kMonth, false, {0}, {2026, 0, 15, 10, 20, 30, 400}, 1},
        {DateSetter::kMonth, false, {1, 30}, {2026, 2, 2, 10, 20, 30, 400}, 2},
        {DateSetter::kDate, false, {31}, {2026, 6, 1, 10, 20, 30, 400}, 1},
        {DateSetter::kFullYear, false, {2000, 1, 29}, {2000, 1, 29, 10, 20, 30, 400}, 3},
        {DateSetter::kFullYear, false, {}, {2026, 5, 15, 10, 20, 30, 400}, 0},
        {DateSetter::kHours, false, {NAN, 5}, {}, 1},
        {DateSetter::kHours, false, {1, NAN, 5}, {}, 2},
        {DateSetter::kMonth, false, {INFINITY}, {}, 1},
        // 08:20:30.400 UTC is 10:20:30.400 in Berlin summer time.
        {DateSetter::kHours, true, {0}, {2026, 5, 15, 2, 20, 30, 400}, 1},
        {DateSetter::kDate, true, {1}, {2026, 5, 1, 10, 20, 30, 400}, 1},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.firstField << " utc " << c.utcSetter << " args "
                                        << c.args.size());
        RecordingArguments args(c.args);
        double result = DateSetter::set(base, c.firstField, args, c.utcSetter ? utc() : local());
        EXPECT_EQ(args.converted.size(), c.conversions);
        // NaN is not equal to itself, so invalid results need their own check.
        if (c.expectedLocalFields.empty()) {
            EXPECT_TRUE(std::isnan(result));
        } else {
            EXPECT_EQ(result, localTime(c.expectedLocalFields)) << narrow(DateFormatter::format(result, 0, local()));
        }
    }
    // Setters take a two-digit year as it is.
    NumberArguments year{99};
    // Unlike construction from fields, where 99 means 1999, the setter must leave the year at 99
    // and keep the local hour at 10.
    double result = DateSetter::set(base, DateSetter::kFullYear, year, local());
    EXPECT_EQ(DateFields::get(result, DateField::FullYear, local()), 99);
    EXPECT_EQ(DateFields::get(result, DateField::Hours, local()), 10);
}

TEST(DateSetter, InvalidDateStaysInvalidUnlessTheYearIsGiven)
{
    KORVEX_REQUIRE_ZONE("America/New_York");
    NumberArguments month{3};
    EXPECT_TRUE(std::isnan(DateSetter::set(NAN, DateSetter::kMonth, month, local())));
    NumberArguments hours{3};
    EXPECT_TRUE(std::isnan(DateSetter::set(NAN, DateSetter::kHours, hours, local())));
    // Valid hours cannot repair an invalid date in UTC either, so the result does not hinge on the
    // zone.
    EXPECT_TRUE(std::isnan(DateSetter::set(NAN, DateSetter::kHours, hours, utc())));

    const std::vector<double> year = {2000};
    NumberArguments yearOnly(year);
    // Only the year setter can revive an invalid date. It starts from 1 January at midnight in the
    // zone it is given, so 2000 alone yields that day in local time.
    EXPECT_EQ(DateSetter::set(NAN, DateSetter::kFullYear, yearOnly, local()), localTime({2000, 0, 1}));
    const std::vector<double> yearMonth = {2000, 5};
    NumberArguments yearAndMonth(yearMonth);
    // Month 5 is June; the date still defaults to 1 and the time to midnight, here in UTC.
    EXPECT_EQ(DateSetter::set(NAN, DateSetter::kFullYear, yearAndMonth, utc()), utcTime({2000, 5, 1}));
    // Out of range results are invalid.
    const std::vector<double> farYear = {300000};
    NumberArguments far(farYear);
    // The starting time 0 is valid, so the NaN comes from the range check: the last valid year is
    // 275760.
    EXPECT_TRUE(std::isnan(DateSetter::set(0, DateSetter::kFullYear, far, utc())));
}

} // namespace
} // namespace korvex
