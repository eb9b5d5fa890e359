// JitCompiler: the compilation policy and the step from a generated buffer
// to an installed entry (the engine's MethodCompiler).
//
// For each method the engine prepares in a compiling run mode, begin()
// makes a JitCodeGenerator that joins the verifier's walk; finish() hands
// its buffer to the x86-64 assembler and, on success, installs the code as
// the prepared method's entry. Any failure (a construct the generator does
// not translate, a full code memory, too many spill slots) leaves the method
// to the interpreter, silently and for the rest of the run. Code pages come
// from one MmapCodeAllocator, are written while read-write and made
// read-execute before any of their code runs; compiled code is never freed.
#pragma once

#include "engine/prepare/ExecutionEngine.h"
#include "jit/CodeAllocator.h"
#include "jit/JitCodeGenerator.h"
#include "jit/JitSupport.h"
#include "jit/X64Assembler.h"
#include "loader/RuntimeConfig.h"
#include "memory/RootRegion.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

namespace korvex {

class JitCompiler final : public MethodCompiler {
public:
    // maxCodePages bounds the code memory (4 KiB pages); methods that no
    // longer fit are interpreted.
    JitCompiler(ExecutionEngine& engine, const RuntimeConfig& config, size_t maxCodePages = 16384);
    ~JitCompiler() override;

    // Creates the compiler and installs it in the engine; null when the run
    // mode compiles nothing.
    static std::unique_ptr<JitCompiler> install(ExecutionEngine& engine, const RuntimeConfig& config);

    RunMode runMode() const override { return m_config.runMode; }
    JitHook* begin(PreparedMethod& prepared, MethodContext* context) override;
    void finish(JitHook* generator, PreparedMethod& prepared, bool verified) override;

    // Methods compiled and methods left to the interpreter so far.
    size_t compiledCount() const { return m_compiled; }
    size_t interpretedCount() const { return m_interpreted; }
    // Debugging: one line per method saying whether it was compiled and, if
    // not, why (null: off).
    void setTrace(std::FILE* out) { m_trace = out; }

private:
    const char* install(JitCodeGenerator& generator, PreparedMethod& prepared, size_t* bytes);
    void dump(const JitCodeGenerator& generator, const PreparedMethod& prepared, const CompiledCode& code) const;

    ExecutionEngine& m_engine;
    RuntimeConfig m_config;
    MmapCodeAllocator m_code;
    std::unique_ptr<JitCodeGenerator> m_current;
    std::deque<jitsupport::HandlerMethod> m_handlerMethods; // for the rest of the run
    std::deque<SupportCallInfo> m_bodies;                   // what the tagged entry stubs call
    size_t m_compiled = 0;
    size_t m_interpreted = 0;
    std::FILE* m_trace = nullptr;
    std::string m_dumpDir; // KORVEX_JIT_DUMP
    // Call-site caches in blocks that are roots of the collector.
    struct CallCacheBlock {
        std::unique_ptr<jitsupport::CallCache[]> cells;
        std::unique_ptr<RootRegion> root;
        size_t used = 0;
    };
    static constexpr size_t kCallCachesPerBlock = 256;
    std::deque<CallCacheBlock> m_callCaches;
    jitsupport::CallCache* newCallCache();
};

} // namespace korvex
