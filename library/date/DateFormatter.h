// DateFormatter: the text forms of a Date.
//
// The seven formats are those of toString, toDateString, toTimeString,
// toLocaleString, toLocaleDateString, toLocaleTimeString and toUTCString, in
// the order of the native's format index 0..6. Fields come from LocalTime(t)
// through the zone (from t itself for toUTCString); an invalid date is
// "Invalid Date" in every format. For example, in a zone one hour ahead:
//   toString            Mon Dec 21 03:15:28 GMT+0100 2026
//   toDateString        Mon Dec 21 2026
//   toTimeString        03:15:28 GMT+0100
//   toLocaleString      Mon Dec 21 2026 03:15:28 AM
//   toLocaleDateString  Mon Dec 21 2026
//   toLocaleTimeString  03:15:28 AM
//   toUTCString         Mon Dec 21 02:15:28 2026 UTC
// No locale is consulted; the names are English three-letter abbreviations.
#pragma once

#include "library/date/TimeZone.h"

#include <string>

namespace korvex {

enum class DateFormat {
    String = 0,
    DateString = 1,
    TimeString = 2,
    LocaleString = 3,
    LocaleDateString = 4,
    LocaleTimeString = 5,
    UTCString = 6,
};

class DateFormatter {
public:
    static std::u16string format(double t, DateFormat format, const TimeZone& zone);
    // The native's format index 0..6; any other index gives the empty text.
    static std::u16string format(double t, int formatIndex, const TimeZone& zone);
};

} // namespace korvex
