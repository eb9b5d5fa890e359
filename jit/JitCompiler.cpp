/*
 * Turns methods that the verifier walked into machine code and hooks them into the execution
 * engine. For each method, begin hands out a generator as the walk's hook, and finish takes it
 * back, assembles its buffer and sets the prepared method's entry points, or counts the method as
 * interpreted. One generator is held at a time in m_current, so each begin must be paired with its
 * finish before the next one. Call caches, body descriptors and handler records are kept in
 * members of the compiler, because generated code or the generator refers to them by address.
 */
#include "jit/JitCompiler.h"

#include "jit/CodeListing.h"
#include "jit/LirPrinter.h"
#include "jit/X64Assembler.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"

#include <cstdlib>
#include <string>

namespace korvex {

JitCompiler::JitCompiler(ExecutionEngine& engine, const RuntimeConfig& config, size_t maxCodePages)
    : m_engine(engine), m_config(config), m_code(maxCodePages) {
    // Debugging: KORVEX_JIT_DUMP=DIR traces every method and writes each
    // compiled method's intermediate form (DIR/mN.lir) and machine code
    // (DIR/mN.bin, for objdump -D -b binary -mi386:x86-64).
    if (const char* dir = std::getenv("KORVEX_JIT_DUMP")) {
        m_dumpDir = dir;
        m_trace = stderr;
    }
}

void JitCompiler::dump(const JitCodeGenerator& generator, const PreparedMethod& prepared,
                       const CompiledCode& code) const {
    // The directory must already exist, since fopen creates none; a file that can't be opened is
    // skipped and compilation goes on.
    std::string base = m_dumpDir + "/m" + std::to_string(prepared.method->index());
    if (std::FILE* f = std::fopen((base + ".lir").c_str(), "w")) {
        std::string text = formatLir(generator.buffer());
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (std::FILE* f = std::fopen((base + ".bin").c_str(), "wb")) {
        // Pages go out from last to first: with three pages the loop visits 2, 1, 0, and with none
        // it writes nothing.
        for (size_t page = code.pages.size(); page-- > 0;) {
            std::vector<uint8_t> bytes = pageCodeBytes(code, page);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
    }
}

JitCompiler::~JitCompiler() {
    // Unregisters only itself, so a compiler set later stays in place. The engine must outlive
    // this object.
    if (m_engine.methodCompiler() == this) m_engine.setMethodCompiler(nullptr);
}

// The engine gets only a raw pointer; the caller owns the compiler and must keep it alive while
// methods are prepared. Null means interpret-only mode, with nothing registered.
std::unique_ptr<JitCompiler> JitCompiler::install(ExecutionEngine& engine, const RuntimeConfig& config) {
    if (config.runMode == RunMode::InterpretOnly) return nullptr;
    auto compiler = std::make_unique<JitCompiler>(engine, config);
    engine.setMethodCompiler(compiler.get());
    return compiler;
}

// Hands out cells in order and starts a new block when there is none or the last is full. Cells
// sit in their own heap array, so their addresses hold when m_callCaches grows.
jitsupport::CallCache* JitCompiler::newCallCache() {
    if (m_callCaches.empty() || m_callCaches.back().used == kCallCachesPerBlock) {
        CallCacheBlock block;
        // The trailing parentheses zero the cells before the region below shows the whole block,
        // unused cells included, to the collector.
        block.cells.reset(new jitsupport::CallCache[kCallCachesPerBlock]());
        block.root = std::make_unique<RootRegion>(m_engine.runtime().collector(), block.cells.get(),
                                                  kCallCachesPerBlock * sizeof(jitsupport::CallCache));
        m_callCaches.push_back(std::move(block));
    }
    CallCacheBlock& block = m_callCaches.back();
    return &block.cells[block.used++];
}

JitHook* JitCompiler::begin(PreparedMethod& prepared, MethodContext* context) {
    // A generator left over from a preparation that raised is dropped here.
    JitGeneratorOptions options;
    options.cse = m_config.cseEnabled;
    options.context = context;
    options.newCallCache = [this] { return newCallCache(); };
    m_current = std::make_unique<JitCodeGenerator>(prepared, options);
    return m_current.get();
}

// Assembles the generator's buffer and installs the entry; the reason on
// failure, null on success.
const char* JitCompiler::install(JitCodeGenerator& generator, PreparedMethod& prepared, size_t* bytes) {
    X64Assembler assembler(m_code);
    CompiledCode code;
    AssembleStatus status = assembler.assemble(generator.buffer(), code);
    if (status != AssembleStatus::Ok) return assembleStatusText(status);
    *bytes = code.codeBytes;
    // Runs before the stub is built, so the dump holds the body alone.
    if (!m_dumpDir.empty()) dump(generator, prepared, code);
    if (!generator.hasHandlers()) {
        // The tagged entry is a stub that calls the body with packed = 0.
        m_bodies.push_back(SupportCallInfo{
            code.entry,
            makeSignature(ArgKind::Quad, {ArgKind::Quad, ArgKind::Word, ArgKind::Quad, ArgKind::Word}), false,
            CallConvention::SystemV, "body"});
        LirBuffer stub;
        LirPipeline pipe(stub, false);
        LirWriter* w = pipe.writer();
        LirIns* args[4] = {w->insParam(LirOpcode::QPARAM, 0, 0), w->insParam(LirOpcode::PARAM, 1, 0),
                           w->insParam(LirOpcode::QPARAM, 2, 0), w->insImm(0)};
        w->ins1(LirOpcode::QRET, w->insCall(&m_bodies.back(), args));
        CompiledCode entry;
        status = assembler.assemble(stub, entry);
        if (status != AssembleStatus::Ok) return assembleStatusText(status);
        *bytes += entry.codeBytes;
        // Set only once both body and stub have assembled; a failure in either returns earlier and
        // leaves the method without these entries.
        prepared.compiled = entry.as<TaggedValue(MethodContext*, uint32_t, TaggedValue*)>();
        prepared.packedEntry = code.entry;
        return nullptr;
    }
    // The entry is a stub that runs the body inside the handler trampoline.
    jitsupport::HandlerMethod method;
    method.prepared = &prepared;
    method.body =
        code.as<TaggedValue(MethodContext*, uint32_t, TaggedValue*, uint64_t*, int32_t, TaggedValue)>();
    method.slotCount = generator.slotCount();
    method.handlers = prepared.verified.handlers;
    // Turns the inclusive end into an exclusive one in this copy only: a range 4 to 9 becomes 4 to
    // 10.
    for (HandlerEntry& h : method.handlers)
        ++h.to;
    m_handlerMethods.push_back(std::move(method));
    LirBuffer stub;
    LirPipeline pipe(stub, false);
    LirWriter* w = pipe.writer();
    // The record's address becomes a constant in the stub, so the record must stay put as long as
    // the stub can run.
    LirIns* args[4] = {w->insImmQ(reinterpret_cast<intptr_t>(&m_handlerMethods.back())),
                       w->insParam(LirOpcode::QPARAM, 0, 0), w->insParam(LirOpcode::PARAM, 1, 0),
                       w->insParam(LirOpcode::QPARAM, 2, 0)};
    w->ins1(LirOpcode::QRET, w->insCall(&jitsupport::kRunWithHandlers, args));
    CompiledCode entry;
    status = assembler.assemble(stub, entry);
    if (status != AssembleStatus::Ok) return assembleStatusText(status);
    *bytes += entry.codeBytes;
    prepared.compiled = entry.as<TaggedValue(MethodContext*, uint32_t, TaggedValue*)>();
    return nullptr;
}

void JitCompiler::finish(JitHook* generator, PreparedMethod& prepared, bool verified) {
    // Taking the generator out first frees it on every path, yet keeps it alive to the end, as
    // `why` may point into its failure text.
    std::unique_ptr<JitCodeGenerator> done = std::move(m_current);
    if (!done || done.get() != generator) return;
    const char* why = nullptr;
    size_t bytes = 0;
    if (!verified)
        why = "not verified";
    else if (!done->complete())
        why = done->failure().empty() ? "incomplete" : done->failure().c_str();
    else
        why = install(*done, prepared, &bytes);
    if (!why) {
        ++m_compiled;
        if (m_trace)
            std::fprintf(m_trace, "jit: method %u compiled, %zu bytes\n", prepared.method->index(), bytes);
        return;
    }
    ++m_interpreted;
    if (m_trace) std::fprintf(m_trace, "jit: method %u interpreted: %s\n", prepared.method->index(), why);
}

} // namespace korvex
