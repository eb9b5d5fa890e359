/*
 * Lays a setter's arguments over the fields of the current date and rebuilds the time value. The
 * conversions run first, and a NaN among them ends the call. Then base supplies the fields that
 * were not given, and day and time are joined, taken back to UTC through the zone and clipped.
 */
#include "library/date/DateSetter.h"

#include "library/date/DateMath.h"

#include <cmath>

namespace korvex {

double DateSetter::set(double t, int firstField, DateArguments& args, const TimeZone& zone)
{
    // given[p] and value[p] for positions 1..7.
    bool given[8] = {};
    double value[8] = {};
    size_t count = args.count();
    for (size_t k = 0; k < count && firstField + static_cast<int>(k) <= kMilliseconds; ++k) {
        double number = args.toNumber(k);
        if (std::isnan(number)) {
            return NAN;
        }
        int position = firstField + static_cast<int>(k);
        given[position] = true;
        value[position] = number;
    }

    double base;
    if (std::isnan(t)) {
        if (!given[kFullYear]) {
            return NAN;
        }
        base = 0;
    } else {
        base = zone.localTime(t);
    }

    // The flag tells an argument of 0 from a missing one.
    auto field = [&](int position, double current) { return given[position] ? value[position] : current; };
    double year;
    int month;
    int date;
    DateMath::calendarDate(base, &year, &month, &date);
    // Fields kept from base can roll the date on: setting month 1 on 31 January 2026 keeps date 31
    // and gives 3 March.
    double day = DateMath::makeDay(field(kFullYear, year), field(kMonth, month), field(kDate, date));
    double time = DateMath::makeTime(field(kHours, DateMath::hourFromTime(base)),
                                     field(kMinutes, DateMath::minFromTime(base)),
                                     field(kSeconds, DateMath::secFromTime(base)),
                                     field(kMilliseconds, DateMath::msFromTime(base)));
    return DateMath::timeClip(zone.utc(DateMath::makeDate(day, time)));
}

} // namespace korvex
