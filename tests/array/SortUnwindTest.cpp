// A script error raised inside a sort (from a comparator, or from the
// String conversion of an element) unwinds with longjmp, as the engine
// does, so no destructor of the sort's frames runs. The sort must leave no
// C++ heap memory behind: its buffers come from the collector, which
// reclaims them. This binary counts every operator new and delete.
#include "ArrayTestSupport.h"

#include "library/array/ArraySortHost.h"

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gLiveAllocations{0};

} // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++gLiveAllocations;
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (!p) return;
    --gLiveAllocations;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace korvex::test {
namespace {

namespace an = array_natives;

std::jmp_buf gJump;

// Raises by longjmp, skipping the destructors in between.
class LongjmpSink final : public ScriptErrorSink {
public:
    [[noreturn]] void raise(ErrorClass, int code) override {
        lastCode = code;
        std::longjmp(gJump, 1);
    }
    int lastCode = 0;
};

// An object whose String conversion fails.
class UnprintableObject final : public ScriptInstance {
public:
    static UnprintableObject* create(DispatchTable* table, ScriptInstance* delegate) {
        return allocate<UnprintableObject>(table, delegate, kPlainCapacity);
    }
    String* defaultValueString() override { raise(ErrorClass::TypeError, 7); }
    UnprintableObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
};

class SortUnwindTest : public ArrayTest {
protected:
    // Runs the sort with the longjmp sink; true when it raised. The heap
    // balance of the call is in *leaked.
    template <class F>
    bool raisesWithoutLeak(F sortCall, long* leaked) {
        runtime.setErrorSink(&unwinding);
        volatile bool raised = false;
        volatile long before = gLiveAllocations.load();
        if (setjmp(gJump) == 0)
            sortCall();
        else
            raised = true;
        *leaked = gLiveAllocations.load() - before;
        runtime.setErrorSink(&sink);
        return raised;
    }

    LongjmpSink unwinding;
};

TEST_F(SortUnwindTest, ComparatorErrorLeavesNoHeapMemoryAndTheArrayUnchanged) {
    ArrayObject* a = array();
    for (int i = 0; i < 200; ++i)
        a->setByIndex(static_cast<uint32_t>(i), immediateInteger((i * 37) % 101));
    std::string before = joined(a);
    int calls = 0;
    TestFunction* comparator = function([&](TaggedValue, uint32_t, const TaggedValue* args) {
        if (++calls == 150) runtime.errorSink()->raise(ErrorClass::RangeError, 3);
        return immediateInteger(integerOf(args[1]) - integerOf(args[2]));
    });
    TaggedValue args[1] = {comparator->asValue()};
    for (uint32_t options : {0u, 8u}) {
        calls = 0;
        TaggedValue withOptions[2] = {args[0], immediateInteger(static_cast<int32_t>(options))};
        long leaked = -1;
        EXPECT_TRUE(raisesWithoutLeak([&] { an::sort(runtime, a->asValue(), 2, withOptions); }, &leaked));
        EXPECT_EQ(unwinding.lastCode, 3);
        EXPECT_EQ(leaked, 0) << "options " << options;
        EXPECT_EQ(joined(a), before);
    }
}

TEST_F(SortUnwindTest, ConversionErrorDuringTextComparisonLeavesNoHeapMemory) {
    ArrayObject* a = array();
    for (int i = 0; i < 100; ++i)
        a->setByIndex(static_cast<uint32_t>(i), str(i % 2 ? "a long text that is not stored inline" : "b"));
    UnprintableObject* bad = UnprintableObject::create(plainTable, runtime.objectPrototype());
    keep(bad);
    a->setByIndex(50, bad->asValue());
    long leaked = -1;
    EXPECT_TRUE(raisesWithoutLeak([&] { an::sort(runtime, a->asValue(), 0, nullptr); }, &leaked));
    EXPECT_EQ(unwinding.lastCode, 7);
    EXPECT_EQ(leaked, 0);

    // Case-insensitive field sort of objects reaches the same conversion.
    ArrayObject* rows = array();
    for (int i = 0; i < 40; ++i) {
        ScriptInstance* row = plainObject();
        row->setByName(publicName("k"), i == 20 ? bad->asValue() : str(i % 3 ? "Some text of some length" : "x"));
        rows->setByIndex(static_cast<uint32_t>(i), row->asValue());
    }
    ArrayObject* names = array();
    names->setByIndex(0, str("k"));
    names->setByIndex(1, str("k"));
    leaked = -1;
    EXPECT_TRUE(raisesWithoutLeak(
        [&] { an::sortOn(runtime, rows->asValue(), names->asValue(), immediateInteger(1)); }, &leaked));
    EXPECT_EQ(leaked, 0);
}

TEST_F(SortUnwindTest, CompletedSortsBalanceTheHeapToo) {
    ArrayObject* a = array();
    for (int i = 0; i < 300; ++i)
        a->setByIndex(static_cast<uint32_t>(i), str(i % 7 ? "text of some length to sort" : "Another text"));
    long before = gLiveAllocations.load();
    TaggedValue caseless = immediateInteger(1);
    an::sort(runtime, a->asValue(), 1, &caseless);
    TaggedValue indexed = immediateInteger(8);
    an::sort(runtime, a->asValue(), 1, &indexed);
    EXPECT_EQ(gLiveAllocations.load() - before, 0);
    EXPECT_EQ(text(a->getByIndex(0)), "Another text");
}

} // namespace
} // namespace korvex::test
