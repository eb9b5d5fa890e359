/*
 * Reads single fields out of a time value and builds time values from lists of fields. Reading
 * shifts t into the zone first and lets DateMath split the local value. Building runs the other
 * way: fromFields gives an unclipped value, which the local form takes back to UTC through the
 * zone before clipping and the UTC form clips directly.
 */
#include "library/date/DateFields.h"

#include "library/date/DateMath.h"

#include <cmath>
#include <ctime>

namespace korvex {

double DateFields::get(double t, DateField field, const TimeZone& zone)
{
    if (std::isnan(t)) {
        return NAN;
    }
    double local = zone.localTime(t);
    switch (field) {
    case DateField::FullYear:
        return DateMath::yearFromTime(local);
    case DateField::Month:
        return DateMath::monthFromTime(local);
    case DateField::Date:
        return DateMath::dateFromTime(local);
    case DateField::Hours:
        return DateMath::hourFromTime(local);
    case DateField::Minutes:
        return DateMath::minFromTime(local);
    case DateField::Seconds:
        return DateMath::secFromTime(local);
    case DateField::Milliseconds:
        return DateMath::msFromTime(local);
    case DateField::Day:
        return DateMath::weekDay(local);
    }
    return NAN;
}

double DateFields::timezoneOffset(double t, const TimeZone& zone)
{
    if (std::isnan(t)) {
        return NAN;
    }
    // Negative east of UTC: one hour ahead, localTime(t) is t + 3600000 and the result is -60.
    return (t - zone.localTime(t)) / DateMath::kMsPerMinute;
}

double DateFields::fromFields(std::span<const double> fields)
{
    auto field = [&](size_t index, double missing) { return index < fields.size() ? fields[index] : missing; };
    double year = field(0, NAN);
    // A NaN year fails this comparison and stays NaN, so makeDay rejects it. 99 becomes 1999, 100
    // stays 100 and -1 becomes 1899.
    if (year < 100) {
        year += 1900;
    }
    double day = DateMath::makeDay(year, field(1, NAN), field(2, 1));
    double time = DateMath::makeTime(field(3, 0), field(4, 0), field(5, 0), field(6, 0));
    return DateMath::makeDate(day, time);
}

double DateFields::fromLocalFields(std::span<const double> fields, const TimeZone& zone)
{
    return DateMath::timeClip(zone.utc(fromFields(fields)));
}

double DateFields::fromUtcFields(std::span<const double> fields) { return DateMath::timeClip(fromFields(fields)); }

double DateFields::now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The integer division drops the part below a millisecond.
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec / 1000000);
}

} // namespace korvex
