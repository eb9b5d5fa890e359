/*
 * Turns a time value into one of seven fixed texts. The overload taking an index checks its range
 * and forwards to the enum overload, which works out the fields once for all formats. Three
 * lambdas then append the date, the clock and the zone offset to one shared string through
 * TemplateWriter, so the switch mainly decides which pieces appear and in what order.
 */
#include "library/date/DateFormatter.h"

#include "library/date/DateMath.h"

#include <cmath>
#include <cstdint>

namespace korvex {

namespace {

constexpr char kWeekdayNames[] = "SunMonTueWedThuFriSat";
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The template directives: %3 a three-letter name, %2 two digits, %d an
// unpadded decimal integer, %c one character.
class TemplateWriter {
public:
    explicit TemplateWriter(std::u16string& out) : m_out(out) {}

    // Names are packed three characters apart, so month 11 starts at 33 and reads Dec. The index
    // is not checked and has to lie within the table.
    void name(const char* names, int index)
    {
        for (int k = 0; k < 3; ++k) {
            m_out.push_back(static_cast<char16_t>(names[index * 3 + k]));
        }
    }

    // Keeps the last two digits, so 7 gives 07. The value must not be negative, since its
    // remainders would give characters below u'0'.
    void twoDigits(int64_t value)
    {
        m_out.push_back(static_cast<char16_t>(u'0' + (value / 10) % 10));
        m_out.push_back(static_cast<char16_t>(u'0' + value % 10));
    }

    void decimal(double value)
    {
        // Years reach about 275760 in magnitude and always fit.
        int64_t n = static_cast<int64_t>(value);
        if (n < 0) {
            m_out.push_back(u'-');
        }
        // Negating after the cast to unsigned also works for the smallest int64_t, whose negation
        // would overflow as a signed value.
        uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        char16_t digits[24];
        int length = 0;
        // Digits come out lowest first and are written back in reverse below. The body runs once
        // even for 0, which gives 0 rather than no text.
        do {
            digits[length++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (length > 0) {
            m_out.push_back(digits[--length]);
        }
    }

    void text(const char16_t* s) { m_out.append(s); }
    void character(char16_t c) { m_out.push_back(c); }

private:
    std::u16string& m_out;
};

} // namespace

std::u16string DateFormatter::format(double t, int formatIndex, const TimeZone& zone)
{
    if (formatIndex < 0 || formatIndex > 6) {
        return std::u16string();
    }
    return format(t, static_cast<DateFormat>(formatIndex), zone);
}

std::u16string DateFormatter::format(double t, DateFormat format, const TimeZone& zone)
{
    if (std::isnan(t)) {
        return u"Invalid Date";
    }
    double local = format == DateFormat::UTCString ? t : zone.localTime(t);
    int weekday = DateMath::weekDay(local);
    double year;
    int month;
    int date;
    DateMath::calendarDate(local, &year, &month, &date);
    int hours = DateMath::hourFromTime(local);
    int minutes = DateMath::minFromTime(local);
    int seconds = DateMath::secFromTime(local);

    // The zone offset in whole minutes, truncated toward zero.
    int64_t offset = static_cast<int64_t>(std::trunc((local - t) / DateMath::kMsPerMinute));
    char16_t offsetSign = offset < 0 ? u'-' : u'+';
    // Sign and size are split because twoDigits needs a non-negative value: -210 minutes is
    // written as -0330.
    int64_t offsetMagnitude = offset < 0 ? -offset : offset;
    // Hours 0 and 12 both show as 12, and 13 shows as 1; meridiem tells the halves apart.
    int hours12 = hours % 12 == 0 ? 12 : hours % 12;
    char16_t meridiem = hours < 12 ? u'A' : u'P';

    std::u16string out;
    // Enough for the longest form: String with a signed six-digit year takes 36 characters.
    out.reserve(40);
    TemplateWriter w(out);
    auto dayAndDate = [&] {
        w.name(kWeekdayNames, weekday);
        w.character(u' ');
        w.name(kMonthNames, month);
        w.character(u' ');
        w.decimal(date);
    };
    auto clock = [&](int h) {
        w.twoDigits(h);
        w.character(u':');
        w.twoDigits(minutes);
        w.character(u':');
        w.twoDigits(seconds);
    };
    auto zoneText = [&] {
        w.text(u" GMT");
        w.character(offsetSign);
        w.twoDigits(offsetMagnitude / 60);
        w.twoDigits(offsetMagnitude % 60);
    };

    switch (format) {
    case DateFormat::String:
        dayAndDate();
        w.character(u' ');
        clock(hours);
        zoneText();
        w.character(u' ');
        w.decimal(year);
        break;
    case DateFormat::DateString:
    case DateFormat::LocaleDateString:
        dayAndDate();
        w.character(u' ');
        w.decimal(year);
        break;
    case DateFormat::TimeString:
        clock(hours);
        zoneText();
        break;
    case DateFormat::LocaleString:
        dayAndDate();
        w.character(u' ');
        w.decimal(year);
        w.character(u' ');
        clock(hours12);
        w.character(u' ');
        w.character(meridiem);
        w.character(u'M');
        break;
    case DateFormat::LocaleTimeString:
        clock(hours12);
        w.character(u' ');
        w.character(meridiem);
        w.character(u'M');
        break;
    case DateFormat::UTCString:
        dayAndDate();
        w.character(u' ');
        clock(hours);
        w.character(u' ');
        w.decimal(year);
        w.text(u" UTC");
        break;
    }
    return out;
}

} // namespace korvex
