/*
 * Holds zero-count objects until a reap can tell which of them native code still uses. Additions
 * that the inline path declines come to addSlow(), which finds a slot, grows the array or starts a
 * reap. A reap first pins what the stack and roots refer to, then walks the array once, finalizing
 * unpinned entries and moving pinned ones down. The reaping flag changes how slots are reused and
 * cleared in the meantime, so additions and removals made by finalizers stay consistent with the
 * walk.
 */
#include "memory/ZeroCountTable.h"

#include <cstdio>
#include <cstring>

#include "memory/Collector.h"
#include "memory/CollectorListener.h"
#include "memory/PageKindMap.h"
#include "memory/RCObject.h"
#include "memory/StackScanner.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KORVEX_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define KORVEX_DEFINED(p, n) ((void)0)
#define RUNNING_ON_VALGRIND 0
#endif

namespace korvex {

namespace {

// The table starts with room for 1024 entries.
constexpr size_t kInitialPages = (1024 + ZeroCountTable::kEntriesPerPage - 1) / ZeroCountTable::kEntriesPerPage;

} // namespace

// The pointer to the flag lets the inline add() test it without the definition of Collector; the
// collector must outlive the table.
ZeroCountTable::ZeroCountTable(Collector& collector) : collector_(collector), collecting_(&collector.collecting_)
{
    entries_ = static_cast<uintptr_t*>(collector_.pageHeap().allocate(kInitialPages, true, false));
    // If the allocation fails the capacity is 0, so the first add goes to addSlow(), where grow()
    // tries again.
    capacityPages_ = entries_ ? kInitialPages : 0;
}

ZeroCountTable::~ZeroCountTable()
{
    collector_.pageHeap().free(entries_);
}

bool ZeroCountTable::grow()
{
    if (growthRefused_ || capacityEntries() >= kMaxEntries) {
        return false;
    }
    size_t pages = capacityPages_ ? capacityPages_ * 2 : kInitialPages;
    auto* fresh = static_cast<uintptr_t*>(collector_.pageHeap().allocate(pages, true, false));
    if (!fresh) {
        return false;
    }
    if (entries_) {
        // Free-list links are indices, not addresses, so they stay valid in the new array.
        std::memcpy(fresh, entries_, top_ * sizeof(uintptr_t));
        collector_.pageHeap().free(entries_);
    }
    entries_ = fresh;
    capacityPages_ = pages;
    if (threshold_ > capacityEntries()) {
        threshold_ = capacityEntries();
    }
    return true;
}

void ZeroCountTable::addSlow(const void* object)
{
    if (collector_.collecting_ && !(collector_.objectFlags(object) & ObjectFlags::kMarked)) {
        return; // the sweep in progress reclaims it
    }
    size_t index;
    // A link is (index << 1) | 1: slot 5 is stored as 11, and 11 >> 1 gives 5. Slot 0 is stored as
    // 1, which keeps it distinct from the empty list.
    if (freeList_) {
        index = freeList_ >> 1;
        freeList_ = entries_[index];
    } else if (reaping_ && reapPosition_ > kept_) {
        // Examined later in this same reap.
        index = --reapPosition_;
    } else {
        if (top_ >= kMaxEntries) {
            return; // left with a zero count; tracing reclaims it
        }
        if (top_ == capacityEntries() && !grow()) {
            // No room and no growth: reap now to make room.
            if (reaping_ || collector_.collecting_) {
                return;
            }
            // The object being added has no entry yet, so this reap cannot free it.
            reap();
            if (top_ == capacityEntries()) {
                return;
            }
            if (freeList_) {
                index = freeList_ >> 1;
                freeList_ = entries_[index];
                goto store;
            }
        }
        index = top_++;
    }
store:
    uint32_t& word = RCObject::wordOf(object);
    entries_[index] = reinterpret_cast<uintptr_t>(object);
    // Index 5 puts 0x500 into the word; the count bits stay as they are.
    word = (word & ~RCObject::kIndexMask) | (static_cast<uint32_t>(index) << RCObject::kIndexShift) |
           RCObject::kInTableBit;
    ++count_;
    // During a reap the pin bit must survive, since the scan has already run and the bit may be
    // the only sign that native code holds this object. Outside a reap it is a leftover from an
    // earlier scan, which also pins objects that are not in the table.
    if (!reaping_) {
        word &= ~RCObject::kPinnedBit;
        if (!collector_.collecting_ && top_ >= threshold_) {
            // This can free the object just added unless the scan finds it, so neither it nor word
            // may be used afterwards.
            reap();
        }
    }
}

void ZeroCountTable::pin(uintptr_t word)
{
    void* object = collector_.findObject(reinterpret_cast<void*>(word & ~uintptr_t{7}));
    if (object && collector_.isRefCountedStorage(object)) {
        uint32_t& w = RCObject::wordOf(object);
        // A zero word is left alone; reap() leaves one behind in an object it has finalized.
        if (w != 0) {
            w |= RCObject::kPinnedBit;
        }
    }
}

__attribute__((no_sanitize_address)) void ZeroCountTable::pinRange(const void* low, const void* high,
                                                                     void* context)
{
    auto* table = static_cast<ZeroCountTable*>(context);
    uintptr_t a = (reinterpret_cast<uintptr_t>(low) + 7) & ~uintptr_t{7};
    uintptr_t end = reinterpret_cast<uintptr_t>(high);
    // The stack contains slots that were never written, and Memcheck would report the tests on
    // them below.
    if (RUNNING_ON_VALGRIND && end > a) {
        KORVEX_DEFINED(reinterpret_cast<void*>(a), end - a);
    }
    for (; a + sizeof(uintptr_t) <= end; a += sizeof(uintptr_t)) {
        uintptr_t word = *reinterpret_cast<const uintptr_t*>(a);
        if (PageKindMap::inRange(word & ~uintptr_t{7})) {
            table->pin(word);
        }
    }
}

void ZeroCountTable::reap()
{
    if (reaping_ || collector_.collecting_ || count_ == 0) {
        return;
    }
    reaping_ = true;
    double start = collector_.now();
    size_t pagesBefore = collector_.ownedPages();

    StackScanner::withSpilledRegisters(pinRange, this);
    collector_.scanRoots(pinRange, this);

    bool observed = false;
    for (CollectorListener* l = collector_.listeners_; l; l = l->next_) {
        l->beforeReap();
        observed = observed || l->observesReapedObjects();
    }
    // The walk takes any nonzero entry for an object pointer, so the free links must become zeros
    // first.
    while (freeList_) {
        size_t index = freeList_ >> 1;
        freeList_ = entries_[index];
        entries_[index] = 0;
    }

    size_t objects = 0;
    size_t bytes = 0;
    reapPosition_ = 0;
    kept_ = 0;
    // top_ is read again on each pass because finalizers can append entries. They can also move
    // reapPosition_ back: at 5 with kept_ at 2, a new entry goes into slot 4 and is visited next.
    while (reapPosition_ < top_) {
        uintptr_t entry = entries_[reapPosition_];
        if (entry == 0) {
            ++reapPosition_;
            continue;
        }
        auto* object = reinterpret_cast<void*>(entry);
        uint32_t& word = RCObject::wordOf(object);
        if (word & RCObject::kPinnedBit) {
            word &= ~RCObject::kPinnedBit;
            // Clear before writing: when kept_ equals the position being read, the opposite order
            // would erase the entry.
            entries_[reapPosition_++] = 0;
            entries_[kept_] = entry;
            word = (word & ~RCObject::kIndexMask) | (static_cast<uint32_t>(kept_) << RCObject::kIndexShift);
            ++kept_;
            continue;
        }
        entries_[reapPosition_++] = 0;
        // With the in-table bit gone, a remove() for this object during its finalizer returns at
        // once and count_ drops only here.
        word &= RCObject::kReservedBit | RCObject::kPinnedBit | RCObject::kStickyBit | RCObject::kCountMask;
        --count_;
        if (observed) {
            for (CollectorListener* l = collector_.listeners_; l; l = l->next_) {
                if (l->observesReapedObjects()) {
                    l->beforeZeroCountFree(object);
                }
            }
        }
        // The finalizer releases the object's own references; objects that
        // drop to zero meanwhile are examined in this same walk. (A free
        // deferred to the sweep clears the finalize flag, so it runs once.)
        static_cast<GCFinalizedObject*>(object)->~GCFinalizedObject();
        RCObject::wordOf(object) = 0;
        bytes += collector_.freeReaped(object);
        ++objects;
    }
    top_ = kept_;
    largeSinceReap_ = 0;
    // With 100 survivors the next reap is due at 2148 used entries, or at the capacity if that is
    // smaller.
    threshold_ = count_ + kThresholdStep;
    if (threshold_ > capacityEntries()) {
        threshold_ = capacityEntries();
    }
    reapPosition_ = 0;
    kept_ = 0;

    for (CollectorListener* l = collector_.listeners_; l; l = l->next_) {
        l->afterReap();
    }
    if (collector_.statistics() && objects > 0) {
        double end = collector_.now();
        long long freedPages = static_cast<long long>(pagesBefore) - static_cast<long long>(collector_.ownedPages());
        char line[4096];
        std::snprintf(line, sizeof line,
                      "[mem] DRC reaped %lld objects (%lld kb) freeing %lld pages (%lld kb) in %.2f millis (%.4f s)\n",
                      static_cast<long long>(objects), static_cast<long long>(bytes / 1024), freedPages,
                      freedPages * 4, (end - start) * 1000.0, collector_.uptimeSeconds());
        collector_.logLine(line);
        collector_.printGrossStatistics();
    }
    // Cleared last, so a reap() call from a listener above returns at once.
    reaping_ = false;
}

} // namespace korvex
