// DateFields: Date's getters, its construction from calendar fields and
// Date.UTC, over time values.
//
// A field is read from LocalTime(t) through the given zone (pass
// FixedTimeZone::utcZone() for the UTC getters); every getter of an invalid
// date (NaN) is NaN. Construction from fields takes year, month, date, hours,
// minutes, seconds and ms in this order: a missing month is NaN, a missing
// date 1, the rest 0, and a year below 100 (negative years included) counts
// from 1900.
#pragma once

#include "library/date/TimeZone.h"

#include <span>

namespace korvex {

// The fields in the order of the getters and of the setters' positions
// (position = field + 1 for FullYear .. Milliseconds); Day is read-only.
enum class DateField { FullYear, Month, Date, Hours, Minutes, Seconds, Milliseconds, Day };

class DateFields {
public:
    static double get(double t, DateField field, const TimeZone& zone);
    // getTimezoneOffset: (t - LocalTime(t)) / 60000, in minutes.
    static double timezoneOffset(double t, const TimeZone& zone);

    // new Date(year, month, ...) with the fields in local time; the result
    // has passed timeClip.
    static double fromLocalFields(std::span<const double> fields, const TimeZone& zone);
    // Date.UTC(year, month, ...).
    static double fromUtcFields(std::span<const double> fields);

    // The current time: whole milliseconds since the epoch.
    static double now();

private:
    static double fromFields(std::span<const double> fields);
};

} // namespace korvex
