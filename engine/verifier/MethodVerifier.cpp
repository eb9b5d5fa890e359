/*
 * Checks one method body in a single forward pass over its bytecode and translates it to word code
 * in the same pass. verifyMethod builds a Walk, whose run sizes the frame, reads the handler table
 * and then lets step apply each reachable instruction to m_frame. Branches, fall-through and
 * exceptions meet in the frames of m_blocks, where mergeInto joins what is known on each path.
 * Rules emit words through TranslatorTee, which tells an optional JIT hook first and the
 * interpreter's translator second. A broken rule throws VerifyFailure, which abandons the walk and
 * comes back as the LoadStatus of verifyMethod.
 */
#include "engine/verifier/MethodVerifier.h"

#include "engine/interpreter/CodeTranslator.h"
#include "format/ByteReader.h"
#include "objects/BytecodeUnit.h"
#include "objects/DomainContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "objects/TypeNames.h"
#include "values/BindingTable.h"
#include "values/String.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <map>
#include <string>

namespace korvex {

namespace {

using kvb::Opcode;

// Caps four fields of the body header. With each at most 65535, locals, scope entries and stack
// entries together stay below 196,606, so the uint32_t sums in run cannot wrap and the int32_t
// casts of depths and indexes keep their values.
constexpr uint32_t kHeaderCap = 65535;
// Zero bytes appended to the copied code, so that an instruction cut off at the end decodes from
// zeros inside the buffer. The length check in run then rejects it, because its end lies past
// m_codeLength.
constexpr size_t kDecodePadding = 32;

// Thrown inside the walk only; verifyMethod turns it into its status.
struct VerifyFailure {
    LoadStatus status;
};

// Being noreturn, these two can end a switch case or a lambda without a return after them. This
// one wraps the code and detail as a verify error; failWith carries a ready status for the cases
// that must keep another class or code, such as the TypeError 1008 or the out-of-memory error
// 1000.
[[noreturn]] void fail(int code, std::string detail) { throw VerifyFailure{LoadStatus::verifyError(code, std::move(detail))}; }
[[noreturn]] void failWith(LoadStatus status) { throw VerifyFailure{std::move(status)}; }

// Maps the untyped null to NoBuiltin, so callers can compare kinds without a null test first. An
// untyped value therefore never passes for Int, String or Namespace.
BuiltinType builtinOf(const TypeDescriptor* t) { return t ? t->builtin() : BuiltinType::NoBuiltin; }

// False for the untyped *any*, even if the value will turn out to be a number at run time. ADD and
// the choice of Math variants rely on that.
bool isNumeric(const TypeDescriptor* t) {
    BuiltinType b = builtinOf(t);
    return b == BuiltinType::Int || b == BuiltinType::Uint || b == BuiltinType::Number;
}
bool isValueType(const TypeDescriptor* t) { return t && isPrimitiveLike(t->builtin()); }
// The types that may hold undefined as well as anything else: *any*, Object and void. They merge
// with one another without a conversion of the stored value.
bool inAnyGroup(const TypeDescriptor* t) {
    return !t || t->builtin() == BuiltinType::Object || t->builtin() == BuiltinType::Void;
}
bool isReferenceType(const TypeDescriptor* t) { return t && !isValueType(t); }
// Decides whether two static types may meet at a join. *any* with void passes through the first
// group, and two class types pass as references. *any* with int fails: int is outside the first
// group and null is no reference type, so a branch that leaves an int where another leaves an
// untyped value ends in 1068.
bool compatible(const TypeDescriptor* a, const TypeDescriptor* b) {
    return a == b || (inAnyGroup(a) && inAnyGroup(b)) || (isReferenceType(a) && isReferenceType(b));
}

// A receiver whose bindings can be used early: a resolved script object
// type (not an interface, not a primitive or pseudo type). String is the
// one primitive that binds: the class is final, its values find their
// methods in its instance table, and a null receiver raises 1009 at the
// bound call as it does late-bound.
bool isBindable(TypeDescriptor* t) {
    if (!t || t->isInterface())
        return false;
    switch (t->builtin()) {
    case BuiltinType::Boolean:
    case BuiltinType::Int:
    case BuiltinType::Uint:
    case BuiltinType::Number:
    case BuiltinType::Namespace:
    case BuiltinType::Null:
    case BuiltinType::Void:
        return false;
    default:
        break;
    }
    // Resolving comes last so that only plausible receivers are resolved. A type that fails to
    // resolve is merely not bindable here, which leaves a property access late-bound instead of
    // failing the method.
    return t->kind() != TypeKind::Pseudo && t->kind() != TypeKind::Specialized && t->resolve().ok();
}

// The interpreter's translator with the JIT generator listening: every
// word instruction the walk writes reaches both.
class TranslatorTee {
public:
    // Holds a reference to the owner's pointer, not a copy. When Walk sets its m_jit to null after
    // the generator gives up, the tee stops telling it from the next word on, while the
    // interpreter's translation goes on undisturbed.
    explicit TranslatorTee(JitHook*& jit) : m_jit(jit) {}
    void begin(std::span<const HandlerEntry> handlers) { m_out.begin(handlers); }
    void beforeInstruction(uint32_t position, bool blockStart) { m_out.beforeInstruction(position, blockStart); }
    // The generator hears of the word before the translator stores it, here and in the other
    // writers. A target of -1 means that the word is no branch.
    void write(WordOp op) {
        tell(op, 0, {}, -1);
        m_out.write(op);
    }
    void write(WordOp op, uintptr_t a) {
        tell(op, 1, {a}, -1);
        m_out.write(op, a);
    }
    void write(WordOp op, uintptr_t a, uintptr_t b) {
        tell(op, 2, {a, b}, -1);
        m_out.write(op, a, b);
    }
    // The operand cell is only a zero placeholder. The destination travels separately as a
    // bytecode position, since the place of the target's words may not be known yet for a forward
    // branch.
    void writeBranch(WordOp op, uint32_t target) {
        tell(op, 1, {0}, target);
        m_out.writeBranch(op, target);
    }
    // Case lists have no fixed length and would not fit the three cells of tell, so the switch has
    // a hook call of its own and needs its own null test.
    void writeLookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases) {
        if (m_jit)
            m_jit->lookupSwitch(defaultTarget, cases);
        m_out.writeLookupSwitch(defaultTarget, cases);
    }
    // Taking int64_t lets the int and uint pools share one path. A value that fitsImmediateInteger
    // refuses is told to the generator as the bits of its double, which represents every 32-bit
    // signed or unsigned integer exactly. The translator receives the plain integer and picks its
    // own word.
    void writePushInteger(int64_t value) {
        if (fitsImmediateInteger(value))
            tell(WordOp::PUSH_VALUE, 1, {immediateInteger(static_cast<int32_t>(value))}, -1);
        else
            tell(WordOp::PUSH_DOUBLE_IMM, 1, {std::bit_cast<uint64_t>(static_cast<double>(value))}, -1);
        m_out.writePushInteger(value);
    }
    bool finish(WordCode& out) { return m_out.finish(out); }

private:
    void tell(WordOp op, uint8_t count, std::initializer_list<uintptr_t> operands, int64_t target) {
        if (!m_jit)
            return;
        // Unused cells stay zero and count says how many are meaningful. The writers above pass at
        // most two operands; one passing more than three would write past this array.
        uintptr_t cells[3] = {};
        size_t i = 0;
        for (uintptr_t v : operands)
            cells[i++] = v;
        m_jit->word(op, count, cells, target);
    }
    JitHook*& m_jit;
    CodeTranslator m_out;
};

// One verification of one method; run is meant to be called once per object. m_frame is the state
// at the current instruction, m_blocks the states expected at join points. The rules in step and
// its helpers follow one pattern: check operands, change m_frame, write the word.
class Walk {
public:
    Walk(ObjectRuntime& runtime, ScopeRegistry& scopes, MethodDescriptor* method, JitHook* jit)
        : m_runtime(runtime), m_scopes(scopes), m_method(method), m_unit(method->unit()), m_jit(jit), m_translator(m_jit) {}

    void run(VerifiedMethod& out);

private:
    // ---- frame access --------------------------------------------------------------
    AbstractValue& local(uint32_t reg) {
        // Registers sit at the start of the frame's values, so the number is the index. The bound
        // matters because a larger number would silently reach the scope or stack entries. The
        // returned reference points into m_frame and is stale once run replaces that frame at a
        // block start.
        if (reg >= m_localCount)
            fail(1025, "register " + std::to_string(reg) + " of " + std::to_string(m_localCount));
        return m_frame.values[reg];
    }
    AbstractValue& top(int depth = 0) {
        // Depth 0 is the topmost entry. With 3 locals and room for 2 scope entries the stack base
        // is 5, so at stack depth 2 top(0) is entry 6 and top(1) is entry 5. A later push can
        // overwrite the entry a reference names, which is why rules that pop and then push copy
        // the value first.
        if (depth >= m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        return m_frame.values[m_stackBase + static_cast<uint32_t>(m_frame.stackDepth - 1 - depth)];
    }
    void pop(int64_t n) {
        // The count is 64 bits wide so that an argument count read from the code, plus receiver
        // and name parts, cannot wrap before the comparison. Popping only lowers the depth; the
        // old entry stays in the vector but is no longer live.
        if (n > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        m_frame.stackDepth -= static_cast<int32_t>(n);
    }
    void push(TypeDescriptor* type, bool notNull = false) {
        // maxStack comes from the body header and is a promise the code has to keep. The whole
        // entry is replaced, so no with or killed flag survives from whatever lay there earlier.
        if (static_cast<uint32_t>(m_frame.stackDepth) + 1 > m_maxStack)
            fail(1023, "operand stack overflow at " + std::to_string(m_position));
        m_frame.values[m_stackBase + static_cast<uint32_t>(m_frame.stackDepth++)] = AbstractValue{type, notNull, false, false};
    }
    // Sets type and nullness together, for operations whose result is known in both respects.
    // coerceTop below changes only the type and leaves notNull as it was: a String that may be
    // null is still possibly null after COERCE_STRING.
    void setTop(TypeDescriptor* type, bool notNull) {
        AbstractValue& v = top();
        v.type = type;
        v.notNull = notNull;
        v.isWith = false;
    }
    void coerceTop(TypeDescriptor* type) {
        AbstractValue& v = top();
        v.type = type;
        v.isWith = false;
    }
    // Has no range check. Readers compare the index with scopeDepth beforehand, and the scope push
    // compares with m_scopeCapacity before it uses the first free index.
    AbstractValue& scopeEntry(int32_t index) { return m_frame.values[m_localCount + static_cast<uint32_t>(index)]; }

    TypeDescriptor* builtin(BuiltinType b) const { return m_runtime.builtinType(b); }

    // ---- names and types -------------------------------------------------------------
    uint32_t checkName(uint32_t index) {
        // Entry 0 of a pool is refused, so the valid range is 1 to count - 1. The index is
        // returned so that a caller can check and use it in one expression. checkPool applies the
        // same bounds to the constant pools.
        uint32_t count = m_unit->poolCount(BytecodeUnit::Pool::Name);
        if (index < 1 || index >= count)
            fail(1032, "name index " + std::to_string(index) + " of " + std::to_string(count));
        return index;
    }
    void checkPool(BytecodeUnit::Pool pool, uint32_t index) {
        uint32_t count = m_unit->poolCount(pool);
        if (index < 1 || index >= count)
            fail(1032, "pool index " + std::to_string(index) + " of " + std::to_string(count));
    }
    // Pops the runtime parts of a name, checking their static types.
    int popRuntimeParts(const NameQuery& name) {
        // Reads the entries without changing the stack depth and returns how many there are, so
        // the caller still has to pop them, as in pop(popRuntimeParts(name) + 1). With both parts
        // present the name is on top and the namespace below it. Only a qualified runtime name
        // must be a String; for an unqualified one, such as an array index, the entry is counted
        // without being looked at, so the caller's own top or pop catches an underflow.
        int parts = 0;
        if (name.isRuntimeName()) {
            if (name.isQualified() && builtinOf(top(parts).type) != BuiltinType::String)
                fail(1058, "runtime name is not a String");
            ++parts;
        }
        if (name.isRuntimeNamespace()) {
            if (builtinOf(top(parts).type) != BuiltinType::Namespace)
                fail(1058, "runtime namespace is not a Namespace");
            ++parts;
        }
        return parts;
    }
    TypeDescriptor* resolveType(uint32_t index) {
        TypeDescriptor* t = nullptr;
        LoadStatus s = resolveTypeName(*m_unit, index, TypeUse::Other, &t);
        // An invalid pool index keeps its code 1032. Other failures to resolve a type are reported
        // as 1014 with the original detail.
        if (!s.ok())
            failWith(s.code() == 1032 ? s : LoadStatus::verifyError(1014, s.detail()));
        return t;
    }
    BindingValue bindingOf(TypeDescriptor* t, const NameQuery& name) {
        // Zero means that nothing can be bound early: the type is untyped or unresolvable, the
        // name is completed at run time, or no binding was found. Callers then keep the late-bound
        // form. An ambiguous name raises a TypeError here, so callers of this helper never see
        // kAmbiguous; a direct findBinding has to test for it.
        if (!t || name.isRuntimeName() || name.isRuntimeNamespace() || name.isAnyName())
            return 0;
        if (!t->resolve().ok())
            return 0;
        BindingValue b = t->findBinding(name);
        if (b == BindingTable::kAmbiguous)
            failWith(LoadStatus::failure(ErrorClass::TypeError, 1008, "ambiguous binding"));
        return b;
    }
    TypeDescriptor* methodReturnType(MethodDescriptor* m) {
        // Null covers both a signature that cannot be resolved and a return type of *any*. Callers
        // can treat the two alike, because each leaves the result untyped.
        if (!m || !m->resolveSignature().ok())
            return nullptr;
        return m->returnType();
    }

    // ---- blocks and merging --------------------------------------------------------------
    AbstractFrame& blockAt(uint32_t position) {
        // Finds or makes the join point at a position. Each creation is counted, and run compares
        // that count with the blocks it passed to expose targets that are not instruction starts.
        // References into the map stay valid while other blocks are added.
        auto found = m_blocks.find(position);
        if (found != m_blocks.end())
            return found->second;
        ++m_blocksCreated;
        AbstractFrame& f = m_blocks[position];
        f.position = position;
        return f;
    }
    TypeDescriptor* commonType(TypeDescriptor* t1, TypeDescriptor* t2);
    void mergeInto(AbstractFrame& block, const AbstractFrame& from, bool backward);
    void branchTo(int64_t target) {
        // The target is still 64 bits wide here, so a negative or huge offset is caught before the
        // cast. A target equal to the current position counts as backward: at position 20 a branch
        // to 20 meets code already begun, a branch to 24 does not.
        if (target < 0 || target >= static_cast<int64_t>(m_codeLength))
            fail(1021, "branch target " + std::to_string(target) + " outside the code");
        uint32_t t = static_cast<uint32_t>(target);
        mergeInto(blockAt(t), m_frame, t <= m_position);
    }

    // ---- instruction rules -------------------------------------------------------------------
    void initialFrame();
    void parseHandlers();
    void step(const kvb::DecodedInstruction& insn);
    void findProperty(const kvb::DecodedInstruction& insn, bool strict, bool lex);
    void getProperty(uint32_t nameIndex);
    void setProperty(uint32_t nameIndex, bool init);
    void callProperty(const kvb::DecodedInstruction& insn, Opcode op);
    void binaryNumber(WordOp op, TypeDescriptor* result) {
        // Also serves the comparisons and the bit operations, since result is whatever type the
        // caller passes. The operand types are not examined; popping two is enough to detect an
        // underflow. The result carries no claim of being not null.
        pop(2);
        push(result);
        m_translator.write(op);
    }
    const ScopeEntry* outerScope(uint32_t index) const {
        // Entries at or beyond count are not outer scopes. They describe what the body itself has
        // to push next, as a class initialiser pushes its class object, so they are hidden here
        // and read directly by the PUSH_SCOPE rule.
        return m_description && index < m_description->entries.size() && index < m_description->count
                   ? &m_description->entries[index]
                   : nullptr;
    }
    uint32_t outerCount() const { return m_description ? m_description->count : 0; }
    uint32_t cacheSlot(uint32_t nameIndex) {
        // One cache slot per distinct name index, numbered by first use. Names 7, 12 and 7 get
        // slots 0, 1 and 0, and the list's final size of 2 becomes lookupCacheCount. The search is
        // linear, so its cost grows with the number of different uncached lookups.
        auto found = std::find(m_cacheNames.begin(), m_cacheNames.end(), nameIndex);
        if (found != m_cacheNames.end())
            return static_cast<uint32_t>(found - m_cacheNames.begin());
        m_cacheNames.push_back(nameIndex);
        return static_cast<uint32_t>(m_cacheNames.size() - 1);
    }

    ObjectRuntime& m_runtime;
    ScopeRegistry& m_scopes;
    MethodDescriptor* m_method;
    BytecodeUnit* m_unit;
    // Null when no generator listens, and set to null for the rest of the walk once it fails.
    // m_translator refers to this very field.
    JitHook* m_jit;
    TranslatorTee m_translator;

    uint32_t m_maxStack = 0;
    uint32_t m_localCount = 0;
    uint32_t m_scopeCapacity = 0;
    uint32_t m_stackBase = 0;
    uint32_t m_frameSize = 0;
    uint32_t m_codeLength = 0;
    // Start of the instruction being processed. Error texts quote it and branchTo compares targets
    // with it, so run sets it before decoding.
    uint32_t m_position = 0;
    std::vector<uint8_t> m_code; // the body's code plus zero padding for the decoder
    uint32_t m_exceptionCount = 0;
    uint32_t m_exceptionsPosition = 0;
    // The scopes captured when the declaring type was made, outermost first. It can stay null for
    // the initialiser of a type with no recorded scope, and outerCount is then 0.
    const ScopeDescription* m_description = nullptr;
    // The state just before the current instruction until step has run, and just after it from
    // then on. The hook, the handler merges and the block merges in run depend on that timing.
    AbstractFrame m_frame;
    // Entry states keyed by bytecode position. A block keeps the state in which its code was
    // checked, so that a later backward branch can be held against it.
    std::map<uint32_t, AbstractFrame> m_blocks;
    size_t m_blocksCreated = 0;
    size_t m_blocksPassed = 0;
    // In the order of the handler table, which is also how NEW_CATCH refers to them.
    std::vector<HandlerEntry> m_handlers;
    std::vector<uint32_t> m_cacheNames;
};

// Finds the type that a value has after two paths meet. Equal types stay, the null type gives way
// to the reference type it meets, and otherwise the nearest common base wins: two sibling classes
// merge to their shared parent.
TypeDescriptor* Walk::commonType(TypeDescriptor* t1, TypeDescriptor* t2) {
    if (t1 == t2)
        return t1;
    // Makes sure that t1 is a real type, since equal arguments, two nulls included, have already
    // returned. For *any* and Object, t2 is now null, the base search finds nothing, and the
    // result is null again, that is *any*.
    if (!t1)
        std::swap(t1, t2);
    if (!compatible(t1, t2))
        fail(1068, "types cannot be merged");
    if (builtinOf(t1) == BuiltinType::Null && isReferenceType(t2))
        return t2;
    if (builtinOf(t2) == BuiltinType::Null && isReferenceType(t1))
        return t1;
    TypeDescriptor* q = nullptr;
    // Climbs from t1 and looks for each ancestor along t2's chain, so the first match is the most
    // derived type the two share.
    for (TypeDescriptor* a = t1; a && !q; a = a->base())
        for (TypeDescriptor* b = t2; b; b = b->base())
            if (a == b) {
                q = a;
                break;
            }
    // Tests the result again because the search can end with nothing. A null q means *any*, which
    // is acceptable for Object or void but not for other reference types, so two of those without
    // a shared base are refused.
    if (!compatible(t1, q) || !compatible(t2, q))
        fail(1068, "types cannot be merged");
    return q;
}

// Joins one path's frame into a block. The first path is copied; later ones must agree on both
// depths and can only widen types or lose notNull. On a backward branch even that is refused, as
// the block's code was already translated from the narrower facts.
void Walk::mergeInto(AbstractFrame& block, const AbstractFrame& from, bool backward) {
    if (!block.initialized) {
        bool label = block.isLabelTarget;
        bool insideTry = block.insideTry;
        std::vector<AbstractValue> killed;
        // A block without a first merge has values only if the handler scan in run put kill marks
        // there. They are saved and laid over the copied locals below; otherwise the copy would
        // bring back a type the handler must not rely on.
        if (!block.values.empty())
            killed = block.values; // KILL_LOCAL marks made before the first merge
        block.scopeDepth = from.scopeDepth;
        block.stackDepth = from.stackDepth;
        block.withBase = from.withBase;
        block.values = from.values;
        block.initialized = true;
        block.isLabelTarget = label;
        block.insideTry = insideTry;
        for (uint32_t i = 0; i < m_localCount && i < killed.size(); ++i)
            if (killed[i].killed)
                block.values[i] = killed[i];
        // A loop's label is checked before the branch that closes the loop is seen. Dropping
        // notNull on the first merge means that a later path bringing a possibly null value does
        // not alter the block, which would fail the method as a changed frame.
        if (label) {
            for (uint32_t i = 0; i < m_localCount; ++i)
                block.values[i].notNull = false;
            for (int32_t i = 0; i < block.stackDepth; ++i)
                block.values[m_stackBase + static_cast<uint32_t>(i)].notNull = false;
        }
        return;
    }
    // Depths must match exactly at a join, since the code after it addresses stack entries by
    // depth. The same goes for scopes, whose indexes are written into words such as
    // GET_SCOPE_OBJECT.
    if (block.stackDepth != from.stackDepth)
        fail(1030, "stack depths " + std::to_string(from.stackDepth) + " and " + std::to_string(block.stackDepth));
    if (block.scopeDepth != from.scopeDepth)
        fail(1031, "scope depths differ at " + std::to_string(block.position));
    // A label forgets what it knew about locals and the stack being not
    // null; scope entries keep it (pushing null as a scope raises), as the
    // first merge into a label left them.
    auto mergeEntry = [&](uint32_t i, bool forgetAtLabel) {
        AbstractValue& b = block.values[i];
        const AbstractValue& f = from.values[i];
        // Once a local of the block is marked as killed, no later path changes it. It remains an
        // untyped value whatever type the incoming frame has there.
        if (b.killed || f.killed)
            return;
        if (b.isWith != f.isWith)
            fail(1068, "with-scope flags differ");
        TypeDescriptor* merged = commonType(b.type, f.type);
        bool notNull = b.notNull && f.notNull && !(forgetAtLabel && block.isLabelTarget);
        // If a local holds class A on entry to a loop and the body stores A's base type in it, the
        // merged type is the base; that differs from A, so the branch fails with 1068. A change in
        // notNull alone is tolerated for numeric types.
        if (backward && (merged != b.type || (notNull != b.notNull && !isNumeric(merged))))
            fail(1068, "backward branch to " + std::to_string(block.position) + " changes its frame");
        b.type = merged;
        b.notNull = notNull;
    };
    // All locals take part, but only the live scope and stack entries do. What lies above the two
    // depths is left over from earlier pops and may differ freely.
    for (uint32_t i = 0; i < m_localCount; ++i)
        mergeEntry(i, true);
    for (int32_t i = 0; i < block.scopeDepth; ++i)
        mergeEntry(m_localCount + static_cast<uint32_t>(i), false);
    for (int32_t i = 0; i < block.stackDepth; ++i)
        mergeEntry(m_stackBase + static_cast<uint32_t>(i), true);
}

// Sets up register 0 as the receiver, registers 1 to n as the parameters and, if the method asks
// for one, register n + 1 as the rest or arguments array. The remaining locals start untyped.
void Walk::initialFrame() {
    m_frame.values.assign(m_frameSize, AbstractValue{});
    uint32_t params = m_method->paramCount();
    if (m_method->hasFlag(MethodDescriptor::kNeedRest) || m_method->hasFlag(MethodDescriptor::kNeedArguments)) {
        // With 2 parameters the array lands in register 3, so at least 4 locals are needed. The
        // check comes before the write, which would otherwise fall on a scope or stack entry.
        if (params + 1 >= m_localCount)
            fail(1025, "no register for the rest or arguments array");
        m_frame.values[params + 1] = AbstractValue{builtin(BuiltinType::Array), true, false, false};
    }
    // Without the array, the receiver and the parameters still need params + 1 registers. This
    // also rejects a body with no locals at all before register 0 is written.
    if (params + 1 > m_localCount)
        fail(1025, "fewer locals than parameters");
    // The receiver is the only incoming value assumed not to be null, apart from the array.
    // Parameters get their declared types but may hold null.
    m_frame.values[0] = AbstractValue{m_method->receiverType(), true, false, false};
    for (uint32_t i = 1; i <= params; ++i)
        m_frame.values[i].type = m_method->paramType(i - 1);
}

// Runs before the first instruction, because every handler target must exist as a block by then
// and the translator takes the handler list when it begins. The created blocks have no state until
// a merge from the protected range reaches them.
void Walk::parseHandlers() {
    if (m_exceptionCount == 0)
        return;
    std::span<const uint8_t> bytes = m_unit->bytes();
    kvb::ByteReader reader(bytes, m_exceptionsPosition, bytes.size());
    // Every entry names its catch variable (the loader accepts only units
    // of version 46.16; those of 46.15, which do not, are rejected with 1042).
    std::vector<const TypeDescriptor*> scopeTypes;
    bool made = false;
    for (uint32_t i = 0; i < m_exceptionCount; ++i) {
        HandlerEntry h;
        h.from = reader.readU30("from");
        h.to = reader.readU30("to");
        h.target = reader.readU30("target");
        uint32_t typeName = reader.readU30("catch type");
        uint32_t variableName = reader.readU30("catch name");
        // The five reads are checked once, before their values are used. A table cut short by the
        // end of the unit is reported with the reader's own description.
        if (reader.failed())
            fail(1107, reader.error().describe());
        // Requiring from <= to <= target puts each handler at or after the end of its range. A
        // single forward pass thus meets the protected instructions, and merges their frames into
        // the handler, before it comes to the handler's code. The upper bound admits the code end,
        // which is an address but no instruction.
        if (!(h.from <= h.to && h.to <= h.target && h.target <= m_codeLength))
            fail(1054, "handler " + std::to_string(i) + " range");
        // A type name of 0 stands for a catch of everything, and its null type leaves the caught
        // value untyped.
        h.catchType = typeName ? resolveType(typeName) : nullptr;
        // A handler that names its variable gets a scope object with one
        // slot of the catch type holding the caught value (NEW_CATCH; SET_SLOT 1).
        TypeDescriptor* scope = variableName ? m_method->catchScopeType(i) : nullptr;
        // A scope type made by an earlier verification of this method is reused. The made flag
        // records whether any new one was needed, so that the list is stored on the method only
        // then.
        if (variableName && !scope) {
            scope = TypeDescriptor::createCatchScopeType(m_runtime, m_unit, variableName, typeName);
            if (!scope)
                failWith(LoadStatus::failure(ErrorClass::Error, 1000, "out of memory"));
            made = true;
        }
        // Resolved now, since the handler's code may address the slot through SET_SLOT, whose rule
        // reads the slot count and slot type.
        if (scope) {
            LoadStatus resolved = scope->resolve();
            if (!resolved.ok())
                failWith(resolved);
        }
        // A null is pushed for a handler without a variable, which keeps the list aligned with the
        // handler numbers used by catchScopeType.
        scopeTypes.push_back(scope);
        h.scopeType = scope ? scope : m_runtime.objectType();
        // Counting the target as a label has two effects: its locals lose notNull at the first
        // merge, and its block is not erased after the walk passes it.
        AbstractFrame& target = blockAt(h.target);
        target.isLabelTarget = true;
        m_handlers.push_back(h);
    }
    // The method keeps the scope types alive (and the same ones if it is
    // verified again after a failed preparation).
    if (made && !m_method->setCatchScopeTypes(scopeTypes.data(), static_cast<uint32_t>(scopeTypes.size())))
        failWith(LoadStatus::failure(ErrorClass::Error, 1000, "out of memory"));
}

// Does its work in a fixed order: validate the header, compute the layout, find the scopes, build
// the first frame and the handlers, walk the code, then make the checks that need the whole walk.
// Apart from the word code, which finish writes, the result is filled in after those checks.
void Walk::run(VerifiedMethod& out) {
    MethodDescriptor::BodyHeader header = m_method->bodyHeader();
    // These come before any arithmetic on the header. A maxScopeDepth below initScopeDepth would
    // make the unsigned subtraction for the scope capacity wrap to a huge number.
    if (header.maxStack > kHeaderCap || header.localCount > kHeaderCap || header.initScopeDepth > kHeaderCap ||
        header.maxScopeDepth > kHeaderCap || header.maxScopeDepth < header.initScopeDepth)
        fail(1107, "body header out of range");
    TypeDescriptor* declaring = m_method->declaringType();
    if (!declaring)
        fail(1039, "method has no declaring type");
    m_maxStack = header.maxStack;
    m_localCount = header.localCount;
    // The header counts scope depth from the outermost scope, while the frame stores only the
    // method's own part. With 3 locals, scope depths 4 to 6 and a maxStack of 5, the capacity is
    // 2, the stack starts at entry 5 and the frame has 10 entries.
    m_scopeCapacity = header.maxScopeDepth - header.initScopeDepth;
    m_stackBase = m_localCount + m_scopeCapacity;
    m_frameSize = m_stackBase + m_maxStack;
    m_codeLength = header.codeLength;
    m_exceptionCount = header.exceptionCount;
    m_exceptionsPosition = header.exceptionsPosition;
    std::span<const uint8_t> bytes = m_unit->bytes();
    // The sum is widened to 64 bits because both terms come from the file and could wrap in 32,
    // which would let a range outside the unit pass.
    if (static_cast<uint64_t>(header.codePosition) + header.codeLength > bytes.size())
        fail(1107, "code outside the unit");
    m_code.assign(bytes.begin() + header.codePosition, bytes.begin() + header.codePosition + header.codeLength);
    m_code.resize(m_code.size() + kDecodePadding, 0);

    m_description = m_scopes.find(declaring);
    // A missing scope record is accepted in two cases. A script gets one made for it here, and the
    // initialiser of any other type goes on with no outer scopes. Other methods need the scope
    // that was captured when their type was created, so they fail.
    if (!m_description && (declaring->kind() == TypeKind::Script || declaring->initializer() != m_method)) {
        if (declaring->kind() != TypeKind::Script)
            fail(1101, "method with an unknown scope");
        // A script's initialiser and its own functions run with the script's
        // global object as their only outer scope (start-up gives the
        // script's table that scope once the global exists).
        ScopeDescription script;
        script.count = 1;
        script.entries.push_back(ScopeEntry{declaring, false});
        m_scopes.record(declaring, script);
        m_description = m_scopes.find(declaring);
    }

    // The order counts: the handlers go to the translator's begin, and the prologue receives the
    // complete first frame.
    initialFrame();
    parseHandlers();
    m_translator.begin(m_handlers);
    // A prologue that returns false has two outcomes. If the generator reports that it failed,
    // only the JIT is dropped and the method is still translated for the interpreter; without such
    // a report the method itself is rejected.
    if (m_jit && !m_jit->prologue(m_frame)) {
        if (!m_jit->failed())
            fail(1107, "JIT prologue failed");
        m_jit = nullptr;
    }

    // True after an instruction that never continues to the next one, such as a jump or a return.
    // Until a block starts, the following instructions are then unreachable by fall-through.
    bool blockEnded = false;
    // Where instructions start (and the code end): a handler's range must
    // begin and end on one of them.
    std::vector<bool> starts(static_cast<size_t>(m_codeLength) + 1, false);
    // One extra element, so that a range ending exactly at the code end counts as ending on a
    // boundary. Starts are also recorded for unreachable instructions, because a range may begin
    // or end on one.
    starts[m_codeLength] = true;
    kvb::ByteReader reader(std::span<const uint8_t>(m_code.data(), m_code.size()));
    for (uint32_t p = 0; p < m_codeLength;) {
        m_position = p;
        starts[p] = true;
        reader.seek(p);
        kvb::DecodedInstruction insn;
        bool decoded = kvb::decodeInstruction(reader, insn);
        uint8_t opcodeByte = m_code[p];
        if (!decoded) {
            int code = static_cast<int>(reader.error().code);
            // A switch whose case table is cut short is reported as 1012, the same code as an
            // instruction that runs past the code end.
            if (opcodeByte == static_cast<uint8_t>(Opcode::LOOKUP_SWITCH) && code == 1107)
                code = 1012;
            fail(code, reader.error().describe());
        }
        // The decoder may have succeeded by reading the zero padding. Comparing with the true
        // length catches this, and the 64-bit sum cannot wrap.
        if (static_cast<uint64_t>(p) + insn.length > m_codeLength)
            fail(1012, "instruction at " + std::to_string(p) + " extends past the code end");

        // A LABEL opens a block even before anything branches to it. The only way there may be a
        // backward branch further on, and that branch needs a recorded entry state to be compared
        // with.
        if (insn.opcode == Opcode::LABEL)
            blockAt(p).isLabelTarget = true;
        auto block = m_blocks.find(p);
        bool blockStart = block != m_blocks.end();
        if (blockStart) {
            // Fall-through merges the current frame into the block. A block that nothing has
            // reached yet takes that frame too, even after a jump: a loop that jumps to its
            // condition at the bottom leaves the label of its body with no known path, so the body
            // is checked with the frame the jump left. Only a block with a state that follows an
            // ended block skips the merge.
            if (!(blockEnded && block->second.initialized))
                mergeInto(block->second, m_frame, false);
            if (!block->second.initialized)
                fail(1021, "block at " + std::to_string(p) + " is never reached");
            // Works on a copy, so the rules can change m_frame while the block keeps its entry
            // state for later backward branches.
            m_frame = block->second;
            m_frame.position = p;
            blockEnded = false;
            ++m_blocksPassed;
            // A passed block that is no label is dropped to save memory. A backward branch to it
            // would then create a new block that is counted but never passed, which the comparison
            // at the end of the walk turns into 1021.
            if (!block->second.isLabelTarget && !m_jit)
                m_blocks.erase(block);
        } else if (blockEnded) {
            // Unreachable code is decoded only to find the next instruction. It is neither checked
            // nor translated, so its operands may be invalid as long as their encoding is not.
            p += static_cast<uint32_t>(insn.length);
            continue;
        }

        // A handler starts with the thrown value, of its catch type.
        for (const HandlerEntry& h : m_handlers)
            if (h.target == p && m_frame.stackDepth > 0)
                top().type = h.catchType;

        // Try ranges: the frame before the instruction reaches the handler.
        bool saved = false;
        // Runs before step, because an instruction that throws hands the handler the locals as
        // they were before it took effect. Nested ranges are handled one by one, and the
        // instruction may feed several handlers.
        for (const HandlerEntry& h : m_handlers) {
            if (p < h.from || p > h.to)
                continue;
            m_frame.insideTry = true;
            // The state is merged wherever control can leave for the handler with something new:
            // at instructions that can throw, at the start of the range, at labels and at backward
            // branches. Instructions that cannot throw add nothing, so their intermediate states
            // are left out.
            if (insn.info->canThrow || p == h.from || insn.opcode == Opcode::LABEL ||
                (insn.info->hasBranchTarget() && insn.branchTarget() <= p)) {
                if (m_jit && !saved) {
                    m_jit->saveState(m_frame);
                    saved = true;
                }
                // A handler begins with an empty scope stack and only the caught value on the
                // operand stack, whatever was live when the exception was raised. Only the locals
                // carry over. The value is untyped in this frame and receives the catch type when
                // the walk enters the handler.
                AbstractFrame entry = m_frame;
                entry.stackDepth = 0;
                entry.scopeDepth = 0;
                entry.withBase = -1;
                if (m_maxStack < 1)
                    fail(1023, "handler needs a stack entry");
                entry.values[m_stackBase] = AbstractValue{nullptr, false, false, false};
                entry.stackDepth = 1;
                AbstractFrame& target = blockAt(h.target);
                if (p == h.from) {
                    // Locals killed anywhere in the range are dead at the handler.
                    kvb::ByteReader scan(std::span<const uint8_t>(m_code.data(), m_code.size()));
                    // The scan looks ahead over the whole range from its first instruction. At the
                    // handler it is unknown whether a kill had already happened, so a local killed
                    // at any point in the range must be dead there from the first merge on.
                    for (uint32_t q = p; q <= h.to && q < m_codeLength;) {
                        scan.seek(q);
                        kvb::DecodedInstruction k;
                        // Stops quietly at code that does not decode. The main walk decodes the
                        // same bytes later and reports the error with its proper code.
                        if (!kvb::decodeInstruction(scan, k))
                            break;
                        if (k.opcode == Opcode::KILL_LOCAL) {
                            if (k.operands[0] >= m_localCount)
                                fail(1025, "KILL_LOCAL register");
                            // Gives the handler's block values although it has no state yet.
                            // mergeInto recognises such marks and keeps them when the first frame
                            // is copied in.
                            if (target.values.empty())
                                target.values.assign(m_frameSize, AbstractValue{});
                            target.values[k.operands[0]] = AbstractValue{nullptr, false, false, true};
                            entry.values[k.operands[0]] = AbstractValue{nullptr, false, false, true};
                        }
                        q += static_cast<uint32_t>(k.length);
                    }
                }
                mergeInto(target, entry, h.target <= p);
            }
        }

        // The hook sees the frame before the instruction changes it, and is told of the
        // instruction before any of its words. If it fails here, the words written by step go to
        // the interpreter's translator alone.
        if (m_jit) {
            m_jit->instruction(insn, m_frame, blockStart);
            if (m_jit->failed())
                m_jit = nullptr;
        }
        // Must come before step, so that the translator can tie the bytecode position to the first
        // word the rule writes. Instructions that write no word are announced as well, since a
        // LABEL may be a branch target.
        m_translator.beforeInstruction(p, blockStart);
        step(insn);
        blockEnded = insn.info->endsBlock();
        p += static_cast<uint32_t>(insn.length);
    }
    // The last reachable instruction has to leave the method or jump, or execution would run on
    // past the translated words.
    if (!blockEnded)
        fail(1020, "code falls off the end of the method");
    // Only possible after the walk, when all instruction starts are known. A range that begins
    // inside an instruction would otherwise never match p == h.from, and its kill scan would not
    // run.
    for (size_t i = 0; i < m_handlers.size(); ++i)
        if (!starts[m_handlers[i].from] || !starts[m_handlers[i].to])
            fail(1054, "handler " + std::to_string(i) + " range does not start and end on instructions");
    // Every block made must have been met by the walk. A branch into the middle of an instruction
    // makes a block at a position the walk steps over, so the two counts differ.
    if (m_blocksPassed != m_blocksCreated)
        fail(1021, "a branch or handler target is not the start of an instruction");
    if (m_jit)
        m_jit->epilogue();
    // Branches were written with bytecode positions; finishing fails if a target has no translated
    // words, for example one in code the walk skipped.
    if (!m_translator.finish(out.code))
        fail(1021, "a branch target was not translated");
    out.handlers = m_handlers;
    out.localCount = m_localCount;
    out.scopeCapacity = m_scopeCapacity;
    out.maxStack = m_maxStack;
    // Rounds the entry count up to an even number: 10 stays 10 and 11 becomes 12.
    out.frameSize = (m_frameSize + 1) & ~1u;
    out.lookupCacheCount = static_cast<uint32_t>(m_cacheNames.size());
}

// Searches the scopes for the object that owns a name, from the innermost outwards: the method's
// own scopes, the captured ones, the global object, then the domain's scripts. A hit in a scope
// becomes a direct fetch by index, with no lookup at run time. Anything uncertain falls back to a
// lookup by name. With lex set, the property is read from the object at once.
void Walk::findProperty(const kvb::DecodedInstruction& insn, bool strict, bool lex) {
    uint32_t index = checkName(insn.operands[0]);
    NameQuery name = m_unit->name(index);
    if (lex && (name.isRuntimeName() || name.isRuntimeNamespace()))
        fail(1078, "GET_LEX with a runtime name");
    if (m_frame.scopeDepth + outerCount() == 0)
        fail(1013, "scope lookup with no scope");
    pop(popRuntimeParts(name));
    bool resolvable = !name.isRuntimeName() && !name.isRuntimeNamespace() && !name.isAnyName() && !name.isAttribute();
    // Pushes the object found and, for GET_LEX, lets getProperty consume it again. Because the
    // object's type is on the stack by then, the read can bind early to one of its slots.
    auto finish = [&](TypeDescriptor* type, bool notNull) {
        push(type, notNull);
        if (lex)
            getProperty(index);
    };
    if (resolvable) {
        // Without outer scopes the method's own entry 0 is the global object. It is left out here
        // and tried after all others, in the place where the outermost captured scope would be
        // tried.
        int32_t lowest = outerCount() == 0 ? 1 : 0;
        for (int32_t i = m_frame.scopeDepth - 1; i >= lowest; --i) {
            AbstractValue& entry = scopeEntry(i);
            // The object of a with scope is searched by its run-time properties, which no static
            // type can rule out. Looking further out could pick the wrong owner, so the search
            // ends here and the name is looked up at run time.
            if (entry.isWith)
                goto unresolved;
            if (bindingOf(entry.type, name)) {
                m_translator.write(WordOp::GET_SCOPE_OBJECT, static_cast<uintptr_t>(i));
                finish(entry.type, entry.notNull);
                return;
            }
        }
        // Counts down to 1 and leaves index 0 for the global case below: with three outer scopes
        // it tries 2 and then 1. Outer entries are reported as not null because a null could never
        // have been pushed as a scope.
        for (uint32_t i = outerCount(); i-- > 1;) {
            const ScopeEntry* entry = outerScope(i);
            if (entry->isWith)
                goto unresolved;
            if (bindingOf(entry->type, name)) {
                m_translator.write(WordOp::GET_OUTER_SCOPE, i);
                finish(entry->type, true);
                return;
            }
        }
        // The script's own definitions come before the domain's: a later
        // script that defines a name again uses its own, while the domain
        // keeps the first script's for everyone else.
        if (outerCount() > 0) {
            const ScopeEntry* entry = outerScope(0);
            if (entry->isWith)
                goto unresolved;
            if (bindingOf(entry->type, name)) {
                m_translator.write(WordOp::GET_OUTER_SCOPE, 0);
                finish(entry->type, true);
                return;
            }
        } else if (m_frame.scopeDepth > 0) {
            AbstractValue& entry = scopeEntry(0);
            if (entry.isWith)
                goto unresolved;
            if (bindingOf(entry.type, name)) {
                m_translator.write(WordOp::GET_SCOPE_OBJECT, 0);
                finish(entry.type, entry.notNull);
                return;
            }
        }
        {
            TypeDescriptor* script = nullptr;
            int found = 0;
            DomainContext* domain = m_unit->domain();
            // The same script found again under the next namespace of the set is counted once. If
            // the namespaces lead to two scripts, found is 2 and the owner is left for the run
            // time to decide.
            for (uint32_t k = 0; domain && k < name.namespaceCount(); ++k) {
                TypeDescriptor* s = domain->findScript(name.name(), name.namespaceAt(k));
                if (s && s != script) {
                    script = s;
                    ++found;
                }
            }
            if (found == 1) {
                // GET_LEX is translated as the strict lookup followed by the read.
                m_translator.write(lex ? WordOp::FIND_PROPERTY_STRICT : static_cast<WordOp>(insn.opcode), index);
                // The word still finds the object by name, as the script may not have run yet;
                // only the static type is settled, which lets the following access use it.
                finish(script, true);
                return;
            }
        }
    }
unresolved:
    // The cached forms need a name that is fixed in the code, because their slot is chosen by name
    // index. Runtime, wildcard and attribute names take the plain form, and so does GET_LEX.
    if (!lex && resolvable)
        m_translator.write(strict ? WordOp::FIND_PROPERTY_STRICT_CACHED : WordOp::FIND_PROPERTY_CACHED, index,
                           cacheSlot(index));
    else
        m_translator.write(lex ? WordOp::FIND_PROPERTY_STRICT : static_cast<WordOp>(insn.opcode), index);
    finish(m_runtime.objectType(), true);
}

// Pops the receiver (and the runtime parts) and pushes the read type.
void Walk::getProperty(uint32_t index) {
    // The type of the result and the form of the word are decided separately. A getter gives a
    // known type but is still read by name; a slot can give both the type and a read by number.
    NameQuery name = m_unit->name(index);
    int parts = popRuntimeParts(name);
    TypeDescriptor* receiver = top(parts).type;
    TypeDescriptor* result = nullptr;
    bool written = false;
    if (isBindable(receiver)) {
        BindingValue b = bindingOf(receiver, name);
        if (isSlotBinding(b)) {
            result = receiver->slotType(bindingId(b));
            // Reading by slot number is left out for a type that is not final in a unit with
            // native tables supplied. The slot's type is still used for the result.
            if (!(receiver->unit()->nativeTablesSupplied() && !receiver->isFinal())) {
                // Binding ids count from 0, slot operands from 1, so the first slot is binding 0
                // and GET_SLOT 1.
                m_translator.write(WordOp::GET_SLOT, bindingId(b) + 1);
                written = true;
            }
        } else if (bindingKind(b) == BindingKind::Getter || bindingKind(b) == BindingKind::GetterSetter) {
            result = methodReturnType(receiver->methodAt(bindingId(b)));
        }
    }
    // An element of a typed vector by an int or uint index (runtime names
    // bind to nothing above, so the vector types, which are bindable, get here).
    if (!written && !result && name.isRuntimeName() && !name.isRuntimeNamespace() && parts == 1) {
        // The static index type has to be int or uint. With a Number, a String or an untyped index
        // the name might mean something other than an element, so the result stays untyped. The
        // read itself is GET_PROPERTY in either case.
        BuiltinType index0 = builtinOf(top(0).type);
        if (index0 == BuiltinType::Int || index0 == BuiltinType::Uint) {
            switch (builtinOf(receiver)) {
            case BuiltinType::VectorInt:
                result = builtin(BuiltinType::Int);
                break;
            case BuiltinType::VectorUint:
                result = builtin(BuiltinType::Uint);
                break;
            case BuiltinType::VectorDouble:
                result = builtin(BuiltinType::Number);
                break;
            default:
                break;
            }
        }
    }
    if (!written)
        m_translator.write(WordOp::GET_PROPERTY, index);
    // Pops the receiver along with the name parts that popRuntimeParts only counted.
    pop(parts + 1);
    push(result);
}

void Walk::setProperty(uint32_t index, bool init) {
    NameQuery name = m_unit->name(index);
    int parts = 0;
    if (name.isRuntimeName() || name.isRuntimeNamespace()) {
        // The value is on top; the runtime parts lie below it.
        AbstractValue value = top();
        // Lifts the value off so that the name parts become the top entries for the check, then
        // puts it back. The push writes the same entry the value came from, so the parts beneath
        // are untouched.
        pop(1);
        parts = popRuntimeParts(name);
        push(value.type, value.notNull);
    }
    TypeDescriptor* receiver = top(1 + parts).type;
    TypeDescriptor* value = top().type;
    bool written = false;
    if (isBindable(receiver) && !(receiver->unit()->nativeTablesSupplied() && !receiver->isFinal())) {
        BindingValue b = bindingOf(receiver, name);
        // A constant can be stored directly only by an initialising store inside the initialiser
        // of its own type. In other places the store goes by name, and how it is treated is
        // decided at run time.
        bool writable = bindingKind(b) == BindingKind::Variable ||
                        (bindingKind(b) == BindingKind::Constant && init &&
                         m_method == receiver->initializer());
        if (writable) {
            TypeDescriptor* slotType = receiver->slotType(bindingId(b));
            // The word code stores by the slot's kind; a class-typed slot
            // takes only values already known to be of its type.
            BuiltinType kind = builtinOf(slotType);
            bool converts = !slotType || kind == BuiltinType::Object || kind == BuiltinType::Int ||
                            kind == BuiltinType::Uint || kind == BuiltinType::Number ||
                            kind == BuiltinType::Boolean || kind == BuiltinType::String;
            bool known = value && value->resolve().ok() && value->isSubtypeOf(slotType);
            // SET_SLOT is chosen if the store converts to the slot's kind, if the value is
            // statically a subtype of the slot's type, or if it is the null constant. A base-typed
            // value for a derived slot meets none of these and goes by name instead.
            if (converts || known || builtinOf(value) == BuiltinType::Null) {
                m_translator.write(WordOp::SET_SLOT, bindingId(b) + 1);
                written = true;
            }
        }
    }
    if (!written)
        m_translator.write(init ? WordOp::INIT_PROPERTY : WordOp::SET_PROPERTY, index);
    pop(2 + parts);
}

// Tries four forms in turn: a direct method call, an inline conversion, a call through a slot
// number and, if none fits, a call by name. The effect on the frame is the same for all:
// arguments, name parts and receiver go, and a result comes unless the call is void.
void Walk::callProperty(const kvb::DecodedInstruction& insn, Opcode op) {
    uint32_t index = checkName(insn.operands[0]);
    uint32_t argc = insn.operands[1];
    NameQuery name = m_unit->name(index);
    if (name.isAttribute())
        fail(1078, "call of an attribute name");
    // Runtime name parts lie between the arguments and the receiver.
    if (static_cast<int64_t>(argc) > m_frame.stackDepth)
        fail(1024, "operand stack underflow at " + std::to_string(m_position));
    // The name parts are only counted here. popRuntimeParts looks at the top of the stack, and
    // here the arguments lie above the parts. With 2 arguments and a runtime name the receiver is
    // at depth 3.
    int parts = (name.isRuntimeName() ? 1 : 0) + (name.isRuntimeNamespace() ? 1 : 0);
    TypeDescriptor* receiver = top(static_cast<int>(argc) + parts).type;
    bool isVoid = op == Opcode::CALL_PROPERTY_VOID;
    TypeDescriptor* result = nullptr;
    bool written = false;
    if (parts == 0 && isBindable(receiver)) {
        BindingValue b = bindingOf(receiver, name);
        MethodDescriptor* target = bindingKind(b) == BindingKind::Method ? receiver->methodAt(bindingId(b)) : nullptr;
        uint32_t id = bindingId(b);
        // Numeric Math functions and String methods have exact-typed
        // variants named with a leading underscore.
        bool mathType = receiver == m_runtime.classType(ObjectRuntime::ClassType::Math);
        bool stringType = builtinOf(receiver) == BuiltinType::String;
        // Looks for a more specific method under the same namespaces, so a call of floor on Math
        // first tries _floor. The variant replaces the target only if it exists and its signature
        // fits the static types of the arguments; otherwise the method found first is kept.
        if (target && (mathType || stringType) && name.name()) {
            std::string variant = "_" + name.name()->toUtf8String();
            String* vname = m_runtime.strings().internUtf8(variant.data(), variant.size());
            BindingValue vb = receiver->findBinding(NameQuery::multiname(vname, name.namespaceSet()));
            // A name with a single namespace has no set to search, so the lookup is repeated with
            // that namespace and its result replaces the first one.
            if (!name.hasNamespaceSet())
                vb = receiver->findBinding(vname, name.singleNamespace());
            MethodDescriptor* v = bindingKind(vb) == BindingKind::Method && vb != BindingTable::kAmbiguous
                                      ? receiver->methodAt(bindingId(vb))
                                      : nullptr;
            if (v && v->resolveSignature().ok()) {
                bool match = true;
                // Math variants need exactly as many arguments as parameters, all of them numeric.
                // Arguments are visited in source order: with argc 2, the first is at depth 1 and
                // the second at depth 0.
                if (mathType) {
                    match = v->paramCount() == argc;
                    for (uint32_t a = 0; match && a < argc; ++a)
                        match = isNumeric(top(static_cast<int>(argc - 1 - a)).type);
                } else {
                    // String variants may leave out optional parameters, so with 2 parameters of
                    // which 1 is optional, 1 or 2 arguments fit. Each argument's static type must
                    // be the very type of its parameter, and a subtype is not enough.
                    match = argc <= v->paramCount() && argc + v->optionalCount() >= v->paramCount();
                    for (uint32_t a = 0; match && a < argc; ++a)
                        match = v->paramType(a) == top(static_cast<int>(argc - 1 - a)).type;
                }
                if (match) {
                    target = v;
                    id = bindingId(vb);
                }
            }
        }
        if (target && target->resolveSignature().ok()) {
            // A direct call is written only if the argument count is acceptable. With 3
            // parameters, 1 of them optional, that means 2 or 3, or more if the method collects or
            // ignores the surplus. Other counts do not fail verification here; the call is made by
            // name.
            uint32_t required = target->paramCount() - target->optionalCount();
            bool surplus = target->hasFlag(MethodDescriptor::kNeedArguments) ||
                           target->hasFlag(MethodDescriptor::kNeedRest) ||
                           target->hasFlag(MethodDescriptor::kIgnoreRest);
            if (argc >= required && (argc <= target->paramCount() || surplus)) {
                result = target->returnType();
                if (!receiver->isInterface()) {
                    // The dispatch operand is the binding id plus one. The word leaves a result
                    // even for a void call, so a POP follows to keep the real stack in step with
                    // the frame.
                    m_translator.write(WordOp::CALL_METHOD, id + 1, argc);
                    if (isVoid)
                        m_translator.write(WordOp::POP);
                    written = true;
                }
            }
        } else if (isSlotBinding(b) && argc == 1) {
            TypeDescriptor* slot = receiver->slotType(bindingId(b));
            // Pairs a class object's type with the conversion that calling it performs, so that
            // int(x) costs one conversion word instead of a call.
            struct Conversion {
                ObjectRuntime::ClassType cls;
                WordOp op;
                BuiltinType result;
            };
            static constexpr Conversion kConversions[] = {
                {ObjectRuntime::ClassType::Int, WordOp::CONVERT_INT, BuiltinType::Int},
                {ObjectRuntime::ClassType::Uint, WordOp::CONVERT_UINT, BuiltinType::Uint},
                {ObjectRuntime::ClassType::Number, WordOp::CONVERT_NUMBER, BuiltinType::Number},
                {ObjectRuntime::ClassType::Boolean, WordOp::CONVERT_BOOLEAN, BuiltinType::Boolean},
                {ObjectRuntime::ClassType::String, WordOp::CONVERT_STRING, BuiltinType::String},
            };
            for (const Conversion& c : kConversions) {
                if (slot && slot == m_runtime.classType(c.cls)) {
                    // With the receiver and x on the stack, the conversion replaces x, the swap
                    // brings the receiver to the top and the pop removes it, leaving just the
                    // converted value. A void call drops that as well.
                    m_translator.write(c.op);
                    m_translator.write(WordOp::SWAP);
                    m_translator.write(WordOp::POP);
                    if (isVoid)
                        m_translator.write(WordOp::POP);
                    result = builtin(c.result);
                    written = true;
                    break;
                }
            }
        }
        // Any other call of a slot (a function kept in a variable, such as
        // a script's functions on its global object) reads the slot by
        // number, under the rule GET_PROPERTY follows; the call itself stays
        // late-bound.
        if (!written && isSlotBinding(b) && op != Opcode::CALL_PROPERTY_LEX &&
            !(receiver->unit()->nativeTablesSupplied() && !receiver->isFinal())) {
            m_translator.write(WordOp::CALL_SLOT, bindingId(b) + 1, argc);
            if (isVoid)
                m_translator.write(WordOp::POP);
            written = true;
        }
    }
    if (!written)
        m_translator.write(static_cast<WordOp>(op), index, argc);
    // One pop serves all forms above. Those branches only write words, and m_frame is first
    // changed here.
    pop(static_cast<int64_t>(argc) + parts + 1);
    if (!isVoid)
        push(result, written && builtinOf(result) == BuiltinType::String);
}

// Holds one rule for each kind of instruction. A rule checks the operand types and pool indexes it
// depends on, changes m_frame and writes the word, normally the one the instruction table names.
// Branch rules also merge the frame into their targets; run handles the block ends and the
// handlers.
void Walk::step(const kvb::DecodedInstruction& insn) {
    Opcode op = insn.opcode;
    const kvb::InstructionInfo& info = *insn.info;
    uint32_t a = insn.operands[0];
    auto same = [&]() { return static_cast<WordOp>(info.wordOpcode); };
    TypeDescriptor* intType = builtin(BuiltinType::Int);
    TypeDescriptor* uintType = builtin(BuiltinType::Uint);
    TypeDescriptor* numberType = builtin(BuiltinType::Number);
    TypeDescriptor* booleanType = builtin(BuiltinType::Boolean);
    TypeDescriptor* stringType = builtin(BuiltinType::String);
    auto requireInt = [&](int depth) {
        if (builtinOf(top(depth).type) != BuiltinType::Int)
            fail(1058, "operand at " + std::to_string(m_position) + " is not int");
    };
    auto needBase = [&]() {
        TypeDescriptor* base = m_method->declaringType()->base();
        if (!base)
            fail(1035, "super access without a base type");
        return base;
    };
    // An untyped receiver fails, even if it would be right at run time, since super access is
    // checked only statically. Register 0 has the receiver's type and passes if that is a subtype
    // of the declaring type.
    auto receiverOfDeclaringType = [&](int depth) {
        TypeDescriptor* t = top(depth).type;
        TypeDescriptor* declaring = m_method->declaringType();
        if (!t || !t->resolve().ok() || !t->isSubtypeOf(declaring))
            fail(1058, "receiver is not of the declaring type");
    };

    switch (op) {
    case Opcode::BREAKPOINT:
    case Opcode::NOP:
    case Opcode::LABEL:
    case Opcode::DEBUG:
    case Opcode::DEBUG_LINE:
    case Opcode::BREAKPOINT_LINE:
    case Opcode::TIMESTAMP:
        // No word is written. These still pass through the bookkeeping in run, where a LABEL has
        // opened its block.
        return;
    case Opcode::DEBUG_FILE:
        return;
    case Opcode::ABS_JUMP:
        fail(1011, "ABS_JUMP inside the unit's own code");
    case Opcode::KILL_LOCAL: {
        // Only the static model forgets the local, so there is no word. The killed flag is not set
        // here; it belongs to the entry states of handlers.
        AbstractValue& v = local(a);
        v.type = nullptr;
        v.notNull = false;
        return;
    }
    case Opcode::THROW:
        pop(1);
        m_translator.write(WordOp::THROW);
        return;
    case Opcode::GET_SUPER:
    case Opcode::SET_SUPER: {
        NameQuery name = m_unit->name(checkName(a));
        if (name.isAttribute())
            fail(1078, "super access with an attribute name");
        TypeDescriptor* base = needBase();
        int parts = 0;
        if (op == Opcode::SET_SUPER) {
            AbstractValue value = top();
            pop(1);
            parts = popRuntimeParts(name);
            receiverOfDeclaringType(0);
            pop(1);
            (void)value;
        } else {
            parts = popRuntimeParts(name);
            receiverOfDeclaringType(0);
            pop(1);
            BindingValue b = bindingOf(base, name);
            TypeDescriptor* result = nullptr;
            if (isSlotBinding(b))
                result = base->slotType(bindingId(b));
            else if (bindingKind(b) == BindingKind::Getter || bindingKind(b) == BindingKind::GetterSetter)
                result = methodReturnType(base->methodAt(bindingId(b)));
            push(result);
        }
        (void)parts;
        m_translator.write(same(), a);
        return;
    }
    case Opcode::SET_DEFAULT_XMLNS:
        if (!m_method->hasFlag(MethodDescriptor::kSetsDxns))
            fail(1015, "default XML namespace set without the method flag");
        checkPool(BytecodeUnit::Pool::String, a);
        m_translator.write(same(), a);
        return;
    case Opcode::SET_DEFAULT_XMLNS_LATE:
        if (!m_method->hasFlag(MethodDescriptor::kSetsDxns))
            fail(1015, "default XML namespace set without the method flag");
        pop(1);
        m_translator.write(same());
        return;
    case Opcode::JUMP:
        // For branches the frame is merged before the word is written, and the merge also proves
        // that the target lies inside the code, which makes the cast below sound.
        branchTo(insn.branchTarget());
        m_translator.writeBranch(WordOp::JUMP, static_cast<uint32_t>(insn.branchTarget()));
        return;
    case Opcode::IF_TRUE:
    case Opcode::IF_FALSE:
    case Opcode::IF_NOT_LT:
    case Opcode::IF_NOT_LE:
    case Opcode::IF_NOT_GT:
    case Opcode::IF_NOT_GE:
    case Opcode::IF_EQ:
    case Opcode::IF_NE:
    case Opcode::IF_LT:
    case Opcode::IF_LE:
    case Opcode::IF_GT:
    case Opcode::IF_GE:
    case Opcode::IF_STRICT_EQ:
    case Opcode::IF_STRICT_NE:
        // The operands go first, so both the target and the next instruction see the stack without
        // them. The table supplies the count, as the listed branches do not all take the same
        // number of operands.
        pop(info.pops);
        branchTo(insn.branchTarget());
        m_translator.writeBranch(same(), static_cast<uint32_t>(insn.branchTarget()));
        return;
    case Opcode::LOOKUP_SWITCH: {
        requireInt(0);
        pop(1);
        std::span<const uint8_t> code(m_code.data(), m_codeLength);
        std::vector<uint32_t> cases;
        // Index 0 is the default and the cases follow from 1. Each target is merged with the same
        // frame, after the index has been popped, and each is range-checked by branchTo before it
        // is narrowed.
        int64_t def = kvb::switchTarget(code, insn, 0); // absolute positions
        branchTo(def);
        for (uint64_t i = 1; i <= insn.caseTargets(); ++i) {
            int64_t t = kvb::switchTarget(code, insn, i);
            branchTo(t);
            cases.push_back(static_cast<uint32_t>(t));
        }
        m_translator.writeLookupSwitch(static_cast<uint32_t>(def), cases);
        return;
    }
    case Opcode::PUSH_WITH:
    case Opcode::PUSH_SCOPE: {
        AbstractValue v = top();
        pop(1);
        if (static_cast<uint32_t>(m_frame.scopeDepth) + 1 > m_scopeCapacity)
            fail(1017, "scope stack overflow");
        if (op == Opcode::PUSH_SCOPE && m_description) {
            // Continues the numbering of the outer scopes into the method's own. If the record has
            // a count of 2 but 3 entries, the first scope pushed gets position 2 and must be of
            // the third entry's type. Positions past the recorded entries are unrestricted.
            uint32_t position = outerCount() + static_cast<uint32_t>(m_frame.scopeDepth);
            if (position >= m_description->count && position < m_description->entries.size()) {
                TypeDescriptor* wanted = m_description->entries[position].type;
                if (!v.type || !v.type->resolve().ok() || !v.type->isSubtypeOf(wanted))
                    fail(1058, "scope entry of the wrong type");
            }
        }
        // Pushing null or undefined raises (1009, 1010), so an entry on the
        // scope stack is never null, whatever was known of the value.
        AbstractValue& entry = scopeEntry(m_frame.scopeDepth);
        entry = AbstractValue{v.type, true, op == Opcode::PUSH_WITH, false};
        // Remembers the lowest with scope only, so a nested one does not move it.
        if (op == Opcode::PUSH_WITH && m_frame.withBase < 0)
            m_frame.withBase = m_frame.scopeDepth;
        ++m_frame.scopeDepth;
        m_translator.write(same());
        return;
    }
    case Opcode::POP_SCOPE:
        if (m_frame.scopeDepth == 0)
            fail(1018, "scope stack underflow");
        --m_frame.scopeDepth;
        // With a withBase of 1, popping from depth 2 to 1 removes the last with scope and resets
        // the mark; popping from 3 to 2 keeps it. The unset value -1 is never reached, as the
        // depth cannot go below 0.
        if (m_frame.scopeDepth <= m_frame.withBase)
            m_frame.withBase = -1;
        m_translator.write(same());
        return;
    case Opcode::NEXT_NAME:
    case Opcode::NEXT_VALUE:
        requireInt(0);
        pop(2);
        push(nullptr);
        m_translator.write(same());
        return;
    case Opcode::HAS_NEXT:
        requireInt(0);
        pop(2);
        push(intType);
        m_translator.write(same());
        return;
    case Opcode::PUSH_NULL:
        push(builtin(BuiltinType::Null));
        m_translator.write(same());
        return;
    case Opcode::PUSH_UNDEFINED:
        push(builtin(BuiltinType::Void));
        m_translator.write(same());
        return;
    case Opcode::PUSH_BYTE:
        push(intType, true);
        // The operand is unsigned as decoded, and the cast restores its sign: 0xFF becomes -1.
        // PUSH_SHORT does likewise with 16 bits, where 0xFFFE becomes -2.
        m_translator.writePushInteger(static_cast<int8_t>(a));
        return;
    case Opcode::PUSH_SHORT:
        push(intType, true);
        m_translator.writePushInteger(static_cast<int16_t>(a & 0xFFFF));
        return;
    case Opcode::PUSH_TRUE:
    case Opcode::PUSH_FALSE:
        push(booleanType, true);
        m_translator.write(same());
        return;
    case Opcode::PUSH_NAN:
        push(numberType, true);
        m_translator.write(same());
        return;
    case Opcode::POP:
        pop(1);
        m_translator.write(same());
        return;
    case Opcode::DUP: {
        AbstractValue v = top();
        push(v.type, v.notNull);
        top().isWith = false;
        m_translator.write(same());
        return;
    }
    case Opcode::SWAP: {
        if (m_frame.stackDepth < 2)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        // Exchanges whole entries, so type, nullness and flags move together with each value.
        std::swap(top(0), top(1));
        m_translator.write(same());
        return;
    }
    case Opcode::PUSH_STRING:
        checkPool(BytecodeUnit::Pool::String, a);
        push(stringType, m_unit->stringAt(a) != nullptr);
        m_translator.write(same(), a);
        return;
    case Opcode::PUSH_INT:
        checkPool(BytecodeUnit::Pool::Int, a);
        push(intType, true);
        m_translator.writePushInteger(m_unit->intAt(a));
        return;
    case Opcode::PUSH_UINT:
        checkPool(BytecodeUnit::Pool::Uint, a);
        push(uintType, true);
        m_translator.writePushInteger(m_unit->uintAt(a));
        return;
    case Opcode::PUSH_DOUBLE:
        checkPool(BytecodeUnit::Pool::Double, a);
        push(numberType, true);
        m_translator.write(same(), a);
        return;
    case Opcode::PUSH_NAMESPACE:
        checkPool(BytecodeUnit::Pool::Namespace, a);
        push(builtin(BuiltinType::Namespace), m_unit->namespaceAt(a) != nullptr);
        m_translator.write(same(), a);
        return;
    case Opcode::HAS_NEXT_2: {
        uint32_t b = insn.operands[1];
        // These two calls exist for their range checks; the results are not needed. They come
        // first so that a bad register is reported as such and not as a clash of the two.
        local(a);
        local(b);
        if (a == b)
            fail(1124, "HAS_NEXT_2 with the same register twice");
        if (builtinOf(local(b).type) != BuiltinType::Int)
            fail(1058, "HAS_NEXT_2 index register is not int");
        // The instruction can replace the object in this register while it moves on, so the old
        // type no longer holds. The index register stays int, which the next round of a loop
        // requires.
        local(a) = AbstractValue{};
        push(booleanType);
        m_translator.write(same(), a, b);
        return;
    }
    case Opcode::LOAD_I8:
    case Opcode::LOAD_I16:
    case Opcode::LOAD_I32:
        coerceTop(intType);
        pop(1);
        push(intType);
        m_translator.write(same());
        return;
    case Opcode::LOAD_F32:
    case Opcode::LOAD_F64:
        coerceTop(intType);
        pop(1);
        push(numberType);
        m_translator.write(same());
        return;
    case Opcode::STORE_I8:
    case Opcode::STORE_I16:
    case Opcode::STORE_I32:
    case Opcode::STORE_F32:
    case Opcode::STORE_F64:
        pop(2);
        m_translator.write(same());
        return;
    case Opcode::NEW_FUNCTION: {
        if (a >= m_unit->methodCount())
            fail(1027, "method index " + std::to_string(a));
        MethodDescriptor* body = m_unit->method(a);
        ScopeDescription d;
        // Records what the new function will see as its outer scopes: this method's outer scopes,
        // followed by the scopes now on its stack. With 1 outer scope and 2 pushed ones the count
        // is 3. The with flags go along, so lookups in the function stop at the same places.
        d.count = outerCount() + static_cast<uint32_t>(m_frame.scopeDepth);
        for (uint32_t i = 0; i < outerCount(); ++i)
            d.entries.push_back(*outerScope(i));
        for (int32_t i = 0; i < m_frame.scopeDepth; ++i)
            d.entries.push_back(ScopeEntry{scopeEntry(i).type, scopeEntry(i).isWith});
        // The instruction may occur more than once for the same body, or be verified again, so a
        // function type that already exists is reused. A body owned by a class or script cannot
        // also become a function.
        TypeDescriptor* fn = body->declaringType();
        if (fn && fn->kind() != TypeKind::Function)
            fail(1071, "method body already bound to another type");
        if (!fn) {
            if (!builtin(BuiltinType::Function))
                fail(1108, "function type without the Function class");
            fn = TypeDescriptor::createFunctionType(m_runtime, body);
            if (!fn)
                failWith(LoadStatus::failure(ErrorClass::Error, 1000, "out of memory"));
            if (!body->bind(fn))
                fail(1071, "method body already bound");
        }
        // The body is verified against one scope record, so all places that create the function
        // must agree on the scopes around it.
        if (!m_scopes.record(fn, d))
            fail(1071, "method body bound to another scope");
        push(fn, true);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::CALL:
        // Besides the arguments, the function and its receiver lie on the stack, hence the 2.
        pop(static_cast<int64_t>(insn.operands[0]) + 2);
        push(nullptr);
        m_translator.write(same(), a);
        return;
    case Opcode::CONSTRUCT: {
        if (static_cast<int64_t>(a) + 1 > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        TypeDescriptor* cls = top(static_cast<int>(a)).type;
        // A class object's type leads to the type of its instances through linkedType. If the
        // constructor is of an unknown type the result is untyped, but it is still taken as not
        // null.
        TypeDescriptor* result = cls && cls->kind() == TypeKind::Class ? cls->linkedType() : nullptr;
        pop(static_cast<int64_t>(a) + 1);
        push(result, true);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::CALL_METHOD:
        // This instruction is refused in every case. The tests before the last one only choose a
        // more specific error code.
        if (a == 0)
            fail(1072, "CALL_METHOD with dispatch id 0");
        if (static_cast<int64_t>(insn.operands[1]) + 1 > m_frame.stackDepth ||
            !top(static_cast<int>(insn.operands[1])).type)
            fail(1107, "CALL_METHOD on an unknown receiver");
        fail(1051, "CALL_METHOD in a method body");
    case Opcode::CALL_STATIC: {
        if (a >= m_unit->methodCount())
            fail(1027, "method index " + std::to_string(a));
        MethodDescriptor* target = m_unit->method(a);
        if (!target->isBound())
            fail(1109, "CALL_STATIC of an unbound method");
        uint32_t argc = insn.operands[1];
        if (!target->resolveSignature().ok())
            failWith(target->resolveSignature());
        uint32_t required = target->paramCount() - target->optionalCount();
        bool surplus = target->hasFlag(MethodDescriptor::kNeedArguments) ||
                       target->hasFlag(MethodDescriptor::kNeedRest) || target->hasFlag(MethodDescriptor::kIgnoreRest);
        // The target is fixed here, so a wrong argument count rejects the method at once, unlike
        // in callProperty, which leaves such a call to the run time.
        if (argc < required || (argc > target->paramCount() && !surplus))
            fail(1063, "argument count " + std::to_string(argc));
        if (static_cast<int64_t>(argc) + 1 > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        TypeDescriptor* receiver = top(static_cast<int>(argc)).type;
        if (!receiver || !receiver->resolve().ok() || !receiver->isSubtypeOf(target->declaringType()))
            fail(1058, "CALL_STATIC receiver is not of the method's type");
        pop(static_cast<int64_t>(argc) + 1);
        push(target->returnType());
        m_translator.write(same(), a, argc);
        return;
    }
    case Opcode::CALL_SUPER:
    case Opcode::CALL_SUPER_VOID: {
        NameQuery name = m_unit->name(checkName(a));
        if (name.isAttribute())
            fail(1078, "super call with an attribute name");
        TypeDescriptor* base = needBase();
        uint32_t argc = insn.operands[1];
        int parts = (name.isRuntimeName() ? 1 : 0) + (name.isRuntimeNamespace() ? 1 : 0);
        // The bound is checked in 64 bits before argc is cast to int for the depth.
        if (static_cast<int64_t>(argc) + parts + 1 > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        receiverOfDeclaringType(static_cast<int>(argc) + parts);
        TypeDescriptor* result = nullptr;
        BindingValue b = bindingOf(base, name);
        if (bindingKind(b) == BindingKind::Method) {
            MethodDescriptor* target = base->methodAt(bindingId(b));
            if (target && target->resolveSignature().ok()) {
                // The count is enforced only if the base type has a method of that name with a
                // usable signature. Otherwise the result stays untyped and the call is written as
                // it is.
                uint32_t required = target->paramCount() - target->optionalCount();
                bool surplus = target->hasFlag(MethodDescriptor::kNeedArguments) ||
                               target->hasFlag(MethodDescriptor::kNeedRest) ||
                               target->hasFlag(MethodDescriptor::kIgnoreRest);
                if (argc < required || (argc > target->paramCount() && !surplus))
                    fail(1063, "argument count " + std::to_string(argc));
                result = target->returnType();
            }
        }
        pop(static_cast<int64_t>(argc) + parts + 1);
        if (op == Opcode::CALL_SUPER)
            push(result);
        m_translator.write(same(), a, argc);
        return;
    }
    case Opcode::CALL_PROPERTY:
    case Opcode::CALL_PROPERTY_LEX:
    case Opcode::CALL_PROPERTY_VOID:
        callProperty(insn, op);
        return;
    case Opcode::RETURN_VOID:
        m_translator.write(same());
        return;
    case Opcode::RETURN_VALUE:
        pop(1);
        m_translator.write(same());
        return;
    case Opcode::CONSTRUCT_SUPER: {
        TypeDescriptor* base = needBase();
        if (static_cast<int64_t>(a) + 1 > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        receiverOfDeclaringType(static_cast<int>(a));
        MethodDescriptor* init = base->initializer();
        // A base type without an initialiser, or with one whose signature cannot be resolved, gets
        // no argument check here.
        if (init && init->resolveSignature().ok()) {
            uint32_t required = init->paramCount() - init->optionalCount();
            bool surplus = init->hasFlag(MethodDescriptor::kNeedArguments) ||
                           init->hasFlag(MethodDescriptor::kNeedRest) || init->hasFlag(MethodDescriptor::kIgnoreRest);
            if (a < required || (a > init->paramCount() && !surplus))
                fail(1063, "argument count " + std::to_string(a));
        }
        pop(static_cast<int64_t>(a) + 1);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::CONSTRUCT_PROPERTY: {
        NameQuery name = m_unit->name(checkName(a));
        if (name.isAttribute())
            fail(1078, "construct of an attribute name");
        uint32_t argc = insn.operands[1];
        int parts = (name.isRuntimeName() ? 1 : 0) + (name.isRuntimeNamespace() ? 1 : 0);
        if (static_cast<int64_t>(argc) + parts + 1 > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        TypeDescriptor* receiver = top(static_cast<int>(argc) + parts).type;
        TypeDescriptor* result = nullptr;
        bool notNull = false;
        if (isBindable(receiver)) {
            BindingValue b = bindingOf(receiver, name);
            if (isSlotBinding(b)) {
                TypeDescriptor* slot = receiver->slotType(bindingId(b));
                // The slot holds a class object, whose linked type is what gets constructed. If
                // the slot is declared in some other way, the result is untyped.
                result = slot && slot->kind() == TypeKind::Class ? slot->linkedType() : nullptr;
                notNull = true;
            }
        }
        pop(static_cast<int64_t>(argc) + parts + 1);
        push(result, notNull);
        m_translator.write(same(), a, argc);
        return;
    }
    case Opcode::SIGN_EXTEND_1:
    case Opcode::SIGN_EXTEND_8:
    case Opcode::SIGN_EXTEND_16:
        coerceTop(intType);
        m_translator.write(same());
        return;
    case Opcode::APPLY_TYPE:
        pop(static_cast<int64_t>(a) + 1);
        push(nullptr, true);
        m_translator.write(same(), a);
        return;
    case Opcode::NEW_OBJECT:
        if (2 * static_cast<int64_t>(a) > m_frame.stackDepth)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        // Pairs lie with the name below its value, so for two pairs the names are at depths 1 and
        // 3. The depth test above covers both pairs before the loop looks at them.
        for (uint32_t i = 0; i < a; ++i)
            if (builtinOf(top(static_cast<int>(2 * i + 1)).type) != BuiltinType::String)
                fail(1058, "NEW_OBJECT property name is not a String");
        pop(2 * static_cast<int64_t>(a));
        push(m_runtime.objectType(), true);
        m_translator.write(same(), a);
        return;
    case Opcode::NEW_ARRAY:
        pop(a);
        push(builtin(BuiltinType::Array), true);
        m_translator.write(same(), a);
        return;
    case Opcode::NEW_ACTIVATION:
        if (!m_method->hasFlag(MethodDescriptor::kNeedActivation))
            fail(1113, "NEW_ACTIVATION without the method flag");
        push(m_method->activationType(), true);
        m_translator.write(same());
        return;
    case Opcode::NEW_CLASS: {
        if (a >= m_unit->classCount())
            fail(1060, "class index " + std::to_string(a));
        TypeDescriptor* instance = m_unit->instanceType(a);
        TypeDescriptor* cls = m_unit->classType(a);
        // A class has to be created while its base class is the innermost scope, so that the base
        // class's scope is part of what the methods capture. The test compares the instance type
        // behind that scope entry with the new type's base.
        if (m_frame.scopeDepth > 0 && instance && instance->base()) {
            TypeDescriptor* inner = scopeEntry(m_frame.scopeDepth - 1).type;
            if (!inner || inner->linkedType() != instance->base())
                fail(1107, "NEW_CLASS outside the scope of its base class");
        }
        ScopeDescription d;
        for (uint32_t i = 0; i < outerCount(); ++i)
            d.entries.push_back(*outerScope(i));
        for (int32_t i = 0; i < m_frame.scopeDepth; ++i)
            d.entries.push_back(ScopeEntry{scopeEntry(i).type, scopeEntry(i).isWith});
        // The count is taken before the class object is appended. With 1 outer and 2 pushed scopes
        // the class side has count 3 and 4 entries, the last being what its initialiser must push
        // first. The instance side counts all 4, since instance methods already run inside the
        // class object's scope.
        d.count = static_cast<uint32_t>(d.entries.size());
        ScopeDescription instanceScope = d;
        d.entries.push_back(ScopeEntry{cls, false}); // the class initialiser pushes its class object
        instanceScope.entries.push_back(ScopeEntry{cls, false});
        instanceScope.count = static_cast<uint32_t>(instanceScope.entries.size());
        if (!m_scopes.record(cls, d) || !m_scopes.record(instance, instanceScope))
            fail(1071, "class bound to another scope");
        coerceTop(builtin(BuiltinType::Class));
        // The base class value is consumed and the new class object takes its place.
        pop(1);
        push(cls, true);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::GET_DESCENDANTS: {
        NameQuery name = m_unit->name(checkName(a));
        pop(popRuntimeParts(name) + 1);
        push(nullptr);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::NEW_CATCH:
        if (a >= m_handlers.size())
            fail(1113, "NEW_CATCH index " + std::to_string(a));
        push(m_handlers[a].scopeType, true);
        m_translator.write(same(), a);
        return;
    case Opcode::FIND_PROPERTY_STRICT:
        findProperty(insn, true, false);
        return;
    case Opcode::FIND_PROPERTY:
        findProperty(insn, false, false);
        return;
    case Opcode::GET_LEX:
        findProperty(insn, true, true);
        return;
    case Opcode::FIND_DEFINITION: {
        NameQuery name = m_unit->name(checkName(a));
        // The definition is found by one namespace and one name, both fixed in the code. A
        // namespace set, a wildcard or a runtime part would leave open which script is meant.
        if (name.isRuntimeName() || name.isRuntimeNamespace() || name.hasNamespaceSet() || !name.name())
            fail(1078, "FIND_DEFINITION of a name that is not a plain qualified name");
        DomainContext* domain = m_unit->domain();
        TypeDescriptor* script = domain ? domain->findScript(name.name(), name.singleNamespace()) : nullptr;
        push(script ? script : m_runtime.objectType(), true);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::SET_PROPERTY:
    case Opcode::INIT_PROPERTY:
        checkName(a);
        setProperty(a, op == Opcode::INIT_PROPERTY);
        return;
    case Opcode::GET_PROPERTY:
        checkName(a);
        getProperty(a);
        return;
    case Opcode::GET_LOCAL:
    case Opcode::GET_LOCAL_0:
    case Opcode::GET_LOCAL_1:
    case Opcode::GET_LOCAL_2:
    case Opcode::GET_LOCAL_3: {
        // The short forms carry their register in the opcode, so GET_LOCAL_2 minus GET_LOCAL_0
        // gives 2. All forms produce the same word with an explicit register.
        uint32_t reg = op == Opcode::GET_LOCAL ? a : static_cast<uint32_t>(op) - static_cast<uint32_t>(Opcode::GET_LOCAL_0);
        AbstractValue v = local(reg);
        push(v.type, v.notNull);
        m_translator.write(WordOp::GET_LOCAL, reg);
        return;
    }
    case Opcode::SET_LOCAL:
    case Opcode::SET_LOCAL_0:
    case Opcode::SET_LOCAL_1:
    case Opcode::SET_LOCAL_2:
    case Opcode::SET_LOCAL_3: {
        uint32_t reg = op == Opcode::SET_LOCAL ? a : static_cast<uint32_t>(op) - static_cast<uint32_t>(Opcode::SET_LOCAL_0);
        AbstractValue& slot = local(reg);
        AbstractValue v = top();
        pop(1);
        // The local takes over the value's type and nullness whatever it held before, so one
        // register may have different types in different parts of the code. The with and killed
        // flags are cleared.
        slot = AbstractValue{v.type, v.notNull, false, false};
        m_translator.write(WordOp::SET_LOCAL, reg);
        return;
    }
    case Opcode::GET_GLOBAL_SCOPE:
        // The outermost captured scope is the global object. Without captured scopes it is the
        // first scope the method has pushed itself, and if there is none the instruction fails.
        if (outerCount() > 0) {
            push(outerScope(0)->type, true);
        } else {
            if (m_frame.scopeDepth == 0)
                fail(1019, "no global scope");
            push(scopeEntry(0).type, true);
        }
        m_translator.write(same());
        return;
    case Opcode::GET_SCOPE_OBJECT:
        if (static_cast<int32_t>(a) >= m_frame.scopeDepth)
            fail(1019, "scope index " + std::to_string(a));
        push(scopeEntry(static_cast<int32_t>(a)).type, scopeEntry(static_cast<int32_t>(a)).notNull);
        m_translator.write(same(), a);
        return;
    case Opcode::GET_OUTER_SCOPE:
        if (a >= outerCount())
            fail(1019, "outer scope index " + std::to_string(a));
        push(outerScope(a)->type, true);
        m_translator.write(same(), a);
        return;
    case Opcode::DELETE_PROPERTY: {
        NameQuery name = m_unit->name(checkName(a));
        pop(popRuntimeParts(name) + 1);
        push(booleanType);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::GET_SLOT:
    case Opcode::SET_SLOT: {
        int depth = op == Opcode::SET_SLOT ? 1 : 0;
        TypeDescriptor* receiver = top(depth).type;
        // Slot numbers mean something only for a resolved type with a known layout. An untyped
        // receiver is therefore rejected and not looked up at run time.
        if (!isBindable(receiver))
            fail(1051, "slot access on a type that cannot be bound early");
        uint32_t count = receiver->slotCount();
        // Slot operands count from 1 to slotCount, so 0 is invalid and slotType below is asked for
        // a - 1.
        if (a < 1 || a > count)
            fail(1026, "slot " + std::to_string(a) + " of " + std::to_string(count));
        if (op == Opcode::GET_SLOT) {
            TypeDescriptor* t = receiver->slotType(a - 1);
            pop(1);
            push(t);
        } else {
            pop(2);
        }
        m_translator.write(same(), a);
        return;
    }
    case Opcode::GET_GLOBAL_SLOT:
    case Opcode::SET_GLOBAL_SLOT: {
        TypeDescriptor* global = outerCount() > 0 ? outerScope(0)->type
                                 : m_frame.scopeDepth > 0 ? scopeEntry(0).type
                                                          : nullptr;
        if (!global && outerCount() == 0 && m_frame.scopeDepth == 0)
            fail(op == Opcode::GET_GLOBAL_SLOT ? 1019 : 1114, "no global scope");
        if (!isBindable(global))
            fail(1051, "global slot access on a type that cannot be bound early");
        uint32_t count = global->slotCount();
        if (a < 1 || a > count)
            fail(1026, "slot " + std::to_string(a) + " of " + std::to_string(count));
        if (op == Opcode::GET_GLOBAL_SLOT)
            push(global->slotType(a - 1));
        else
            pop(1);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::CONVERT_STRING:
    case Opcode::ESCAPE_XML_ELEMENT:
    case Opcode::ESCAPE_XML_ATTRIBUTE:
        // Conversion to String turns null and undefined into text, so the result is known not to
        // be null. COERCE_STRING keeps null as null and thus goes through coerceTop.
        setTop(stringType, true);
        m_translator.write(same());
        return;
    case Opcode::CONVERT_INT:
    case Opcode::COERCE_INT:
        // The convert and coerce opcodes for this type share one word, so later stages need a
        // single case. The same holds for uint, Number and Boolean below.
        coerceTop(intType);
        m_translator.write(WordOp::CONVERT_INT);
        return;
    case Opcode::CONVERT_UINT:
    case Opcode::COERCE_UINT:
        coerceTop(uintType);
        m_translator.write(WordOp::CONVERT_UINT);
        return;
    case Opcode::CONVERT_NUMBER:
    case Opcode::COERCE_NUMBER:
        coerceTop(numberType);
        m_translator.write(WordOp::CONVERT_NUMBER);
        return;
    case Opcode::CONVERT_BOOLEAN:
    case Opcode::COERCE_BOOLEAN:
        coerceTop(booleanType);
        m_translator.write(WordOp::CONVERT_BOOLEAN);
        return;
    case Opcode::CONVERT_OBJECT:
    case Opcode::CHECK_FILTER:
        // Called only for its underflow check; the value's static type does not change.
        top();
        m_translator.write(same());
        return;
    case Opcode::COERCE: {
        TypeDescriptor* t = resolveType(checkName(a));
        coerceTop(t);
        m_translator.write(same(), a);
        return;
    }
    case Opcode::COERCE_ANY:
        // Needs no word, as the value is left as it is and only its static type is forgotten. The
        // effect shows at joins, where both paths must have compatible types.
        coerceTop(nullptr);
        return;
    case Opcode::COERCE_STRING:
        coerceTop(stringType);
        m_translator.write(same());
        return;
    case Opcode::COERCE_OBJECT:
        coerceTop(m_runtime.objectType());
        m_translator.write(same());
        return;
    case Opcode::AS_TYPE: {
        TypeDescriptor* t = resolveType(checkName(a));
        AbstractValue v = top();
        // If the value is already known to be a subtype of the wanted type, its own, more precise
        // type is kept. Otherwise the result takes the wanted type, or Object if that is a value
        // type, because a failed cast yields null and a primitive type cannot hold it.
        bool already = v.type && t && v.type->resolve().ok() && v.type->isSubtypeOf(t) && compatible(v.type, t);
        if (!already) {
            pop(1);
            push(isValueType(t) ? m_runtime.objectType() : t);
        }
        m_translator.write(same(), a);
        return;
    }
    case Opcode::AS_TYPE_LATE: {
        if (m_frame.stackDepth < 2)
            fail(1024, "operand stack underflow at " + std::to_string(m_position));
        TypeDescriptor* cls = top(0).type;
        TypeDescriptor* result = nullptr;
        if (cls && cls->kind() == TypeKind::Class && cls->linkedType())
            result = isValueType(cls->linkedType()) ? m_runtime.objectType() : cls->linkedType();
        pop(2);
        push(result);
        m_translator.write(same());
        return;
    }
    case Opcode::NEGATE:
    case Opcode::INCREMENT:
    case Opcode::DECREMENT:
        // The result is a Number whatever the operand was. Its nullness is copied from the operand
        // and is not raised to not null.
        setTop(numberType, top().notNull);
        m_translator.write(same());
        return;
    case Opcode::INC_LOCAL:
    case Opcode::DEC_LOCAL:
        // Writes through the checked reference, so an invalid register fails before the model
        // changes. The local becomes a Number even if it was an int.
        local(a) = AbstractValue{numberType, true, false, false};
        m_translator.write(same(), a);
        return;
    case Opcode::TYPE_OF:
        pop(1);
        push(stringType, true);
        m_translator.write(same());
        return;
    case Opcode::NOT:
        pop(1);
        push(booleanType);
        m_translator.write(same());
        return;
    case Opcode::BIT_NOT:
    case Opcode::INCREMENT_INT:
    case Opcode::DECREMENT_INT:
    case Opcode::NEGATE_INT:
        setTop(intType, true);
        m_translator.write(same());
        return;
    case Opcode::INC_LOCAL_INT:
    case Opcode::DEC_LOCAL_INT:
        local(a) = AbstractValue{intType, true, false, false};
        m_translator.write(same(), a);
        return;
    case Opcode::ADD: {
        AbstractValue r = top(0);
        AbstractValue l = top(1);
        TypeDescriptor* result = m_runtime.objectType();
        bool notNull = false;
        // Concatenation is certain only if one side is a String known not to be null. A String
        // that may be null proves nothing, since null plus a number is a numeric addition, so the
        // result is then just Object. Two numeric operands give Number, even two ints, as their
        // sum can exceed the int range.
        if ((builtinOf(l.type) == BuiltinType::String && l.notNull) ||
            (builtinOf(r.type) == BuiltinType::String && r.notNull)) {
            result = stringType;
            notNull = true;
        } else if (isNumeric(l.type) && isNumeric(r.type)) {
            result = numberType;
        }
        pop(2);
        push(result, notNull);
        m_translator.write(WordOp::ADD);
        return;
    }
    case Opcode::SUBTRACT:
    case Opcode::MULTIPLY:
    case Opcode::DIVIDE:
    case Opcode::MODULO:
        binaryNumber(same(), numberType);
        return;
    case Opcode::SHIFT_LEFT:
    case Opcode::SHIFT_RIGHT:
    case Opcode::BIT_AND:
    case Opcode::BIT_OR:
    case Opcode::BIT_XOR:
    case Opcode::ADD_INT:
    case Opcode::SUBTRACT_INT:
    case Opcode::MULTIPLY_INT:
        binaryNumber(same(), intType);
        return;
    case Opcode::SHIFT_RIGHT_UNSIGNED:
        binaryNumber(same(), uintType);
        return;
    case Opcode::EQUALS:
    case Opcode::STRICT_EQUALS:
    case Opcode::LESS_THAN:
    case Opcode::LESS_EQUALS:
    case Opcode::GREATER_THAN:
    case Opcode::GREATER_EQUALS:
    case Opcode::INSTANCE_OF:
    case Opcode::IS_TYPE_LATE:
    case Opcode::IN:
        binaryNumber(same(), booleanType);
        return;
    case Opcode::IS_TYPE:
        // Called for its checks alone: the type must resolve, although the result is a Boolean
        // whatever type it is.
        resolveType(checkName(a));
        pop(1);
        push(booleanType);
        m_translator.write(same(), a);
        return;
    }
    // Reached by opcodes that decode but have no rule in the switch, which makes them illegal in a
    // method body.
    fail(1011, "opcode " + std::to_string(static_cast<int>(op)) + " at " + std::to_string(m_position));
}

} // namespace

LoadStatus verifyMethod(ObjectRuntime& runtime, ScopeRegistry& scopes, MethodDescriptor* method, JitHook* jit,
                        VerifiedMethod& out) {
    // A method without a body has no header to read, so it is turned away before a Walk is built.
    if (!method->hasBody())
        return LoadStatus::verifyError(1001, "method has no body");
    try {
        // The Walk lives only for this call, and its frames and blocks go with it. Scope records
        // written to the registry and function types bound along the way remain, even if a later
        // instruction fails.
        Walk walk(runtime, scopes, method, jit);
        walk.run(out);
    } catch (VerifyFailure& failure) {
        // Only VerifyFailure is caught. Another exception, such as a failed allocation in a
        // container, passes through to the caller.
        return std::move(failure.status);
    }
    return LoadStatus::success();
}

} // namespace korvex
