// EventCounter: per-event statistics for instrumenting native code.
//
// One counter per distinct (name, index); an index below 0 means "no index".
// Counters live in one process-wide singly-linked list, newest first, and are
// never freed. A counter keeps the last value, the wrapping 64-bit sum, the
// minimum, the maximum and the count, an optional callback run after each
// counted value, an optional histogram, and twelve variables that only a
// callback writes (the facility zeroes them on creation and prints them).
//
// The histogram has n bounds given at creation plus a last bound of
// INT64_MAX, and n + 1 buckets: a value goes into the first bucket j < n with
// value < bound[j], else into bucket n (a value equal to a bound goes into
// the next bucket).
//
// The first record registers printEventReport to run at normal process exit,
// so the table appears only when something was recorded. The name is the
// caller's byte string and is not copied: it must live for the whole process
// (a string literal). No locks: the facility is used from the script thread.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvex {

struct EventCounter;
using EventCallback = void (*)(EventCounter* counter);

struct EventHistogram {
    int32_t boundCount = 0;
    // boundCount + 1 entries each; the last bound is INT64_MAX.
    int64_t* bounds = nullptr;
    uint64_t* buckets = nullptr;
};

struct EventCounter {
    EventCounter* next = nullptr;
    const char* name = nullptr;
    int32_t index = -1;
    int64_t last = 0;
    int64_t sum = 0;
    int64_t minimum = 0;
    int64_t maximum = 0;
    uint64_t count = 0;
    EventCallback callback = nullptr;
    EventHistogram* histogram = nullptr;
    int32_t ivar[4] = {};
    int64_t i64var[4] = {};
    double dvar[4] = {};
};

// Counts value on the counter of (name, index): the one in *cache, else the
// first in the list with that index and the same bytes of name (stored in
// *cache), else a new one made from this value alone (count 1) at the head of
// the list. The callback of a new counter is `callback`; the counter's
// callback runs after the value is counted. When no memory is left for a new
// counter, the value is dropped.
void recordEvent(EventCounter** cache, const char* name, int32_t index, int64_t value, EventCallback callback);

// The same for a counter with a histogram of boundCount bounds (a negative
// count is 0), read only when the counter is made; runs no callback.
void recordEventHistogram(EventCounter** cache, const char* name, int32_t index, int64_t value,
                          int32_t boundCount, ...);
// The bounds as an array instead of variadic arguments.
void recordEventHistogramBounds(EventCounter** cache, const char* name, int32_t index, int64_t value,
                                int32_t boundCount, const int32_t* bounds);

// Counts a value on a counter the caller holds; updateEvent then runs its
// callback, updateEventHistogram runs none.
void updateEvent(EventCounter* counter, int64_t value);
void updateEventHistogram(EventCounter* counter, int64_t value);

// The head of the process-wide list (newest first), or null.
EventCounter* firstEventCounter();

// The table of all counters, in creation order, to standard output (the
// exit-time printer) or to out. A histogram with no bounds prints its one
// bucket as "(count) ".
void printEventReport();
void writeEventReport(std::FILE* out);

// The time-stamp counter's advance since the previous call, divided by 2600;
// 0 on the first call.
uint64_t readElapsedTicks();

} // namespace korvex
