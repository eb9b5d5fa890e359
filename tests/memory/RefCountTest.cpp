/*
 * Checks deferred reference counting: an object with a count of zero waits in the zero-count table
 * until a reap finalizes it, unless a native frame or a root still points at it. Tests build
 * Counted objects whose destructor bumps the fixture's counter, hold or drop them, reap, and read
 * the counter. RCMember and TaggedMember fields raise the count, while plain pointers and roots
 * merely pin. A stale address on the stack pins too, so tests that expect an object to die carry
 * its address as a Hidden value or build it on a fresh stack.
 */
#include <gtest/gtest.h>

#include "memory/CollectorListener.h"
#include "memory/RCMember.h"
#include "memory/RootRegion.h"
#include "memory/TaggedMember.h"
#include "memory/WeakRef.h"
#include "tests/memory/MemoryTestSupport.h"

namespace korvex {
namespace {

using test::clobberStack;
using test::Hidden;

// Reports its own end through the counter; a null counter leaves the object out of the tally. The
// child field is destroyed with the object, which drops the child's count and lets a release run
// down a chain.
struct Counted : RCObject {
    explicit Counted(int* counter = nullptr) : counter(counter) {}
    ~Counted() override
    {
        if (counter) {
            ++*counter;
        }
    }
    int* counter;
    RCMember<Counted> child;
    TaggedMember value;
};

class MemoryRefCountTest : public ::testing::Test {
protected:
    // Out of line, so the raw address stays in this frame and the caller receives the hidden form.
    __attribute__((noinline)) Hidden make(int* counter = nullptr)
    {
        return Hidden(gc.alloc<Counted>(kAllocPointers, counter));
    }
    __attribute__((always_inline)) void reap() { test::cleanReap(gc); }
    // Reads of a hidden object in frames of their own, so the caller's frame
    // keeps no copy of its address.
    __attribute__((noinline)) static bool inTable(Hidden o) { return o.get<Counted>()->isInZeroCountTable(); }
    __attribute__((noinline)) static uint32_t refCount(Hidden o) { return o.get<Counted>()->refCount(); }
    __attribute__((noinline)) static void link(Counted* parent, Hidden child) { parent->child = child.get<Counted>(); }
    __attribute__((noinline)) static void setTagged(Counted* holder, Hidden target, uintptr_t tag)
    {
        holder->value = reinterpret_cast<uintptr_t>(target.get()) | tag;
    }

    // Declared before the heaps: finalizers still count while they go.
    int finalized = 0;
    test::HeapStack heaps;
    Collector& gc = heaps.gc;
};

TEST_F(MemoryRefCountTest, DroppedObjectIsReapedWithoutACollection)
{
    Hidden object;
    // Made and reaped on a fresh stack: no stale copy of the pointer left by
    // this frame's earlier calls (sanitizer builds leave more) can pin it.
    test::onFreshStack([&] {
        object = make(&finalized);
        EXPECT_TRUE(inTable(object));
        EXPECT_EQ(refCount(object), 0u);
        reap();
    });
    EXPECT_EQ(finalized, 1);
    // The hidden address serves as a lookup key here and is not dereferenced, since the object is
    // gone.
    EXPECT_EQ(gc.findObject(object.get()), nullptr);
    // No sweep has run, so the reap by itself freed the object.
    EXPECT_EQ(gc.sweepCount(), 0u);
    EXPECT_EQ(gc.zeroCountTable().count(), 0u);
}

TEST_F(MemoryRefCountTest, ObjectHeldByANativeFrameIsPinnedAndStays)
{
    Counted* local = gc.alloc<Counted>(kAllocPointers, &finalized);
    reap();
    EXPECT_EQ(finalized, 0);
    // A pinned object still has a count of zero and keeps its table entry, so a later reap can
    // take it. The pin bit is cleared again by the end of the reap.
    EXPECT_TRUE(local->isInZeroCountTable());
    EXPECT_FALSE(local->refCountWord() & RCObject::kPinnedBit);
    // The empty asm takes the pointer as an input, which keeps it live in this frame until after
    // the reap.
    asm volatile("" : : "r"(local) : "memory");
}

TEST_F(MemoryRefCountTest, ObjectHeldByARootIsPinned)
{
    Hidden object = make(&finalized);
    void* slot = object.get<char>() + 16; // an interior pointer is enough
    RootRegion root(gc, &slot, sizeof slot);
    reap();
    EXPECT_EQ(finalized, 0);
}

TEST_F(MemoryRefCountTest, CountedReferenceLeavesTheTableAndReleaseCascades)
{
    // Volatile makes each store reach memory, where the root region reads the slot.
    void* volatile slot = nullptr;
    RootRegion keep(gc, const_cast<void**>(&slot), sizeof slot);
    test::onFreshStack([&] {
        auto* parent = gc.alloc<Counted>(kAllocPointers, &finalized);
        auto* child = gc.alloc<Counted>(kAllocPointers, &finalized);
        parent->child = child;
        EXPECT_EQ(child->refCount(), 1u);
        EXPECT_FALSE(child->isInZeroCountTable());
        slot = parent;
    });
    reap();
    EXPECT_EQ(finalized, 0) << "the child is counted, the parent pinned by the root";
    // With the slot cleared nothing points at the parent, whose count was zero throughout. Reaping
    // it takes the child's count from 1 to 0, so finalized goes from 0 to 2.
    slot = nullptr;
    reap();
    // The parent's finalizer releases the child, reaped in the same pass.
    EXPECT_EQ(finalized, 2);
    EXPECT_EQ(gc.zeroCountTable().count(), 0u);
}

TEST_F(MemoryRefCountTest, SelfAssignmentNeverTouchesZero)
{
    Counted* parent = gc.alloc<Counted>(kAllocPointers, &finalized);
    Hidden child = make(&finalized);
    link(parent, child);
    // Old and new value are the same object. Releasing the old reference first would take the
    // count from 1 through 0 and back, so the test wants a count of 1 and no finalizer run.
    parent->child = parent->child.get();
    EXPECT_EQ(child.get<Counted>()->refCount(), 1u);
    reap();
    EXPECT_EQ(finalized, 0);
    asm volatile("" : : "r"(parent) : "memory");
}

TEST_F(MemoryRefCountTest, CountOverflowMakesTheObjectSticky)
{
    void* volatile holdersSlot = nullptr;
    RootRegion root(gc, const_cast<void**>(&holdersSlot), sizeof holdersSlot);
    test::onFreshStack([&] {
        auto* target = gc.alloc<Counted>(kAllocPointers, &finalized);
        // The array is reached through the rooted slot. The holders get no counter, so finalized
        // tells of the target alone.
        auto** holders = static_cast<Counted**>(gc.allocate(sizeof(Counted*) * 254, kAllocPointers));
        holdersSlot = holders;
        for (int i = 0; i < 254; ++i) {
            holders[i] = gc.alloc<Counted>(kAllocPointers);
            holders[i]->child = target;
            // A permanent holder survives reaps, so it keeps its reference to the target until the
            // loop below clears it.
            holders[i]->makePermanent();
        }
        EXPECT_TRUE(target->isSticky());
        // Dropping all 254 references would bring an ordinary count back to zero. A sticky object
        // no longer follows its count, so the reap below must leave it alone.
        for (int i = 0; i < 254; ++i) {
            holders[i]->child = nullptr;
        }
    });
    reap();
    EXPECT_EQ(finalized, 0) << "no longer counted, so never reaped";
    holdersSlot = nullptr;
    test::cleanCollect(gc);
    EXPECT_EQ(finalized, 1) << "tracing reclaims it";
}

TEST_F(MemoryRefCountTest, TaggedFieldsCountPointerTagsOnly)
{
    test::onFreshStack([&] {
        Counted* holder = gc.alloc<Counted>(kAllocPointers);
        auto* target = gc.alloc<Counted>(kAllocPointers, &finalized);
        // The low three bits are the tag: 2 on an object address is a counted reference.
        holder->value = reinterpret_cast<uintptr_t>(target) | 2;
        EXPECT_EQ(target->refCount(), 1u);
        // 6 + 8 * 42 is 342, whose low three bits are 6, an integer tag. Storing it releases the
        // old target, which goes from 1 to 0 and back into the table.
        holder->value = uintptr_t{6 + 8 * 42}; // an integer replaces it
        EXPECT_EQ(target->refCount(), 0u);
        EXPECT_TRUE(target->isInZeroCountTable());
    });
    reap();
    EXPECT_EQ(finalized, 1);
}

TEST_F(MemoryRefCountTest, TableThresholdStartsAReap)
{
    // No reap is called here, so a finalized object proves that filling the table started one. The
    // last objects made may still be waiting, hence the loose check on the number.
    for (size_t i = 0; i < 2 * ZeroCountTable::kThresholdStep; ++i) {
        make(&finalized);
    }
    EXPECT_GT(finalized, 0);
    EXPECT_LE(gc.zeroCountTable().used(), gc.zeroCountTable().threshold());
}

TEST_F(MemoryRefCountTest, LargeAllocationsBringTheNextReapForward)
{
    // Dropped objects wait below the threshold; after a megabyte of large
    // objects the next entry reaps them (they may be what held such memory).
    test::onFreshStack([&] {
        for (int i = 0; i < 3; ++i) {
            make(&finalized);
        }
        make();
        EXPECT_EQ(finalized, 0);
        // One chunk stays below the step; two exceed it by 8192 bytes. Freeing each chunk at once
        // does not lower the tally, and the reap itself waits for the next table entry, made by
        // the last make().
        size_t chunk = ZeroCountTable::kLargeBytesStep / 2 + 4096;
        gc.free(gc.allocate(chunk, kAllocNone));
        EXPECT_EQ(finalized, 0);
        gc.free(gc.allocate(chunk, kAllocNone));
        make();
    });
    EXPECT_EQ(finalized, 3);
}

TEST_F(MemoryRefCountTest, TableThatCannotGrowReapsInstead)
{
    gc.zeroCountTable().setGrowthRefused(true);
    size_t capacity = gc.zeroCountTable().capacityEntries();
    // Keep every object alive through a root so reaps cannot empty the table.
    auto** keep = static_cast<Counted**>(gc.allocate(sizeof(Counted*) * capacity * 2, kAllocPointers));
    RootRegion root(gc, &keep, sizeof keep);
    // The first region holds the array, this one pins the objects listed in it. Storing them in
    // plain pointers leaves their counts at zero, so twice as many candidates as the table has
    // entries are alive at once.
    RootRegion all(gc, keep, sizeof(Counted*) * capacity * 2);
    for (size_t i = 0; i < capacity * 2; ++i) {
        keep[i] = gc.alloc<Counted>(kAllocPointers, &finalized);
    }
    EXPECT_EQ(finalized, 0);
    EXPECT_LE(gc.zeroCountTable().used(), capacity);
    EXPECT_EQ(gc.zeroCountTable().capacityEntries(), capacity);
}

// Writes one letter per callback, so the string shows both the order and the number of events.
struct ReapListener : CollectorListener {
    void beforeReap() override { events += 'r'; }
    void beforeZeroCountFree(void* object) override
    {
        events += 'f';
        // The object is still intact when the listener sees it.
        EXPECT_TRUE(static_cast<RCObject*>(static_cast<GCFinalizedObject*>(object))->isCounted());
    }
    void afterReap() override { events += 'a'; }
    std::string events;
};

TEST_F(MemoryRefCountTest, ListenersBracketTheReap)
{
    ReapListener listener;
    gc.addListener(&listener);
    test::onFreshStack([&] {
        gc.alloc<Counted>(kAllocPointers, &finalized);
        gc.alloc<Counted>(kAllocPointers, &finalized);
    });
    reap();
    // One start, a free for each of the two dropped objects, and one end.
    EXPECT_EQ(listener.events, "rffa");
    EXPECT_EQ(finalized, 2);
    // The listener lives in the test body and the collector in the fixture, which outlasts it, so
    // it must be taken off before it goes out of scope.
    gc.removeListener(&listener);
}

TEST_F(MemoryRefCountTest, PermanentObjectsAreNeverReaped)
{
    Hidden object = make(&finalized);
    // The count is zero and just a hidden address is kept, so the permanent mark is what must
    // carry the object through the reap.
    object.get<Counted>()->makePermanent();
    EXPECT_FALSE(object.get<Counted>()->isInZeroCountTable());
    reap();
    EXPECT_EQ(finalized, 0);
}

} // namespace
} // namespace korvex
