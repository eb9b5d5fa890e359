/*
 * Scans a date text once, left to right, and sorts its words and numbers into seven fields that
 * start unset. A mark such as a slash or colon only sets previous, which the next number takes up;
 * the character after a number is looked at but not consumed. After the scan the fields are joined
 * through DateMath, and either the parsed offset or the given zone turns the result into UTC.
 */
#include "library/date/DateParser.h"

#include "library/date/DateMath.h"

#include <cmath>
#include <cstring>

namespace korvex {

namespace {

enum class Previous { None, Plus, Minus, Slash, Colon };

bool isSeparator(char16_t c) { return c <= u' ' || c == u',' || c == u'-'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The index 0..n-1 of a three-letter word in a table of names, or -1.
int findName(const char* names, std::u16string_view word)
{
    // Names lie three characters apart without separators. word is read without a length check, so
    // callers pass exactly three letters.
    size_t count = std::strlen(names) / 3;
    for (size_t k = 0; k < count; ++k) {
        if (word[0] == names[k * 3] && word[1] == names[k * 3 + 1] && word[2] == names[k * 3 + 2]) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// One field that is either unset or holds a number.
struct Field {
    // Kept apart from value because 0 is a real reading, as for January or midnight. An unset
    // field reads as 0.
    bool set = false;
    double value = 0;

    void assign(double v)
    {
        set = true;
        value = v;
    }
};

} // namespace

double DateParser::parse(std::u16string_view text, const TimeZone& zone)
{
    Field year, month, date, hours, minutes, seconds, offset;
    Previous previous = Previous::None;
    size_t length = text.size();
    size_t k = 0;
    while (k < length) {
        char16_t c = text[k];
        if (isSeparator(c)) {
            if (c == u'-' && k + 1 < length && isDigit(text[k + 1])) {
                previous = Previous::Minus;
            }
            ++k;
            continue;
        }
        if (c == u'+' || c == u'/' || c == u':') {
            previous = c == u'+' ? Previous::Plus : (c == u'/' ? Previous::Slash : Previous::Colon);
            ++k;
            continue;
        }
        if (isLetter(c)) {
            size_t end = k;
            while (end < length && isLetter(text[end])) {
                ++end;
            }
            std::u16string_view word = text.substr(k, end - k);
            k = end;
            previous = Previous::None;
            if (word.size() == 3) {
                int index = findName("JanFebMarAprMayJunJulAugSepOctNovDec", word);
                if (index >= 0) {
                    if (month.set) {
                        return NAN;
                    }
                    month.assign(index);
                    continue;
                }
                if (findName("SunMonTueWedThuFriSat", word) >= 0 || word == u"GMT") {
                    continue;
                }
                if (word == u"UTC") {
                    // An offset of 0 may be replaced, any other may not: UTC+0200 passes, while
                    // +0200 UTC gives NaN.
                    if (offset.set && offset.value != 0) {
                        return NAN;
                    }
                    offset.assign(0);
                    continue;
                }
                return NAN;
            }
            if (word == u"AM" || word == u"PM") {
                // AM and PM need hours read before them. 12 AM becomes 0, 12 PM stays 12 and 3 PM
                // becomes 15; a second PM then fails, as 15 is above 12.
                if (!hours.set || hours.value > 12) {
                    return NAN;
                }
                if (word == u"AM") {
                    if (hours.value == 12) {
                        hours.value = 0;
                    }
                } else if (hours.value != 12) {
                    hours.value += 12;
                }
                continue;
            }
            return NAN;
        }
        if (!isDigit(c)) {
            return NAN;
        }

        double n = 0;
        size_t end = k;
        while (end < length && isDigit(text[end])) {
            n = n * 10 + (text[end] - u'0');
            ++end;
        }
        bool atEnd = end == length;
        char16_t next = atEnd ? u'\0' : text[end];
        // The mark counts for this number only, so it is copied here and cleared before the
        // branches.
        Previous p = previous;
        k = end;
        previous = Previous::None;

        if (p == Previous::Plus || p == Previous::Minus) {
            // For hhmm, taking away 40 per hundred turns the hours into minutes: 330 gives 330 -
            // 120 = 210. Up to 23 the number is whole hours, so 2 gives 120.
            double zoneMinutes = n > 23 ? n - 40 * std::floor(n / 100) : n * 60;
            if (offset.set && offset.value != 0) {
                return NAN;
            }
            // The stored value is what must be added to reach UTC, hence the flipped sign: +0100
            // is kept as -60.
            offset.assign(p == Previous::Plus ? -zoneMinutes : zoneMinutes);
        } else if (n >= 70 || (p == Previous::Slash && month.set && date.set && !year.set)) {
            // In 12/21/05 the 5 arrives after a slash with month and date set, so it is the year
            // 1905.
            if (year.set || !(atEnd || isSeparator(next) || next == u'/')) {
                return NAN;
            }
            year.assign(n < 100 ? n + 1900 : n);
        } else if (!atEnd && next == u'/') {
            if (!month.set) {
                month.assign(n - 1);
            } else if (!date.set) {
                date.assign(n);
            } else {
                return NAN;
            }
        } else if (!atEnd && next == u':') {
            if (!hours.set) {
                hours.assign(n);
            } else if (!minutes.set) {
                minutes.assign(n);
            } else {
                return NAN;
            }
        } else {
            if (!(atEnd || isSeparator(next))) {
                return NAN;
            }
            // Once hours are set, a plain number below 70 belongs to the clock, so a date without
            // a slash has to come before the time.
            if (hours.set) {
                if (!minutes.set) {
                    minutes.assign(n);
                } else if (!seconds.set) {
                    seconds.assign(n);
                } else {
                    return NAN;
                }
            } else if (minutes.set && !seconds.set) {
                seconds.assign(n);
            } else if (date.set) {
                return NAN;
            } else {
                date.assign(n);
            }
        }
    }

    if (!year.set || !month.set || !date.set) {
        return NAN;
    }
    // Ranges are not checked; makeDay carries the excess over, so Feb 31 2026 becomes March 3.
    double day = DateMath::makeDay(year.value, month.value, date.value);
    double time = DateMath::makeTime(hours.value, minutes.value, seconds.value, 0);
    double result = DateMath::makeDate(day, time);
    if (offset.set) {
        return DateMath::timeClip(result + offset.value * DateMath::kMsPerMinute);
    }
    return DateMath::timeClip(zone.utc(result));
}

} // namespace korvex
