#include "jit/JitCompiler.h"

#include "jit/X64Assembler.h"
#include "objects/MethodDescriptor.h"

namespace korvex {

JitCompiler::JitCompiler(ExecutionEngine& engine, const RuntimeConfig& config, size_t maxCodePages)
    : m_engine(engine), m_config(config), m_code(maxCodePages) {}

JitCompiler::~JitCompiler() {
    if (m_engine.methodCompiler() == this)
        m_engine.setMethodCompiler(nullptr);
}

std::unique_ptr<JitCompiler> JitCompiler::install(ExecutionEngine& engine, const RuntimeConfig& config) {
    if (config.runMode == RunMode::InterpretOnly)
        return nullptr;
    auto compiler = std::make_unique<JitCompiler>(engine, config);
    engine.setMethodCompiler(compiler.get());
    return compiler;
}

JitHook* JitCompiler::begin(PreparedMethod& prepared) {
    // A generator left over from a preparation that raised is dropped here.
    JitGeneratorOptions options;
    options.cse = m_config.cseEnabled;
    m_current = std::make_unique<JitCodeGenerator>(prepared, options);
    return m_current.get();
}

void JitCompiler::finish(JitHook* generator, PreparedMethod& prepared, bool verified) {
    std::unique_ptr<JitCodeGenerator> done = std::move(m_current);
    if (!done || done.get() != generator)
        return;
    const char* why = nullptr;
    if (!verified) {
        why = "not verified";
    } else if (!done->complete()) {
        why = done->failure().empty() ? "incomplete" : done->failure().c_str();
    } else {
        X64Assembler assembler(m_code);
        CompiledCode code;
        AssembleStatus status = assembler.assemble(done->buffer(), code);
        if (status == AssembleStatus::Ok) {
            prepared.compiled = code.as<TaggedValue(MethodContext*, uint32_t, TaggedValue*)>();
            ++m_compiled;
            if (m_trace)
                std::fprintf(m_trace, "jit: method %u compiled, %zu bytes\n", prepared.method->index(), code.codeBytes);
            return;
        }
        why = assembleStatusText(status);
    }
    ++m_interpreted;
    if (m_trace)
        std::fprintf(m_trace, "jit: method %u interpreted: %s\n", prepared.method->index(), why);
}

} // namespace korvex
