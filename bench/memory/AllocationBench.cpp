// Small-object allocation throughput: the collector against glibc malloc and
// free for the same sizes. Each iteration allocates a batch of objects and
// drops it; malloc frees the batch explicitly, the collector reclaims it by
// its own policy (incremental marking, sweeping), so its figure includes the
// cost of collection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "memory/Collector.h"
#include "memory/RCObject.h"

namespace korvex {
namespace {

constexpr int kBatch = 256;

Collector& collector()
{
    static PageHeap* heap = new PageHeap();
    static ExplicitAllocator* explicitAllocator = new ExplicitAllocator(*heap);
    static Collector* gc = new Collector(*heap, *explicitAllocator);
    return *gc;
}

void BM_CollectorAllocate(benchmark::State& state)
{
    Collector& gc = collector();
    size_t size = static_cast<size_t>(state.range(0));
    void* batch[kBatch];
    for (auto _ : state) {
        for (void*& p : batch) {
            p = gc.allocate(size, kAllocPointers);
            static_cast<char*>(p)[0] = 1;
        }
        benchmark::DoNotOptimize(batch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    void* batch[kBatch];
    for (auto _ : state) {
        for (void*& p : batch) {
            p = std::malloc(size);
            static_cast<char*>(p)[0] = 1;
        }
        benchmark::DoNotOptimize(batch);
        for (void* p : batch) {
            std::free(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The allocator alone: objects freed explicitly right away, as malloc's
// are, so memory is reused while it is still in the cache.
void BM_CollectorAllocateFree(benchmark::State& state)
{
    Collector& gc = collector();
    size_t size = static_cast<size_t>(state.range(0));
    void* batch[kBatch];
    for (auto _ : state) {
        for (void*& p : batch) {
            p = gc.allocate(size, kAllocPointers);
            static_cast<char*>(p)[0] = 1;
        }
        benchmark::DoNotOptimize(batch);
        for (void* p : batch) {
            gc.free(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Zeroed storage, as objects with fields need: calloc is the peer.
void BM_CollectorAllocateZeroed(benchmark::State& state)
{
    Collector& gc = collector();
    size_t size = static_cast<size_t>(state.range(0));
    void* batch[kBatch];
    for (auto _ : state) {
        for (void*& p : batch) {
            p = gc.allocate(size, kAllocPointers | kAllocZero);
        }
        benchmark::DoNotOptimize(batch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Calloc(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    void* batch[kBatch];
    for (auto _ : state) {
        for (void*& p : batch) {
            p = std::calloc(1, size);
        }
        benchmark::DoNotOptimize(batch);
        for (void* p : batch) {
            std::free(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A reference-counted object created and dropped: reclaimed by reaps.
struct Counted : RCObject {
    uint64_t payload[3];
};

void BM_CollectorCountedObject(benchmark::State& state)
{
    Collector& gc = collector();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(gc.alloc<Counted>(kAllocPointers));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NewDelete(benchmark::State& state)
{
    struct Plain {
        virtual ~Plain() = default;
        uint64_t word = 1;
        uint64_t payload[3];
    };
    Plain* batch[kBatch];
    for (auto _ : state) {
        for (Plain*& p : batch) {
            p = new Plain();
        }
        benchmark::DoNotOptimize(batch);
        for (Plain* p : batch) {
            delete p;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_CollectorAllocate)->Arg(16)->Arg(32)->Arg(64)->Arg(136)->Arg(512);
BENCHMARK(BM_CollectorAllocateFree)->Arg(16)->Arg(32)->Arg(64)->Arg(136)->Arg(512);
BENCHMARK(BM_Malloc)->Arg(16)->Arg(32)->Arg(64)->Arg(136)->Arg(512);
BENCHMARK(BM_CollectorAllocateZeroed)->Arg(32)->Arg(136);
BENCHMARK(BM_Calloc)->Arg(32)->Arg(136);
BENCHMARK(BM_CollectorCountedObject);
BENCHMARK(BM_NewDelete);

} // namespace
} // namespace korvex
