#include "engine/prepare/ExecutionEngine.h"

#include "engine/interpreter/Interpreter.h"
#include "engine/operations/Operations.h"
#include "engine/operations/PackedArguments.h"
#include "loader/NativeThunk.h"
#include "objects/BytecodeUnit.h"
#include "objects/MethodContext.h"
#include "objects/TypeDescriptor.h"
#include "objects/TypeNames.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"

#include "values/Conversions.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <pthread.h>

namespace korvex {

namespace {

constexpr uintptr_t kStackReserve = 128 * 1024;
// The part of the reserve that making the stack-overflow error may use.
constexpr uintptr_t kOverflowHeadroom = 64 * 1024;

// The lowest usable stack address of the calling thread plus the reserve.
uintptr_t threadStackLimit() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* base = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return 0;
    return reinterpret_cast<uintptr_t>(base) + kStackReserve;
}

} // namespace

ExecutionEngine::ExecutionEngine(ObjectRuntime& runtime, Operations& operations)
    : m_runtime(runtime),
      m_operations(operations),
      m_stackLimit(threadStackLimit()),
      m_segment(new TaggedValue[kSegmentWords]()),
      m_segmentRoot(runtime.collector(), m_segment.get(), 0) {
    // A debugging aid: with KORVEX_DUMP_WORD_CODE set (to anything) the word
    // code of every method the interpreter prepares goes to standard error.
    if (std::getenv("KORVEX_DUMP_WORD_CODE"))
        m_dump = stderr;
}

ExecutionEngine::~ExecutionEngine() = default;

PreparedMethod* ExecutionEngine::prepare(MethodContext* context) {
    MethodDescriptor* method = context->method();
    auto found = m_prepared.find(method);
    if (found != m_prepared.end()) {
        if (found->second.serial == method->serial()) {
            context->setEntry(reinterpret_cast<uintptr_t>(found->second.value.get()));
            return found->second.value.get();
        }
        // Its lookup cache no longer needs to keep anything alive.
        found->second.value->cacheRoot.reset();
        // Nor its call sites: they forget their functions first, so a
        // frame still being unwound cannot match a function made later at
        // a remembered one's address.
        if (found->second.value->callSites)
            for (size_t i = 0; i < PreparedMethod::kCallSiteEntries; ++i)
                found->second.value->callSites[i] = PreparedMethod::CallSiteEntry{};
        found->second.value->callSiteRoot.reset();
        m_retiredMethods.push_back(std::move(found->second.value));
        m_prepared.erase(found);
    }
    LoadStatus status = method->resolveSignature();
    if (status.ok()) {
        auto prepared = std::make_unique<PreparedMethod>();
        prepared->engine = this;
        prepared->method = method;
        prepared->interruptible = !method->hasFlag(MethodDescriptor::kBuiltin);
        // In the compiling run modes the JIT generator joins the walk.
        JitHook* generator = compiles(method) ? m_compiler->begin(*prepared, context) : nullptr;
        status = verifyMethod(m_runtime, m_scopes, method, generator, prepared->verified);
        if (status.ok()) {
            prepared->names = namesOf(method->unit());
            prepared->returnKind = PreparedMethod::kindOf(method->returnType());
            prepared->scopeDescription = method->declaringType() ? m_scopes.find(method->declaringType()) : nullptr;
            prepared->plainEntry = !method->hasFlag(MethodDescriptor::kNeedRest) &&
                                   !method->hasFlag(MethodDescriptor::kNeedArguments) &&
                                   !method->hasFlag(MethodDescriptor::kSetsDxns) &&
                                   prepared->verified.code.handlers.empty();
            if (!method->hasFlag(MethodDescriptor::kNeedRest) && !method->hasFlag(MethodDescriptor::kNeedArguments) &&
                !method->hasFlag(MethodDescriptor::kHasOptional)) {
                for (uint32_t i = 0; i < method->paramCount(); ++i)
                    prepared->paramKinds.push_back(PreparedMethod::kindOf(method->paramType(i)));
                prepared->untypedParams =
                    std::all_of(prepared->paramKinds.begin(), prepared->paramKinds.end(),
                                [](PreparedMethod::ParamKind k) { return k == PreparedMethod::ParamKind::Any; });
            } else {
                // Never fits: such calls always go through the operations.
                prepared->paramKinds.assign(method->paramCount() + 1, PreparedMethod::ParamKind::Other);
            }
            uint32_t slots = prepared->verified.lookupCacheCount;
            if (slots > 0) {
                prepared->cache.reset(new Operations::GlobalLookupCacheEntry[slots]());
                prepared->cacheRoot = std::make_unique<RootRegion>(m_runtime.collector(), prepared->cache.get(),
                                                                   slots * sizeof(Operations::GlobalLookupCacheEntry));
            }
            if (m_dump) {
                std::fprintf(m_dump, "method %u: %zu cells, frame %u\n%s", method->index(),
                             prepared->verified.code.cells.size(), prepared->verified.frameSize,
                             dumpWordCode(prepared->verified.code.cells).c_str());
                for (const HandlerEntry& h : prepared->verified.code.handlers)
                    std::fprintf(m_dump, "  handler %u..%u -> %u\n", h.from, h.to, h.target);
            }
            if (generator)
                m_compiler->finish(generator, *prepared, true);
            PreparedMethod* result = prepared.get();
            m_prepared.emplace(method, Entry<PreparedMethod>{method->serial(), std::move(prepared)});
            context->setEntry(reinterpret_cast<uintptr_t>(result));
            return result;
        }
        if (generator)
            m_compiler->finish(generator, *prepared, false);
    }
    // The status holds a std::string; copy out what raising needs first.
    ErrorClass errorClass = status.errorClass();
    int code = status.code();
    { LoadStatus discard = std::move(status); }
    m_runtime.errorSink()->raise(errorClass, code);
    __builtin_unreachable();
}

bool ExecutionEngine::compiles(const MethodDescriptor* method) const {
    if (!m_compiler)
        return false;
    switch (m_compiler->runMode()) {
    case RunMode::InterpretOnly:
        return false;
    case RunMode::Mixed:
        return !method->hasFlag(MethodDescriptor::kAlwaysInterpreted);
    case RunMode::JitAlways:
        return true;
    }
    return false;
}

PreparedMethod::ParamKind PreparedMethod::kindOf(const TypeDescriptor* type) {
    if (!type)
        return ParamKind::Any;
    switch (type->builtin()) {
    case BuiltinType::Int:
        return ParamKind::Int;
    case BuiltinType::Uint:
        return ParamKind::Uint;
    case BuiltinType::Number:
        return ParamKind::Number;
    case BuiltinType::Boolean:
        return ParamKind::Boolean;
    default:
        return ParamKind::Other;
    }
}

UnitNames* ExecutionEngine::namesOf(BytecodeUnit* unit) {
    auto found = m_names.find(unit);
    if (found != m_names.end()) {
        if (found->second.serial == unit->serial())
            return found->second.value.get();
        m_retiredNames.push_back(std::move(found->second.value));
        m_names.erase(found);
    }
    auto names = std::make_unique<UnitNames>();
    uint32_t count = unit->poolCount(BytecodeUnit::Pool::Name);
    names->names.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        names->names.push_back(unit->name(i));
    names->types.assign(count, nullptr);
    names->typeResolved.assign(count, 0);
    UnitNames* result = names.get();
    m_names.emplace(unit, Entry<UnitNames>{unit->serial(), std::move(names)});
    return result;
}

TypeDescriptor* ExecutionEngine::typeNamed(PreparedMethod* prepared, uint32_t nameIndex) {
    UnitNames& names = *prepared->names;
    if (nameIndex < names.types.size() && names.typeResolved[nameIndex])
        return names.types[nameIndex];
    TypeDescriptor* type = nullptr;
    int code = 0;
    {
        LoadStatus status = resolveTypeName(*prepared->method->unit(), nameIndex, TypeUse::Other, &type);
        code = status.ok() ? 0 : status.code();
    }
    if (code != 0)
        m_runtime.errorSink()->raise(ErrorClass::VerifyError, code == 1032 ? 1032 : 1014);
    if (nameIndex < names.types.size()) {
        names.types[nameIndex] = type;
        names.typeResolved[nameIndex] = 1;
    }
    return type;
}

namespace {

// Decodes a native method's signature on its first call and checks that it
// has a thunk to run.
void prepareNative(ObjectRuntime& runtime, MethodDescriptor* method) {
    if (!method->signatureDecoded()) {
        int code = 0;
        ErrorClass errorClass = ErrorClass::Error;
        {
            LoadStatus status = method->resolveSignature();
            if (!status.ok()) {
                code = status.code();
                errorClass = status.errorClass();
            }
        }
        if (code != 0)
            runtime.errorSink()->raise(errorClass, code);
    }
    if (!method->nativeThunk())
        runtime.errorSink()->raise(ErrorClass::Error, 1000);
}

// Runs a native method through its thunk: the arguments are packed into
// their native forms and the native result is boxed by the return type.
TaggedValue invokeNative(ExecutionEngine& engine, MethodContext* context, uint32_t argc, TaggedValue* args) {
    MethodDescriptor* method = context->method();
    prepareNative(engine.runtime(), method);
    // Small argument vectors stay on the native stack; larger ones come from
    // the segment, which the collector scans too.
    uint64_t stackWords[PackedArguments::kStackWords];
    uint64_t words = PackedArguments::wordCount(argc);
    uint64_t* packed = stackWords;
    TaggedValue* frame = nullptr;
    if (words > PackedArguments::kStackWords) {
        frame = engine.allocateFrame(words);
        packed = reinterpret_cast<uint64_t*>(frame);
    }
    PackedArguments::pack(engine.operations(), method, argc, args, packed);
    auto thunk = reinterpret_cast<NativeThunkFunction>(const_cast<void*>(method->nativeThunk()));
    uint64_t raw = thunk(context, argc, packed);
    TaggedValue result = PackedArguments::boxResult(engine.operations(), method, raw);
    if (frame)
        engine.releaseFrame(frame);
    return result;
}

} // namespace

TaggedValue ExecutionEngine::invoke(MethodContext* context, uint32_t argc, TaggedValue* args) {
    if (context->method()->isNative())
        return invokeNative(*this, context, argc, args);
    PreparedMethod* prepared = context->entry() ? reinterpret_cast<PreparedMethod*>(context->entry()) : prepare(context);
    if (prepared->compiled)
        return prepared->compiled(context, argc, args);
    // Calls that reach the method without the operations' call path
    // (function objects, method closures) get their arguments coerced to
    // the declared types here; their count is the caller's business, as
    // for compiled code (a function may be given more or fewer arguments).
    if (!prepared->argumentsFit(argc, args))
        m_operations.coerceArguments(context->method(), argc, args);
    return interpret(prepared, context, argc, args);
}

namespace {

// One packed word of a declared type as a TaggedValue (null type: any).
TaggedValue unpackValue(ObjectRuntime& runtime, uint64_t word, const TypeDescriptor* type) {
    if (!type)
        return static_cast<TaggedValue>(word);
    switch (type->builtin()) {
    case BuiltinType::Number:
        return runtime.doubleToValue(std::bit_cast<double>(word));
    case BuiltinType::Int:
        return runtime.intToValue(static_cast<int32_t>(static_cast<uint32_t>(word)));
    case BuiltinType::Uint:
        return runtime.uintToValue(static_cast<uint32_t>(word));
    case BuiltinType::Boolean:
        return booleanValue((word & 0xFF) != 0);
    case BuiltinType::Object:
        return static_cast<TaggedValue>(word);
    case BuiltinType::String:
        return word ? withTag(reinterpret_cast<const void*>(word), StringTag) : nullStringValue;
    case BuiltinType::Namespace:
        return word ? withTag(reinterpret_cast<const void*>(word), NamespaceTag) : nullNamespaceValue;
    default:
        return word ? withTag(reinterpret_cast<const void*>(word), ObjectTag) : nullObjectValue;
    }
}

// The result in the native form of the declared return type.
uint64_t packResult(ObjectRuntime& runtime, TaggedValue value, const TypeDescriptor* type) {
    if (!type)
        return value;
    switch (type->builtin()) {
    case BuiltinType::Number:
        return std::bit_cast<uint64_t>(isNumber(value) ? valueToDouble(value) : toNumber(runtime, value));
    case BuiltinType::Int:
        return static_cast<uint64_t>(static_cast<int64_t>(toInt32(runtime, value)));
    case BuiltinType::Uint:
        return toUint32(runtime, value);
    case BuiltinType::Boolean:
        return toBoolean(value) ? 1 : 0;
    default:
        return value;
    }
}

} // namespace

uint64_t ExecutionEngine::invokePackedWord(MethodContext* context, uint32_t argc, uint64_t* packed) {
    if (context->method()->isNative()) {
        // The words already have the thunk's convention, and so does its
        // result.
        prepareNative(m_runtime, context->method());
        return reinterpret_cast<NativeThunkFunction>(const_cast<void*>(context->method()->nativeThunk()))(
            context, argc, packed);
    }
    PreparedMethod* prepared = context->entry() ? reinterpret_cast<PreparedMethod*>(context->entry()) : prepare(context);
    MethodDescriptor* method = prepared->method;
    // The receiver comes packed by the receiver type, so an object receiver
    // is a plain pointer.
    packed[0] = unpackValue(m_runtime, packed[0], method->receiverType());
    uint32_t declared = argc < method->paramCount() ? argc : method->paramCount();
    for (uint32_t i = 0; i < declared; ++i)
        packed[i + 1] = unpackValue(m_runtime, packed[i + 1], method->paramType(i));
    TaggedValue* args = reinterpret_cast<TaggedValue*>(packed);
    TaggedValue result =
        prepared->compiled ? prepared->compiled(context, argc, args) : interpret(prepared, context, argc, args);
    return packResult(m_runtime, result, method->returnType());
}

double ExecutionEngine::invokePackedDouble(MethodContext* context, uint32_t argc, uint64_t* packed) {
    return std::bit_cast<double>(invokePackedWord(context, argc, packed));
}

TaggedValue ExecutionEngine::coerce(TaggedValue value, TypeDescriptor* type) {
    return m_operations.coerceToType(value, type);
}

void ExecutionEngine::handleInterrupt() {
    m_interrupt.store(false, std::memory_order_relaxed);
    if (m_interruptHandler) {
        m_interruptHandler(m_interruptContext);
        return;
    }
    if (ExceptionState* state = ExceptionState::current())
        state->raiseTimeout(false);
    m_runtime.errorSink()->raise(ErrorClass::Error, 1502);
}

void ExecutionEngine::stackOverflow() {
    ExceptionState* state = ExceptionState::current();
    if (state && !m_makingOverflowError) {
        // Making the Error runs its constructor, which needs stack of its
        // own: it runs with the limit lowered into the reserve below it, so
        // the script sees an Error object and not the bare message. An
        // overflow while making it throws the message alone.
        m_makingOverflowError = true;
        uintptr_t limit = m_stackLimit;
        m_stackLimit = limit > kOverflowHeadroom ? limit - kOverflowHeadroom : 0;
        TaggedValue error = 0;
        auto make = [&] { error = state->makeError(ErrorType::Error, ErrorCode::k1023, false); };
        ExceptionRecord failed;
        bool made = state->catching(make, &failed);
        m_stackLimit = limit;
        m_makingOverflowError = false;
        if (!made)
            state->rethrow(failed);
        ExceptionRecord record;
        record.code = ErrorCode::k1023;
        record.value = error;
        state->throwRecord(record);
    }
    // The exception state makes the error without re-entering this check.
    if (state)
        state->raiseStackOverflow();
    m_runtime.errorSink()->raise(ErrorClass::Error, 1023);
    __builtin_unreachable();
}

PreparedMethod::CallSiteEntry* ExecutionEngine::callSitesOf(PreparedMethod* prepared) {
    if (!prepared->callSites) {
        prepared->callSites.reset(new PreparedMethod::CallSiteEntry[PreparedMethod::kCallSiteEntries]());
        prepared->callSiteRoot =
            std::make_unique<RootRegion>(m_runtime.collector(), prepared->callSites.get(),
                                         PreparedMethod::kCallSiteEntries * sizeof(PreparedMethod::CallSiteEntry));
    }
    return prepared->callSites.get();
}

TaggedValue* ExecutionEngine::allocateFrameSlow(size_t words) {
    if (words > kSegmentWords - m_segmentTop)
        stackOverflow();
    TaggedValue* frame = m_segment.get() + m_segmentTop;
    m_segmentTop += words;
    if (m_segmentTop > m_segmentCovered)
        coverSegment(m_segmentTop);
    return frame;
}

void ExecutionEngine::coverSegment(size_t top) {
    // Words above the top keep what released frames left there, as before;
    // they are only ever scanned conservatively.
    size_t covered = (top + kSegmentRootStep - 1) / kSegmentRootStep * kSegmentRootStep;
    m_segmentCovered = covered < kSegmentWords ? covered : kSegmentWords;
    m_segmentRoot.reset(m_segment.get(), m_segmentCovered * sizeof(TaggedValue));
}

} // namespace korvex
