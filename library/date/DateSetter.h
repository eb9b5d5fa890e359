// DateSetter: the field setters of Date (setFullYear .. setMilliseconds and
// their UTC forms), which depend on how many arguments were passed.
//
// A setter starts at a field position (1 year, 2 month, 3 date, 4 hours,
// 5 minutes, 6 seconds, 7 ms) and its arguments fill consecutive fields from
// there, up to ms at most; further arguments are never converted. The
// arguments are converted with ToNumber in order, and the first NaN makes the
// result NaN without converting the rest. Fields not given come from the
// current value read in the setter's zone; an invalid date stays invalid
// unless the year is given, in which case it counts from local (or UTC) time
// 0. Calendar fields are rebuilt with MakeDay, time fields with MakeTime, a
// local result goes through UTC(), and every result through timeClip.
#pragma once

#include "library/date/TimeZone.h"

#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

namespace korvex {

// The arguments object of one setter call. toNumber may run script (valueOf)
// and is called at most once per argument, in order.
class DateArguments {
public:
    virtual ~DateArguments() = default;
    virtual size_t count() const = 0;
    virtual double toNumber(size_t index) = 0;
};

// Arguments that are numbers already (copied, so a temporary list is fine).
class NumberArguments final : public DateArguments {
public:
    explicit NumberArguments(std::span<const double> values) : m_values(values.begin(), values.end()) {}
    NumberArguments(std::initializer_list<double> values) : m_values(values) {}
    size_t count() const override { return m_values.size(); }
    double toNumber(size_t index) override { return m_values[index]; }

private:
    std::vector<double> m_values;
};

class DateSetter {
public:
    static constexpr int kFullYear = 1;
    static constexpr int kMonth = 2;
    static constexpr int kDate = 3;
    static constexpr int kHours = 4;
    static constexpr int kMinutes = 5;
    static constexpr int kSeconds = 6;
    static constexpr int kMilliseconds = 7;

    // The new time value of a date whose time value is t. `zone` is the
    // system zone for the local setters and FixedTimeZone::utcZone() for the
    // UTC ones.
    static double set(double t, int firstField, DateArguments& args, const TimeZone& zone);
};

} // namespace korvex
