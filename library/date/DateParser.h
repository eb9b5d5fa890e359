// DateParser: Date.parse and the one-string Date constructor.
//
// A left-to-right scan over the text that remembers the previous significant
// character p (none, plus, minus, slash or colon):
//   - units up to space, comma and minus separate; a minus directly before a
//     digit sets p to minus, other separators leave p as it was; "+", "/" and
//     ":" set p to themselves;
//   - a run of ASCII letters is a word: a month name (case-sensitive
//     three-letter English abbreviation) sets the month, a weekday name and
//     GMT are skipped, UTC sets the zone offset 0, AM and PM adjust hours
//     already read (0..12); any other word fails; p becomes none;
//   - a run of digits is a number n, read by p and the unit after it: after
//     plus or minus a zone offset (hours, or hhmm above 23); n >= 70, or after
//     a slash once month and date are known, the year (n < 100 counts from
//     1900); before a slash the month (1-based) and then the date; before a
//     colon the hours and then the minutes; otherwise the minutes or seconds
//     after hours, the seconds after minutes, or else the date; p becomes
//     none.
// Year, month and date are required. With a zone offset the fields are UTC
// shifted by the offset, without one they are local time. Every malformed
// text (any other character, a field given twice, a second zone offset, a
// number left over with no field to take it, a number glued to a letter or
// an unexpected mark) is NaN.
#pragma once

#include "library/date/TimeZone.h"

#include <string_view>

namespace korvex {

class DateParser {
public:
    // The time value (passed through timeClip), or NaN.
    static double parse(std::u16string_view text, const TimeZone& zone);
};

} // namespace korvex
