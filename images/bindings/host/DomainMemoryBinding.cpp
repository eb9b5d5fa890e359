/*
 * Keeps one memory binding per domain in a static table and switches each between its inline
 * buffer and a ByteArray's storage. A binding is created by of, changed by use, and kept current
 * by the stream's byteStreamChanged calls. The table owns the bindings, so pointers from of and
 * find hold until dropAll.
 */
#include "images/bindings/host/DomainMemoryBinding.h"

#include "images/bindings/vector/ByteArrayObject.h"

#include <memory>
#include <new>
#include <unordered_map>

namespace korvex {

namespace {

std::unordered_map<DomainInstance*, std::unique_ptr<DomainMemoryBinding>>& bindings() {
    static std::unordered_map<DomainInstance*, std::unique_ptr<DomainMemoryBinding>> table;
    return table;
}

} // namespace

DomainMemoryBinding::DomainMemoryBinding(Collector& collector, DomainInstance* domain)
    : m_rootRegion(collector, &m_roots, sizeof(m_roots)) {
    m_roots.domain = domain;
    m_view = {m_inline, kInlineLength};
}

DomainMemoryBinding::~DomainMemoryBinding() {
    // Unsubscribes first, so the stream does not keep an observer that is gone.
    use(nullptr);
}

void DomainMemoryBinding::use(ByteArrayObject* bytes) {
    // Setting the same array again must not subscribe twice.
    if (m_roots.bytes == bytes) return;
    // The old stream is left before the pointer is replaced; otherwise its later changes would
    // overwrite the new view.
    if (m_roots.bytes) m_roots.bytes->stream().removeObserver(this);
    m_roots.bytes = bytes;
    if (bytes) {
        bytes->stream().addObserver(this);
        m_view = {bytes->stream().data(), bytes->stream().length()};
    } else {
        m_view = {m_inline, kInlineLength};
    }
}

void DomainMemoryBinding::byteStreamChanged(uint8_t* data, uint32_t length) {
    m_view = {data, length};
}

DomainMemoryBinding* DomainMemoryBinding::of(Collector& collector, DomainInstance* domain) {
    auto& table = bindings();
    auto found = table.find(domain);
    if (found != table.end()) return found->second.get();
    // No C++ exception may leave a native: allocation failure is null.
    std::unique_ptr<DomainMemoryBinding> made(new (std::nothrow) DomainMemoryBinding(collector, domain));
    // Taken now because made is empty once it has been moved into the table.
    DomainMemoryBinding* binding = made.get();
    if (!binding) return nullptr;
    try {
        table.emplace(domain, std::move(made));
    } catch (...) {
        return nullptr;
    }
    return binding;
}

DomainMemoryBinding* DomainMemoryBinding::find(DomainInstance* domain) {
    auto& table = bindings();
    auto found = table.find(domain);
    return found == table.end() ? nullptr : found->second.get();
}

void DomainMemoryBinding::dropAll() {
    bindings().clear();
}

} // namespace korvex
