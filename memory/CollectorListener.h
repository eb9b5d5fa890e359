// CollectorListener: hooks into the collector's cycle.
//
// Listeners are called in registration order. Before a sweep, a listener
// drops its references to objects that are about to die (intern tables remove
// unmarked entries, using Collector::isMarked). The log hook of the first
// listener receives every "[mem]" statistics line; with no listener the lines
// go to standard output.
#pragma once

namespace korvex {

class CollectorListener {
public:
    virtual ~CollectorListener() = default;

    // The collector is being destroyed; the listener is unlinked afterwards.
    virtual void collectorDestroyed() {}
    virtual void beforeSweep() {}
    virtual void afterSweep() {}
    // The zero-count table is about to reclaim object. Called for every
    // reaped object, so a listener that needs no such call says so through
    // observesReapedObjects and saves a call per object.
    virtual void beforeZeroCountFree(void* object) { (void)object; }
    virtual bool observesReapedObjects() const { return true; }
    virtual void beforeReap() {}
    virtual void afterReap() {}
    // A full (non-incremental) collection requested by collect().
    virtual void beforeCollection() {}
    virtual void afterCollection() {}
    // One statistics line, ending in a newline.
    virtual void log(const char* text);

private:
    friend class Collector;
    friend class ZeroCountTable;
    CollectorListener* next_ = nullptr;
};

} // namespace korvex
