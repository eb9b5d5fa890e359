// TimeZone: conversion between UTC time values and local time values.
//
// offsetAt(t) is LocalTime(t) - t in milliseconds for the UTC time value t,
// the zone's full offset at that instant (standard offset plus any daylight
// saving). utc(l) maps a local time value back; where the zone's offset
// changes, a local time can fall in a gap (clocks went forward) or in an
// overlap (clocks went back). Both take the offset in force after the
// change: a time in a gap moves back by the gap (02:30 on a spring-forward
// night becomes 01:30 standard time), and a time in an overlap is the later
// of its two instants (standard time). So utc(localTime(t)) == t except in
// the first repeated hour of an overlap.
//
// SystemTimeZone reads the operating system's zone database per instant
// (localtime_r and tm_gmtoff, honouring TZ), remembering the offsets of the
// last few seconds it was asked about on each thread until the settings are
// read again; FixedTimeZone has one offset (UTC for the UTC getters and
// setters).
#pragma once

namespace korvex {

class TimeZone {
public:
    virtual ~TimeZone() = default;

    // 0 for a time value that is not finite.
    virtual double offsetAt(double utcTime) const = 0;

    // LocalTime(t) = t + offsetAt(t); NaN stays NaN.
    double localTime(double utcTime) const;
    // UTC(l); NaN stays NaN.
    double utc(double localTime) const;
};

class FixedTimeZone final : public TimeZone {
public:
    explicit FixedTimeZone(double offsetMs) : m_offset(offsetMs) {}

    static const FixedTimeZone& utcZone();

    double offsetAt(double utcTime) const override;

private:
    double m_offset;
};

class SystemTimeZone final : public TimeZone {
public:
    // The process's zone. It re-reads the zone settings (tzset, which picks
    // up a changed TZ) when the current UTC minute differs from the one of
    // the last reading.
    static const SystemTimeZone& instance();

    double offsetAt(double utcTime) const override;

    // Re-reads the settings now (after a change of TZ).
    static void reload();

private:
    SystemTimeZone() = default;
};

} // namespace korvex
