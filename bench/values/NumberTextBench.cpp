// Number <-> text against the C++ library's std::to_chars / std::from_chars,
// on one million random finite doubles (uniform over the bit patterns, so
// every exponent range is covered).
#include "values/NumberFormatter.h"
#include "values/NumberParser.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Times shortest formatting and parsing of doubles, each with a standard library twin that gets
// identical input. The doubles are made once, on first use, and the texts are then made once from
// those doubles. The benchmarks fetch their data before the timed loop, so the set-up is not
// measured. One iteration converts the whole set and adds up the results, which keeps the
// conversions from being optimised away.
const std::vector<double>& randomDoubles() {
    static const std::vector<double> values = [] {
        std::vector<double> out;
        // The fixed seed gives the same sequence in each run, so figures from different runs cover
        // the same numbers.
        std::mt19937_64 random(12345);
        while (out.size() < 1000000) {
            double x = std::bit_cast<double>(random());
            // Infinities and NaNs have all eleven exponent bits set, so about one pattern in 2048
            // is dropped. The loop counts kept values and still reaches the full million.
            if (std::isfinite(x))
                out.push_back(x);
        }
        return out;
    }();
    return values;
}

const std::vector<std::string>& randomTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (double x : randomDoubles()) {
            char buffer[64];
            // Without a format or precision, to_chars writes the shortest text that reads back as
            // the same double. That is at most 24 characters, as in -2.2250738585072014e-308, so
            // the buffer is large enough.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
            // to_chars writes no terminating zero, so the returned end pointer sets the length.
            out.emplace_back(buffer, result.ptr);
        }
        return out;
    }();
    return texts;
}

void BM_ShortestKorvex(benchmark::State& state) {
    const auto& values = randomDoubles();
    char buffer[korvex::NumberFormatter::kShortestCapacity];
    for (auto _ : state) {
        size_t total = 0;
        for (double x : values)
            total += korvex::NumberFormatter::formatShortest(x, buffer);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ShortestToChars(benchmark::State& state) {
    const auto& values = randomDoubles();
    char buffer[64];
    for (auto _ : state) {
        size_t total = 0;
        for (double x : values)
            total += static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, x).ptr - buffer);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ParseKorvex(benchmark::State& state) {
    const auto& texts = randomTexts();
    for (auto _ : state) {
        // The sum is only a sink. It can overflow to infinity without affecting the measurement.
        double total = 0;
        for (const std::string& text : texts)
            total += korvex::NumberParser::toNumber(text);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_ParseFromChars(benchmark::State& state) {
    const auto& texts = randomTexts();
    for (auto _ : state) {
        double total = 0;
        for (const std::string& text : texts) {
            // from_chars leaves its output untouched on failure, so the zero gives the sum a
            // defined value in that case.
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            total += value;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

} // namespace

// An iteration is a million conversions, so a time of 50 ms means 50 ns per number.
BENCHMARK(BM_ShortestKorvex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseKorvex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFromChars)->Unit(benchmark::kMillisecond);
