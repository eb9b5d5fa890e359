// Parse time of a generated unit with 5,000 methods: the runtime's parser
// (pools interned, descriptors created, definitions committed to a fresh
// domain each time) against the format toolkit's decoder (plain records, no
// runtime) on the same bytes; and of the embedded builtin and shell images
// with their native tables, as start-up parses them (each into a fresh
// runtime, the shell image after the builtin one).
#include "format/UnitDecoder.h"
#include "format/UnitWriter.h"
#include "images/Images.h"
#include "loader/UnitParser.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "objects/DomainContext.h"
#include "objects/ObjectRuntime.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace korvex;
using kvb::Opcode;
using kvb::Trait;

uint32_t methodWithBody(kvb::UnitWriter& w, uint32_t params, uint32_t paramType) {
    kvb::MethodSignature sig;
    sig.paramTypes.assign(params, paramType);
    uint32_t m = w.method(sig);
    kvb::BodyBuilder& body = w.body(m);
    for (uint32_t i = 0; i < params; ++i) {
        body.getLocal(i + 1);
        body.op(Opcode::POP);
    }
    body.op(Opcode::RETURN_VOID);
    return m;
}

// 500 classes with 8 methods, a slot and an initialiser pair each: 5,000
// methods and their bodies.
const kvb::Bytes& largeUnit() {
    static const kvb::Bytes bytes = [] {
        kvb::UnitWriter w;
        uint32_t pub = w.publicNamespace();
        uint32_t pkg = w.packageNamespace("bench.pkg");
        uint32_t object = 0; // no base: the first class is the unit's root
        kvb::ScriptRecord script;
        for (uint32_t c = 0; c < 500; ++c) {
            kvb::InstanceRecord inst;
            inst.name = w.qname(pkg, "C" + std::to_string(c));
            inst.baseName = object;
            inst.initializer = methodWithBody(w, 0, 0);
            for (uint32_t m = 0; m < 8; ++m) {
                uint32_t name = w.qname(pub, "m" + std::to_string(m));
                inst.traits.push_back(Trait::method(name, 0, methodWithBody(w, m % 3, 0)));
            }
            inst.traits.push_back(Trait::slot(w.qname(pub, "field" + std::to_string(c)), 0));
            kvb::ClassRecord cls;
            cls.initializer = methodWithBody(w, 0, 0);
            uint32_t index = w.addClass(inst, cls);
            script.traits.push_back(Trait::classTrait(inst.name, c + 1, index));
            if (c == 0) object = inst.name;
        }
        script.initializer = methodWithBody(w, 0, 0);
        w.addScript(script);
        return w.finish();
    }();
    return bytes;
}

// Time per kilobyte of unit (Google Benchmark prints it with its unit, e.g. "16.9us").
void reportPerKilobyte(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["time_per_KB"] =
        benchmark::Counter(static_cast<double>(bytes) / 1024.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RuntimeParser(benchmark::State& state) {
    const kvb::Bytes& bytes = largeUnit();
    PageHeap heap;
    ExplicitAllocator allocator(heap);
    Collector gc(heap, allocator);
    ObjectRuntime runtime(gc);
    for (auto _ : state) {
        DomainContext* domain = DomainContext::create(runtime, nullptr);
        ParseResult result = UnitParser::parse(runtime, bytes, domain, ParseOptions{});
        if (!result.ok()) {
            state.SkipWithError(result.status.describe().c_str());
            return;
        }
        benchmark::DoNotOptimize(result.unit);
    }
    reportPerKilobyte(state, bytes.size());
    state.counters["unit_KB"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_RuntimeParser)->Unit(benchmark::kMicrosecond);

void BM_ToolkitDecoder(benchmark::State& state) {
    const kvb::Bytes& bytes = largeUnit();
    for (auto _ : state) {
        kvb::DecodedUnit unit;
        kvb::FormatError error;
        bool ok = kvb::decodeUnit(bytes, unit, error);
        if (!ok) {
            state.SkipWithError(error.describe().c_str());
            return;
        }
        benchmark::DoNotOptimize(unit.methods.data());
    }
    reportPerKilobyte(state, bytes.size());
}
BENCHMARK(BM_ToolkitDecoder)->Unit(benchmark::kMicrosecond);

// One fresh runtime per iteration (outside the timing): the builtin image's
// parse records the builtin types, which a runtime does only once.
struct ImageRuntime {
    PageHeap heap;
    ExplicitAllocator allocator{heap};
    Collector gc{heap, allocator};
    ObjectRuntime runtime{gc};
    DomainContext* domain = DomainContext::create(runtime, nullptr);

    ParseResult parse(const ImageSource& image) {
        ParseOptions options;
        options.hasToplevel = false;
        options.natives = image.natives;
        return UnitParser::parse(runtime, image.bytes, domain, options);
    }
};

void BM_ImageParser(benchmark::State& state, bool shell) {
    ImageSource builtin = builtinImage();
    ImageSource measured = shell ? shellImage() : builtin;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<ImageRuntime>();
        if (shell && !fresh->parse(builtin).ok()) {
            state.SkipWithError("the builtin image does not parse");
            return;
        }
        state.ResumeTiming();
        ParseResult result = fresh->parse(measured);
        if (!result.ok()) {
            state.SkipWithError(result.status.describe().c_str());
            return;
        }
        benchmark::DoNotOptimize(result.unit);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    reportPerKilobyte(state, measured.bytes.size());
    state.counters["unit_KB"] = static_cast<double>(measured.bytes.size()) / 1024.0;
}
BENCHMARK_CAPTURE(BM_ImageParser, builtin, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageParser, shell, true)->Unit(benchmark::kMicrosecond);

} // namespace
