// PropertyHashtable insert and lookup against std::unordered_map, both keyed
// by the same interned strings (tagged words), 1,000 keys per table.
#include "memory/Collector.h"
#include "memory/RootRegion.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"
#include "values/ValueRuntime.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Fills a table with interned string keys and looks each key up four times, once with
// PropertyHashtable and once with the standard map. Both benchmarks build their own runtime and
// Keys outside the timed loop. Inside it each iteration makes a new table, so growth and teardown
// are part of the time.
constexpr int kKeys = 1000;

// Holds the keys and registers their storage as a root before the first string is interned, so
// earlier strings stay reachable while later ones are allocated. The vector must not be resized
// afterwards, because the root keeps its data address.
struct Keys {
    explicit Keys(korvex::ValueRuntime& runtime) : words(kKeys), root(runtime.collector(), words.data(), kKeys * 8) {
        for (int i = 0; i < kKeys; ++i) {
            std::string name = "property" + std::to_string(i);
            korvex::String* s = runtime.strings().internLatin1(name.data(), name.size());
            words[static_cast<size_t>(i)] = korvex::withTag(s, korvex::StringTag);
        }
    }
    // words must stay declared before root: members are initialised in this order, and root takes
    // the address of the vector's storage.
    std::vector<korvex::TaggedValue> words;
    korvex::RootRegion root;
};

void BM_PropertyTableKorvex(benchmark::State& state) {
    korvex::Collector& gc = korvex::Collector::instance();
    korvex::ValueRuntime runtime(gc);
    Keys keys(runtime);
    for (auto _ : state) {
        korvex::PropertyHashtable table(korvex::PropertyHashtable::kPlainObjectHint);
        // The table object lives on the stack, so its bytes are registered as a root. Being
        // declared later, the root is destroyed before the table it points at.
        korvex::RootRegion root(gc, &table, sizeof table);
        for (int i = 0; i < kKeys; ++i)
            table.put(gc, keys.words[static_cast<size_t>(i)], korvex::immediateInteger(i));
        // Adds up raw tagged words, so the total has no numeric meaning and only keeps the lookups
        // alive.
        korvex::TaggedValue sum = 0;
        for (int repeat = 0; repeat < 4; ++repeat)
            for (korvex::TaggedValue key : keys.words)
                sum += table.get(key);
        benchmark::DoNotOptimize(sum);
        table.releaseAll(gc);
    }
    // One insertion pass and four lookup passes make 5 × 1000 = 5000 items per iteration.
    state.SetItemsProcessed(state.iterations() * kKeys * 5);
}

void BM_PropertyTableUnorderedMap(benchmark::State& state) {
    korvex::Collector& gc = korvex::Collector::instance();
    korvex::ValueRuntime runtime(gc);
    Keys keys(runtime);
    for (auto _ : state) {
        // Starting from about 16 buckets with the default load factor of 1, the map has to rehash
        // on its way to 1000 entries, and that is timed.
        std::unordered_map<korvex::TaggedValue, korvex::TaggedValue> table(16);
        for (int i = 0; i < kKeys; ++i)
            table[keys.words[static_cast<size_t>(i)]] = korvex::immediateInteger(i);
        korvex::TaggedValue sum = 0;
        for (int repeat = 0; repeat < 4; ++repeat)
            for (korvex::TaggedValue key : keys.words) {
                // find is used because operator[] would insert an entry for an absent key.
                auto found = table.find(key);
                sum += found == table.end() ? korvex::undefinedValue : found->second;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 5);
}

} // namespace

BENCHMARK(BM_PropertyTableKorvex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropertyTableUnorderedMap)->Unit(benchmark::kMicrosecond);
