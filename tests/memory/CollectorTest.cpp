#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "memory/CollectorListener.h"
#include "memory/GCMember.h"
#include "memory/LargeAllocator.h"
#include "memory/RootRegion.h"
#include "memory/WeakRef.h"
#include "tests/memory/MemoryTestSupport.h"

namespace korvex {
namespace {

using test::clobberStack;
using test::Hidden;

// Counts its finalizations.
struct Finalized : GCFinalizedObject {
    explicit Finalized(int* counter) : counter(counter) {}
    ~Finalized() override { ++*counter; }
    int* counter;
};

struct Node {
    GCMember<Node> next;
    uintptr_t payload = 0;
};

class MemoryCollectorTest : public ::testing::Test {
protected:
    // Declared before the heaps: finalizers still count while they go.
    int finalized = 0;
    test::HeapStack heaps;
    Collector& gc = heaps.gc;
    void* weakRoots[16] = {};
    size_t weakCount = 0;
    RootRegion weakRoot{gc, weakRoots, sizeof weakRoots};

    // Allocates in a frame of its own and returns the object hidden, so no
    // copy of the pointer stays in the test's frame.
    __attribute__((noinline)) Hidden make(size_t size, uint32_t flags = kAllocPointers)
    {
        return Hidden(gc.allocate(size, flags));
    }
    // The WeakRef is kept alive by a root of the fixture, like any object.
    __attribute__((noinline)) Hidden weakOf(Hidden object)
    {
        WeakRef* weak = gc.weakRef(object.get());
        weakRoots[weakCount++ % std::size(weakRoots)] = weak;
        return Hidden(weak);
    }
    __attribute__((noinline)) bool alive(Hidden weak) { return weak.get<WeakRef>()->get() != nullptr; }
    __attribute__((always_inline)) void collect() { test::cleanCollect(gc); }
    // Stores a raw pointer without leaving a copy in the caller's frame.
    __attribute__((noinline)) static void store(void** slot, Hidden value) { *slot = value.get(); }
    __attribute__((noinline)) static void storeWord(volatile uintptr_t* slot, Hidden value, size_t offset,
                                                    uintptr_t tag)
    {
        *slot = reinterpret_cast<uintptr_t>(value.get<char>() + offset) | tag;
    }
};

struct ClassCase {
    size_t request;
    size_t objectSize;
    size_t pages; // pages of a large object, 0 for small items
};

TEST_F(MemoryCollectorTest, SizeClassBoundaries)
{
    const ClassCase cases[] = {
        {0, 8, 0},
        {1, 8, 0},
        {136, 144, 0},
        {169, 176, 0},
        {1968, 1968, 0},
        {1969, kPageSize - kLargeHeaderSize, 1},
        {kPageSize - kLargeHeaderSize, kPageSize - kLargeHeaderSize, 1},
        {kPageSize - kLargeHeaderSize + 1, 2 * kPageSize - kLargeHeaderSize, 2},
        {4081, 2 * kPageSize - kLargeHeaderSize, 2},
    };
    for (const ClassCase& c : cases) {
        size_t before = gc.ownedPages();
        void* p = gc.allocate(c.request, kAllocNone);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(gc.objectSize(p), c.objectSize) << c.request;
        if (c.pages) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPageSize, kLargeHeaderSize) << c.request;
            EXPECT_EQ(gc.ownedPages() - before, c.pages) << c.request;
        } else {
            EXPECT_GT(reinterpret_cast<uintptr_t>(p) % kPageSize, kLargeHeaderSize) << c.request;
        }
        gc.free(p);
    }
    EXPECT_EQ(gc.allocate(Collector::kMaxObjectSize, kAllocNone), nullptr);
    EXPECT_EQ(gc.allocateArray(SIZE_MAX / 4, 8, kAllocNone), nullptr);
}

TEST_F(MemoryCollectorTest, UnreachableObjectsAreReclaimedAndReachableOnesKept)
{
    Finalized* onStack = gc.alloc<Finalized>(kAllocNone, &finalized);
    Hidden rooted = Hidden(gc.alloc<Finalized>(kAllocNone, &finalized));
    void* rootSlot = rooted.get();
    RootRegion root(gc, &rootSlot, sizeof rootSlot);
    for (int i = 0; i < 100; ++i) {
        gc.alloc<Finalized>(kAllocNone, &finalized);
    }
    collect();
    EXPECT_EQ(finalized, 100);
    EXPECT_TRUE(gc.findObject(onStack));
    EXPECT_TRUE(gc.findObject(rooted.get()));
    collect();
    EXPECT_EQ(finalized, 100) << "finalizers run once";
    asm volatile("" : : "r"(onStack) : "memory");
}

TEST_F(MemoryCollectorTest, ReferencesThroughFieldsKeepChainsAlive)
{
    Node* head = gc.alloc<Node>(kAllocPointers);
    Node* tail = head;
    for (uintptr_t i = 1; i <= 2000; ++i) {
        Node* n = gc.alloc<Node>(kAllocPointers);
        n->payload = i * 31;
        tail->next = n;
        tail = n;
    }
    tail = nullptr;
    collect();
    uintptr_t i = 0;
    for (Node* n = head; n; n = n->next) {
        ASSERT_EQ(n->payload, i * 31);
        ++i;
    }
    EXPECT_EQ(i, 2001u);
}

TEST_F(MemoryCollectorTest, ObjectsWithoutPointersAreNeverScanned)
{
    KORVEX_NEEDS_EXACT_STACK();
    // On a fresh stack, where no stale copy of the target's address can be
    // found (sanitizer builds leave more of them in a test's frame).
    test::onFreshStack([&] {
        Hidden target = make(64);
        Hidden weak = weakOf(target);
        // A no-pointer object holding the only reference does not keep it.
        auto** holder = static_cast<void**>(gc.allocate(16, kAllocNone));
        store(holder, target);
        collect();
        EXPECT_FALSE(alive(weak));
        asm volatile("" : : "r"(holder) : "memory");
    });
}

TEST_F(MemoryCollectorTest, ConservativeReferencesFromTheStack)
{
    KORVEX_NEEDS_EXACT_STACK();
    struct Case {
        const char* what;
        size_t size;
        size_t offset; // where the stack word points, from the object start
        uintptr_t tag;
        bool keeps;
    };
    const Case cases[] = {
        {"tagged string word", 48, 0, 2, true},
        {"boxed double word", 48, 0, 7, true},
        {"interior pointer", 48, 40, 0, true},
        {"one past the end", 48, 48, 0, false},
        {"large object start", 10000, 0, 1, true},
        {"large object second page", 10000, kPageSize + 100, 0, true},
        {"past a large object", 10000, 3 * kPageSize - kLargeHeaderSize, 0, false},
    };
    for (const Case& c : cases) {
        // Each case on a fresh stack, so only its own word can keep the
        // object (sanitizer builds leave stale copies in a test's frame).
        test::onFreshStack([&] {
            Hidden object = make(c.size);
            Hidden weak = weakOf(object);
            volatile uintptr_t word = 0;
            storeWord(&word, object, c.offset, c.tag);
            collect();
            EXPECT_EQ(alive(weak), c.keeps) << c.what;
            word = 0;
        });
    }
}

TEST_F(MemoryCollectorTest, WeakRefClearedByTheReclaimingCollection)
{
    Hidden object = make(32);
    Hidden weak = weakOf(object);
    EXPECT_EQ(weakOf(object).get(), weak.get()) << "one WeakRef per target";
    EXPECT_TRUE(gc.hasWeakRef(object.get()));
    void* volatile objectSlot = nullptr;
    store(const_cast<void**>(&objectSlot), object);
    {
        RootRegion keep(gc, const_cast<void**>(&objectSlot), sizeof objectSlot);
        collect();
        EXPECT_TRUE(alive(weak));
    }
    objectSlot = nullptr;
    collect();
    EXPECT_EQ(weak.get<WeakRef>()->get(), nullptr);
    EXPECT_EQ(gc.weakRef(nullptr)->get(), nullptr);
}

TEST_F(MemoryCollectorTest, ExplicitFreeReturnsStorageAndDetachesWeakRef)
{
    void* p = gc.allocate(100, kAllocPointers);
    WeakRef* weak = gc.weakRef(p);
    gc.free(p);
    EXPECT_EQ(weak->get(), nullptr);
    EXPECT_EQ(gc.findObject(p), nullptr);
    void* big = gc.allocate(3 * kPageSize, kAllocNone);
    size_t owned = gc.ownedPages();
    gc.free(big);
    EXPECT_EQ(gc.ownedPages(), owned - 4);
    gc.free(big); // a second free is ignored
    EXPECT_EQ(gc.ownedPages(), owned - 4);
}

TEST_F(MemoryCollectorTest, SmallHeapNeverStartsACollection)
{
    for (int i = 0; i < 20000; ++i) {
        gc.allocate(40, kAllocPointers);
        ASSERT_LE(heaps.heap.committedPages(), gc.policy().minHeapPages);
    }
    EXPECT_EQ(gc.sweepCount(), 0u);
}

TEST_F(MemoryCollectorTest, HeapGrowthByOthersStartsACollection)
{
    // The collector owns few pages, so only the time trigger can fire: it
    // does once the page heap has grown behind the collector's back.
    gc.policy().minHeapPages = 100;
    gc.policy().timeTriggerSeconds = 0;
    for (int i = 0; i < 40; ++i) {
        gc.allocate(1968, kAllocPointers);
    }
    EXPECT_FALSE(gc.isMarking());
    EXPECT_EQ(gc.sweepCount(), 0u);
    void* table = heaps.explicitAllocator.allocate(300 * kPageSize);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 4; ++i) {
        gc.allocate(1968, kAllocPointers);
    }
    EXPECT_TRUE(gc.isMarking() || gc.sweepCount() > 0);
    heaps.explicitAllocator.free(table);
}

TEST_F(MemoryCollectorTest, AllocationTriggerCollectsAndReusesMemory)
{
    gc.policy().timeTriggerSeconds = 0;
    gc.policy().incremental = false;
    for (int i = 0; i < 200000; ++i) {
        gc.allocate(200, kAllocPointers);
    }
    EXPECT_GT(gc.sweepCount(), 0u);
    // 40 MB of garbage went through a heap that stayed a few MB.
    EXPECT_LT(heaps.heap.committedPages(), 4096u);
}

TEST_F(MemoryCollectorTest, PageLimitBelowTheInitialHeapEndsInOutOfMemory)
{
    gc.setPageLimit(64);
    EXPECT_EQ(gc.allocate(200 * kPageSize, kAllocNone), nullptr);
    // Live small objects fill what is committed, then allocation fails
    // cleanly instead of growing the heap.
    Node* head = nullptr;
    RootRegion root(gc, &head, sizeof head);
    size_t made = 0;
    while (Node* n = static_cast<Node*>(gc.allocate(1968, kAllocPointers))) {
        ::new (n) Node();
        n->next = head;
        head = n;
        ASSERT_LT(++made, 1000u);
    }
    EXPECT_GT(made, 0u);
    EXPECT_EQ(heaps.heap.committedPages(), PageHeap::kInitialPages);
    size_t count = 0;
    for (Node* n = head; n; n = n->next) {
        ++count;
    }
    EXPECT_EQ(count, made);
}

TEST_F(MemoryCollectorTest, MarkStackThatCannotGrowLosesNothing)
{
    gc.markStack().setGrowthRefused(true);
    // A wide tree: far more grey objects at once than the stack holds.
    Node* root = gc.alloc<Node>(kAllocPointers);
    auto** fan = static_cast<Node**>(gc.allocate(8 * 5000, kAllocPointers));
    for (uintptr_t i = 0; i < 5000; ++i) {
        Node* n = gc.alloc<Node>(kAllocPointers);
        n->payload = i;
        n->next = gc.alloc<Node>(kAllocPointers);
        n->next->payload = i + 1;
        fan[i] = n;
    }
    collect();
    for (uintptr_t i = 0; i < 5000; ++i) {
        ASSERT_NE(gc.findObject(fan[i]), nullptr);
        ASSERT_EQ(fan[i]->payload, i);
        ASSERT_EQ(fan[i]->next->payload, i + 1);
    }
    asm volatile("" : : "r"(root) : "memory");
}

struct RecordingListener : CollectorListener {
    explicit RecordingListener(Collector& gc, Hidden watched) : gc(gc), watched(watched) {}
    void beforeSweep() override
    {
        events.push_back('b');
        watchedMarked = gc.isMarked(watched.get());
    }
    void afterSweep() override { events.push_back('a'); }
    Collector& gc;
    Hidden watched;
    std::string events;
    bool watchedMarked = true;
};

TEST_F(MemoryCollectorTest, ListenersSeeTheSweepAndCanTestMarks)
{
    Hidden doomed = make(24);
    RecordingListener listener(gc, doomed);
    gc.addListener(&listener);
    collect();
    EXPECT_EQ(listener.events, "ba");
    EXPECT_FALSE(listener.watchedMarked);
    gc.removeListener(&listener);
    collect();
    EXPECT_EQ(listener.events, "ba");
}

// A finalizer that allocates: the new object lands in an allocator the
// sweep has not reached yet and must not be taken for garbage.
struct AllocatingFinalizer : GCFinalizedObject {
    AllocatingFinalizer(Collector* gc, void** slot) : gc(gc), slot(slot) {}
    ~AllocatingFinalizer() override
    {
        auto* fresh = static_cast<uint64_t*>(gc->allocate(1000, kAllocPointers));
        fresh[0] = 0x600DF00D;
        *slot = fresh;
    }
    Collector* gc;
    void** slot;
};

TEST_F(MemoryCollectorTest, ObjectsAllocatedByFinalizersSurviveTheSweep)
{
    void* slot = nullptr;
    RootRegion root(gc, &slot, sizeof slot);
    test::onFreshStack([&] { gc.alloc<AllocatingFinalizer>(kAllocPointers, &gc, &slot); });
    collect();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(gc.findObject(slot), slot);
    collect();
    EXPECT_EQ(gc.findObject(slot), slot);
    EXPECT_EQ(*static_cast<uint64_t*>(slot), 0x600DF00Du);
}

TEST(MemoryCollectorLifetimeTest, DestructionFinalizesEverythingAndReturnsPages)
{
    PageHeap heap;
    ExplicitAllocator explicitAllocator(heap);
    int finalized = 0;
    {
        Collector gc(heap, explicitAllocator);
        for (int i = 0; i < 50; ++i) {
            gc.alloc<Finalized>(kAllocNone, &finalized);
        }
        gc.allocate(100000, kAllocNone);
    }
    EXPECT_EQ(finalized, 50);
    EXPECT_EQ(heap.pagesInUse(), explicitAllocator.pagesHeld());
}

} // namespace
} // namespace korvex
