// Concatenation of 100,000 pieces followed by one flattening, against
// std::u16string appends of the same pieces.
#include "memory/Collector.h"
#include "memory/RootRegion.h"
#include "values/String.h"
#include "values/ValueRuntime.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kPieces = 100000;
// The pieces repeat with this period, so the root that holds them stays small
// (every reap scans it) and both sides append the same texts.
constexpr int kDistinct = 1000;

std::u16string pieceText(int i) {
    std::string text = "piece" + std::to_string(i % kDistinct) + ";";
    return std::u16string(text.begin(), text.end());
}

void BM_ConcatFlattenKorvex(benchmark::State& state) {
    korvex::Collector& gc = korvex::Collector::instance();
    korvex::ValueRuntime runtime(gc);
    std::vector<korvex::String*> pieces(kDistinct);
    korvex::RootRegion root(gc, pieces.data(), pieces.size() * sizeof(korvex::String*));
    for (int i = 0; i < kDistinct; ++i) {
        std::u16string text = pieceText(i);
        pieces[static_cast<size_t>(i)] = korvex::String::fromUtf16(gc, text.data(), text.size());
    }
    for (auto _ : state) {
        korvex::String* s = runtime.constants().empty;
        for (int i = 0; i < kPieces; ++i)
            s = korvex::String::concat(gc, s, pieces[static_cast<size_t>(i % kDistinct)]);
        benchmark::DoNotOptimize(s->flatChars());
        benchmark::DoNotOptimize(s->length());
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

void BM_ConcatFlattenU16String(benchmark::State& state) {
    std::vector<std::u16string> pieces;
    for (int i = 0; i < kDistinct; ++i)
        pieces.push_back(pieceText(i));
    for (auto _ : state) {
        std::u16string s;
        for (int i = 0; i < kPieces; ++i)
            s += pieces[static_cast<size_t>(i % kDistinct)];
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(s.size());
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

} // namespace

BENCHMARK(BM_ConcatFlattenKorvex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcatFlattenU16String)->Unit(benchmark::kMillisecond);
