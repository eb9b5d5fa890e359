/*
 * Keeps running statistics for named events in one global linked list and prints them as a table
 * at process exit. A record call registers the exit printer, takes the counter from the caller's
 * cache or finds it in the list, and adds the value; when there is none, it builds a counter from
 * that value and links it at the head. Histogram records take the same path but also allocate
 * bounds and buckets. The report reverses the list, prints it oldest first and reverses it back,
 * so nothing may be added in between.
 */
#include "library/describe/EventCounter.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <x86intrin.h>

namespace korvex {

namespace {

EventCounter* gHead = nullptr;
bool gPrinterNotRegistered = true;
bool gHaveTickReading = false;
uint64_t gPreviousTicks = 0;

// atexit runs a function once per registration, so the flag keeps the table from being printed
// several times.
void registerPrinterOnce() {
    if (!gPrinterNotRegistered) return;
    gPrinterNotRegistered = false;
    std::atexit(printEventReport);
}

EventCounter* findCounter(const char* name, int32_t index) {
    for (EventCounter* c = gHead; c; c = c->next) {
        // Names match by bytes, not by address, so call sites with separately stored equal
        // literals share one counter.
        if (c->index == index && std::strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

void countInHistogram(EventHistogram* histogram, int64_t value) {
    int32_t j = 0;
    // With bounds 10 and 20, value 10 goes to bucket 1 and value 25 runs off the end to bucket 2.
    // The scan stops at the first bound above the value and nothing sorts the bounds, so they must
    // be given in ascending order.
    while (j < histogram->boundCount && !(value < histogram->bounds[j]))
        ++j;
    ++histogram->buckets[j];
}

// Step 5 of a record without the callback: sum (wrapping), count, last,
// minimum and maximum, and the histogram bucket.
void countValue(EventCounter* counter, int64_t value) {
    // Added as unsigned because signed overflow is undefined: INT64_MAX plus 1 wraps to INT64_MIN.
    counter->sum = static_cast<int64_t>(static_cast<uint64_t>(counter->sum) + static_cast<uint64_t>(value));
    ++counter->count;
    counter->last = value;
    if (value < counter->minimum) counter->minimum = value;
    if (value > counter->maximum) counter->maximum = value;
    if (counter->histogram) countInHistogram(counter->histogram, value);
}

EventCounter* newCounter(const char* name, int32_t index, int64_t value) {
    auto* counter = new (std::nothrow) EventCounter;
    if (!counter) return nullptr;
    counter->name = name;
    counter->index = index;
    // The extremes start at the first value, not at 0, so countValue can compare against them
    // directly.
    counter->last = counter->sum = counter->minimum = counter->maximum = value;
    counter->count = 1;
    return counter;
}

EventHistogram* newHistogram(int32_t boundCount, const int32_t* bounds, std::va_list* list) {
    if (boundCount < 0) boundCount = 0;
    auto* histogram = new (std::nothrow) EventHistogram;
    if (!histogram) return nullptr;
    // One entry more than the bounds, so a histogram without bounds still has a bucket to count
    // in.
    size_t entries = static_cast<size_t>(boundCount) + 1;
    histogram->bounds = new (std::nothrow) int64_t[entries];
    histogram->buckets = new (std::nothrow) uint64_t[entries]();
    if (!histogram->bounds || !histogram->buckets) {
        delete[] histogram->bounds;
        delete[] histogram->buckets;
        delete histogram;
        return nullptr;
    }
    histogram->boundCount = boundCount;
    for (int32_t j = 0; j < boundCount; ++j) {
        // The variadic list is read only when there is no array; with an array, list may be null.
        int32_t bound = bounds ? bounds[j] : va_arg(*list, int32_t);
        histogram->bounds[j] = bound;
    }
    histogram->bounds[boundCount] = std::numeric_limits<int64_t>::max();
    return histogram;
}

void recordWithHistogram(EventCounter** cache, const char* name, int32_t index, int64_t value, int32_t boundCount,
                         const int32_t* bounds, std::va_list* list) {
    registerPrinterOnce();
    EventCounter* counter = *cache;
    if (!counter) counter = findCounter(name, index);
    if (counter) {
        *cache = counter;
        countValue(counter, value);
        return;
    }
    counter = newCounter(name, index, value);
    if (!counter) return;
    counter->histogram = newHistogram(boundCount, bounds, list);
    // The counter is not linked yet, so on failure it can be deleted and neither the list nor the
    // cache has seen it.
    if (!counter->histogram) {
        delete counter;
        return;
    }
    // newCounter has already counted the value in the totals; countValue here would count it
    // twice.
    countInHistogram(counter->histogram, value);
    counter->next = gHead;
    gHead = counter;
    *cache = counter;
}

// "%lf" of the average with the trailing zeros and then a trailing point
// removed: 2.5, 3, 0, 100.
void formatAverage(double average, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%lf", average);
    size_t n = std::strlen(buffer);
    // The decimal point stops this loop, so 100.000000 becomes "100." and keeps the zeros of the
    // whole part.
    while (n > 0 && buffer[n - 1] == '0')
        buffer[--n] = '\0';
    if (n > 0 && buffer[n - 1] == '.') buffer[--n] = '\0';
}

void reverseList() {
    EventCounter* reversed = nullptr;
    while (gHead) {
        EventCounter* next = gHead->next;
        gHead->next = reversed;
        reversed = gHead;
        gHead = next;
    }
    gHead = reversed;
}

} // namespace

void recordEvent(EventCounter** cache, const char* name, int32_t index, int64_t value, EventCallback callback) {
    registerPrinterOnce();
    EventCounter* counter = *cache;
    if (!counter) counter = findCounter(name, index);
    if (counter) {
        *cache = counter;
        updateEvent(counter, value);
        return;
    }
    counter = newCounter(name, index, value);
    if (!counter) return;
    counter->callback = callback;
    counter->next = gHead;
    gHead = counter;
    // The counter is already in the list here, so a callback that records the same event finds it
    // instead of making a second one.
    if (counter->callback) counter->callback(counter);
    *cache = counter;
}

void recordEventHistogram(EventCounter** cache, const char* name, int32_t index, int64_t value,
                          int32_t boundCount, ...) {
    // The bounds must be passed as int32_t, the type va_arg reads them as.
    std::va_list list;
    va_start(list, boundCount);
    recordWithHistogram(cache, name, index, value, boundCount, nullptr, &list);
    va_end(list);
}

void recordEventHistogramBounds(EventCounter** cache, const char* name, int32_t index, int64_t value,
                                int32_t boundCount, const int32_t* bounds) {
    // Without an array the count is forced to 0, which keeps newHistogram from reading the null
    // argument list.
    recordWithHistogram(cache, name, index, value, bounds ? boundCount : 0, bounds, nullptr);
}

void updateEvent(EventCounter* counter, int64_t value) {
    countValue(counter, value);
    if (counter->callback) counter->callback(counter);
}

void updateEventHistogram(EventCounter* counter, int64_t value) {
    countValue(counter, value);
}

EventCounter* firstEventCounter() {
    return gHead;
}

void printEventReport() {
    writeEventReport(stdout);
    std::fflush(stdout);
}

void writeEventReport(std::FILE* out) {
    reverseList();
    std::fputs("event avg [min : max] total count\n", out);
    for (EventCounter* c = gHead; c; c = c->next) {
        std::fputs(c->name, out);
        if (c->index >= 0) std::fprintf(out, ":%d", c->index);
        // The average of 64-bit integers always fits: "%lf" of a value below
        // 2^63 has at most 26 characters.
        char average[80];
        // A listed counter has counted at least one value, so the divisor is not 0.
        formatAverage(static_cast<double>(c->sum) / static_cast<double>(static_cast<int64_t>(c->count)), average,
                      sizeof average);
        std::fprintf(out, " %s [%" PRId64 " : %" PRId64 "] %" PRId64 " %" PRId64 " ", average, c->minimum,
                     c->maximum, c->sum, static_cast<int64_t>(c->count));
        if (EventHistogram* h = c->histogram) {
            // Bounds 10 and 20 after the values 10 and 25 print "(0 < 10) (1 < 20) (1 >= 20) ".
            for (int32_t j = 0; j < h->boundCount; ++j)
                std::fprintf(out, "(%" PRIu64 " < %" PRId64 ") ", h->buckets[j], h->bounds[j]);
            if (h->boundCount > 0)
                std::fprintf(out, "(%" PRIu64 " >= %" PRId64 ") ", h->buckets[h->boundCount],
                             h->bounds[h->boundCount - 1]);
            else
                std::fprintf(out, "(%" PRIu64 ") ", h->buckets[0]);
        }
        if (c->callback) {
            for (int k = 0; k < 4; ++k)
                if (c->ivar[k] != 0) std::fprintf(out, "IVAR%d %d ", k, c->ivar[k]);
            for (int k = 0; k < 4; ++k)
                if (c->i64var[k] != 0) std::fprintf(out, "I64VAR%d %" PRId64 " ", k, c->i64var[k]);
            for (int k = 0; k < 4; ++k)
                if (c->dvar[k] != 0.0) std::fprintf(out, "DVAR%d %lf ", k, c->dvar[k]);
        }
        std::fputc('\n', out);
    }
    reverseList();
}

uint64_t readElapsedTicks() {
    uint64_t now = __rdtsc();
    // The division truncates and the remainder is not carried over: an advance of 5199 gives 1,
    // and the next call measures from now.
    uint64_t elapsed = gHaveTickReading ? (now - gPreviousTicks) / 2600 : 0;
    gHaveTickReading = true;
    gPreviousTicks = now;
    return elapsed;
}

} // namespace korvex
