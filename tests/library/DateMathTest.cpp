/*
 * Checks the day and time arithmetic beneath the date library, where a time is a double counting
 * milliseconds since 1970-01-01 UTC and months run from 0 to 11. Fixed instants with known fields
 * anchor the results, and a second calendar, written here in integer arithmetic, is compared with
 * the library over random days. The remaining tests feed in overflowing, fractional and non-finite
 * arguments. The tests share no state, so their order does not matter.
 */
#include "library/date/DateMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace korvex {
namespace {

// An independent civil calendar (days since 1970-01-01 to year, month 1..12,
// day), by eras of 400 years.
struct Civil {
    long long year;
    int month;
    int day;
};

Civil civilFromDays(long long z)
{
    // Counts from 1 March of year 0, so that a leap day comes last in its counted year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year.
    // That gives month 1, day 1 and, after the correction for January and February, 1970.
    z += 719468;
    // Integer division truncates toward zero, so negative values are lowered first to get the
    // floor: -1 falls in era -1 with doe 146096.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{m <= 2 ? y + 1 : y, m, d};
}

// Months count from 0 and weekdays from Sunday as 0, while dates count from 1.
struct FieldCase {
    double t;
    double year;
    int month;
    int date;
    int weekday;
    int hours;
    int minutes;
    int seconds;
    int ms;
};

TEST(DateMath, ReadsFieldsOfKnownInstants)
{
    // The -1 row needs rounding toward the past: one millisecond before the epoch is still 31
    // December 1969. The last rows sit at the ends of the valid range.
    const FieldCase cases[] = {
        {0, 1970, 0, 1, 4, 0, 0, 0, 0},
        {-1, 1969, 11, 31, 3, 23, 59, 59, 999},
        {951782400000, 2000, 1, 29, 2, 0, 0, 0, 0},
        {1798168528123, 2026, 11, 25, 5, 3, 15, 28, 123},
        {-2208988800000, 1900, 0, 1, 1, 0, 0, 0, 0},
        {-62135596800000, 1, 0, 1, 1, 0, 0, 0, 0},
        {-62167219200000, 0, 0, 1, 6, 0, 0, 0, 0},
        {8.64e15, 275760, 8, 13, 6, 0, 0, 0, 0},
        {-8.64e15, -271821, 3, 20, 2, 0, 0, 0, 0},
        {-8.64e15 + 1, -271821, 3, 20, 2, 0, 0, 0, 1},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(DateMath::yearFromTime(c.t), c.year);
        EXPECT_EQ(DateMath::monthFromTime(c.t), c.month);
        EXPECT_EQ(DateMath::dateFromTime(c.t), c.date);
        EXPECT_EQ(DateMath::weekDay(c.t), c.weekday);
        EXPECT_EQ(DateMath::hourFromTime(c.t), c.hours);
        EXPECT_EQ(DateMath::minFromTime(c.t), c.minutes);
        EXPECT_EQ(DateMath::secFromTime(c.t), c.seconds);
        EXPECT_EQ(DateMath::msFromTime(c.t), c.ms);
    }
}

TEST(DateMath, CalendarAgreesWithCivilDaysOverTheWholeRange)
{
    std::mt19937_64 random(3);
    // 100000000 days of 86400000 ms are 8.64e15 ms, the limit that timeClip accepts.
    std::uniform_int_distribution<long long> days(-100000000, 100000000);
    for (int k = 0; k < 20000; ++k) {
        // The first 1000 rounds walk days -500 to 499 without gaps, which covers the change of
        // sign at the epoch.
        long long day = k < 1000 ? k - 500 : days(random);
        double t = static_cast<double>(day) * DateMath::kMsPerDay + static_cast<double>(random() % 86400000);
        Civil civil = civilFromDays(day);
        ASSERT_EQ(DateMath::yearFromTime(t), static_cast<double>(civil.year)) << day;
        ASSERT_EQ(DateMath::monthFromTime(t), civil.month - 1) << day;
        ASSERT_EQ(DateMath::dateFromTime(t), civil.day) << day;
        ASSERT_EQ(DateMath::makeDay(static_cast<double>(civil.year), civil.month - 1, civil.day),
                  static_cast<double>(day));
        // Day 0 was a Thursday, hence the 4. The second modulo lifts negative remainders: day -5
        // gives -1, then 6, a Saturday.
        ASSERT_EQ(DateMath::weekDay(t), static_cast<int>(((day + 4) % 7 + 7) % 7));
    }
}

TEST(DateMath, MakeFunctionsNormaliseAndRejectNonFinite)
{
    // Month and date overflow carry into the year and month.
    EXPECT_EQ(DateMath::makeDay(2000, 13, 1), DateMath::makeDay(2001, 1, 1));
    EXPECT_EQ(DateMath::makeDay(2000, -1, 1), DateMath::makeDay(1999, 11, 1));
    // Thirteen months before January 2000 is December 1998, so the carry must floor the negative
    // month.
    EXPECT_EQ(DateMath::makeDay(2000, -13, 1), DateMath::makeDay(1998, 11, 1));
    EXPECT_EQ(DateMath::makeDay(2000, 1, 30), DateMath::makeDay(2000, 2, 1));
    EXPECT_EQ(DateMath::makeDay(1900, 1, 29), DateMath::makeDay(1900, 2, 1));
    EXPECT_EQ(DateMath::makeDay(2000, 0, 0), DateMath::makeDay(1999, 11, 31));
    EXPECT_EQ(DateMath::makeDay(2000.9, 0.9, 1.9), DateMath::makeDay(2000, 0, 1));
    EXPECT_EQ(DateMath::makeTime(1, 2, 3, 4.7), 3723004);
    EXPECT_EQ(DateMath::makeTime(-1, 0, 0, 0), -3600000);
    EXPECT_TRUE(std::isnan(DateMath::makeTime(NAN, 0, 0, 0)));
    EXPECT_TRUE(std::isnan(DateMath::makeTime(0, INFINITY, 0, 0)));
    EXPECT_TRUE(std::isnan(DateMath::makeDay(2000, NAN, 1)));
    EXPECT_TRUE(std::isnan(DateMath::makeDay(-INFINITY, 0, 1)));
    EXPECT_TRUE(std::isnan(DateMath::makeDate(NAN, 0)));
    // Both arguments are finite here, but the product overflows to infinity, which must also end
    // as NaN.
    EXPECT_TRUE(std::isnan(DateMath::makeDate(1e308, 1e308)));
    EXPECT_EQ(DateMath::makeDate(1, -1), 86399999);
}

TEST(DateMath, TimeClipBoundsAndTruncates)
{
    EXPECT_EQ(DateMath::timeClip(8.64e15), 8.64e15);
    EXPECT_EQ(DateMath::timeClip(-8.64e15), -8.64e15);
    // Still below 2 to the power 53, so the added 1 is not lost in rounding.
    EXPECT_TRUE(std::isnan(DateMath::timeClip(8.64e15 + 1)));
    EXPECT_TRUE(std::isnan(DateMath::timeClip(-8.64e15 - 1)));
    EXPECT_TRUE(std::isnan(DateMath::timeClip(INFINITY)));
    EXPECT_TRUE(std::isnan(DateMath::timeClip(NAN)));
    EXPECT_EQ(DateMath::timeClip(1.9), 1);
    EXPECT_EQ(DateMath::timeClip(-1.9), -1);
    // Truncating -0.5 gives negative zero, which compares equal to 0; the sign bit is what tells
    // them apart.
    EXPECT_FALSE(std::signbit(DateMath::timeClip(-0.5)));
}

TEST(DateMath, LeapYearRule)
{
    const std::pair<double, int> cases[] = {{2000, 366}, {1900, 365}, {2024, 366}, {2023, 365},
                                            {0, 366},    {-4, 366},   {-100, 365}, {-400, 366}};
    for (const auto& [year, days] : cases) {
        EXPECT_EQ(DateMath::daysInYear(year), days) << year;
        // Ties the year length to the distance between two year starts, so the two functions
        // cannot drift apart.
        EXPECT_EQ(DateMath::dayFromYear(year + 1) - DateMath::dayFromYear(year), days) << year;
    }
}

} // namespace
} // namespace korvex
