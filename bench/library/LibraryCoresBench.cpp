// The library cores against their peers in the C and C++ libraries:
//   sort      ArraySorter over one million numbers (NUMERIC, the default
//             string order, a comparator) against std::sort producing the
//             same order (for the string order: over texts made once);
//   date      formatting, parsing, construction from local fields and the
//             local getters under Europe/Berlin against strftime, strptime +
//             mktime, mktime and localtime_r;
//   text      escape, encodeURIComponent and decodeURIComponent over 1 MB of
//             mixed text against a plain copy of the same text.
// Report each korvex figure as a ratio to the peer printed next to it.
#include "library/date/DateFields.h"
#include "library/date/DateFormatter.h"
#include "library/date/DateParser.h"
#include "library/date/TimeZone.h"
#include "library/sort/ArraySorter.h"
#include "library/sort/HeapValueStore.h"
#include "library/text/EscapeCodec.h"
#include "library/text/UriCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace korvex;

// ---- sort ------------------------------------------------------------------

// A host whose values are plain doubles (no holes, no objects).
class NumberHost {
public:
    static constexpr bool kCacheTextKeys = true;
    using Value = double;
    using Name = int;
    using ValueStore = HeapValueStore<double>;

    // Keeps a reference, so the sorter reorders the caller's vector in place and that vector must
    // outlive the host.
    explicit NumberHost(std::vector<double>& values) : m_values(values) {}

    bool receiverIsObject() const { return true; }
    uint32_t length() const { return static_cast<uint32_t>(m_values.size()); }
    double getElement(uint32_t k) const { return m_values[k]; }
    // The vector has no holes, so each index below length() counts as present and deleteElement
    // has nothing to do.
    bool hasElement(uint32_t) const { return true; }
    void setElement(uint32_t k, double v) { m_values[k] = v; }
    void deleteElement(uint32_t) {}
    bool isUndefined(double) const { return false; }
    // Tells the marker from numbers by a NaN with its sign bit set. A NaN without the sign bit
    // still counts as a number. The sorted values are whole numbers from 0 up, so none of them can
    // be taken for the marker.
    bool isObject(double v) const { return std::isnan(v) && std::signbit(v); } // the comparator marker
    bool isFunction(double v) const { return isObject(v); }
    bool isNumber(double v) const { return !isObject(v); }
    bool isString(double) const { return false; }
    bool isArray(double) const { return false; }
    bool isInt(double) const { return false; }
    int32_t intValue(double) const { return 0; }
    double toNumber(double v) const { return v; }
    // A plain cast, defined only while the truncated value fits in uint32_t. Negative or NaN
    // arguments must not get here.
    uint32_t toUint32(double v) const { return static_cast<uint32_t>(v); }
    // Must convert exactly as SortText_StdSort does, or the two would sort different texts.
    // to_chars picks the shortest form that reads back to the same double, so 100000 becomes
    // "1e+05" (five characters against six). The longest such form has 24 characters, so 32 are
    // enough.
    std::u16string toText(double v, bool) const
    {
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        return std::u16string(buffer, result.ptr);
    }
    // Ignores the comparator argument and subtracts: negative puts a first, zero means equal.
    // Whole numbers below 100,000,000 subtract exactly in a double, so the order is consistent.
    double callCompare(double, double a, double b) const { return a - b; }
    uint32_t arrayLength(double) const { return 0; }
    double arrayElement(double, uint32_t) const { return 0; }
    int internName(double) const { return 0; }
    double getField(double, int) const { return 0; }
    bool hasOwnField(double, int) const { return false; }

private:
    std::vector<double>& m_values;
};

// Built on the first call and shared by all the sort benchmarks. It has to stay unsorted, so
// callers sort a copy.
const std::vector<double>& sortInput()
{
    static const std::vector<double> values = [] {
        std::vector<double> out(1000000);
        // The fixed seed gives both sides the same numbers in the same order on every run.
        std::mt19937_64 random(2026);
        for (double& v : out) {
            // Whole numbers from 0 to 99,999,999. With a million draws, about 5,000 pairs of equal
            // values are to be expected, so ties are exercised too.
            v = static_cast<double>(random() % 100000000);
        }
        return out;
    }();
    return values;
}

// args holds the script-level sort arguments as doubles: empty for the default order, an option
// value, or the marker that NumberHost::isObject recognises.
void runSorter(benchmark::State& state, std::vector<double> args)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy for each iteration, since the last one left its vector sorted. Copying
        // happens with the clock stopped, while freeing the vector at the end of the body is
        // timed, here and in the std::sort loops alike.
        std::vector<double> values = sortInput();
        state.ResumeTiming();
        NumberHost host(values);
        SortResult result = ArraySorter<NumberHost>::sort(host, args);
        benchmark::DoNotOptimize(result.kind);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sortInput().size()));
}

// The comparison is a template parameter so that std::sort can inline it. It must be a strict
// ordering: false for equal values.
template <class Less>
void runStdSort(benchmark::State& state, Less less)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> values = sortInput();
        state.ResumeTiming();
        std::sort(values.begin(), values.end(), less);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sortInput().size()));
}

void SortNumeric_Korvex(benchmark::State& state) { runSorter(state, {double(SortOptions::NUMERIC)}); }
void SortNumeric_StdSort(benchmark::State& state) { runStdSort(state, [](double a, double b) { return a < b; }); }

// Negating NAN sets the sign bit that isObject and isFunction test for. Plain NAN would pass as a
// number instead of a comparator.
void SortComparator_Korvex(benchmark::State& state) { runSorter(state, {-NAN}); }
void SortComparator_StdSort(benchmark::State& state)
{
    // Subtracts first, as callCompare does, so both sides do the same arithmetic for each
    // comparison.
    runStdSort(state, [](double a, double b) { return a - b < 0; });
}

void SortText_Korvex(benchmark::State& state) { runSorter(state, {}); }
void SortText_StdSort(benchmark::State& state)
{
    // The same result the C++ way: every number written as text once, the
    // pairs sorted by text, the numbers written back.
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> values = sortInput();
        state.ResumeTiming();
        // Building the keys is inside the timing, because the sorter's own calls to toText are
        // timed as well.
        std::vector<std::pair<std::u16string, double>> keyed;
        keyed.reserve(values.size());
        for (double v : values) {
            char buffer[32];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            keyed.emplace_back(std::u16string(buffer, end), v);
        }
        // Compares by code unit, so "10" comes before "9". Equal texts stand for equal numbers, so
        // it doesn't matter that std::sort may swap ties.
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < values.size(); ++k) {
            values[k] = keyed[k].second;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sortInput().size()));
}

// Each korvex benchmark is registered just before its peer, which puts the two figures on adjacent
// lines of the report.
BENCHMARK(SortNumeric_Korvex)->Unit(benchmark::kMillisecond);
BENCHMARK(SortNumeric_StdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(SortComparator_Korvex)->Unit(benchmark::kMillisecond);
BENCHMARK(SortComparator_StdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(SortText_Korvex)->Unit(benchmark::kMillisecond);
BENCHMARK(SortText_StdSort)->Unit(benchmark::kMillisecond);

// ---- date ------------------------------------------------------------------

void useBerlin()
{
    // The static makes this run once, however many date benchmarks call it. TZ has to be set
    // before reload(), and it stays set for the rest of the process.
    static bool done = [] {
        setenv("TZ", "Europe/Berlin", 1);
        SystemTimeZone::reload();
        return true;
    }();
    (void)done;
}

const std::vector<double>& instants()
{
    static const std::vector<double> values = [] {
        // The size is a power of two so that the loops can wrap with & 4095: index 4096 becomes 0
        // again.
        std::vector<double> out(4096);
        std::mt19937_64 random(7);
        for (double& v : out) {
            // Milliseconds since 1970, below 4,000,000,000,000, which reaches into 2096. None is
            // negative, so the peers' division by 1000 and cast to time_t rounds down to the whole
            // second.
            v = static_cast<double>(random() % 4000000000000ull);
        }
        return out;
    }();
    return values;
}

void DateToString_Korvex(benchmark::State& state)
{
    useBerlin();
    size_t k = 0;
    for (auto _ : state) {
        std::u16string text = DateFormatter::format(instants()[k++ & 4095], DateFormat::String, SystemTimeZone::instance());
        benchmark::DoNotOptimize(text.data());
    }
}
void DateToString_Strftime(benchmark::State& state)
{
    useBerlin();
    size_t k = 0;
    for (auto _ : state) {
        time_t seconds = static_cast<time_t>(instants()[k++ & 4095] / 1000);
        tm fields{};
        localtime_r(&seconds, &fields);
        char buffer[64];
        // Instant 0 gives "Thu Jan  1 01:00:00 GMT+0100 1970" in Berlin: %e pads the day with a
        // space and %z writes the offset. That is 33 characters, well within the buffer.
        size_t length = strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S GMT%z %Y", &fields);
        // Widened to UTF-16 so that the peer also pays for building a string of the same type.
        std::u16string text(buffer, buffer + length);
        benchmark::DoNotOptimize(text.data());
    }
}

const std::vector<std::string>& dateTexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (double t : instants()) {
            // Formatted under UTC, but both parse benchmarks cut the zone out and read the clock
            // time as Berlin time. The parsed instants therefore differ from instants() by the
            // Berlin offset, equally on both sides.
            std::u16string text = DateFormatter::format(t, DateFormat::String, FixedTimeZone::utcZone());
            out.emplace_back(text.begin(), text.end());
        }
        return out;
    }();
    return texts;
}

void DateParse_Korvex(benchmark::State& state)
{
    useBerlin();
    std::vector<std::u16string> texts;
    for (const std::string& s : dateTexts()) {
        // Local time: drop the zone so the parser converts through the zone.
        std::string local = s.substr(0, s.find(" GMT")) + s.substr(s.rfind(' '));
        texts.emplace_back(local.begin(), local.end());
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DateParser::parse(texts[k++ & 4095], SystemTimeZone::instance()));
    }
}
void DateParse_StrptimeMktime(benchmark::State& state)
{
    useBerlin();
    std::vector<std::string> texts;
    for (const std::string& s : dateTexts()) {
        // Joins the part before " GMT" to the part from the last space on: "Thu Jan 1 00:00:00
        // GMT+0000 1970" becomes "Thu Jan 1 00:00:00 1970", which fits the strptime format below.
        texts.push_back(s.substr(0, s.find(" GMT")) + s.substr(s.rfind(' ')));
    }
    size_t k = 0;
    for (auto _ : state) {
        tm fields{};
        // -1 makes mktime work out from the zone rules whether summer time applies. The struct is
        // set up anew for each text because mktime writes its normalised result back into it.
        fields.tm_isdst = -1;
        strptime(texts[k++ & 4095].c_str(), "%a %b %d %H:%M:%S %Y", &fields);
        benchmark::DoNotOptimize(mktime(&fields));
    }
}

void DateFromLocalFields_Korvex(benchmark::State& state)
{
    useBerlin();
    int k = 0;
    for (auto _ : state) {
        // Year, zero-based month, day, hour, minute, second, millisecond. Days stop at 28 so that
        // each month has them. k = 13 gives month 1, day 14, hour 13, and the combinations repeat
        // after 168 steps.
        double fields[] = {2026, double(k % 12), double(k % 28 + 1), double(k % 24), 30, 15, 0};
        ++k;
        benchmark::DoNotOptimize(DateFields::fromLocalFields(fields, SystemTimeZone::instance()));
    }
}
void DateFromLocalFields_Mktime(benchmark::State& state)
{
    useBerlin();
    int k = 0;
    for (auto _ : state) {
        tm fields{};
        // tm_year counts from 1900, so 126 is 2026, the year the korvex side uses.
        fields.tm_year = 126;
        fields.tm_mon = k % 12;
        fields.tm_mday = k % 28 + 1;
        fields.tm_hour = k % 24;
        fields.tm_min = 30;
        fields.tm_sec = 15;
        fields.tm_isdst = -1;
        ++k;
        benchmark::DoNotOptimize(mktime(&fields));
    }
}

void DateGetHours_Korvex(benchmark::State& state)
{
    useBerlin();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DateFields::get(instants()[k++ & 4095], DateField::Hours, SystemTimeZone::instance()));
    }
}
void DateGetHours_LocaltimeR(benchmark::State& state)
{
    useBerlin();
    size_t k = 0;
    for (auto _ : state) {
        time_t seconds = static_cast<time_t>(instants()[k++ & 4095] / 1000);
        tm fields{};
        localtime_r(&seconds, &fields);
        benchmark::DoNotOptimize(fields.tm_hour);
    }
}

BENCHMARK(DateToString_Korvex);
BENCHMARK(DateToString_Strftime);
BENCHMARK(DateParse_Korvex);
BENCHMARK(DateParse_StrptimeMktime);
BENCHMARK(DateFromLocalFields_Korvex);
BENCHMARK(DateFromLocalFields_Mktime);
BENCHMARK(DateGetHours_Korvex);
BENCHMARK(DateGetHours_LocaltimeR);

// ---- text ------------------------------------------------------------------

const std::u16string& mixedText()
{
    static const std::u16string text = [] {
        std::u16string out;
        std::mt19937 random(1);
        // Mixes characters that pass through unchanged with ones that need escaping: é becomes
        // %C3%A9 and the U+263A sign %E2%98%BA in URI coding. There are no surrogates, so encoding
        // never meets an unpaired one.
        const std::u16string words[] = {u"path", u"/", u" ", u"caf\u00E9", u"?q=1&r=2", u"\u263A", u"x-y_z.~"};
        // Counts UTF-16 units: 524,288 of them make 1 MB. The longest word has 8 units, so the
        // text overshoots by 7 at most.
        while (out.size() < 512 * 1024) {
            // The 7 must match the number of words above.
            out += words[random() % 7];
        }
        return out;
    }();
    return text;
}

void setBytes(benchmark::State& state)
{
    // Counts the plain text at two bytes a unit. Decoding uses this size too, not that of its
    // longer encoded input, so all four throughputs share one base.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mixedText().size() * 2));
}

void Escape_Korvex(benchmark::State& state)
{
    for (auto _ : state) {
        std::u16string out = EscapeCodec::escape(mixedText());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}
void EncodeURIComponent_Korvex(benchmark::State& state)
{
    for (auto _ : state) {
        UriCodingResult out = UriCodec::encodeURIComponent(mixedText());
        benchmark::DoNotOptimize(out.text.data());
    }
    setBytes(state);
}
void DecodeURIComponent_Korvex(benchmark::State& state)
{
    // Encoded once before the loop, so only decoding is timed.
    std::u16string encoded = UriCodec::encodeURIComponent(mixedText()).text;
    for (auto _ : state) {
        UriCodingResult out = UriCodec::decodeURIComponent(encoded);
        benchmark::DoNotOptimize(out.text.data());
    }
    setBytes(state);
}
void TextCopy_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        std::u16string out;
        // Reserving up front keeps reallocation out of the baseline. The copy then goes unit by
        // unit, as a codec has to look at its input, instead of as one block.
        out.reserve(mixedText().size());
        for (char16_t unit : mixedText()) {
            out.push_back(unit);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

BENCHMARK(Escape_Korvex)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeURIComponent_Korvex)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeURIComponent_Korvex)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextCopy_Peer)->Unit(benchmark::kMicrosecond);

} // namespace
