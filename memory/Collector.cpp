/*
 * Gives out and takes back collected memory, answers questions about addresses, and keeps the
 * roots, listeners and weak references. allocate() rounds a request and sends it to a size-class
 * allocator or to the large-object allocator; allocatePages() supplies pages and also decides when
 * collection work is due. Any address is resolved through PageKindMap to a block or large-object
 * header, where the object's flags live. Those flags, the marking_ and collecting_ states and the
 * weak table must agree, which is why freeing goes through several checks before memory is
 * released.
 */
#include "memory/Collector.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "memory/CollectorListener.h"
#include "memory/MemoryStatistics.h"
#include "memory/PageKindMap.h"
#include "memory/RootRegion.h"
#include "memory/WeakRef.h"
#include "memory/WriteBarrier.h"

namespace korvex {

namespace {

using detail::kItemSizes;

// freeReaped() relies on this: it tells large from small objects by their offset within the page
// alone.
static_assert(kBlockHeaderSize > kLargeHeaderSize,
              "every small item lies further into its page than a large object");
static_assert(kBlockUsable / 1968 >= 1, "the largest class fits a block");

// Set by the first collector constructed while it is null, and cleared again when that collector
// is destroyed.
std::atomic<Collector*> gDefaultCollector{nullptr};

} // namespace

// The monotonic clock is used because these times are subtracted from each other, and setting the
// system's wall clock must not disturb the result.
double Collector::now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The order matters: the allocators are set up before the first alloc(), and the weak table gets a
// nonzero power of two as its capacity, since later sizes are made by doubling or halving it and
// hashKey() masks with it.
Collector::Collector(PageHeap& heap, ExplicitAllocator& allocator)
    : heap_(heap), allocator_(allocator), large_(this), markStack_(allocator), zeroCountTable_(*this)
{
#if defined(KORVEX_GC_STRESS) || defined(KORVEX_GC_FAILURE_INJECTION)
    inlineAllocation_ = false; // every allocation goes through allocate()
#endif
    for (size_t cls = 0; cls < kSizeClassCount; ++cls) {
        allocators_[SizeClassAllocator::kPointers][cls].init(this, kItemSizes[cls], SizeClassAllocator::kPointers);
        allocators_[SizeClassAllocator::kRefCounted][cls].init(this, kItemSizes[cls],
                                                               SizeClassAllocator::kRefCounted);
        allocators_[SizeClassAllocator::kNoPointers][cls].init(this, kItemSizes[cls],
                                                               SizeClassAllocator::kNoPointers);
    }
    createdAt_ = now();
    lastMarkStepEnd_ = createdAt_;
    lastSweepEnd_ = createdAt_;
    committedAtLastCheck_ = heap_.committedPages();
    weakRebuild(16);
    // One WeakRef without a target serves every request for a null object. The root covers the
    // member that points to it, so collections keep it alive.
    emptyWeakRef_ = alloc<WeakRef>(kAllocNone, nullptr);
    emptyWeakRoot_ = new RootRegion(*this, &emptyWeakRef_, sizeof emptyWeakRef_);

#if defined(KORVEX_GC_FAILURE_INJECTION)
    if (const char* every = std::getenv("KORVEX_GC_FAIL_EVERY")) {
        failEvery_ = std::strtoull(every, nullptr, 10);
    }
#endif
    // Takes the default role only if no other collector holds it.
    Collector* expected = nullptr;
    gDefaultCollector.compare_exchange_strong(expected, this);
}

// Listeners hear of the end first, while all objects still exist. Then marking is switched off,
// what is left is finalized and swept, and the pages go back last.
Collector::~Collector()
{
    for (CollectorListener* l = listeners_; l; l = l->next_) {
        l->collectorDestroyed();
    }
    delete emptyWeakRoot_;
    emptyWeakRoot_ = nullptr;
    setMarking(false);
    // Keeps allocatePages() and addExternalMemory() from starting collection work on behalf of
    // finalizers that run below.
    destroying_ = true;
    // One sweep with nothing marked: every object still alive is finalized.
    collecting_ = true;
    smallSweepInProgress_ = true;
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            a.sweepAllAwaiting();
        }
    }
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            a.sweep(epoch_);
        }
    }
    smallSweepInProgress_ = false;
    smallSweepDone_ = true;
    largeSweepStarted_ = true;
    large_.sweep();
    // Small and large objects have all been swept by now, so no finalizer is still to run when the
    // remaining pages are released.
    for (auto& kind : allocators_) {
        for (SizeClassAllocator& a : kind) {
            a.releaseAll();
        }
    }
    large_.releaseAll();
    std::free(weakTable_);
    weakTable_ = nullptr;
    listeners_ = nullptr;
    {
        SpinLockGuard guard(rootsLock_);
        for (RootRegion* r = roots_; r; r = r->next_) {
            r->prev_ = r->next_ = nullptr;
        }
        roots_ = nullptr;
    }
    // Gives up the default role only if this collector holds it, leaving another default
    // untouched.
    Collector* expected = this;
    gDefaultCollector.compare_exchange_strong(expected, nullptr);
}

// Returns the default collector, or builds one on first need. The local static is initialized once
// even if several threads arrive together, and it is never deleted.
Collector& Collector::instance()
{
    if (Collector* c = gDefaultCollector.load(std::memory_order_acquire)) {
        return *c;
    }
    static Collector* lazy = new Collector(PageHeap::instance(), ExplicitAllocator::instance());
    // The constructor normally registers the new collector itself, but another may have taken the
    // role in the meantime; that one is then preferred.
    Collector* c = gDefaultCollector.load(std::memory_order_acquire);
    return c ? *c : *lazy;
}

// Finds the collector an address belongs to without knowing it beforehand, or null for pages that
// no collector has marked. It looks at pages, not objects, so an address in a free slot still has
// an owner.
Collector* Collector::owning(const void* address)
{
    switch (PageKindMap::kind(address)) {
    case PageKindMap::kSmallBlock:
        return GCBlock::of(address)->collector;
    case PageKindMap::kLargeStart:
        return reinterpret_cast<LargeObjectHeader*>(GCBlock::of(address))->collector;
    case PageKindMap::kLargeContinuation: {
        const char* page = reinterpret_cast<const char*>(GCBlock::of(address));
        // Only the first page of a large object has a header, so walk back to it: from the third
        // page this takes two steps.
        while (PageKindMap::kind(page) == PageKindMap::kLargeContinuation) {
            page -= kPageSize;
        }
        if (PageKindMap::kind(page) != PageKindMap::kLargeStart) {
            return nullptr;
        }
        return reinterpret_cast<const LargeObjectHeader*>(page)->collector;
    }
    default:
        return nullptr;
    }
}

double Collector::uptimeSeconds() const
{
    return now() - createdAt_;
}

void Collector::setMarking(bool on)
{
    // The global counter changes only on a real transition, so repeated calls with the same value
    // keep it balanced.
    if (on != marking_) {
        marking_ = on;
        detail::gMarkingCollectors += on ? 1 : -1;
    }
}

bool Collector::shouldFail()
{
#if defined(KORVEX_GC_FAILURE_INJECTION)
    // With a setting of 3, calls 3, 6, 9 and so on fail. A setting of 0 turns this off and leaves
    // the counter alone.
    if (failEvery_ && ++allocationCount_ % failEvery_ == 0) {
        return true;
    }
#endif
    return false;
}

namespace {

// Changes flags in whichever header holds them. Bits are cleared before others are set, so one
// given in both ends up set. The object must be the start of a live object, as nothing is checked
// here.
void updateFlags(const void* object, uint32_t set, uint32_t clear)
{
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        GCBlock* b = GCBlock::of(object);
        uint32_t index = b->indexOf(object);
        b->setFlags(index, (b->flags(index) & ~clear) | set);
    } else {
        LargeObjectHeader* h = LargeObjectHeader::ofObject(object);
        h->flags = (h->flags & ~clear) | set;
    }
}

} // namespace

// ---- allocation ------------------------------------------------------------

void* Collector::allocate(size_t size, uint32_t flags)
{
    // Tested before rounding, so the addition below cannot overflow.
    if (size >= kMaxObjectSize) {
        return nullptr;
    }
#if defined(KORVEX_GC_STRESS)
    // Collects before each allocation, except where a collection, reaping or destruction is
    // already running and must not be entered again.
    if (!collecting_ && !zeroCountTable_.reaping() && !destroying_) {
        collect();
    }
#endif
    if (shouldFail()) {
        return nullptr;
    }
    // Rounds up to a multiple of 8 with a minimum of 8: 0 gives 8, 13 gives 16, 24 stays 24.
    size = size < 8 ? 8 : (size + 7) & ~size_t{7};
    if (size <= kLargestSmallItem) {
        return allocatorFor(size, flags).allocate(flags);
    }
    void* object = large_.allocate(size, flags);
    if (object) {
        zeroCountTable_.noteLargeAllocation(size);
    }
    return object;
}

void* Collector::allocateArray(size_t elementSize, size_t count, uint32_t flags)
{
    size_t total;
    // A product that does not fit in size_t would wrap to a small block, so it fails like any
    // other impossible request.
    if (__builtin_mul_overflow(elementSize, count, &total)) {
        return nullptr;
    }
    return allocate(total, flags);
}

// Obtains pages in stages that grow more costly: do due collection work, try the heap, advance or
// finish marking, expand the heap, and at last collect fully. Returns null when all of them fail.
// A caller must expect that objects are reclaimed during the call, though not while collecting_ or
// destroying_ is set.
void* Collector::allocatePages(size_t pages, bool zero, bool large)
{
    if (!collecting_ && !destroying_) {
        double t = now();
        size_t committed = heap_.committedPages();
        if (!marking_ && committedAtLastCheck_ > policy_.minHeapPages &&
            t - lastSweepEnd_ > policy_.timeTriggerSeconds && committed > committedAtLastCheck_) {
            startIncrementalCollection();
        } else if (marking_) {
            if (!policy_.incremental) {
                finishCollection();
            } else if (t - lastMarkStepEnd_ > policy_.markIntervalSeconds) {
                markStep();
            }
        } else if (ownedPages_ + externalBytes_ / kPageSize > policy_.minHeapPages &&
                   pagesSinceCollection_ + externalSinceCollection_ / kPageSize >=
                       (ownedPages_ + externalBytes_ / kPageSize) / 4 &&
                   t - lastSweepEnd_ > policy_.timeTriggerSeconds) {
            startIncrementalCollection();
            if (marking_ && !policy_.incremental) {
                finishCollection();
            }
        }
    }
    void* p = heap_.allocate(pages, false, zero);
    if (!p && marking_ && !collecting_) {
        // Out of free pages while marking. Finishing now would mark the rest
        // of the heap in one long pause, so while the heap has not doubled
        // since marking began, take one more bounded step and let it grow.
        if (policy_.incremental && heap_.committedPages() < committedAtMarkStart_ * 2) {
            markStep();
        } else {
            finishCollection();
        }
        p = heap_.allocate(pages, false, zero);
    }
    if (!p) {
        // Grows by a quarter of the owned pages beyond the request, but by no more than 4096
        // unless the request itself is larger. One page with 40000 owned would give 10001 and is
        // cut to 4096. If that much cannot be had, the bare request is tried.
        size_t grow = pages + ownedPages_ / 4;
        if (grow > 4096) {
            grow = pages > 4096 ? pages : 4096;
        }
        if (heap_.expand(grow) || heap_.expand(pages)) {
            p = heap_.allocate(pages, false, zero);
        }
    }
    if (!p && !collecting_ && !destroying_ && !zeroCountTable_.reaping()) {
        // Out of pages: a full collection may give some back before we fail.
        // One in progress is finished first, but it keeps what died while it
        // marked, so a fresh one follows when that was not enough.
        bool wasMarking = marking_;
        collect();
        p = heap_.allocate(pages, false, zero);
        if (!p && wasMarking) {
            collect();
            p = heap_.allocate(pages, false, zero);
        }
    }
    if (!p) {
        return nullptr;
    }
    PageKindMap::Kind first = large ? PageKindMap::kLargeStart : PageKindMap::kSmallBlock;
    if (!PageKindMap::mark(p, pages, first, PageKindMap::kLargeContinuation)) {
        // Goes straight to the heap and not through pagesReleased(), because ownedPages_ has not
        // been raised yet.
        heap_.free(p);
        return nullptr;
    }
    ownedPages_ += pages;
    pagesSinceCollection_ += pages;
    committedAtLastCheck_ = heap_.committedPages();
    return p;
}

// Counts memory held outside the collected heap on behalf of its objects, so that it too brings on
// collections. The pacing follows the same rules as in allocatePages().
void Collector::addExternalMemory(size_t bytes)
{
    externalBytes_ += bytes;
    externalSinceCollection_ += bytes;
    // The bytes are counted even now, but no collection work may start inside another.
    if (collecting_ || destroying_ || zeroCountTable_.reaping()) {
        return;
    }
    size_t owned = ownedPages_ + externalBytes_ / kPageSize;
    size_t since = pagesSinceCollection_ + externalSinceCollection_ / kPageSize;
    double t = now();
    if (marking_) {
        if (!policy_.incremental) {
            finishCollection();
        } else if (t - lastMarkStepEnd_ > policy_.markIntervalSeconds) {
            markStep();
        }
    } else if (owned > policy_.minHeapPages && since >= owned / 4 && t - lastSweepEnd_ > policy_.timeTriggerSeconds) {
        startIncrementalCollection();
        if (marking_ && !policy_.incremental) {
            finishCollection();
        }
    }
}

void Collector::removeExternalMemory(size_t bytes)
{
    // Stops at zero when more is removed than was added, as the unsigned total would otherwise
    // wrap to a huge value and trigger collections.
    externalBytes_ -= bytes < externalBytes_ ? bytes : externalBytes_;
}

void Collector::pagesReleased(void* base, size_t pages)
{
    // Cleared before the heap gets the pages back, so that no lookup finds a collector's header in
    // memory it no longer owns.
    PageKindMap::clear(base, pages);
    ownedPages_ -= pages;
    heap_.free(base);
}

// Frees an object at once if that is possible, and otherwise leaves it to the sweep. Null,
// interior pointers, objects already free and those of another collector are ignored, since
// findObject() must return the very same address.
void Collector::free(void* object)
{
    if (!object || findObject(object) != object) {
        return;
    }
    GCBlock* block = nullptr;
    uint32_t index = 0;
    LargeObjectHeader* header = nullptr;
    uint32_t flags;
    bool counted;
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        block = GCBlock::of(object);
        index = block->indexOf(object);
        flags = block->flags(index);
        counted = block->kind == SizeClassAllocator::kRefCounted;
    } else {
        header = LargeObjectHeader::ofObject(object);
        flags = header->flags;
        counted = (flags & ObjectFlags::kRefCounted) != 0;
    }
    // The zero count table must not keep an entry for memory about to be reused.
    if (counted && (RCObject::wordOf(object) & RCObject::kInTableBit)) {
        zeroCountTable_.remove(object);
    }
    if (flags & ObjectFlags::kWeak) {
        detachWeakRef(object);
    }
    // An unmarked object may still be queued for marking, and its memory must not be reused under
    // the marker. During marking, a marked one can go at once.
    if (collecting_ || (marking_ && !(flags & ObjectFlags::kMarked))) {
        // The collection in progress may still reach it: the sweep reclaims
        // it, without finalizing.
        updateFlags(object, 0, ObjectFlags::kFinalize);
        return;
    }
    if (block) {
        block->allocator->freeItem(block, index);
    } else {
        large_.free(header);
    }
}

// A shorter free() for objects the reaper has found dead, returning the bytes given up. The small
// path neither validates the address nor touches the zero count table, so the caller must pass the
// start of a live object and have dealt with its entry.
size_t Collector::freeReaped(void* object)
{
    // Only a large object starts at that page offset (small items lie further
    // into their block), so no page-kind lookup is needed.
    if ((reinterpret_cast<uintptr_t>(object) & (kPageSize - 1)) != kLargeHeaderSize) {
        GCBlock* b = GCBlock::of(object);
        uint32_t index = b->indexOf(object);
        uint32_t flags = b->flags(index);
        size_t size = b->itemSize;
        if (flags & ObjectFlags::kWeak) {
            detachWeakRef(object);
        }
        if (collecting_ || (marking_ && !(flags & ObjectFlags::kMarked))) {
            // Read again and not taken from flags, because detachWeakRef() may have cleared kWeak
            // since.
            b->setFlags(index, b->flags(index) & ~ObjectFlags::kFinalize);
        } else {
            b->allocator->freeItem(b, index);
        }
        return size;
    }
    // Taken before free(), after which the header may be gone.
    size_t size = objectSize(object);
    free(object);
    return size;
}

// ---- object queries --------------------------------------------------------

void* Collector::findObject(const void* address) const
{
    switch (PageKindMap::kind(address)) {
    case PageKindMap::kSmallBlock: {
        GCBlock* b = GCBlock::of(address);
        if (b->collector != this) {
            return nullptr;
        }
        uint32_t index = b->indexOf(address);
        // Rejects the unused tail behind the last item, items never handed out and items since
        // freed.
        if (index >= b->itemCount || !b->everUsed(index) || b->flags(index) == ObjectFlags::kFree) {
            return nullptr;
        }
        return b->item(index);
    }
    case PageKindMap::kLargeStart:
    case PageKindMap::kLargeContinuation: {
        const char* page = reinterpret_cast<const char*>(GCBlock::of(address));
        while (PageKindMap::kind(page) == PageKindMap::kLargeContinuation) {
            page -= kPageSize;
        }
        if (PageKindMap::kind(page) != PageKindMap::kLargeStart) {
            return nullptr;
        }
        auto* h = reinterpret_cast<LargeObjectHeader*>(const_cast<char*>(page));
        const char* start = static_cast<const char*>(h->object());
        const char* a = static_cast<const char*>(address);
        // Addresses in the header or behind the usable size lie on the object's pages but not in
        // the object.
        if (h->collector != this || a < start || a >= start + h->usableSize()) {
            return nullptr;
        }
        return h->object();
    }
    default:
        return nullptr;
    }
}

size_t Collector::objectSize(const void* object) const
{
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        return GCBlock::of(object)->itemSize;
    }
    return LargeObjectHeader::ofObject(object)->usableSize();
}

uint32_t Collector::objectFlags(const void* object) const
{
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        GCBlock* b = GCBlock::of(object);
        return b->flags(b->indexOf(object));
    }
    return LargeObjectHeader::ofObject(object)->flags & 0xF;
}

bool Collector::isMarked(const void* object) const
{
    const void* start = findObject(object);
    return start && (objectFlags(start) & ObjectFlags::kMarked);
}

// White means neither marked nor queued, so the marker has not come across it. An address outside
// any live object is not white either.
bool Collector::isWhite(const void* object) const
{
    const void* start = findObject(object);
    return start && !(objectFlags(start) & (ObjectFlags::kMarked | ObjectFlags::kQueued));
}

bool Collector::hasFinalizer(const void* object) const
{
    return findObject(object) == object && (objectFlags(object) & ObjectFlags::kFinalize);
}

bool Collector::hasWeakRef(const void* object) const
{
    return findObject(object) == object && (objectFlags(object) & ObjectFlags::kWeak);
}

void Collector::clearFinalizer(const void* object)
{
    if (findObject(object) == object) {
        updateFlags(object, 0, ObjectFlags::kFinalize);
    }
}

// Unlike clearFinalizer(), this does not check the address; it has to be the start of a live
// object.
void Collector::setFinalizer(void* object)
{
    updateFlags(object, ObjectFlags::kFinalize, 0);
}

void Collector::clearWeakFlag(void* object)
{
    if (findObject(object) == object) {
        updateFlags(object, 0, ObjectFlags::kWeak);
    }
}

bool Collector::isRefCountedStorage(const void* object) const
{
    // For small objects the block's kind decides, as a block holds items of one kind. A large
    // object has no such block and carries the fact in its flags.
    if (PageKindMap::kind(object) == PageKindMap::kSmallBlock) {
        return GCBlock::of(object)->kind == SizeClassAllocator::kRefCounted;
    }
    const void* start = findObject(object);
    return start && (LargeObjectHeader::ofObject(start)->flags & ObjectFlags::kRefCounted);
}

bool Collector::isCountedObject(const void* object) const
{
    if (findObject(object) != object || !isRefCountedStorage(object)) {
        return false;
    }
    return (RCObject::wordOf(object) & RCObject::kCountMask) != 0;
}

// Counts whole slots of small objects, not the sizes requested, so the result includes rounding.
size_t Collector::bytesInUse() const
{
    size_t bytes = large_.bytesInUse();
    for (const auto& kind : allocators_) {
        for (const SizeClassAllocator& a : kind) {
            bytes += a.itemsInUse() * a.itemSize();
        }
    }
    return bytes;
}

// Runs the virtual destructor without releasing memory. The cast from void* requires that the
// GCFinalizedObject part lies at the object's start.
void Collector::finalizeObject(void* object)
{
    static_cast<GCFinalizedObject*>(object)->~GCFinalizedObject();
}

// Last rites of an object before its memory is reclaimed. Weak references are cut first, so code
// run by the destructor can no longer reach the object through one. The table bit is tested after
// the destructor, which covers an entry made while it ran.
void Collector::objectDying(void* object, uint32_t flags, bool refCounted)
{
    if (flags & ObjectFlags::kWeak) {
        detachWeakRef(object);
    }
    if (flags & ObjectFlags::kFinalize) {
        finalizeObject(object);
    }
    if (refCounted) {
        if (RCObject::wordOf(object) & RCObject::kInTableBit) {
            zeroCountTable_.remove(object);
        }
        RCObject::wordOf(object) = 0;
    }
}

// ---- roots and listeners ---------------------------------------------------

void Collector::addRoot(RootRegion* root)
{
    SpinLockGuard guard(rootsLock_);
    root->prev_ = nullptr;
    root->next_ = roots_;
    if (roots_) {
        roots_->prev_ = root;
    }
    roots_ = root;
}

// A region that is not linked has null links and is not the head, so removing it changes nothing.
void Collector::removeRoot(RootRegion* root)
{
    SpinLockGuard guard(rootsLock_);
    if (root->prev_) {
        root->prev_->next_ = root->next_;
    } else if (roots_ == root) {
        roots_ = root->next_;
    }
    if (root->next_) {
        root->next_->prev_ = root->prev_;
    }
    root->prev_ = root->next_ = nullptr;
}

// Appends at the end, so listeners are called in the order they were added, and the first one
// stays the target of logLine(). The listener must not be in a list already, since its link is
// overwritten.
void Collector::addListener(CollectorListener* listener)
{
    listener->next_ = nullptr;
    CollectorListener** tail = &listeners_;
    while (*tail) {
        tail = &(*tail)->next_;
    }
    *tail = listener;
}

void Collector::removeListener(CollectorListener* listener)
{
    // Walks the links and not the nodes, so the head needs no special case. An unknown listener is
    // ignored.
    for (CollectorListener** p = &listeners_; *p; p = &(*p)->next_) {
        if (*p == listener) {
            *p = listener->next_;
            listener->next_ = nullptr;
            return;
        }
    }
}

// Only the first listener receives the text; the others are not told.
void Collector::logLine(const char* text)
{
    if (listeners_) {
        listeners_->log(text);
    } else {
        std::fputs(text, stdout);
    }
}

void Collector::printGrossStatistics()
{
    // A listener that asks for statistics from within its log callback would otherwise recurse
    // without end.
    if (inStatistics_) {
        return;
    }
    inStatistics_ = true;
    std::string block = MemoryStatistics::formatGross(MemoryStatistics::gather(*this));
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        std::string line = block.substr(start, end - start + 1);
        logLine(line.c_str());
        start = end + 1;
    }
    inStatistics_ = false;
}

// ---- weak references -------------------------------------------------------

namespace {

// Neither value can be an object's address. A deleted entry differs from an empty one because
// lookups must probe past it.
constexpr uintptr_t kEmptyKey = 0;
constexpr uintptr_t kDeletedKey = 1;

size_t hashKey(uintptr_t key, size_t capacity)
{
    // The low three bits are dropped because they are the same for aligned addresses. The mask
    // works as a modulus only while the capacity is a power of two.
    return static_cast<size_t>((key >> 3) * 0x9E3779B97F4A7C15ull >> 20) & (capacity - 1);
}

} // namespace

WeakRef* Collector::weakLookup(uintptr_t key) const
{
    if (!weakTable_) {
        return nullptr;
    }
    // Probes linearly and ends at the first empty slot. The count n ends the search even if no
    // slot is empty.
    for (size_t i = hashKey(key, weakCapacity_), n = 0; n < weakCapacity_; i = (i + 1) & (weakCapacity_ - 1), ++n) {
        if (weakTable_[i].key == key) {
            return weakTable_[i].value;
        }
        if (weakTable_[i].key == kEmptyKey) {
            return nullptr;
        }
    }
    return nullptr;
}

// Moves the live entries into a new table, which drops the deleted ones. If memory runs out the
// old table stays in use, and weakInsert() checks for that.
void Collector::weakRebuild(size_t capacity)
{
    // Zeroed memory is what makes each slot read as kEmptyKey.
    auto* fresh = static_cast<WeakEntry*>(std::calloc(capacity, sizeof(WeakEntry)));
    if (!fresh) {
        return;
    }
    WeakEntry* old = weakTable_;
    size_t oldCapacity = weakCapacity_;
    weakTable_ = fresh;
    weakCapacity_ = capacity;
    weakUsed_ = weakLive_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].key > kDeletedKey) {
            weakInsert(old[i].key, old[i].value);
        }
    }
    std::free(old);
}

// Adds a key that must not be present yet, as duplicates are not looked for. Returns false if the
// table is too full and could not be rebuilt.
bool Collector::weakInsert(uintptr_t key, WeakRef* value)
{
    // Acts when used slots, deleted ones included, would pass three quarters. At capacity 16 that
    // is the 13th: with 8 or more live entries the table doubles to 32, with 7 it is rebuilt at 16
    // just to drop deleted slots, and with 1 it shrinks to 8.
    if ((weakUsed_ + 1) * 4 > weakCapacity_ * 3) {
        size_t capacity = weakCapacity_;
        if ((weakLive_ + 1) * 2 > weakCapacity_) {
            capacity *= 2;
        } else if (weakLive_ * 10 < weakCapacity_ && weakCapacity_ > 8) {
            capacity /= 2;
        }
        weakRebuild(capacity);
        // After a failed rebuild, entries may still be added while one slot stays empty; the probe
        // loop below has no other bound.
        if ((weakUsed_ + 1) >= weakCapacity_) {
            return false;
        }
    }
    size_t i = hashKey(key, weakCapacity_);
    while (weakTable_[i].key > kDeletedKey) {
        i = (i + 1) & (weakCapacity_ - 1);
    }
    // A reused deleted slot was already counted in weakUsed_.
    if (weakTable_[i].key == kEmptyKey) {
        ++weakUsed_;
    }
    weakTable_[i] = WeakEntry{key, value};
    ++weakLive_;
    return true;
}

void Collector::weakErase(uintptr_t key)
{
    for (size_t i = hashKey(key, weakCapacity_), n = 0; n < weakCapacity_; i = (i + 1) & (weakCapacity_ - 1), ++n) {
        if (weakTable_[i].key == key) {
            // Marked deleted and not empty, or keys placed further along the same probe path could
            // no longer be found. For the same reason weakUsed_ is not lowered.
            weakTable_[i].key = kDeletedKey;
            weakTable_[i].value = nullptr;
            --weakLive_;
            return;
        }
        if (weakTable_[i].key == kEmptyKey) {
            return;
        }
    }
}

// Hands out one WeakRef per object, the same one on each call while it is in the table. Null is
// returned for an address that is not the start of a live object, and when memory runs out.
WeakRef* Collector::weakRef(const void* object)
{
    if (!object) {
        return emptyWeakRef_;
    }
    if (findObject(object) != object) {
        return nullptr;
    }
    uintptr_t key = reinterpret_cast<uintptr_t>(object);
    if (WeakRef* existing = weakLookup(key)) {
        return existing;
    }
    WeakRef* ref = alloc<WeakRef>(kAllocNone, const_cast<void*>(object));
    if (!ref) {
        return nullptr;
    }
    if (!weakInsert(key, ref)) {
        // Without a table entry nobody would clear the target when the object dies, so it is
        // cleared now.
        ref->target_ = nullptr;
        return nullptr;
    }
    // Set only once the entry exists. The freeing paths look into the table just for objects with
    // this flag, so an entry without it would leave a dangling target.
    updateFlags(object, ObjectFlags::kWeak, 0);
    return ref;
}

// Ends the link between an object and its WeakRef, which lives on with a null target. It has to
// run before the object's memory is reused, or a new object at the same address would be given the
// old WeakRef.
void Collector::detachWeakRef(void* object)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(object);
    if (WeakRef* ref = weakLookup(key)) {
        ref->target_ = nullptr;
        weakErase(key);
    }
    updateFlags(object, 0, ObjectFlags::kWeak);
}

} // namespace korvex
