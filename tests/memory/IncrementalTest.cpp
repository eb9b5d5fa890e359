/*
 * Checks that objects stay alive or die correctly when the program changes references while
 * marking is under way. The fixture starts each test with a rooted holder that is already marked;
 * a test then allocates an unmarked (white) object, stores it somewhere, finishes the collection
 * and asks a WeakRef whether the object survived. Raw addresses are kept hidden between those
 * steps, because a copy found on the stack would keep the object alive and mask the result. The
 * final test has its own heap and advances marking in short steps instead.
 */
#include <gtest/gtest.h>

#include "memory/GCMember.h"
#include "memory/RootRegion.h"
#include "memory/TaggedMember.h"
#include "memory/WeakRef.h"
#include "tests/memory/MemoryTestSupport.h"

namespace korvex {
namespace {

using test::clobberStack;
using test::Hidden;

struct Finalized : GCFinalizedObject {
    explicit Finalized(int* counter) : counter(counter) {}
    ~Finalized() override { ++*counter; }
    int* counter;
};

// Offers three ways to hold the same reference: two through member types that run the write
// barrier on assignment, and one plain field that bypasses it.
struct Holder : GCFinalizedObject {
    GCMember<void> pointer;
    TaggedMember tagged;
    void* raw = nullptr;
};

// A rooted container that is already marked while the collection is still
// in progress.
class MemoryIncrementalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The holder must exist and be rooted before marking starts, otherwise it would not be
        // marked yet and a later store into it would not need the barrier.
        holder = gc.alloc<Holder>(kAllocPointers);
        root = std::make_unique<RootRegion>(gc, &holder, sizeof holder);
        gc.startIncrementalCollection();
        ASSERT_TRUE(gc.isMarking());
        ASSERT_TRUE(gc.isMarked(holder));
    }

    // The WeakRef goes into weakSlot, a registered root, so it outlives the collection while its
    // target has no strong reference from here.
    __attribute__((noinline)) Hidden makeWhite()
    {
        void* p = gc.allocate(48, kAllocPointers);
        weak = Hidden(gc.weakRef(p));
        weakSlot = weak.get();
        return Hidden(p);
    }
    __attribute__((always_inline)) void finish()
    {
        clobberStack();
        gc.finishCollection();
    }
    __attribute__((noinline)) static void storeRaw(Holder* h, Hidden value) { h->raw = value.get(); }
    __attribute__((noinline)) static void storePointer(Holder* h, Hidden value) { h->pointer = value.get(); }
    __attribute__((noinline)) static void storeTagged(Holder* h, Hidden value)
    {
        // Sets the low bit as a tag, so 0x1000 is stored as 0x1001 and the barrier has to
        // recognise the object despite it.
        h->tagged = reinterpret_cast<uintptr_t>(value.get()) | 1;
    }
    // Valid only after makeWhite(): until then weak decodes to null.
    bool targetAlive() const { return weak.get<WeakRef>()->get() != nullptr; }

    // Declared before the heaps: finalizers still count while they go.
    int finalized = 0;
    // Declared before both root regions, so they are destroyed while the collector still exists.
    test::HeapStack heaps;
    Collector& gc = heaps.gc;
    Holder* holder = nullptr;
    std::unique_ptr<RootRegion> root;
    Hidden weak;
    void* weakSlot = nullptr;
    RootRegion weakRoot{gc, &weakSlot, sizeof weakSlot};
};

TEST_F(MemoryIncrementalTest, WhiteObjectStoredIntoMarkedObjectSurvives)
{
    Hidden white = makeWhite();
    // Confirms that a new object is not marked at birth; otherwise it would survive without any
    // help from the barrier.
    ASSERT_TRUE(gc.isWhite(white.get()));
    storePointer(holder, white);
    finish();
    EXPECT_TRUE(targetAlive());
    EXPECT_FALSE(gc.isMarking());
}

TEST_F(MemoryIncrementalTest, TaggedStoreGreysTheTargetToo)
{
    Hidden white = makeWhite();
    storeTagged(holder, white);
    finish();
    EXPECT_TRUE(targetAlive());
}

TEST_F(MemoryIncrementalTest, StoreBehindTheBarriersBackIsLost)
{
    // The control case: the same store without the barrier is not seen, which
    // is what the barrier exists for.
    Hidden white = makeWhite();
    storeRaw(holder, white);
    finish();
    EXPECT_FALSE(targetAlive());
}

TEST_F(MemoryIncrementalTest, StoreIntoTheThirdPageOfAMarkedLargeObject)
{
    // The barrier finds the container from the field address alone, walking
    // back over the large object's continuation pages.
    auto** big = static_cast<void**>(gc.allocate(3 * kPageSize, kAllocPointers | kAllocZero));
    // With 4096-byte pages this is slot (8192 + 64) / 8 = 1032.
    void** field = big + (2 * kPageSize + 64) / sizeof(void*);
    holder->pointer = big;
    // The collection begun in SetUp() predates the large object. Finishing it and starting another
    // gets the object marked through the holder before the store.
    gc.finishCollection();
    gc.startIncrementalCollection();
    ASSERT_TRUE(gc.isMarked(big));
    Hidden white = makeWhite();
    test::onFreshStack([&] { WriteBarrier::storePointer(field, white.get()); });
    finish();
    EXPECT_TRUE(targetAlive());
}

TEST_F(MemoryIncrementalTest, ExplicitFreeOfWhiteObjectIsLeftToTheSweepWithoutFinalizer)
{
    test::onFreshStack([&] {
        auto* object = gc.alloc<Finalized>(kAllocNone, &finalized);
        weakSlot = gc.weakRef(object);
        gc.free(object);
        EXPECT_EQ(static_cast<WeakRef*>(weakSlot)->get(), nullptr);
        EXPECT_NE(gc.findObject(object), nullptr) << "still allocated until the sweep";
    });
    // The storage is expected back only after one more full collection, so the byte count is
    // compared after that.
    size_t before = gc.bytesInUse();
    finish();
    EXPECT_EQ(finalized, 0);
    test::cleanCollect(gc);
    EXPECT_LT(gc.bytesInUse(), before);
}

TEST(MemoryIncrementalStepsTest, MarkStepsAdvanceAndFinish)
{
    test::HeapStack heaps;
    Collector& gc = heaps.gc;
    // Enough grey work that one short step does not finish it.
    auto** table = static_cast<void**>(gc.allocate(8 * 200000, kAllocPointers));
    for (int i = 0; i < 200000; ++i) {
        table[i] = gc.allocate(24, kAllocPointers);
    }
    RootRegion root(gc, &table, sizeof table);
    gc.policy().markSliceSeconds = 0.0001;
    gc.startIncrementalCollection();
    size_t steps = 0;
    // The cap turns marking that never ends into a failed check rather than a hang.
    while (gc.isMarking() && steps < 1000000) {
        gc.markStep();
        ++steps;
    }
    EXPECT_FALSE(gc.isMarking());
    EXPECT_GT(steps, 1u);
    for (int i = 0; i < 200000; i += 997) {
        EXPECT_NE(gc.findObject(table[i]), nullptr);
    }
}

} // namespace
} // namespace korvex
