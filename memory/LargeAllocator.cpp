/*
 * Keeps page-sized collected objects on a list from head_ and passes dead ones through a second
 * list before their pages go back. allocate() links at the front; sweep() unmarks survivors,
 * reports the dead to the collector and moves them to releaseQueue_, which releaseQueued()
 * empties. An explicit free() skips that queue. The next field serves both lists, so an object is
 * on one of them at a time.
 */
#include "memory/LargeAllocator.h"

#include "memory/Collector.h"

namespace korvex {

void* LargeAllocator::allocate(size_t size, uint32_t allocFlags)
{
    // With a 32-byte header on 64 bits, 4064 bytes fit one page and 4065 need two.
    size_t pages = pagesFor(size);
    if (pages > UINT32_MAX) {
        return nullptr;
    }
    auto* h = static_cast<LargeObjectHeader*>(
        collector_->allocatePages(pages, (allocFlags & kAllocZero) != 0, true));
    if (!h) {
        return nullptr;
    }
    h->collector = collector_;
    h->pages = static_cast<uint32_t>(pages);
    uint32_t flags = 0;
    // Counted objects are flagged as containing pointers even if the caller did not ask for it.
    if (allocFlags & (kAllocPointers | kAllocRefCounted)) {
        flags |= ObjectFlags::kContainsPointers;
    }
    if (allocFlags & kAllocRefCounted) {
        flags |= ObjectFlags::kRefCounted;
    }
    if (allocFlags & kAllocFinalize) {
        flags |= ObjectFlags::kFinalize;
    }
    if (collector_->collecting_ && !collector_->largeSweepStarted_) {
        // The large sweep still to come would otherwise reclaim it.
        flags |= ObjectFlags::kMarked;
    }
    h->flags = flags;
    h->prev = nullptr;
    h->next = head_;
    if (head_) {
        head_->prev = h;
    }
    head_ = h;
    ++count_;
    bytes_ += h->usableSize();
    return h->object();
}

void LargeAllocator::unlink(LargeObjectHeader* h)
{
    if (h->prev) {
        h->prev->next = h->next;
    } else {
        head_ = h->next;
    }
    if (h->next) {
        h->next->prev = h->prev;
    }
    h->prev = h->next = nullptr;
    --count_;
    // Reads the page count in the header, so unlinking has to precede releasing the pages.
    bytes_ -= h->usableSize();
}

void LargeAllocator::releasePages(LargeObjectHeader* h)
{
    collector_->pagesReleased(h, h->pages);
}

void LargeAllocator::free(LargeObjectHeader* h)
{
    unlink(h);
    releasePages(h);
}

void LargeAllocator::sweep()
{
    for (LargeObjectHeader* h = head_; h;) {
        LargeObjectHeader* next = h->next;
        if (h->flags & ObjectFlags::kMarked) {
            h->flags &= ~(ObjectFlags::kMarked | ObjectFlags::kQueued);
        } else {
            // The collector gets the flags as they were, while the header already has its finalize
            // and weak bits cleared when the callback runs.
            uint32_t f = h->flags;
            h->flags &= ~(ObjectFlags::kFinalize | ObjectFlags::kWeak);
            collector_->objectDying(h->object(), f, (f & ObjectFlags::kRefCounted) != 0);
            // The finalizer may have unlinked neighbours only through
            // explicit frees, which are deferred while collecting.
            next = h->next;
            unlink(h);
            h->next = releaseQueue_;
            releaseQueue_ = h;
        }
        h = next;
    }
}

size_t LargeAllocator::releaseQueued()
{
    size_t pages = 0;
    while (releaseQueue_) {
        LargeObjectHeader* h = releaseQueue_;
        releaseQueue_ = h->next;
        pages += h->pages;
        releasePages(h);
    }
    return pages;
}

// Releases live objects too, without calling objectDying(), so no finalizer runs from here.
void LargeAllocator::releaseAll()
{
    releaseQueued();
    while (head_) {
        LargeObjectHeader* h = head_;
        unlink(h);
        releasePages(h);
    }
}

} // namespace korvex
