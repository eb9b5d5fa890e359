// Marking: roots, the native stack, the mark stack and time-sliced steps.
#include <cstdio>

#include "memory/Collector.h"
#include "memory/CollectorListener.h"
#include "memory/PageKindMap.h"
#include "memory/RootRegion.h"
#include "memory/StackScanner.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// Conservative scanning reads words the program may never have initialised; declaring them defined
// keeps memcheck from reporting those reads.
#define KORVEX_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define KORVEX_DEFINED(p, n) ((void)0)
#define RUNNING_ON_VALGRIND 0
#endif

namespace korvex {

namespace {

// Objects larger than this are scanned in pieces, so one huge array cannot
// stretch a mark step far past its time slice.
constexpr uintptr_t kScanChunk = 64 * 1024;
// Reading the clock for each entry would be costly, so a slice can overrun by up to this many
// entries.
constexpr unsigned kItemsPerClockCheck = 100;
// Bound on the recursion of same-page scanning (each level is one small
// native frame).
constexpr unsigned kMaxScanDepth = 32;

} // namespace

// Takes a white object out of the white set; object must be the start of an allocated object.
// Storage without pointers turns black at once, since there is nothing to scan, and the rest is
// queued for scanEntry.
void Collector::greyObject(void* object)
{
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        GCBlock* b = GCBlock::of(object);
        uint32_t index = b->indexOf(object);
        uint32_t f = b->flags(index);
        if (f & (ObjectFlags::kMarked | ObjectFlags::kQueued)) {
            return;
        }
        if (b->kind == SizeClassAllocator::kNoPointers) {
            b->setFlags(index, f | ObjectFlags::kMarked);
            ++objectsMarked_;
            bytesMarked_ += b->itemSize;
            return;
        }
        b->setFlags(index, f | ObjectFlags::kQueued);
        // Item sizes are multiples of 8, so bit 0 is free to tell a whole object (1) from the
        // remaining piece of a large one (0).
        if (!markStack_.push(reinterpret_cast<uintptr_t>(object), uintptr_t{b->itemSize} | 1)) {
            markStackOverflowed_ = true; // stays queued; found again by a heap walk
        }
        return;
    }
    LargeObjectHeader* h = LargeObjectHeader::ofObject(object);
    if (h->flags & (ObjectFlags::kMarked | ObjectFlags::kQueued)) {
        return;
    }
    if (!(h->flags & ObjectFlags::kContainsPointers)) {
        h->flags |= ObjectFlags::kMarked;
        ++objectsMarked_;
        bytesMarked_ += h->usableSize();
        return;
    }
    h->flags |= ObjectFlags::kQueued;
    if (!markStack_.push(reinterpret_cast<uintptr_t>(object), uintptr_t{h->usableSize()} | 1)) {
        markStackOverflowed_ = true;
    }
}

// Treats word as a possible reference found at where. The low 3 bits, which may hold a tag, are
// dropped before the lookup, and interior pointers resolve to the start of their object.
void Collector::markWord(uintptr_t word, uintptr_t where)
{
    void* object = findObject(reinterpret_cast<void*>(word & ~uintptr_t{7}));
    if (!object) {
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(object);
    // The XOR leaves only differing bits, so a zero page part means the same page. With 4096-byte
    // pages, 0x5010 and 0x5f00 differ by 0xf10 and match, while 0x5010 and 0x6010 do not. At the
    // depth limit the object is pushed like any other.
    if (((address ^ where) & ~(kPageSize - 1)) == 0 && scanDepth_ < kMaxScanDepth &&
        PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        // A neighbour in the page being scanned: scan it now, while its
        // page is in the cache, instead of a push and a later pop.
        GCBlock* b = GCBlock::of(object);
        uint32_t index = b->indexOf(object);
        uint32_t f = b->flags(index);
        if (b->kind != SizeClassAllocator::kNoPointers && !(f & (ObjectFlags::kMarked | ObjectFlags::kQueued))) {
            // Marked before its fields are read, so a cycle within the page ends at the flag test
            // instead of recursing.
            b->setFlags(index, f | ObjectFlags::kMarked);
            ++objectsMarked_;
            bytesMarked_ += b->itemSize;
            ++scanDepth_;
            markRange(object, reinterpret_cast<char*>(object) + b->itemSize);
            --scanDepth_;
            return;
        }
    }
    greyObject(object);
}

// Scans the aligned words of [low, high). Address checking is off because a conservative scan of
// the stack also reads the sanitizer's poisoned gaps between variables.
__attribute__((no_sanitize_address)) void Collector::markRange(const void* low, const void* high)
{
    // Rounds up to a word boundary, so 0x1003 starts at 0x1008; the loop condition likewise leaves
    // out a partial word at the end.
    uintptr_t a = (reinterpret_cast<uintptr_t>(low) + 7) & ~uintptr_t{7};
    uintptr_t end = reinterpret_cast<uintptr_t>(high);
    if (RUNNING_ON_VALGRIND && end > a) {
        KORVEX_DEFINED(reinterpret_cast<void*>(a), end - a);
    }
    for (; a + sizeof(uintptr_t) <= end; a += sizeof(uintptr_t)) {
        uintptr_t word = *reinterpret_cast<const uintptr_t*>(a);
        // Most words are not references, so the page kind rejects them before the costlier
        // findObject.
        if (PageKindMap::kind(reinterpret_cast<void*>(word & ~uintptr_t{7})) != PageKindMap::kNotCollected) {
            markWord(word, a);
        }
    }
}

void Collector::markRangeVisitor(const void* low, const void* high, void* context)
{
    static_cast<Collector*>(context)->markRange(low, high);
}

// Processes one mark stack entry. A whole object is blackened and counted first; a remaining piece
// belongs to an object already black, so it is only scanned.
void Collector::scanEntry(uintptr_t address, uintptr_t sizeAndFlag)
{
    uintptr_t size = sizeAndFlag & ~uintptr_t{1};
    if (sizeAndFlag & 1) {
        void* object = reinterpret_cast<void*>(address);
        if (findObject(object) != object) {
            return; // freed while queued
        }
        uint32_t f = objectFlags(object);
        // rescanQueued can reach an object whose entry is still on the stack. The later pop ends
        // here, so it is neither scanned nor counted twice.
        if (f & ObjectFlags::kMarked) {
            return;
        }
        if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
            GCBlock* b = GCBlock::of(object);
            b->setFlags(b->indexOf(object), (f | ObjectFlags::kMarked) & ~ObjectFlags::kQueued);
        } else {
            LargeObjectHeader* h = LargeObjectHeader::ofObject(object);
            h->flags = (h->flags | ObjectFlags::kMarked) & ~ObjectFlags::kQueued;
        }
        ++objectsMarked_;
        bytesMarked_ += size;
    }
    if (size > kScanChunk) {
        // The rest goes back with bit 0 clear: 150 KB is scanned as 64, 64 and 22 KB. If the push
        // fails, size keeps its full value and everything is scanned now, so nothing is lost.
        if (markStack_.push(address + kScanChunk, size - kScanChunk)) {
            size = kScanChunk;
        }
    }
    markRange(reinterpret_cast<void*>(address), reinterpret_cast<void*>(address + size));
}

// Recovers from a full mark stack by walking the heap for objects that were queued but may have no
// entry.
void Collector::rescanQueued()
{
    // Cleared before the walk, because scanning can overflow the stack again; drainMarkStack then
    // sees the flag and repeats the walk.
    markStackOverflowed_ = false;
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            if (!a.containsPointers()) {
                continue;
            }
            for (GCBlock* b = a.firstBlock(); b; b = b->next) {
                // Only items below the bump pointer are visited: with 48-byte items and bump 480
                // bytes past firstItem, that is 10.
                uint32_t used = static_cast<uint32_t>((b->bump - b->firstItem) / b->itemSize);
                for (uint32_t i = 0; i < used; ++i) {
                    if (b->flags(i) & ObjectFlags::kFree) {
                        // kFree serves as a mask here: of its bits, kQueued alone must be set, so
                        // free items are passed over.
                        if ((b->flags(i) & ObjectFlags::kFree) == ObjectFlags::kQueued) {
                            scanEntry(reinterpret_cast<uintptr_t>(b->item(i)), uintptr_t{b->itemSize} | 1);
                        }
                    }
                }
            }
        }
    }
    for (LargeObjectHeader* h = large_.first(); h; h = h->next) {
        if ((h->flags & ObjectFlags::kFree) == ObjectFlags::kQueued) {
            scanEntry(reinterpret_cast<uintptr_t>(h->object()), uintptr_t{h->usableSize()} | 1);
        }
    }
}

// Returns true once the stack is empty with no overflow pending, false when the deadline passes
// first. The heap walk for an overflow does not check the clock itself.
bool Collector::drainMarkStack(double deadline)
{
    unsigned sinceCheck = 0;
    for (;;) {
        while (!markStack_.empty()) {
            MarkStack::Entry e = markStack_.pop();
            scanEntry(e.address, e.sizeAndFlag);
            if (++sinceCheck == kItemsPerClockCheck) {
                sinceCheck = 0;
                if (now() >= deadline) {
                    return false;
                }
            }
        }
        if (!markStackOverflowed_) {
            return true;
        }
        rescanQueued();
    }
}

void Collector::scanRoots(void (*visit)(const void*, const void*, void*), void* context)
{
    // The lock is held during the whole walk, so visit runs under it.
    SpinLockGuard guard(rootsLock_);
    for (RootRegion* r = roots_; r; r = r->next_) {
        const char* base = static_cast<const char*>(r->base_);
        visit(base, base + r->size_, context);
    }
}

// Begins a cycle and runs its first mark step. If the roots leave nothing on the mark stack, that
// step finishes the whole collection before this returns.
void Collector::startIncrementalCollection()
{
    if (marking_ || collecting_ || destroying_) {
        return;
    }
    markStepsAtStart_ = markSteps_;
    committedAtMarkStart_ = heap_.committedPages();
    setMarking(true);
    markComplete_ = false;
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            // Done before the root scan, so this call never meets mark bits set by that scan.
            a.sweepAllAwaiting();
        }
    }
    scanRoots(markRangeVisitor, this);
    markStep();
}

// A step that empties the stack only sets markComplete_; the next call performs the finish, which
// keeps the final pause out of this step.
void Collector::markStep()
{
    if (!marking_ || collecting_) {
        return;
    }
    if (markStack_.empty() && !markStackOverflowed_) {
        markComplete_ = true;
    }
    if (markComplete_) {
        finishCollection();
        return;
    }
    double start = now();
    size_t objectsBefore = objectsMarked_;
    size_t bytesBefore = bytesMarked_;
    if (drainMarkStack(start + policy_.markSliceSeconds)) {
        markComplete_ = true;
    }
    double end = now();
    lastMarkStepEnd_ = end;
    markingTime_ += end - start;
    timings_.totalMarking += end - start;
    if (end - start > timings_.longestMarkStep) {
        timings_.longestMarkStep = end - start;
    }
    ++markSteps_;
    if (statistics_) {
        double seconds = end - start;
        long long kb = static_cast<long long>((bytesMarked_ - bytesBefore) / 1024);
        // Megabytes per second: 10240 kb in 0.005 s gives 2000. A zero duration prints 0 instead
        // of dividing by it.
        long long rate = seconds > 0 ? static_cast<long long>(static_cast<double>(kb) / 1024.0 / seconds) : 0;
        char line[4096];
        std::snprintf(line, sizeof line, "[mem] mark(%lld) %lld objects (%lld kb %lld mb/s) in %.2f millis (%.4f s)\n",
                      static_cast<long long>(markSteps_ - markStepsAtStart_),
                      static_cast<long long>(objectsMarked_ - objectsBefore), kb, rate, seconds * 1000.0,
                      uptimeSeconds());
        logLine(line);
        printGrossStatistics();
    }
}

void Collector::finishCollection()
{
    if (!marking_ || collecting_) {
        return;
    }
    double start = now();
    markComplete_ = false;
    // Roots are scanned again because they may have changed since the start, and the write barrier
    // covers only stores into black objects.
    scanRoots(markRangeVisitor, this);
    // A pointer held only in a register would otherwise be missed and its object swept.
    StackScanner::withSpilledRegisters(markRangeVisitor, this);
    // This deadline is never reached, so the drain runs to completion and its result needs no
    // check.
    drainMarkStack(1e300);
    // Set before the sweep, so that a finalizer or listener calling collect() or markStep()
    // returns at once instead of nesting a collection.
    collecting_ = true;
    // Nothing more is greyed: every reachable object is marked, and the
    // objects allocated from here on are protected by the sweep's epoch rule.
    setMarking(false);
    sweep();
    collecting_ = false;
    double pause = now() - start;
    timings_.totalFinishing += pause;
    if (pause > timings_.longestFinish) {
        timings_.longestFinish = pause;
    }
}

// When marking is already under way, that cycle is completed rather than restarted, so an object
// marked earlier in it survives even if it has since become unreachable.
void Collector::collect()
{
    if (collecting_ || destroying_) {
        return;
    }
    for (CollectorListener* l = listeners_; l; l = l->next_) {
        l->beforeCollection();
    }
    if (!marking_) {
        startIncrementalCollection();
    }
    // Does nothing if the first mark step above already finished the collection, since marking_ is
    // then false.
    finishCollection();
    for (CollectorListener* l = listeners_; l; l = l->next_) {
        l->afterCollection();
    }
}

} // namespace korvex
