// The native event counters: counting, the per-call-site cache, histograms
// and callbacks. The printed table is tested in EventReportTest.cpp.
#include "library/describe/EventCounter.h"

#include <gtest/gtest.h>


namespace korvex {
namespace {

TEST(EventCounterTest, RecordsCountSumMinimumMaximumAndLast) {
    // The cache belongs to one call site and starts null; the first record points it at the
    // counter, and the checks below read through it.
    EventCounter* cache = nullptr;
    const int64_t values[] = {7, -3, 12, 4};
    for (int64_t v : values)
        recordEvent(&cache, "stats.basic", -1, v, nullptr);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->count, 4u);
    EXPECT_EQ(cache->sum, 20);
    EXPECT_EQ(cache->minimum, -3);
    EXPECT_EQ(cache->maximum, 12);
    EXPECT_EQ(cache->last, 4);
    EXPECT_EQ(cache->histogram, nullptr);
}

TEST(EventCounterTest, SameNameAndIndexShareOneCounterAcrossCallSites) {
    // The names are different arrays with the same bytes: the counter is
    // found by content, not by address.
    static const char nameA[] = "stats.shared";
    static const char nameB[] = "stats.shared";
    EventCounter* siteA = nullptr;
    EventCounter* siteB = nullptr;
    EventCounter* siteC = nullptr;
    recordEvent(&siteA, nameA, 2, 1, nullptr);
    // `siteB` is still null, so this call has to search, and it finds the counter made for
    // `siteA`: count 2, sum 1 + 5 = 6.
    recordEvent(&siteB, nameB, 2, 5, nullptr);
    recordEvent(&siteC, nameA, 3, 9, nullptr);
    EXPECT_EQ(siteA, siteB);
    EXPECT_NE(siteA, siteC);
    EXPECT_EQ(siteA->count, 2u);
    EXPECT_EQ(siteA->sum, 6);
    EXPECT_EQ(siteC->count, 1u);
    // New counters go to the front of the list. This holds only while no other counter has been
    // created after `siteC`.
    EXPECT_EQ(firstEventCounter(), siteC);
}

TEST(EventCounterTest, SumWrapsAndComparisonsAreSigned) {
    EventCounter* cache = nullptr;
    recordEvent(&cache, "stats.wrap", -1, INT64_MAX, nullptr);
    // INT64_MAX + 1 wraps to INT64_MIN in the sum, while minimum and maximum still compare the
    // single values.
    recordEvent(&cache, "stats.wrap", -1, 1, nullptr);
    EXPECT_EQ(cache->sum, INT64_MIN);
    recordEvent(&cache, "stats.wrap", -1, -5, nullptr);
    // An unsigned comparison would take -5 for a huge number and leave the minimum at 1.
    EXPECT_EQ(cache->minimum, -5);
    EXPECT_EQ(cache->maximum, INT64_MAX);
}

int gCallbackCalls = 0;
void countCalls(EventCounter* counter) {
    ++gCallbackCalls;
    // Copies the count so the test can see that the callback runs after the update: the third call
    // stores 3.
    counter->ivar[1] = static_cast<int32_t>(counter->count);
}

TEST(EventCounterTest, CallbackRunsOnCreationAndEveryUpdateButNotForHistograms) {
    gCallbackCalls = 0;
    EventCounter* cache = nullptr;
    recordEvent(&cache, "stats.callback", -1, 1, countCalls);
    EXPECT_EQ(gCallbackCalls, 1);
    EXPECT_EQ(cache->count, 1u);
    // Passing null here does not remove the callback; the counter keeps the one it was created
    // with, so this call and `updateEvent` raise the calls to 3.
    recordEvent(&cache, "stats.callback", -1, 2, nullptr);
    updateEvent(cache, 3);
    EXPECT_EQ(gCallbackCalls, 3);
    EXPECT_EQ(cache->ivar[1], 3);
    updateEventHistogram(cache, 4);
    EXPECT_EQ(gCallbackCalls, 3);
    EXPECT_EQ(cache->count, 4u);
}

TEST(EventCounterTest, HistogramBucketsPutBoundValuesInTheNextBucket) {
    EventCounter* cache = nullptr;
    // The arguments after the index are the value 9, the number of bounds and the bounds. 9 is
    // below 10 and lands in bucket 0, 10 equals the first bound and lands in bucket 1, and 20 and
    // 25 land in bucket 2.
    recordEventHistogram(&cache, "stats.histogram", -1, 9, 2, 10, 20);
    // Later bounds are ignored: they are read only when the counter is made.
    recordEventHistogram(&cache, "stats.histogram", -1, 10, 1, 1000);
    updateEventHistogram(cache, 20);
    updateEventHistogram(cache, 25);
    ASSERT_NE(cache->histogram, nullptr);
    const EventHistogram& h = *cache->histogram;
    ASSERT_EQ(h.boundCount, 2);
    EXPECT_EQ(h.bounds[0], 10);
    EXPECT_EQ(h.bounds[1], 20);
    // An extra bound of INT64_MAX closes the last bucket, so there is one more bucket than
    // `boundCount`.
    EXPECT_EQ(h.bounds[2], INT64_MAX);
    EXPECT_EQ(h.buckets[0], 1u);
    EXPECT_EQ(h.buckets[1], 1u);
    EXPECT_EQ(h.buckets[2], 2u);
    EXPECT_EQ(cache->count, 4u);
}

TEST(EventCounterTest, NegativeBoundCountMakesOneBucket) {
    EventCounter* cache = nullptr;
    // A count of -4 is treated as 0, which leaves a single bucket for every value. The next call
    // passes its bounds as a pointer, null here, and adds -8 to the same bucket.
    recordEventHistogram(&cache, "stats.nobounds", -1, 3, -4);
    recordEventHistogramBounds(&cache, "stats.nobounds", -1, -8, 0, nullptr);
    ASSERT_NE(cache->histogram, nullptr);
    EXPECT_EQ(cache->histogram->boundCount, 0);
    EXPECT_EQ(cache->histogram->buckets[0], 2u);
}

} // namespace
} // namespace korvex
