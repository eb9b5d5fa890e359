// Collector: the owner of every script-visible object.
//
// A non-moving, conservative mark/sweep collector with incremental marking,
// plus deferred reference counting (see RCObject, ZeroCountTable).
//
// Storage: 40 size classes up to 1968 bytes, each in three kinds (scanned,
// scanned and counted, never scanned), and whole-page large objects. Every
// page comes from the page source, which also runs the collection policy:
// a collection starts when the collector owns more than 256 pages and has
// allocated a quarter of them since the last one (or when the page heap keeps
// growing), and while marking, a mark step of at most 5 ms runs when 10 ms
// have passed since the last one, or when the page heap has no free page
// left (the collection is finished at once only when the heap has doubled
// since marking began).
//
// Colours: white (neither marked nor queued), grey (queued, on the mark
// stack), black (marked). Invariant while marking: no black object points to
// a white one; the write barrier greys a white target stored into a black
// object. Objects allocated while marking start white.
// The roots (RootRegions) are scanned at the start and again at the end of a
// collection, and the native stack at the end, with the registers spilled.
// Every word found in the roots, the stack or a scanned object counts as a
// reference when, with its low 3 bits cleared, it points anywhere into an
// allocated object.
//
// What native code must do (see docs/gc-safe-coding.md): any allocation may
// collect or reap and run finalizers. Collected pointers may be held in local
// variables (the stack scan finds them), in RootRegions, or in fields of
// collected objects through GCMember / RCMember / TaggedMember. Anything else
// (a static, a std::vector, malloc memory) is invisible to the collector.
//
// The collector and everything it allocates are used from one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/AllocFlags.h"
#include "memory/ExplicitAllocator.h"
#include "memory/GCFinalizedObject.h"
#include "memory/LargeAllocator.h"
#include "memory/MarkStack.h"
#include "memory/PageHeap.h"
#include "memory/RCObject.h"
#include "memory/SizeClassAllocator.h"
#include "memory/SpinLock.h"
#include "memory/ZeroCountTable.h"

namespace korvex {

namespace detail {

inline constexpr uint16_t kItemSizes[40] = {
    8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112,
    120, 128, 144, 160, 168, 176, 184, 192, 200, 216, 224, 240, 256, 280,
    296, 328, 352, 392, 432, 488, 560, 656, 784, 984, 1312, 1968};

// Size class by size / 8 for every size up to the largest class.
inline constexpr auto kClassBySize = [] {
    std::array<uint8_t, 1968 / 8 + 1> table{};
    size_t cls = 0;
    for (size_t words = 1; words < table.size(); ++words) {
        while (kItemSizes[cls] < words * 8) {
            ++cls;
        }
        table[words] = static_cast<uint8_t>(cls);
    }
    return table;
}();

} // namespace detail

class CollectorListener;
class RootRegion;
class WeakRef;

class Collector {
public:
    static constexpr size_t kSizeClassCount = std::size(detail::kItemSizes);
    static constexpr size_t kKindCount = 3;
    static constexpr size_t kLargestSmallItem = detail::kItemSizes[kSizeClassCount - 1];
    // Requests of this size or more fail at once.
    static constexpr size_t kMaxObjectSize = 4294967289u;

    // The collection policy. The defaults are the production figures; tests
    // lower them to provoke collections quickly.
    struct Policy {
        size_t minHeapPages = 256;        // no collection starts below this
        double timeTriggerSeconds = 0.423;
        double markIntervalSeconds = 0.010;
        double markSliceSeconds = 0.005;
        bool incremental = true;          // false: allocation triggers finish at once
    };

    // Creates the collector on the given heaps. The first collector created
    // becomes the process default.
    explicit Collector(PageHeap& heap = PageHeap::instance(),
                       ExplicitAllocator& allocator = ExplicitAllocator::instance());
    // Runs the finalizers of every object still alive, then returns every page.
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // The process default collector (created on first use if nobody made one).
    static Collector& instance();
    // The collector owning the collected page of address, or null.
    static Collector* owning(const void* address);

    // ---- allocation ----------------------------------------------------

    // Raw storage of at least size bytes (8-aligned); may collect or reap.
    // Null when no memory is left or size >= kMaxObjectSize.
    void* allocate(size_t size, uint32_t flags);
    void* allocateArray(size_t elementSize, size_t count, uint32_t flags);
    // The bytes an allocation of size bytes really occupies (its size class,
    // or its whole pages less the large-object header), so a variable-size
    // object can use all of it.
    static size_t allocationSize(size_t size)
    {
        size = size < 8 ? 8 : (size + 7) & ~size_t{7};
        if (size <= kLargestSmallItem) {
            return detail::kItemSizes[detail::kClassBySize[size / 8]];
        }
        return LargeAllocator::pagesFor(size) * kPageSize - kLargeHeaderSize;
    }
    // Frees an object now, or defers it to the sweep when it is needed by a
    // collection in progress (then its finalizer will not run).
    void free(void* object);

    // Constructs a T in collected memory. kAllocFinalize is added when T is
    // not trivially destructible (it must then derive from
    // GCFinalizedObject), kAllocRefCounted when T derives from RCObject.
    template <class T, class... Args>
    T* alloc(uint32_t flags, Args&&... args)
    {
        return allocWithExtra<T>(0, flags, std::forward<Args>(args)...);
    }
    // The same with extraBytes of trailing storage (inline characters, slots).
    template <class T, class... Args>
    T* allocWithExtra(size_t extraBytes, uint32_t flags, Args&&... args);

    // ---- collection ----------------------------------------------------

    // A complete, non-incremental collection (finishes one in progress).
    void collect();
    void startIncrementalCollection();
    // One time-bounded mark step; finishes the collection when marking is
    // complete.
    void markStep();
    void finishCollection();
    // Reaps the zero-count table now.
    void reap() { zeroCountTable_.reap(); }

    bool isMarking() const { return marking_; }
    bool isCollecting() const { return collecting_; }

    // ---- object queries --------------------------------------------------

    // The start of the allocated object containing address, or null.
    void* findObject(const void* address) const;
    size_t objectSize(const void* object) const;
    bool isMarked(const void* object) const;
    // Neither marked nor queued.
    bool isWhite(const void* object) const;
    bool hasFinalizer(const void* object) const;
    bool hasWeakRef(const void* object) const;
    void clearFinalizer(const void* object);
    // True for the start of a reference-counted object in use.
    bool isCountedObject(const void* object) const;

    // ---- roots, weak references, listeners -------------------------------

    // The WeakRef of object, created on first request; null on failure.
    // weakRef(nullptr) is the collector's permanent empty WeakRef.
    WeakRef* weakRef(const void* object);
    void addRoot(RootRegion* root);
    void removeRoot(RootRegion* root);
    void addListener(CollectorListener* listener);
    void removeListener(CollectorListener* listener);

    // ---- external memory ---------------------------------------------------

    // Bytes that collected objects own outside the collector (ByteArray
    // buffers, numeric vector storage). They count toward the collection
    // trigger like pages owned and allocated since the last collection, so
    // a program that only grows such buffers still collects the objects
    // holding them. Adding may start or advance a collection (it is an
    // allocation point); removing never collects (finalizers call it).
    void addExternalMemory(size_t bytes);
    void removeExternalMemory(size_t bytes);
    size_t externalBytes() const { return externalBytes_; }

    // ---- configuration and statistics -------------------------------------

    // "-memstats": print the "[mem]" lines of mark steps, sweeps and reaps.
    void setStatistics(bool on) { statistics_ = on; }
    bool statistics() const { return statistics_; }
    // "-memlimit d": the page heap never commits more than d pages.
    void setPageLimit(size_t pages) { heap_.setPageLimit(pages); }
    Policy& policy() { return policy_; }
    // Debug knob (build option KORVEX_GC_FAILURE_INJECTION): every n-th
    // allocation fails; 0 turns it off. Without the option it does nothing.
    void injectAllocationFailures(uint64_t everyN) { failEvery_ = everyN; }

    // Time spent collecting, in seconds.
    struct Timings {
        double longestMarkStep = 0;
        double totalMarking = 0;
        double longestFinish = 0;  // final marking plus sweep, one pause
        double totalFinishing = 0;
    };
    const Timings& timings() const { return timings_; }

    size_t ownedPages() const { return ownedPages_; }
    size_t bytesInUse() const;
    size_t markStepCount() const { return markSteps_; }
    size_t sweepCount() const { return sweeps_; }
    PageHeap& pageHeap() const { return heap_; }
    ExplicitAllocator& explicitAllocator() const { return allocator_; }
    ZeroCountTable& zeroCountTable() { return zeroCountTable_; }
    MarkStack& markStack() { return markStack_; }
    // Seconds since the collector was created.
    double uptimeSeconds() const;

    // Hands one statistics line to the first listener (stdout without one).
    void logLine(const char* text);

private:
    friend class SizeClassAllocator;
    friend class LargeAllocator;
    friend class ZeroCountTable;
    friend class WriteBarrier;
    friend class WeakRef;
    friend class RootRegion;
    friend class RCObject;

    struct WeakEntry {
        uintptr_t key;   // 0 empty, 1 deleted
        WeakRef* value;
    };

    // size: a multiple of 8, at most kLargestSmallItem.
    SizeClassAllocator& allocatorFor(size_t size, uint32_t flags)
    {
        size_t kind = flags & kAllocRefCounted ? SizeClassAllocator::kRefCounted
                      : flags & kAllocPointers ? SizeClassAllocator::kPointers
                                               : SizeClassAllocator::kNoPointers;
        return allocators_[kind][detail::kClassBySize[size / 8]];
    }
    void* allocatePages(size_t pages, bool zero, bool large);
    void pagesReleased(void* base, size_t pages);
    // Frees an object the zero-count table has just finalized; returns its
    // size. One page lookup instead of the checks of free().
    size_t freeReaped(void* object);
    void finalizeObject(void* object);
    // A dead object found by the sweep: finalize, detach its WeakRef, leave
    // the zero-count table.
    void objectDying(void* object, uint32_t flags, bool refCounted);
    void detachWeakRef(void* object);
    void clearWeakFlag(void* object);
    void setFinalizer(void* object);
    uint32_t objectFlags(const void* object) const;

    // Marking.
    void markRange(const void* low, const void* high);
    // where: the address the word was read from (same-page objects are
    // scanned at once instead of being pushed).
    void markWord(uintptr_t word, uintptr_t where);
    void greyObject(void* object);
    bool drainMarkStack(double deadline);
    void scanEntry(uintptr_t address, uintptr_t sizeAndFlag);
    void rescanQueued();
    void scanRoots(void (*visit)(const void*, const void*, void*), void* context);
    // The object lives in reference-counted storage (kind or header flag).
    bool isRefCountedStorage(const void* object) const;
    static void markRangeVisitor(const void* low, const void* high, void* context);
    void setMarking(bool on);

    // Sweeping.
    void sweep();
    void printGrossStatistics();

    // Weak table.
    WeakRef* weakLookup(uintptr_t key) const;
    bool weakInsert(uintptr_t key, WeakRef* value);
    void weakErase(uintptr_t key);
    void weakRebuild(size_t capacity);

    bool shouldFail();
    static double now();

    PageHeap& heap_;
    ExplicitAllocator& allocator_;
    Policy policy_;
    SizeClassAllocator allocators_[kKindCount][kSizeClassCount];
    LargeAllocator large_;
    MarkStack markStack_;
    ZeroCountTable zeroCountTable_;

    SpinLock rootsLock_;
    RootRegion* roots_ = nullptr;
    CollectorListener* listeners_ = nullptr;

    WeakEntry* weakTable_ = nullptr;
    size_t weakCapacity_ = 0;
    size_t weakLive_ = 0;
    size_t weakUsed_ = 0;
    WeakRef* emptyWeakRef_ = nullptr;
    RootRegion* emptyWeakRoot_ = nullptr;

    bool marking_ = false;
    bool markComplete_ = false;
    bool collecting_ = false;
    bool statistics_ = false;
    bool epoch_ = false;
    bool markStackOverflowed_ = false;
    unsigned scanDepth_ = 0;
    bool inStatistics_ = false;
    bool destroying_ = false;
    // Small allocations take the size class's inline path (off in the
    // stress and failure-injection builds, which must see every request).
    bool inlineAllocation_ = true;
    // Sweep phases: allocation during a collection creates marked objects
    // only where the sweep in progress would otherwise reclaim them.
    bool smallSweepInProgress_ = false;
    bool smallSweepDone_ = false;
    bool largeSweepStarted_ = false;

    size_t ownedPages_ = 0;
    size_t pagesSinceCollection_ = 0;
    // External memory in bytes, in all and since the last collection.
    size_t externalBytes_ = 0;
    size_t externalSinceCollection_ = 0;
    size_t committedAtLastCheck_ = 0;
    size_t committedAtMarkStart_ = 0;
    size_t pagesReleasedInSweep_ = 0;
    double createdAt_ = 0;
    double lastMarkStepEnd_ = 0;
    double lastSweepEnd_ = 0;
    size_t markSteps_ = 0;
    size_t markStepsAtStart_ = 0;
    size_t sweeps_ = 0;
    size_t objectsMarked_ = 0;
    size_t bytesMarked_ = 0;
    double markingTime_ = 0;
    Timings timings_;
    uint64_t failEvery_ = 0;
    uint64_t allocationCount_ = 0;
};

template <class T, class... Args>
T* Collector::allocWithExtra(size_t extraBytes, uint32_t flags, Args&&... args)
{
    static_assert(std::is_trivially_destructible_v<T> || std::is_base_of_v<GCFinalizedObject, T>,
                  "collected objects with destructors derive from GCFinalizedObject");
    static_assert(alignof(T) <= 8, "collected objects are 8-byte aligned");
    constexpr bool finalize = !std::is_trivially_destructible_v<T>;
    if constexpr (std::is_base_of_v<RCObject, T>) {
        flags |= kAllocRefCounted;
    }
    size_t size;
    if (__builtin_add_overflow(sizeof(T), extraBytes, &size)) {
        return nullptr;
    }
    // A constructor that may throw gets the finalize flag only once it has
    // succeeded, so a half-built object is never finalized.
    constexpr bool early = finalize && std::is_nothrow_constructible_v<T, Args...>;
    uint32_t allocFlags = early ? flags | kAllocFinalize : flags & ~uint32_t{kAllocFinalize};
    void* p = inlineAllocation_ && size <= kLargestSmallItem
                  ? allocatorFor(size < 8 ? 8 : (size + 7) & ~size_t{7}, allocFlags).allocate(allocFlags)
                  : allocate(size, allocFlags);
    if (!p) {
        return nullptr;
    }
    T* object = ::new (p) T(std::forward<Args>(args)...);
    if constexpr (finalize && !early) {
        setFinalizer(object);
    }
    return object;
}

} // namespace korvex
