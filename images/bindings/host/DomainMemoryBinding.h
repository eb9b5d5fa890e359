// DomainMemoryBinding: the domain memory of one domain.
//
// Every domain has its own inline buffer of 1024 zero bytes until a script
// sets `domainMemory` to a ByteArray of at least 1024 bytes; the domain then
// uses the array's storage and observes the array's stream, so that when
// the storage moves or the length changes the view follows at once (the
// engine's loads and stores read the view at every access). Setting null
// drops the subscription and returns the domain to its inline buffer.
//
// The bindings live in a table of the host outside the collector; each
// holds its DomainInstance and the subscribed ByteArray in a RootRegion, so
// neither is collected while the binding exists. They are dropped with the
// shell runtime (before the collector goes).
#pragma once

#include "engine/operations/DomainMemory.h"
#include "library/bytes/ByteStreamObserver.h"
#include "memory/RootRegion.h"

#include <cstdint>

namespace korvex {

class ByteArrayObject;
class Collector;
class DomainInstance;

class DomainMemoryBinding final : public ByteStreamObserver {
public:
    static constexpr uint32_t kInlineLength = 1024;

    DomainMemoryBinding(Collector& collector, DomainInstance* domain);
    ~DomainMemoryBinding() override;
    DomainMemoryBinding(const DomainMemoryBinding&) = delete;
    DomainMemoryBinding& operator=(const DomainMemoryBinding&) = delete;

    DomainInstance* domain() const { return m_roots.domain; }
    ByteArrayObject* bytes() const { return m_roots.bytes; }
    DomainMemoryView view() const { return m_view; }
    // Subscribes to the array (null: back to the inline buffer). The caller
    // has checked the array's length.
    void use(ByteArrayObject* bytes);

    void byteStreamChanged(uint8_t* data, uint32_t length) override;

    // The binding of a domain, made on first use (Error 1000 is the caller's
    // to raise on null); all of them dropped at the end of a run.
    static DomainMemoryBinding* of(Collector& collector, DomainInstance* domain);
    static DomainMemoryBinding* find(DomainInstance* domain);
    static void dropAll();

private:
    struct Roots {
        DomainInstance* domain = nullptr;
        ByteArrayObject* bytes = nullptr;
    } m_roots;
    RootRegion m_rootRegion;
    DomainMemoryView m_view;
    uint8_t m_inline[kInlineLength] = {};
};

} // namespace korvex
