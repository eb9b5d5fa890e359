// The natives of korvex::Domain that work on byte arrays: loadBytes and the
// domain memory; and the engine's view of the running domain's memory.
#include "engine/exceptions/ExceptionState.h"
#include "images/DomainDefinitions.h"
#include "images/bindings/host/DomainMemoryBinding.h"
#include "images/bindings/host/DomainObject.h"
#include "images/bindings/host/HostDomains.h"
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "images/bindings/vector/ByteArrayObject.h"
#include "loader/RuntimeCore.h"
#include "memory/Collector.h"

#include <span>

namespace korvex {

namespace {

constexpr int kUnusableDomainMemory = 1504;

// Raises TypeError 1009 for a Domain object whose native init has not set an instance; the natives
// below call it before they use self->instance().
DomainObject* usable(MethodContext* context, DomainObject* self) {
    if (!self->instance()) host::raise(context, ErrorClass::TypeError, 1009);
    return self;
}

// Makes `domain` the running one (and the one the global-name lookup
// searches) for the duration of one unit run.
void enterDomain(DomainInstance* domain) {
    HostDomains& domains = hostDomains();
    domains.running = domain;
    // With a null domain, running stays null but name lookup falls back to the user domain, so
    // restoring a null previous domain still leaves lookup a domain to search.
    if (domains.definitions) domains.definitions->setDomain(domain ? domain : domains.user);
}

} // namespace

DomainMemoryView hostDomainMemory(void* collector) {
    HostDomains& domains = hostDomains();
    // Code that runs outside loadBytes has no running domain, and the user domain's memory is
    // used.
    DomainInstance* domain = domains.running ? domains.running : domains.user;
    if (!domain || !collector) return {};
    // Uses of, not find: the first access creates the binding, and with it the inline buffer the
    // view points to.
    DomainMemoryBinding* binding = DomainMemoryBinding::of(*static_cast<Collector*>(collector), domain);
    return binding ? binding->view() : DomainMemoryView{};
}

TaggedValue korvex_Domain_loadBytes(MethodContext* context, DomainObject* self, ScriptInstance* bytes) {
    host::requireArgument(context, bytes);
    usable(context, self);
    auto* array = dynamic_cast<ByteArrayObject*>(bytes);
    if (!array) host::raise(context, ErrorClass::TypeError, 1034);
    RuntimeCore& runtime = host::runtimeOf(context);
    DomainInstance* domain = self->instance();
    // The tag is allocated before the domain is entered, so a failure here can raise without
    // having to restore the running domain.
    DomainTag* tag = runtime.collector().alloc<DomainTag>(kAllocPointers, domain);
    if (!tag) host::raise(context, ErrorClass::Error, 1000);
    // The parser copies the bytes into the unit's own buffer.
    std::span<const uint8_t> unit(array->stream().data(), array->stream().length());
    Toplevel* toplevel = self->toplevel();
    // Loads can nest: a unit run here may call loadBytes itself, so the previous domain is kept
    // and restored instead of being reset to null.
    DomainInstance* previous = hostDomains().running;
    TaggedValue result = undefinedValue;
    ExceptionRecord failure;
    auto body = [&] { result = runtime.parseAndRun(unit, domain, &toplevel, tag); };
    enterDomain(domain);
    // The run is wrapped so that an exception comes back as a record. The previous domain is
    // restored first and the failure is rethrown after that; raising straight through would leave
    // the loaded domain marked as running.
    bool ok = ExceptionState::current()->catching(body, &failure);
    enterDomain(previous);
    if (!ok) ExceptionState::current()->rethrow(failure);
    return result;
}

TaggedValue korvex_Domain_get_domainMemory(MethodContext* context, DomainObject* self) {
    usable(context, self);
    // Reading the property uses find and so creates no binding. A domain without one, or one still
    // on its inline buffer, answers null.
    DomainMemoryBinding* binding = DomainMemoryBinding::find(self->instance());
    return binding && binding->bytes() ? binding->bytes()->asValue() : nullObjectValue;
}

void korvex_Domain_set_domainMemory(MethodContext* context, DomainObject* self, TaggedValue value) {
    usable(context, self);
    ByteArrayObject* array = nullptr;
    if (!isNull(value)) {
        array = isObject(value) ? dynamic_cast<ByteArrayObject*>(pointerOf<ScriptInstance>(value)) : nullptr;
        // The value is checked before the binding is touched, so a refused array leaves the
        // current domain memory in place. Null skips the check and reaches use(nullptr), which
        // selects the inline buffer.
        if (!array || array->stream().length() < ByteStream::kMinimumDomainMemoryLength)
            host::raise(context, ErrorClass::Error, kUnusableDomainMemory);
    }
    DomainMemoryBinding* binding = DomainMemoryBinding::of(host::runtimeOf(context).collector(), self->instance());
    if (!binding) host::raise(context, ErrorClass::Error, 1000);
    binding->use(array);
}

} // namespace korvex
