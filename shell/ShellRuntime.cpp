/*
 * Joins the engine parts into one runtime, loads the images and the user domain into it, and runs
 * units there. The constructor hands the parts pointers to each other; start() then fills m_roots
 * and publishes the same pointers through hostDomains(). runUnit() parses into m_roots.user, so
 * start() has to succeed first. The destructor withdraws the memory source, the host domains, the
 * exception state, the invoker and the console while the members behind them still exist.
 */
#include "shell/ShellRuntime.h"

#include "images/Images.h"
#include "images/bindings/host/DomainMemoryBinding.h"
#include "images/bindings/host/HostDomains.h"
#include "images/bindings/host/Natives.h"
#include "loader/DomainInstance.h"
#include "shell/ConsoleOutput.h"

namespace korvex {

void ShellRuntime::ConsoleText::writeBytes(const char* bytes, size_t count) {
    m_console.write(bytes, count);
}

ShellRuntime::ShellRuntime(Collector& collector, ConsoleOutput& console, const RuntimeConfig& config)
    : RuntimeCore(collector), m_consoleText(console), m_operations(*this), m_engine(*this, m_operations),
      m_exceptions(*this), m_definitions(*this), m_errorFactory(*this, m_operations), m_libraryHooks(*this),
      m_rootRegion(collector, &m_roots, sizeof(m_roots)) {
    // The parameter hides the inherited accessor of the same name, hence the explicit this.
    this->config() = config;
    m_jit = JitCompiler::install(m_engine, config);
    setConsole(&m_consoleText);
    setInvoker(&m_engine);
    m_operations.setDefinitionResolver(&m_definitions);
    m_operations.setHooks(&m_libraryHooks);
    m_exceptions.setStackSegmentHooks(&m_engine);
    m_exceptions.install();
    m_exceptions.setErrorFactory(&m_errorFactory);
}

ShellRuntime::~ShellRuntime() {
    m_engine.setDomainMemorySource(nullptr, nullptr);
    DomainMemoryBinding::dropAll();
    // The record holds pointers to m_operations and m_definitions, which are about to be
    // destroyed, so it is reset to an empty one.
    hostDomains() = HostDomains{};
    m_exceptions.uninstall();
    setInvoker(nullptr);
    setConsole(nullptr);
}

template <class F>
bool ShellRuntime::catching(F& body, std::string* uncaught) {
    ExceptionRecord record;
    if (m_exceptions.catching(body, &record)) return true;
    *uncaught = m_exceptions.uncaughtText(record);
    return false;
}

bool ShellRuntime::start(std::string* uncaught) {
    auto body = [this] {
        loadBuiltinImages(builtinImage(), shellImage());
        m_roots.toplevel = createToplevelObject();
        m_roots.user = createUserDomain();
        m_definitions.setDomain(m_roots.user);
        // What the Domain class reads (the user domain is rooted here).
        HostDomains& domains = hostDomains();
        domains.operations = &m_operations;
        domains.definitions = &m_definitions;
        domains.user = m_roots.user;
        domains.toplevel = m_roots.toplevel;
        domains.running = nullptr;
        m_engine.setDomainMemorySource(&hostDomainMemory, &this->collector());
    };
    // An exception part-way leaves m_started false, although roots assigned before it keep their
    // values.
    m_started = catching(body, uncaught);
    return m_started;
}

bool ShellRuntime::runUnit(std::span<const uint8_t> bytes, std::string* uncaught) {
    auto body = [this, bytes] { parseAndRun(bytes, m_roots.user, &m_roots.toplevel, nullptr); };
    return catching(body, uncaught);
}

} // namespace korvex
