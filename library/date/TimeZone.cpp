#include "library/date/TimeZone.h"

#include "library/date/DateMath.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace korvex {

double TimeZone::localTime(double utcTime) const
{
    if (std::isnan(utcTime)) {
        return utcTime;
    }
    return utcTime + offsetAt(utcTime);
}

double TimeZone::utc(double localTime) const
{
    if (!std::isfinite(localTime)) {
        return localTime;
    }
    // Every instant whose local time can be `localTime` lies within a day of
    // it, so the offsets a day before and a day after are the ones on either
    // side of any change that matters here.
    double before = offsetAt(localTime - DateMath::kMsPerDay);
    double after = offsetAt(localTime + DateMath::kMsPerDay);
    if (before != after) {
        double early = localTime - before;
        bool earlyValid = offsetAt(early) == before;
        double late = localTime - after;
        bool lateValid = offsetAt(late) == after;
        // Only the instant before the change fits: use it. Otherwise (after
        // the change, an overlap or a gap) the offset after the change holds.
        if (earlyValid && !lateValid) {
            return early;
        }
        return late;
    }
    return localTime - before;
}

const FixedTimeZone& FixedTimeZone::utcZone()
{
    static const FixedTimeZone zone(0);
    return zone;
}

double FixedTimeZone::offsetAt(double) const { return m_offset; }

namespace {

// The UTC minute of the last tzset(), or -1 before the first.
std::atomic<long long> g_readMinute{-1};

void refreshIfStale()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    long long minute = static_cast<long long>(now.tv_sec / 60);
    if (g_readMinute.load(std::memory_order_relaxed) != minute) {
        tzset();
        g_readMinute.store(minute, std::memory_order_relaxed);
    }
}

// Instants beyond about three million years do not fit the fields of tm; they
// are far outside every valid time value, so any offset serves.
constexpr double kLookupLimit = 1e17;

} // namespace

const SystemTimeZone& SystemTimeZone::instance()
{
    static const SystemTimeZone zone;
    return zone;
}

void SystemTimeZone::reload()
{
    tzset();
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    g_readMinute.store(static_cast<long long>(now.tv_sec / 60), std::memory_order_relaxed);
}

double SystemTimeZone::offsetAt(double utcTime) const
{
    if (!std::isfinite(utcTime) || std::fabs(utcTime) > kLookupLimit) {
        return 0;
    }
    refreshIfStale();
    time_t seconds = static_cast<time_t>(std::floor(utcTime / 1000));
    tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr) {
        return 0;
    }
    return static_cast<double>(fields.tm_gmtoff) * 1000;
}

} // namespace korvex
