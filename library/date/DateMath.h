// DateMath: the time-value arithmetic of Date.
//
// A time value is a count of milliseconds since 1970-01-01T00:00:00 UTC, an
// integer held in a double, or NaN for an invalid date; every stored value
// has passed timeClip (|t| <= 8.64e15). The calendar is the proleptic
// Gregorian one with years counted astronomically (year 0 exists), weeks
// starting on Sunday (weekDay 0) and months numbered 0..11. The field
// functions take a finite time value (UTC or local, the arithmetic is the
// same) and bring negative remainders into range, so the millisecond before
// the epoch is 1969-12-31 23:59:59.999. The make functions return NaN when
// any input is not finite.
#pragma once

#include <cstdint>

namespace korvex {

class DateMath {
public:
    static constexpr double kMsPerDay = 86400000.0;
    static constexpr double kMsPerHour = 3600000.0;
    static constexpr double kMsPerMinute = 60000.0;
    static constexpr double kMsPerSecond = 1000.0;
    static constexpr double kMaxTime = 8.64e15;

    static double day(double t);
    static double timeWithinDay(double t);
    static int daysInYear(double year);
    static bool inLeapYear(double t);
    static double dayFromYear(double year);
    static double timeFromYear(double year);
    static double yearFromTime(double t);
    static int monthFromTime(double t);
    // YearFromTime, MonthFromTime and DateFromTime in one pass.
    static void calendarDate(double t, double* year, int* month, int* date);
    static int dateFromTime(double t);
    static int weekDay(double t);
    static int hourFromTime(double t);
    static int minFromTime(double t);
    static int secFromTime(double t);
    static int msFromTime(double t);

    // Days from the start of the year to the start of month 0..12.
    static int cumulativeDays(int month, bool leap);

    static double toInteger(double x);
    static double makeTime(double hour, double minute, double second, double ms);
    static double makeDay(double year, double month, double date);
    static double makeDate(double day, double time);
    static double timeClip(double t);
};

} // namespace korvex
