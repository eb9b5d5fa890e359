// ArrayObject against std::vector<double> over 10M elements: push then pop,
// and an indexed read-modify-write loop, both through the same operations
// the natives and the interpreter use (push/pop natives, the virtual index
// operations). The runtime is a private heap with a minimal builtin unit in
// which Array is dynamic and has ArrayObject's native size.
#include "format/UnitWriter.h"
#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"
#include "library/array/ArraySortHost.h"
#include "loader/UnitParser.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "memory/RootRegion.h"
#include "objects/BytecodeUnit.h"
#include "objects/DispatchTable.h"
#include "objects/DomainContext.h"
#include "objects/ObjectHooks.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvex;
using kvb::Trait;
using kvb::UnitWriter;

namespace {

// Push/pop reports two items per element, so one iteration counts 20 million; the indexed loops
// count 10 million.
constexpr uint32_t kElements = 10'000'000;

// Each call adds a new method with a default signature and a body that only returns. The records
// need initializer indices, and nothing in this unit has work to do there.
uint32_t trivialMethod(UnitWriter& w) {
    uint32_t m = w.method(kvb::MethodSignature{});
    w.body(m).op(kvb::Opcode::RETURN_VOID);
    return m;
}

// The base is a name index, not a class index: Object passes 0 and the other classes pass Object's
// qualified name. Two separate empty methods are added per class, one for instances and one for
// the class itself. The returned index is what w.instance() and instanceType() take.
uint32_t addClass(UnitWriter& w, const char* name, uint32_t base, uint8_t flags) {
    kvb::InstanceRecord inst;
    inst.name = w.qname(w.publicNamespace(), name);
    inst.baseName = base;
    inst.flags = flags;
    inst.initializer = trivialMethod(w);
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    return w.addClass(inst, cls);
}

// Object is added first because the others name it as their base. arrayIndex must not be null: it
// receives Array's class index, which main needs after parsing to find the type.
kvb::Bytes builtinUnit(uint32_t* arrayIndex) {
    UnitWriter w;
    std::vector<uint32_t> classes{addClass(w, "Object", 0, 0)};
    uint32_t object = w.qname(w.publicNamespace(), "Object");
    for (const char* name : {"Class", "Function", "Namespace", "Array", "Error", "Vector", "Vector$object",
                             "Vector$int", "Vector$uint", "Vector$double", "MethodClosure", "Math"}) {
        // The string_view makes this a comparison of characters; comparing the const char* values
        // would compare addresses.
        bool isArray = std::string_view(name) == "Array";
        classes.push_back(addClass(w, name, object, isArray ? 0 : 0x01));
        if (isArray) *arrayIndex = classes.back();
    }
    for (const char* name : {"int", "uint", "Number", "Boolean", "String"})
        classes.push_back(addClass(w, name, object, 0x03));
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    // Slots follow the order of classes, starting at 1: Object gets 1, Class 2 and Array 5, up to
    // 18 for String.
    uint32_t slot = 1;
    for (uint32_t c : classes)
        script.traits.push_back(Trait::classTrait(w.instance(c).name, slot++, c));
    w.addScript(script);
    return w.finish();
}

// Fixed answers for the object model's XML and qualified-name questions, which plain arrays of
// numbers do not depend on. qnameParts still writes both outputs, so a caller never reads an unset
// pointer.
class BenchHooks final : public ObjectHooks {
public:
    using ObjectHooks::ObjectHooks;
    bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return false; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    void qnameParts(TaggedValue, String** localName, Namespace** ns) override {
        *localName = nullptr;
        *ns = nullptr;
    }
};

// raise may not return, and no script exception handling is set up here, so a script error prints
// its code and ends the process instead of leaving a half-measured result.
class AbortingSink final : public ScriptErrorSink {
public:
    [[noreturn]] void raise(ErrorClass, int code) override {
        std::fprintf(stderr, "script error %d\n", code);
        std::abort();
    }
};

// Benchmark functions receive only the State, so the runtime reaches them through this pointer. It
// refers to a local of main: it is set before the benchmarks run and is valid only while main is
// running.
ObjectRuntime* gRuntime = nullptr;

void BM_PushPopArrayObject(benchmark::State& state) {
    ObjectRuntime& rt = *gRuntime;
    for (auto _ : state) {
        // Creation lies inside the timed loop, so every iteration starts from an empty array and
        // pays for growing it.
        ArrayObject* a = ArrayObject::createDefault(rt);
        TaggedValue receiver = a->asValue();
        for (uint32_t i = 0; i < kElements; ++i) {
            // The mask keeps values within 0 to 65535, so each is stored as an immediate integer;
            // index 65536 gives 0 again. The vector version masks the same way.
            TaggedValue v = immediateInteger(static_cast<int32_t>(i & 0xFFFF));
            array_natives::push(rt, receiver, 1, &v);
        }
        // This adds the tagged words without decoding them. The total is not the arithmetic sum;
        // it only gives the popped values a use.
        TaggedValue sum = 0;
        for (uint32_t i = 0; i < kElements; ++i)
            sum += array_natives::pop(rt, receiver);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations() * kElements * 2);
}

// The vector is built and destroyed within each iteration, so its allocations and growth are timed
// as well. pop_back returns nothing, hence the separate read of back().
void BM_PushPopVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> v;
        for (uint32_t i = 0; i < kElements; ++i)
            v.push_back(static_cast<double>(i & 0xFFFF));
        double sum = 0;
        for (uint32_t i = 0; i < kElements; ++i) {
            sum += v.back();
            v.pop_back();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements * 2);
}

// a[i] = a[i] + 1 over every index, through the virtual index operations.
void BM_IndexedLoopArrayObject(benchmark::State& state) {
    ObjectRuntime& rt = *gRuntime;
    // A single numeric argument to construct is a length, not an element. The array is made and
    // filled once, outside the timing.
    TaggedValue length = rt.uintToValue(kElements);
    ArrayObject* a = ArrayObject::asArray(array_natives::construct(rt, 1, &length));
    // Every index gets an integer before the timed loop, because integerOf there expects an
    // integer and an unfilled index would not supply one.
    for (uint32_t i = 0; i < kElements; ++i)
        a->setByIndex(i, immediateInteger(0));
    // The timed accesses go through the base class pointer, so they use ScriptInstance's index
    // interface and not ArrayObject's own type.
    ScriptInstance* object = a;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kElements; ++i) {
            TaggedValue x = object->getByIndex(i);
            // Values stay immediate integers however many iterations run: 5 becomes 6, but
            // kMaxImmediateInteger - 1 becomes 0. Without the wrap a later integerOf could meet a
            // value that is not an immediate integer.
            object->setByIndex(i, immediateInteger(integerOf(x) + 1 < kMaxImmediateInteger ? integerOf(x) + 1 : 0));
        }
    }
    benchmark::DoNotOptimize(object->getByIndex(kElements - 1));
    state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_IndexedLoopVector(benchmark::State& state) {
    std::vector<double> v(kElements, 0.0);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kElements; ++i) {
            v[i] = v[i] + 1;
            // The barrier follows each element rather than each pass, asking the compiler to treat
            // memory as observed after every store.
            benchmark::ClobberMemory();
        }
    }
    benchmark::DoNotOptimize(v.data());
    state.SetItemsProcessed(state.iterations() * kElements);
}

// join of 1M small integers against std::u16string appends of the same text.
void BM_JoinArrayObject(benchmark::State& state) {
    ObjectRuntime& rt = *gRuntime;
    ArrayObject* a = ArrayObject::createDefault(rt);
    for (int32_t i = 0; i < 1'000'000; ++i)
        a->setByIndex(static_cast<uint32_t>(i), immediateInteger(i % 1000));
    for (auto _ : state) {
        // An undefined separator selects the default comma, which the u16string version appends by
        // hand.
        String* text = array_natives::join(rt, a->asValue(), undefinedValue);
        // Asking for flat characters puts any work needed to make the text contiguous inside the
        // timing.
        benchmark::DoNotOptimize(text->flatChars());
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}

void BM_JoinU16String(benchmark::State& state) {
    std::vector<double> v;
    for (int32_t i = 0; i < 1'000'000; ++i)
        v.push_back(i % 1000);
    for (auto _ : state) {
        std::u16string text;
        for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) text += u',';
            // The cast to int matters: to_string of the double 7 would give "7.000000", not the
            // "7" that join produces.
            std::string digits = std::to_string(static_cast<int>(v[i]));
            text.append(digits.begin(), digits.end());
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}

// sort of 1M numbers (doubles from a fixed generator) with NUMERIC, in
// string order, and std::sort of the same doubles.
std::vector<double> sortInput() {
    std::vector<double> v;
    // The shifts and xors can never leave zero, so the seed has to be nonzero. A constant seed
    // gives every sort benchmark the same numbers.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 1'000'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Results run from 0 to 142857 (999999 / 7). Most are fractions, such as 10 / 7 =
        // 1.428..., and duplicates can occur.
        v.push_back(static_cast<double>(x % 1000000) / 7.0);
    }
    return v;
}

// Options of 0 mean a call without arguments, not an argument of zero.
void sortArrayObject(benchmark::State& state, uint32_t options) {
    ObjectRuntime& rt = *gRuntime;
    std::vector<double> input = sortInput();
    for (auto _ : state) {
        // Sorting happens in place, so each iteration needs a new unsorted array; reusing the old
        // one would time sorting sorted data. Building it is kept out of the measurement.
        state.PauseTiming();
        ArrayObject* a = ArrayObject::createDefault(rt, 1'000'000);
        for (double d : input) {
            TaggedValue v = rt.doubleToValue(d);
            a->appendDense(&v, 1);
        }
        state.ResumeTiming();
        TaggedValue option = immediateInteger(static_cast<int32_t>(options));
        // The pointer to option is passed in both cases, but with options 0 the argument count is
        // 0 and the default string order applies.
        benchmark::DoNotOptimize(array_natives::sort(rt, a->asValue(), options ? 1 : 0, &option));
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
// 16 is the NUMERIC option.
void BM_SortNumericArrayObject(benchmark::State& state) { sortArrayObject(state, 16); }
// String order compares the numbers as text, so 10 sorts before 9.
void BM_SortStringOrderArrayObject(benchmark::State& state) { sortArrayObject(state, 0); }

void BM_SortStdSort(benchmark::State& state) {
    std::vector<double> input = sortInput();
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is made while timing is paused, for the same reason as in sortArrayObject.
        std::vector<double> v = input;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}

// Benchmarks run in the order registered here. The ArrayObject ones share one runtime, so the heap
// a benchmark finds depends on those run before it.
BENCHMARK(BM_SortNumericArrayObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStringOrderArrayObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinArrayObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinU16String)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushPopArrayObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushPopVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedLoopArrayObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedLoopVector)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ObjectRuntime runtime{gc};
    // Holds only pointers, all starting as null, because the collector is given this whole block
    // as roots. A new object that must survive set-up belongs in here.
    struct Roots {
        DomainContext* builtinDomain = nullptr;
        BytecodeUnit* unit = nullptr;
        DispatchTable* tables[2] = {};
        ScriptInstance* prototypes[2] = {};
    } roots;
    // Registered before the first object is created, so everything stored in roots from then on is
    // seen by a collection.
    RootRegion rootRegion{gc, &roots, sizeof roots};
    BenchHooks hooks{runtime};
    runtime.setHooks(&hooks);
    AbortingSink sink;
    runtime.setErrorSink(&sink);

    roots.builtinDomain = DomainContext::create(runtime, nullptr);
    ParseOptions options;
    options.hasToplevel = false;
    uint32_t arrayIndex = 0;
    kvb::Bytes builtins = builtinUnit(&arrayIndex);
    ParseResult parsed = UnitParser::parse(runtime, builtins, roots.builtinDomain, options);
    if (!parsed.ok()) {
        std::fprintf(stderr, "builtin unit: %s\n", parsed.status.describe().c_str());
        return 1;
    }
    // Stored at once, since the allocations that follow may start a collection.
    roots.unit = parsed.unit;
    // Returns null if either creating or linking fails; link() is reached only when create
    // succeeded. The cast gives both returns of the lambda the same type.
    auto linked = [&](TypeDescriptor* type, DispatchTable* base) {
        DispatchTable* table = nullptr;
        if (!DispatchTable::create(type, base, nullptr, nullptr, nullptr, &table).ok() || !table->link().ok())
            return static_cast<DispatchTable*>(nullptr);
        return table;
    };
    // The order is fixed by dependencies: Object's table is needed to create its prototype, and
    // both are needed for Array's table and prototype. Object's prototype has none of its own and
    // ends the chain.
    roots.tables[0] = linked(runtime.objectType(), nullptr);
    runtime.setObjectTable(roots.tables[0]);
    roots.prototypes[0] = ScriptInstance::create(roots.tables[0], nullptr);
    runtime.setObjectPrototype(roots.prototypes[0]);
    TypeDescriptor* arrayType = parsed.unit->instanceType(arrayIndex);
    // Has to precede the table and the first instance, so that instances are given room for
    // ArrayObject's own fields.
    arrayType->setNativeSize(sizeof(ArrayObject));
    roots.tables[1] = linked(arrayType, roots.tables[0]);
    // A failed table gives a null prototype, so the one check below covers both failures.
    roots.prototypes[1] = roots.tables[1] ? ArrayObject::create(roots.tables[1], roots.prototypes[0]) : nullptr;
    if (!roots.prototypes[1]) {
        std::fprintf(stderr, "no Array type\n");
        return 1;
    }
    // Registered before any benchmark creates an array through ArrayObject::createDefault.
    runtime.setBuiltinPrototype(BuiltinType::Array, roots.prototypes[1]);
    gRuntime = &runtime;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
