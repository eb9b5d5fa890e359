// ByteArray storage beside a plain std::vector loop, in one run: writing 10M
// ints into a fresh stream (growth included) and reading them back, in the
// default big-endian order and in little-endian order, against push_back and
// a summing read of a std::vector<int32_t> (growing, and preallocated). Ratios: ByteStream time / the
// vector's time.
//
//   build/bench/bytes/korvex_bytes_bench --benchmark_min_time=0.5
#include "library/bytes/ByteStream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kCount = 10'000'000;

void writeAndRead(benchmark::State& state, korvex::Endian endian) {
    for (auto _ : state) {
        korvex::ByteStream stream;
        stream.setEndian(endian);
        for (int32_t i = 0; i < kCount; ++i) {
            if (stream.writeInt(i) != korvex::ByteError::None)
                state.SkipWithError("write failed");
        }
        (void)stream.setPosition(0);
        int64_t sum = 0;
        int32_t value = 0;
        while (stream.readInt(&value) == korvex::ByteError::None)
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount * 2);
}

void BM_WriteReadInts_ByteStreamBigEndian(benchmark::State& state) { writeAndRead(state, korvex::Endian::Big); }
void BM_WriteReadInts_ByteStreamLittleEndian(benchmark::State& state) {
    writeAndRead(state, korvex::Endian::Little);
}

void BM_WriteReadInts_StdVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < kCount; ++i)
            values.push_back(i);
        benchmark::ClobberMemory();
        int64_t sum = 0;
        for (int32_t value : values)
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount * 2);
}

// The same with the vector's memory reserved once, outside the timing: no
// growth and no page faults (the page heap behind ByteStream keeps its pages
// committed between iterations, which malloc's large blocks do not).
void BM_WriteReadInts_StdVectorPreallocated(benchmark::State& state) {
    std::vector<int32_t> values(kCount);
    for (auto _ : state) {
        for (int32_t i = 0; i < kCount; ++i)
            values[static_cast<size_t>(i)] = i;
        benchmark::ClobberMemory();
        int64_t sum = 0;
        for (int32_t value : values)
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount * 2);
}

BENCHMARK(BM_WriteReadInts_ByteStreamBigEndian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadInts_ByteStreamLittleEndian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadInts_StdVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadInts_StdVectorPreallocated)->Unit(benchmark::kMillisecond);

} // namespace
