// ExecutionEngine: method preparation and the interpreter's entry, the
// MethodInvoker through which the object model and the operations call
// method bodies.
//
// A MethodContext's entry word is 0 until its first call. The first call
// prepares the method once per MethodDescriptor (signature, verification,
// word code) and stores the address of its PreparedMethod in every context
// that calls it; a failed preparation raises its VerifyError and leaves the
// entry at 0, so the next call prepares again. Later calls read the entry
// word and run the word code directly.
//
// Interrupts: another thread (the shell's watchdog) sets the interrupt flag
// with requestInterrupt(); the interpreter polls it at method entry and at
// every taken backward branch of interruptible methods (not the builtin
// image's) and then calls the interrupt handler on the script thread, which
// may raise (Error 1502 for the script timeout). Native stack: every
// interpreted call checks the stack pointer against the limit (the thread's
// stack base plus 128 KiB) and raises Error 1023 below it.
#pragma once

#include "engine/verifier/MethodVerifier.h"
#include "engine/verifier/ScopeDescription.h"
#include "engine/exceptions/ExceptionState.h"
#include "engine/operations/DomainMemory.h"
#include "engine/operations/Operations.h"
#include "loader/RuntimeConfig.h"
#include "memory/RootRegion.h"
#include "objects/NameQuery.h"
#include "objects/MethodInvoker.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace korvex {

class BytecodeUnit;
class ExecutionEngine;
struct PreparedMethod;

// The compiler that joins method preparation in the compiling run modes
// (the JIT implements it). begin() gives the generator that listens to the
// verifier's walk of one method, or null to interpret it; finish() is called
// after the walk, with whether it succeeded, and installs compiled code in
// the prepared method or leaves it to the interpreter. A generator failure
// never fails the preparation: the word code is produced in every case.
class MethodCompiler {
public:
    virtual ~MethodCompiler() = default;
    virtual RunMode runMode() const = 0;
    // `context` is the context whose call prepares the method: the compiler
    // may read its captured scopes to guess what calls will reach (compiled
    // code checks every guess before relying on it).
    virtual JitHook* begin(PreparedMethod& prepared, MethodContext* context) = 0;
    virtual void finish(JitHook* generator, PreparedMethod& prepared, bool verified) = 0;
};

// The entry of a compiled method: the interpreter's argument convention
// (args[0] the receiver, args[1..argc] the arguments as TaggedValues) and
// its result.
using CompiledEntry = TaggedValue (*)(MethodContext* context, uint32_t argc, TaggedValue* args);
class MethodContext;
class MethodDescriptor;
class ObjectRuntime;
class Operations;

// Decoded names and resolved type names of one unit, by name index, shared
// by every prepared method of the unit so nothing is decoded twice at run
// time. Names point at permanent pool strings and interned namespaces.
struct UnitNames {
    std::vector<NameQuery> names;
    std::vector<TypeDescriptor*> types;
    std::vector<uint8_t> typeResolved;
};

// A prepared method: what the interpreter needs, in native memory owned by
// the engine for the rest of the run. The lookup cache lives in a root
// region, so the objects it holds stay visible to the collector.
struct PreparedMethod {
    ExecutionEngine* engine = nullptr;
    MethodDescriptor* method = nullptr;
    VerifiedMethod verified;
    // Machine code for the method when the JIT compiled it; interpret()
    // enters it instead of the word code.
    CompiledEntry compiled = nullptr;
    // The compiled body's entry with native arguments, for compiled callers
    // (the JIT's convention, see jit/JitSupport.h); null when there is none.
    const void* packedEntry = nullptr;
    UnitNames* names = nullptr;
    bool interruptible = true;
    // No rest array, arguments object, own default XML namespace or handler:
    // the entry skips those steps.
    bool plainEntry = false;
    // What each declared parameter accepts without a coercion, so an
    // early-bound call whose arguments already fit can enter directly.
    enum class ParamKind : uint8_t { Any, Int, Uint, Number, Boolean, Other };
    static ParamKind kindOf(const TypeDescriptor* type);
    std::vector<ParamKind> paramKinds;
    // Every parameter untyped: any arguments fit when their count does.
    bool untypedParams = false;
    ParamKind returnKind = ParamKind::Other;
    // A double that holds exactly an int (or uint) value, not -0.
    static bool isInt32Double(double d, bool isUnsigned) {
        if (isUnsigned ? !(d >= 0 && d <= 4294967295.0) : !(d >= -2147483648.0 && d <= 2147483647.0))
            return false;
        return d == static_cast<double>(static_cast<int64_t>(d)) && !(d == 0 && std::signbit(d));
    }
    static bool fits(ParamKind kind, TaggedValue v) {
        switch (kind) {
        case ParamKind::Any:
            return true;
        case ParamKind::Int:
            return isInteger(v) || (isDouble(v) && isInt32Double(boxedDouble(v), false));
        case ParamKind::Uint:
            return (isInteger(v) && static_cast<intptr_t>(v) >= 0) ||
                   (isDouble(v) && isInt32Double(boxedDouble(v), true));
        case ParamKind::Number:
            return isNumber(v);
        case ParamKind::Boolean:
            return isBoolean(v);
        case ParamKind::Other:
            return false;
        }
        return false;
    }
    // Inline at every call site: the count and untyped test are the whole
    // check for most script functions.
    __attribute__((always_inline)) bool argumentsFit(uint32_t argc, const TaggedValue* args) const {
        if (argc != paramKinds.size())
            return false;
        return untypedParams || typedArgumentsFit(argc, args);
    }
    bool typedArgumentsFit(uint32_t argc, const TaggedValue* args) const {
        for (uint32_t i = 0; i < argc; ++i)
            if (!fits(paramKinds[i], args[i + 1]))
                return false;
        return true;
    }
    const ScopeDescription* scopeDescription = nullptr; // of the declaring type
    // Slot reads remember, per instruction (direct-mapped by word index),
    // the receiver type last seen and its slot word, so a monomorphic
    // GET_SLOT skips the layout lookups. Types are compared by identity
    // only; the units that define them outlive the methods reading them.
    struct SlotCacheEntry {
        const uintptr_t* at = nullptr;
        const TypeDescriptor* type = nullptr;
        uint32_t word = 0;
    };
    static constexpr size_t kSlotCacheEntries = 32;
    SlotCacheEntry slotCache[kSlotCacheEntries] = {};
    // GET_PROPERTY and SET_PROPERTY of a name without runtime parts
    // remember, the same way, the last receiver type seen that has no
    // binding for the name, so its dynamic read or write skips the binding
    // lookup (the bindings of a type never change once made). `key` is the
    // name's dynamic-property key when the name addresses one (0 when not),
    // so a read from a plain object goes straight to its table.
    // `tableOffset` is where the type keeps an instance's own dynamic table
    // (0 when it has none); `hint` the table entry where the key was found
    // last (PropertyHashtable::findNear).
    struct UnboundNameEntry {
        const uintptr_t* at = nullptr;
        const TypeDescriptor* type = nullptr;
        TaggedValue key = 0;
        uint32_t tableOffset = 0;
        uint32_t hint = 0;
    };
    UnboundNameEntry unboundNames[kSlotCacheEntries] = {};
    // CALL_SLOT and CALL sites remember, the same way, the last function
    // they called whose method the interpreter enters directly, with what
    // that call needs: the callee's prepared method and context, the
    // context's captured scopes, the receiver for a call without one, and
    // whether the call may be entered in place (apart from the caller's own
    // handlers). A function's context, its captured
    // scopes and a context's prepared method never change once made. The
    // entries lie in a root region, so a remembered function stays alive and
    // no later object can take its address while an entry names it. Made by
    // the first such call (ExecutionEngine::callSitesOf).
    struct CallSiteEntry {
        const uintptr_t* at = nullptr;
        TaggedValue callee = 0;
        PreparedMethod* target = nullptr;
        MethodContext* context = nullptr;
        const TaggedValue* outerValues = nullptr;
        // The receiver a call with a null or undefined one gets (0: none).
        TaggedValue receiverForNull = 0;
        uint32_t outerCount = 0;
        bool inPlace = false;
    };
    static constexpr size_t kCallSiteEntries = 16;
    std::unique_ptr<CallSiteEntry[]> callSites;
    std::unique_ptr<RootRegion> callSiteRoot;
    std::unique_ptr<Operations::GlobalLookupCacheEntry[]> cache;
    std::unique_ptr<RootRegion> cacheRoot;
};

class ExecutionEngine final : public MethodInvoker, public StackSegmentHooks {
public:
    using InterruptHandler = void (*)(void* context);

    ExecutionEngine(ObjectRuntime& runtime, Operations& operations);
    ~ExecutionEngine() override;

    ObjectRuntime& runtime() const { return m_runtime; }
    Operations& operations() const { return m_operations; }
    ScopeRegistry& scopes() { return m_scopes; }

    // MethodInvoker: runs the context's method (args[0] the receiver,
    // args[1..argc] the arguments), preparing it on the first call.
    TaggedValue invoke(MethodContext* context, uint32_t argc, TaggedValue* args) override;
    TaggedValue coerce(TaggedValue value, TypeDescriptor* type) override;

    // The entries with the native argument convention of compiled code and
    // native thunks (see engine/operations/PackedArguments.h): packed[0] is
    // the receiver, then the declared parameters in their native forms, then
    // the surplus arguments as TaggedValues. The words are turned into
    // TaggedValues in place, the method runs, and the result comes back in
    // the native form of its declared return type: the word variant gives
    // int and uint extended to 64 bits, Boolean as 0 or 1, a Number's bits,
    // every other type as its TaggedValue (what PackedArguments::boxResult
    // reads); the double variant gives a Number result as a double.
    uint64_t invokePackedWord(MethodContext* context, uint32_t argc, uint64_t* packed);
    double invokePackedDouble(MethodContext* context, uint32_t argc, uint64_t* packed);

    // The JIT, when the run mode compiles (null: every method is
    // interpreted). compiles() is the policy: InterpretOnly compiles
    // nothing, Mixed everything but the methods the loader marked always
    // interpreted (class and script initialisers), JitAlways everything.
    void setMethodCompiler(MethodCompiler* compiler) { m_compiler = compiler; }
    MethodCompiler* methodCompiler() const { return m_compiler; }
    bool compiles(const MethodDescriptor* method) const;

    // Prepares the context's method and installs its entry; raises the
    // VerifyError of a failed verification.
    PreparedMethod* prepare(MethodContext* context);

    // The domain memory the LOAD_* and STORE_* instructions address, as it
    // stands at each access; without a source every access is out of range
    // (RangeError 1506).
    using DomainMemorySource = DomainMemoryView (*)(void* context);
    void setDomainMemorySource(DomainMemorySource source, void* context) {
        m_memorySource = source;
        m_memoryContext = context;
    }
    DomainMemoryView domainMemory() const {
        return m_memorySource ? m_memorySource(m_memoryContext) : DomainMemoryView{};
    }

    // Debugging: every method's word code is listed on `out` once it is
    // prepared (null: off).
    void setWordCodeDump(std::FILE* out) { m_dump = out; }

    // ---- interrupts and the native stack ---------------------------------------
    void requestInterrupt() { m_interrupt.store(true, std::memory_order_relaxed); }
    // The flag itself, for a timer that stores into it (shell/Watchdog.h).
    std::atomic<bool>* interruptFlag() { return &m_interrupt; }
    bool interruptRequested() const { return m_interrupt.load(std::memory_order_relaxed); }
    void setInterruptHandler(InterruptHandler handler, void* context) {
        m_interruptHandler = handler;
        m_interruptContext = context;
    }
    // Clears the flag and calls the handler (without one: the catchable
    // timeout error, Error 1502).
    void handleInterrupt();
    uintptr_t stackLimit() const { return m_stackLimit; }
    void setStackLimit(uintptr_t limit) { m_stackLimit = limit; }
    [[noreturn]] void stackOverflow();

    // Frames larger than the native-stack budget come from this segment;
    // catch frames save and reset its top (StackSegmentHooks). The collector
    // scans the segment only up to the highest top reached so far (rounded
    // up to kSegmentRootStep words), not its whole reserve, so a collection
    // costs nothing for the part no frame has used.
    // Inline while the frame fits within the part of the segment the root
    // already spans.
    __attribute__((always_inline)) TaggedValue* allocateFrame(size_t words) {
        if (words > m_segmentCovered - m_segmentTop)
            return allocateFrameSlow(words);
        TaggedValue* frame = m_segment.get() + m_segmentTop;
        m_segmentTop += words;
        return frame;
    }
    void releaseFrame(TaggedValue* frame) { m_segmentTop = static_cast<size_t>(frame - m_segment.get()); }
    void* stackTop() override { return m_segment.get() + m_segmentTop; }
    void resetStackTop(void* top) override {
        m_segmentTop = static_cast<size_t>(static_cast<TaggedValue*>(top) - m_segment.get());
    }

    // The type named by a unit's name index (COERCE, IS_TYPE, AS_TYPE),
    // resolved once; raises VerifyError 1014 when it cannot be resolved.
    TypeDescriptor* typeNamed(PreparedMethod* prepared, uint32_t nameIndex);

    // The method's call-site entries (PreparedMethod::callSites), made and
    // registered as a root on first use.
    PreparedMethod::CallSiteEntry* callSitesOf(PreparedMethod* prepared);

private:
    ObjectRuntime& m_runtime;
    Operations& m_operations;
    ScopeRegistry m_scopes;
    MethodCompiler* m_compiler = nullptr;
    UnitNames* namesOf(BytecodeUnit* unit);

    // Keyed by address and checked by serial: the collector may give a new
    // method or unit the address of a collected one, which must not run the
    // dead one's word code or read its names. Entries of dead structures
    // are retired (kept until the engine goes), not freed, in case a frame
    // still being unwound refers to them.
    template <class T>
    struct Entry {
        uint64_t serial = 0;
        std::unique_ptr<T> value;
    };
    std::unordered_map<MethodDescriptor*, Entry<PreparedMethod>> m_prepared;
    std::unordered_map<BytecodeUnit*, Entry<UnitNames>> m_names;
    std::vector<std::unique_ptr<PreparedMethod>> m_retiredMethods;
    std::vector<std::unique_ptr<UnitNames>> m_retiredNames;
    std::atomic<bool> m_interrupt{false};
    InterruptHandler m_interruptHandler = nullptr;
    void* m_interruptContext = nullptr;
    uintptr_t m_stackLimit = 0;
    bool m_makingOverflowError = false;
    std::FILE* m_dump = nullptr;
    DomainMemorySource m_memorySource = nullptr;
    void* m_memoryContext = nullptr;
    static constexpr size_t kSegmentWords = 1u << 20;
    static constexpr size_t kSegmentRootStep = 1u << 12;
    void coverSegment(size_t top);
    TaggedValue* allocateFrameSlow(size_t words);
    std::unique_ptr<TaggedValue[]> m_segment;
    size_t m_segmentTop = 0;
    size_t m_segmentCovered = 0; // words the segment root spans
    RootRegion m_segmentRoot;
};

} // namespace korvex
