#include "library/date/TimeZone.h"

#include "library/date/DateMath.h"

#include <atomic>
#include <cstdint>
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
// Bumped by every tzset(), so that cached offsets of older settings are not
// used again.
std::atomic<uint64_t> g_generation{1};

void readSettings(long long minute)
{
    tzset();
    g_generation.fetch_add(1, std::memory_order_relaxed);
    g_readMinute.store(minute, std::memory_order_relaxed);
}

void refreshIfStale()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    long long minute = static_cast<long long>(now.tv_sec / 60);
    if (g_readMinute.load(std::memory_order_relaxed) != minute) {
        readSettings(minute);
    }
}

// The offsets of the last few whole seconds looked up on this thread (the
// offset depends only on the second and the settings): a date's getters, one
// after the other, ask for the same second.
struct CachedOffset {
    uint64_t generation = 0;
    time_t second = 0;
    double offset = 0;
};
thread_local CachedOffset t_cache[8];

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
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    readSettings(static_cast<long long>(now.tv_sec / 60));
}

double SystemTimeZone::offsetAt(double utcTime) const
{
    if (!std::isfinite(utcTime) || std::fabs(utcTime) > kLookupLimit) {
        return 0;
    }
    refreshIfStale();
    time_t seconds = static_cast<time_t>(std::floor(utcTime / 1000));
    uint64_t generation = g_generation.load(std::memory_order_relaxed);
    CachedOffset& cached = t_cache[static_cast<uint64_t>(seconds) & 7];
    if (cached.generation == generation && cached.second == seconds) {
        return cached.offset;
    }
    tm fields{};
    double offset = 0;
    if (localtime_r(&seconds, &fields) != nullptr) {
        offset = static_cast<double>(fields.tm_gmtoff) * 1000;
    }
    cached = CachedOffset{generation, seconds, offset};
    return offset;
}

} // namespace korvex
