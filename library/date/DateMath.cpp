#include "library/date/DateMath.h"

#include <cmath>

namespace korvex {

namespace {

constexpr int kCumulative[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// x mod m brought into 0 .. m-1 for a finite x. Time values are integers
// below 2^53, for which q * m and x - q * m are exact; a quotient rounded up
// to the next integer is corrected afterwards. Larger magnitudes go through
// fmod.
double positiveModulo(double x, double m)
{
    double r;
    if (std::fabs(x) < 9007199254740992.0) {
        r = x - std::floor(x / m) * m;
        if (r >= m) {
            r -= m;
        }
    } else {
        r = std::fmod(x, m);
    }
    if (r < 0) {
        r += m;
    }
    return r;
}

bool isLeap(double year)
{
    return DateMath::daysInYear(year) == 366;
}

} // namespace

double DateMath::day(double t) { return std::floor(t / kMsPerDay); }

double DateMath::timeWithinDay(double t) { return positiveModulo(t, kMsPerDay); }

int DateMath::daysInYear(double year)
{
    if (std::fabs(year) < 9007199254740992.0 && year == std::trunc(year)) {
        int64_t y = static_cast<int64_t>(year);
        return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    }
    if (std::fmod(year, 4) != 0) {
        return 365;
    }
    if (std::fmod(year, 100) != 0) {
        return 366;
    }
    return std::fmod(year, 400) == 0 ? 366 : 365;
}

double DateMath::dayFromYear(double year)
{
    return 365 * (year - 1970) + std::floor((year - 1969) / 4) - std::floor((year - 1901) / 100)
        + std::floor((year - 1601) / 400);
}

double DateMath::timeFromYear(double year) { return kMsPerDay * dayFromYear(year); }

double DateMath::yearFromTime(double t)
{
    // An estimate from the mean Gregorian year, then the exact year y with
    // timeFromYear(y) <= t < timeFromYear(y + 1).
    // The estimate is off by at most one year for any time value (the loops
    // are bounded for values far outside that range, where doubles can no
    // longer tell neighbouring years apart).
    double year = std::floor(day(t) / 365.2425) + 1970;
    for (int step = 0; step < 4 && timeFromYear(year) > t; ++step) {
        year -= 1;
    }
    for (int step = 0; step < 4 && timeFromYear(year + 1) <= t; ++step) {
        year += 1;
    }
    return year;
}

bool DateMath::inLeapYear(double t) { return isLeap(yearFromTime(t)); }

int DateMath::cumulativeDays(int month, bool leap) { return kCumulative[leap ? 1 : 0][month]; }

void DateMath::calendarDate(double t, double* year, int* month, int* date)
{
    double y = yearFromTime(t);
    int dayInYear = static_cast<int>(day(t) - dayFromYear(y));
    const int* table = kCumulative[isLeap(y) ? 1 : 0];
    int m = 11;
    while (m > 0 && dayInYear < table[m]) {
        --m;
    }
    *year = y;
    *month = m;
    *date = dayInYear - table[m] + 1;
}

int DateMath::monthFromTime(double t)
{
    double year;
    int month;
    int date;
    calendarDate(t, &year, &month, &date);
    return month;
}

int DateMath::dateFromTime(double t)
{
    double year;
    int month;
    int date;
    calendarDate(t, &year, &month, &date);
    return date;
}

int DateMath::weekDay(double t) { return static_cast<int>(positiveModulo(day(t) + 4, 7)); }

int DateMath::hourFromTime(double t) { return static_cast<int>(positiveModulo(std::floor(t / kMsPerHour), 24)); }

int DateMath::minFromTime(double t) { return static_cast<int>(positiveModulo(std::floor(t / kMsPerMinute), 60)); }

int DateMath::secFromTime(double t) { return static_cast<int>(positiveModulo(std::floor(t / kMsPerSecond), 60)); }

int DateMath::msFromTime(double t) { return static_cast<int>(positiveModulo(t, kMsPerSecond)); }

double DateMath::toInteger(double x)
{
    if (std::isnan(x)) {
        return 0;
    }
    return std::trunc(x);
}

double DateMath::makeTime(double hour, double minute, double second, double ms)
{
    if (!std::isfinite(hour) || !std::isfinite(minute) || !std::isfinite(second) || !std::isfinite(ms)) {
        return NAN;
    }
    return std::trunc(hour) * kMsPerHour + std::trunc(minute) * kMsPerMinute + std::trunc(second) * kMsPerSecond
        + std::trunc(ms);
}

double DateMath::makeDay(double year, double month, double date)
{
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) {
        return NAN;
    }
    year = std::trunc(year);
    month = std::trunc(month);
    date = std::trunc(date);
    double fullYear = year + std::floor(month / 12);
    int monthInYear = static_cast<int>(positiveModulo(month, 12));
    double result = dayFromYear(fullYear) + cumulativeDays(monthInYear, isLeap(fullYear)) + date - 1;
    return std::isfinite(result) ? result : NAN;
}

double DateMath::makeDate(double day, double time)
{
    if (!std::isfinite(day) || !std::isfinite(time)) {
        return NAN;
    }
    double result = day * kMsPerDay + time;
    return std::isfinite(result) ? result : NAN;
}

double DateMath::timeClip(double t)
{
    if (!std::isfinite(t) || std::fabs(t) > kMaxTime) {
        return NAN;
    }
    // Truncation toward zero; adding 0 turns -0 into +0.
    return std::trunc(t) + 0.0;
}

} // namespace korvex
