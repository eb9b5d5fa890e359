// ShellRuntime: the shell's runtime, its engine and the start-up of a run.
//
// It owns, besides the RuntimeCore it is, the engine parts a run needs (the
// operations, the execution engine, the exception state with the builtin
// Error classes as its error factory) and the global-name lookup over the
// domains, and routes the console text output to the shell's
// ConsoleOutput. start() loads the two images, creates the Toplevel and one
// user domain; runUnit parses a unit into that domain and runs it. Both run
// inside an outermost catch frame and report an uncaught exception as the
// text the shell prints.
//
// Lifetime: made after the Collector and destroyed before it (the shell
// keeps heap, allocators, collector and runtime together, see ShellMemory).
#pragma once

#include "engine/exceptions/ExceptionState.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "images/BuiltinErrorFactory.h"
#include "images/DomainDefinitions.h"
#include "images/LibraryHooks.h"
#include "jit/JitCompiler.h"
#include "loader/RuntimeCore.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "values/TextOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace korvex {

class ConsoleOutput;

class ShellRuntime final : public RuntimeCore {
public:
    ShellRuntime(Collector& collector, ConsoleOutput& console, const RuntimeConfig& config);
    ~ShellRuntime() override;

    // Loads the images, creates the Toplevel and the user domain. False
    // with *uncaught set when that raised.
    bool start(std::string* uncaught);
    bool started() const { return m_started; }
    // The flag the watchdog's timer stores into; the interpreter polls it.
    std::atomic<bool>* interruptFlag() { return m_engine.interruptFlag(); }
    // Called on the script thread when the flag was found set (it is then
    // already cleared); without one the engine raises the catchable timeout.
    void setInterruptHandler(ExecutionEngine::InterruptHandler handler, void* context) {
        m_engine.setInterruptHandler(handler, context);
    }
    // Parses and runs one unit in the user domain. False with *uncaught
    // set when an exception reached the outermost frame.
    bool runUnit(std::span<const uint8_t> bytes, std::string* uncaught);

private:
    class ConsoleText final : public TextOutput {
    public:
        explicit ConsoleText(ConsoleOutput& console) : m_console(console) {}

    protected:
        void writeBytes(const char* bytes, size_t count) override;

    private:
        ConsoleOutput& m_console;
    };

    template <class F>
    bool catching(F& body, std::string* uncaught);

    ConsoleText m_consoleText;
    Operations m_operations;
    ExecutionEngine m_engine;
    std::unique_ptr<JitCompiler> m_jit; // null in the interpret-only run mode
    ExceptionState m_exceptions;
    DomainDefinitions m_definitions;
    BuiltinErrorFactory m_errorFactory;
    LibraryHooks m_libraryHooks;
    struct Roots {
        DomainInstance* user = nullptr;
        Toplevel* toplevel = nullptr;
    } m_roots;
    RootRegion m_rootRegion;
    bool m_started = false;
};

// The memory manager and the runtime of one shell run, created together at
// start-up and destroyed at exit in the order runtime, collector, explicit
// allocator, page heap.
struct ShellMemory {
    ShellMemory(ConsoleOutput& console, const RuntimeConfig& config)
        : collector(heap, allocator), runtime(std::make_unique<ShellRuntime>(collector, console, config)) {}
    ~ShellMemory() { runtime.reset(); }

    PageHeap heap;
    ExplicitAllocator allocator{heap};
    Collector collector;
    std::unique_ptr<ShellRuntime> runtime;
};

} // namespace korvex
