/*
 * Translates one prepared method into the instruction buffer, one bytecode instruction at a time.
 * prologue lays out the frame and brings in the arguments, instruction sets up the state at each
 * position, and epilogue writes the cold code and marks the method complete. m_entries holds, for
 * each frame slot, the current value, its form, and whether the slot in memory agrees. Values go
 * to memory before an edge, and a block reads them back after its label. fail records a reason but
 * returns normally, so the steps test m_failed before going on.
 */
#include "jit/JitCodeGenerator.h"

#include "engine/interpreter/WordCode.h"
#include "engine/prepare/ExecutionEngine.h"
#include "format/ByteReader.h"
#include "format/Instructions.h"
#include "jit/JitSupport.h"
#include "objects/BytecodeUnit.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"
#include "values/ValueRuntime.h"

#include <bit>
#include <cmath>
#include <limits>

namespace korvex {

namespace {

using namespace jitsupport;

// Frames above this size stay interpreted (the interpreter moves them to its
// segment; compiled frames live on the native stack only).
constexpr uint32_t kMaxFrameBytes = 4000;

} // namespace

// A null type, and each builtin outside the four listed, gives Tagged, so a value stays a full
// TaggedValue unless its type has a native form.
SlotForm NativeSlotFrame::formOf(const TypeDescriptor* type) {
    if (!type) return SlotForm::Tagged;
    switch (type->builtin()) {
    case BuiltinType::Int:
        return SlotForm::Int;
    case BuiltinType::Uint:
        return SlotForm::Uint;
    case BuiltinType::Boolean:
        return SlotForm::Boolean;
    case BuiltinType::Number:
        return SlotForm::Double;
    default:
        return SlotForm::Tagged;
    }
}

JitCodeGenerator::JitCodeGenerator(PreparedMethod& prepared, const JitGeneratorOptions& options)
    : m_prepared(prepared), m_engine(*prepared.engine), m_runtime(prepared.engine->runtime()),
      m_options(options), m_pipe(std::make_unique<LirPipeline>(m_buffer, options.cse)) {}

JitCodeGenerator::~JitCodeGenerator() = default;

// Keeps the first reason, since later failures may only follow from it. It does not stop the
// caller, which has to return by itself.
void JitCodeGenerator::fail(const std::string& why) {
    if (!m_failed) {
        m_failed = true;
        m_failure = why;
    }
}

LirIns* JitCodeGenerator::call(const SupportCallInfo& ci, std::initializer_list<LirIns*> args) {
    // args may hold at most 16 entries, the size of this array; places not filled stay null.
    LirIns* list[16] = {};
    size_t i = 0;
    for (LirIns* a : args)
        list[i++] = a;
    return w()->insCall(&ci, list);
}

// ---- entries ---------------------------------------------------------------

LirIns* JitCodeGenerator::load(uint32_t index) {
    // Emits the slot load at the first use and keeps the result, so later reads share it until the
    // entry is redefined or reset. The slot already holds the value in e.form, hence inMemory is
    // set and writeBack has nothing to store.
    Entry& e = m_entries[index];
    if (!e.def) {
        e.def = w()->insLoad(NativeSlotFrame::loadOp(e.form), m_slots, m_frame.offsetOf(index));
        e.inMemory = true;
    }
    return e.def;
}

// The conversion is for the caller alone: the entry keeps its own value and form. To change the
// entry as well, pass the result to define, as reconcile does.
LirIns* JitCodeGenerator::value(uint32_t index, SlotForm want) {
    LirIns* v = load(index);
    return convert(v, m_entries[index].form, want);
}

// Only notes the new value; the slot in memory is out of date until writeBack. Code that reads
// slots directly, such as another block or a handler, needs that store first.
void JitCodeGenerator::define(uint32_t index, LirIns* v, SlotForm form) {
    Entry& e = m_entries[index];
    e.def = v;
    e.form = form;
    e.inMemory = false;
    e.definedAt = m_instructionCount;
}

// An entry without a def needs no store, because its slot is then the only holder of the value.
// One with inMemory set has been stored or was loaded from there.
void JitCodeGenerator::writeBack(uint32_t index) {
    Entry& e = m_entries[index];
    if (e.def && !e.inMemory) {
        w()->insStore(NativeSlotFrame::storeOp(e.form), e.def, m_slots, m_frame.offsetOf(index));
        e.inMemory = true;
    }
}

// Slots lie in three runs: locals, scopes, stack. Locals are always live, the other two up to
// their current depth: with stackBase 5 and m_depth 2, slots 5 and 6 are live and slot 7 is not.
bool JitCodeGenerator::isLive(uint32_t index) const {
    if (index < m_frame.localCount) return true;
    if (index < m_frame.stackBase) return index - m_frame.scopeBase < static_cast<uint32_t>(m_scopeDepth);
    return index - m_frame.stackBase < static_cast<uint32_t>(m_depth);
}

// The order (locals, scopes, stack, each from the bottom up) matters: edgeTo and startBlock match
// lists of forms against it by position.
void JitCodeGenerator::liveEntries(std::vector<uint32_t>& out) const {
    out.clear();
    for (uint32_t i = 0; i < m_frame.localCount; ++i)
        out.push_back(i);
    for (int32_t i = 0; i < m_scopeDepth; ++i)
        out.push_back(m_frame.scopeBase + static_cast<uint32_t>(i));
    for (int32_t i = 0; i < m_depth; ++i)
        out.push_back(stackIndex(i));
}

// ---- conversions ---------------------------------------------------------------

LirIns* JitCodeGenerator::toDouble(LirIns* v, SlotForm from) {
    // A Uint needs its own conversion because the bits 0xFFFFFFFF mean 4294967295 there, not -1. A
    // Boolean is 0 or 1, so the signed conversion suits it.
    switch (from) {
    case SlotForm::Double:
        return v;
    case SlotForm::Uint:
        return w()->ins1(LirOpcode::UINT_TO_DOUBLE, v);
    case SlotForm::Int:
    case SlotForm::Boolean:
        return w()->ins1(LirOpcode::INT_TO_DOUBLE, v);
    case SlotForm::Tagged:
        return unboxDoubleInline(v);
    }
    return v;
}

// Tags a small integer inline and calls kBoxInt for the rest. Each path stores its result in
// m_scratch, and the load after the join is the one instruction that stands for both. v = 5
// becomes 5 << 3 with IntegerTag in the low bits; v = 2^28 takes the call, since v + 2^28 is then
// exactly 2^29.
LirIns* JitCodeGenerator::boxIntInline(LirIns* v) {
    // -2^28 <= v < 2^28 exactly when v + 2^28 is below 2^29 unsigned.
    LirIns* fits =
        w()->ins2(LirOpcode::ULT, w()->ins2(LirOpcode::ADD, v, w()->insImm(1 << 28)), w()->insImm(1 << 29));
    LirIns* slow = w()->insBranch(LirOpcode::JUMP_IF_FALSE, fits, nullptr);
    LirIns* tagged =
        w()->ins2(LirOpcode::QOR, w()->ins2(LirOpcode::QSHL, w()->ins1(LirOpcode::I2Q, v), w()->insImm(3)),
                  w()->insImm(static_cast<int32_t>(IntegerTag)));
    w()->insStore(LirOpcode::QSTORE, tagged, m_scratch, 0);
    LirIns* done = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
    LirWriter::setTarget(slow, w()->insLabel());
    w()->insStore(LirOpcode::QSTORE, call(kBoxInt, {quad(reinterpret_cast<intptr_t>(&m_runtime)), v}),
                  m_scratch, 0);
    LirWriter::setTarget(done, w()->insLabel());
    return w()->insLoad(LirOpcode::QLOAD, m_scratch, 0);
}

// A value whose low three bits are IntegerTag is shifted down inline; the shift is arithmetic so
// that a negative integer keeps its sign. Other values go to kUnboxInt. The two paths meet through
// m_scratch, here as 32-bit stores and a 32-bit load.
LirIns* JitCodeGenerator::unboxIntInline(LirIns* v) {
    LirIns* isInt =
        w()->ins2(LirOpcode::QEQ, w()->ins2(LirOpcode::QAND, v, w()->insImm(7)), w()->insImm(IntegerTag));
    LirIns* slow = w()->insBranch(LirOpcode::JUMP_IF_FALSE, isInt, nullptr);
    w()->insStore(LirOpcode::STORE, w()->ins1(LirOpcode::Q2I, w()->ins2(LirOpcode::QSAR, v, w()->insImm(3))),
                  m_scratch, 0);
    LirIns* done = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
    LirWriter::setTarget(slow, w()->insLabel());
    w()->insStore(LirOpcode::STORE, call(kUnboxInt, {quad(reinterpret_cast<intptr_t>(&m_runtime)), v}),
                  m_scratch, 0);
    LirWriter::setTarget(done, w()->insLabel());
    return w()->insLoad(LirOpcode::LOAD, m_scratch, 0);
}

// Tries the integer tag, then the double tag, and leaves the rest to slowPath. All three paths
// store 64 bits in m_scratch, so one load after the common label gives the result.
LirIns* JitCodeGenerator::unboxDoubleInline(LirIns* v, const SupportCallInfo& slowPath) {
    LirIns* tag = w()->ins2(LirOpcode::QAND, v, w()->insImm(7));
    LirIns* notInt = w()->insBranch(LirOpcode::JUMP_IF_FALSE,
                                    w()->ins2(LirOpcode::QEQ, tag, w()->insImm(IntegerTag)), nullptr);
    LirIns* n = w()->ins1(LirOpcode::Q2I, w()->ins2(LirOpcode::QSAR, v, w()->insImm(3)));
    w()->insStore(LirOpcode::STORE64, w()->ins1(LirOpcode::INT_TO_DOUBLE, n), m_scratch, 0);
    LirIns* done1 = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
    LirWriter::setTarget(notInt, w()->insLabel());
    LirIns* tag2 = w()->ins2(LirOpcode::QAND, v, w()->insImm(7));
    LirIns* slow = w()->insBranch(LirOpcode::JUMP_IF_FALSE,
                                  w()->ins2(LirOpcode::QEQ, tag2, w()->insImm(DoubleTag)), nullptr);
    // v is the box's address plus DoubleTag, so a displacement of -DoubleTag reaches the double at
    // the start of the box.
    w()->insStore(LirOpcode::STORE64, w()->insLoad(LirOpcode::LOAD64, v, -static_cast<int32_t>(DoubleTag)),
                  m_scratch, 0);
    LirIns* done2 = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
    LirWriter::setTarget(slow, w()->insLabel());
    w()->insStore(LirOpcode::STORE64, call(slowPath, {quad(reinterpret_cast<intptr_t>(&m_runtime)), v}),
                  m_scratch, 0);
    // The slowPath code falls into this label, while the two inline paths jump to it.
    LirIns* done = w()->insLabel();
    LirWriter::setTarget(done1, done);
    LirWriter::setTarget(done2, done);
    return w()->insLoad(LirOpcode::LOAD64, m_scratch, 0);
}

LirIns* JitCodeGenerator::boxed(LirIns* v, SlotForm from) {
    LirIns* rt = quad(reinterpret_cast<intptr_t>(&m_runtime));
    switch (from) {
    case SlotForm::Tagged:
        return v;
    case SlotForm::Int:
        // A constant in the immediate range is tagged here and costs no test or call at run time.
        // One outside it takes the general path.
        if (v->isIntImm() && fitsImmediateInteger(v->immI()))
            return quad(static_cast<int64_t>(immediateInteger(v->immI())));
        return boxIntInline(v);
    case SlotForm::Uint:
        // A Uint constant of 2^31 or more reads as negative through immI and must not be tagged as
        // that negative integer, so it goes to kBoxUint.
        if (v->isIntImm() && v->immI() >= 0 && fitsImmediateInteger(v->immI()))
            return quad(static_cast<int64_t>(immediateInteger(v->immI())));
        return call(kBoxUint, {rt, v});
    case SlotForm::Boolean:
        if (v->isIntImm()) return quad(static_cast<int64_t>(booleanValue(v->immI() != 0)));
        // Works without a branch because v is 0 or 1: 0 gives falseValue, and 1 gives falseValue |
        // 8.
        return w()->ins2(LirOpcode::QOR,
                         w()->ins2(LirOpcode::QSHL, w()->ins1(LirOpcode::I2Q, v), w()->insImm(3)),
                         w()->insImm(static_cast<int32_t>(falseValue)));
    case SlotForm::Double:
        return call(kBoxDouble, {rt, v});
    }
    return v;
}

double JitCodeGenerator::exactBound(LirIns* v, SlotForm form) const {
    // The answer is -1 for a value not known to be whole, else a bound that noteExact can combine.
    // An Int or Uint that is no constant gives 2^32, above the size of every 32-bit value; the Int
    // constant 5 gives 6.
    switch (form) {
    case SlotForm::Int:
    case SlotForm::Uint:
        return v->isIntImm() ? std::fabs(static_cast<double>(v->immI())) + 1 : 4294967296.0;
    case SlotForm::Boolean:
        return 2;
    case SlotForm::Double: {
        if (v->isDoubleImm()) {
            double d = v->immD();
            // 3.0 gives 4 and 2.5 gives -1. A NaN fails the comparison with its own truncation,
            // and an infinity fails the 2^53 limit.
            return d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 ? std::fabs(d) + 1 : -1;
        }
        auto found = m_exact.find(v);
        return found != m_exact.end() ? found->second.bound : -1;
    }
    default:
        return -1;
    }
}

// Remembers how a double result was computed from whole operands, so that wrapped can later redo
// it in 32 bits. Below 2^53 a double holds each whole number exactly, so the operation did not
// round. ADD of two unknown ints has bound 2^33 and is recorded; their MUL has 2^64 and is not,
// but MUL of an unknown int by the Int constant 5 has 6 * 2^32 and is.
void JitCodeGenerator::noteExact(LirIns* result, LirOpcode op, LirIns* a, SlotForm fa, LirIns* b,
                                 SlotForm fb) {
    double ba = exactBound(a, fa), bb = exactBound(b, fb);
    if (ba < 0 || bb < 0) return;
    double bound = op == LirOpcode::MUL ? ba * bb : ba + bb;
    // The writer may hand back an instruction that already has a record; the first record then
    // stays.
    if (bound >= 9007199254740992.0 || m_exact.count(result)) return;
    m_exact.emplace(result, Exact{op, a, fa, b, fb, bound});
}

// Gives the low 32 bits of a whole-number value by repeating its computation on integers. That is
// sound for sums, differences and products, since their low 32 bits depend only on the operands'
// low 32 bits: 4294967295 + 1 as doubles is 4294967296, whose low bits are 0, just as the 32-bit
// ADD wraps to 0.
LirIns* JitCodeGenerator::wrapped(LirIns* v, SlotForm form) {
    if (form != SlotForm::Double) return v;
    if (v->isDoubleImm()) return w()->insImm(doubleToInt32(v->immD()));
    // A double that is no constant must have a record, which callers ensure by testing exactBound
    // first; at throws on a missing key. The result is kept in the record, so a second request
    // emits nothing new.
    Exact& e = m_exact.at(v);
    if (!e.wrapped) {
        LirIns* x = wrapped(e.a, e.fa);
        LirIns* y = wrapped(e.b, e.fb);
        m_exact.at(v).wrapped = w()->ins2(e.op, x, y);
    }
    return m_exact.at(v).wrapped;
}

LirIns* JitCodeGenerator::convert(LirIns* v, SlotForm from, SlotForm to) {
    if (from == to) return v;
    LirIns* rt = quad(reinterpret_cast<intptr_t>(&m_runtime));
    if (to == SlotForm::Tagged) {
        LirIns* box = boxed(v, from);
        // Notes what the box was made from, so that a later conversion back can start from the
        // native value. When boxed returned v itself there is no origin to note.
        if (box != v && !m_boxedFrom.count(box)) m_boxedFrom.emplace(box, Boxed{v, from});
        return box;
    }
    if (from == SlotForm::Tagged) {
        auto origin = m_boxedFrom.find(v);
        // Boxing an Int and then asking for a Double becomes a plain INT_TO_DOUBLE, with no tag
        // test or call. The recursion ends because a recorded form is not Tagged.
        if (origin != m_boxedFrom.end()) return convert(origin->second.value, origin->second.form, to);
        // A constant tagged integer converts at once. The Double target is left out and goes
        // through unboxDoubleInline below.
        if (v->isQuadImm() && isInteger(static_cast<TaggedValue>(v->imm)) && to != SlotForm::Double) {
            int32_t n = integerOf(static_cast<TaggedValue>(v->imm));
            return w()->insImm(to == SlotForm::Boolean ? (n != 0) : n);
        }
        switch (to) {
        case SlotForm::Int:
            return unboxIntInline(v);
        case SlotForm::Uint:
            return call(kUnboxUint, {rt, v});
        case SlotForm::Double:
            return unboxDoubleInline(v);
        case SlotForm::Boolean:
            return call(kTruthy, {v});
        default:
            return v;
        }
    }
    if (to == SlotForm::Double) return toDouble(v, from);
    if (from == SlotForm::Double) {
        if (v->isDoubleImm()) {
            double d = v->immD();
            int32_t n = doubleToInt32(d);
            // Truth is decided on the double, not on n: 0.5 truncates to 0 but counts as true.
            // Zero and NaN are false.
            if (to == SlotForm::Boolean) n = d != 0 && !std::isnan(d);
            return w()->insImm(n);
        }
        // A result known to be whole needs no conversion call; integer operations give the same
        // low 32 bits. Boolean is left out because wrapping can lose truth: 4294967296 is true,
        // yet its low 32 bits are 0.
        if ((to == SlotForm::Int || to == SlotForm::Uint) && exactBound(v, from) >= 0)
            return wrapped(v, from);
        switch (to) {
        case SlotForm::Int:
            return call(kDoubleToInt, {v});
        case SlotForm::Uint:
            return call(kDoubleToUint, {v});
        default:
            return call(kDoubleTruthy, {v});
        }
    }
    // Between the 32-bit forms: int and uint share their bits (ToInt32 and
    // ToUint32 of each other), a Boolean is 0 or 1.
    if (to == SlotForm::Boolean)
        return w()->ins2(LirOpcode::XOR, w()->ins2(LirOpcode::EQ, v, w()->insImm(0)), w()->insImm(1));
    return v;
}

// ---- control flow ------------------------------------------------------------------

// Nonzero when an interrupt is pending.
LirIns* JitCodeGenerator::interruptPending() {
    // The flag's address is written into the code as a constant, so the flag has to stay at that
    // address while the code can run. The load takes 32 bits and the mask keeps the low byte, so
    // the bytes beside it do not count.
    LirIns* flag =
        w()->insLoad(LirOpcode::LOAD, quad(reinterpret_cast<intptr_t>(m_engine.interruptFlag())), 0);
    return w()->ins2(LirOpcode::AND, flag, w()->insImm(0xFF));
}

void JitCodeGenerator::interruptCheck() {
    // Without interruptible code this emits nothing. Otherwise the usual path is a load, a test
    // and a jump over the call.
    if (!m_interruptible) return;
    LirIns* skip = w()->insBranch(LirOpcode::JUMP_IF_FALSE, interruptPending(), nullptr);
    call(kInterrupt, {quad(reinterpret_cast<intptr_t>(&m_engine))});
    LirWriter::setTarget(skip, w()->insLabel());
}

// Stores every live value for an edge to `target`. A backward edge converts
// to the forms its block started with; a forward edge records its forms.
void JitCodeGenerator::edgeTo(uint32_t target) {
    std::vector<uint32_t> live;
    liveEntries(live);
    Block& block = blockAt(target);
    if (block.started) {
        // Both lists follow the order of liveEntries, so an equal length is needed before
        // comparing them by position.
        if (block.forms.size() != live.size()) {
            fail("edge to " + std::to_string(target) + " with another frame shape");
            return;
        }
        for (size_t k = 0; k < live.size(); ++k) {
            uint32_t i = live[k];
            Entry& e = m_entries[i];
            SlotForm want = block.forms[k];
            if (e.form == want) {
                writeBack(i);
            } else {
                // The target block's code already loads the slot in another form, so a converted
                // copy is stored. The entry keeps its old value and form for the path that does
                // not jump. Its slot no longer agrees with it, so inMemory is cleared and the next
                // writeBack stores the entry's own form again.
                LirIns* v = value(i, want);
                w()->insStore(NativeSlotFrame::storeOp(want), v, m_slots, m_frame.offsetOf(i));
                e.inMemory = false;
            }
        }
        return;
    }
    std::vector<SlotForm> forms;
    for (uint32_t i : live) {
        // The target has no fixed forms yet, so values are stored as they are. startBlock later
        // checks this record against the forms it derives from the frame.
        writeBack(i);
        forms.push_back(m_entries[i].form);
    }
    block.edges.push_back(std::move(forms));
}

void JitCodeGenerator::branch(LirOpcode op, LirIns* cond, uint32_t target) {
    // The stores come before the jump so that the slots are right on both the taken and the
    // fall-through path.
    edgeTo(target);
    if (m_failed) return;
    Block& block = blockAt(target);
    LirIns* ins = w()->insBranch(op, cond, block.started ? block.label : nullptr);
    // A jump forward has no label to aim at yet; it waits in pending until startBlock binds it.
    // The writer may return null, and then there is nothing to bind.
    if (!block.started && ins) block.pending.push_back(ins);
}

void JitCodeGenerator::startBlock(const AbstractFrame& frame) {
    Block& block = blockAt(m_position);
    // The depths are set first because liveEntries, used just below, reads them.
    m_scopeDepth = frame.scopeDepth;
    m_depth = frame.stackDepth;
    std::vector<uint32_t> live;
    liveEntries(live);
    std::vector<SlotForm> forms;
    for (uint32_t i : live)
        forms.push_back(formAt(frame, i));
    if (!m_ended) {
        // The fall-through edge: bring every value to the block's form.
        for (size_t k = 0; k < live.size(); ++k) {
            uint32_t i = live[k];
            // The code before this label runs on into the block, so its values are converted and
            // stored to match what arriving jumps leave in the slots.
            if (m_entries[i].form != forms[k]) define(i, value(i, forms[k]), forms[k]);
            writeBack(i);
        }
    }
    // Jumps already written stored their values in the forms recorded here and cannot be converted
    // any more, so a difference ends the translation.
    for (const std::vector<SlotForm>& edge : block.edges)
        if (edge != forms) {
            fail("forward edge to " + std::to_string(m_position) + " stores other forms");
            return;
        }
    bool handlerTarget = false;
    for (const HandlerRange& h : m_handlers)
        handlerTarget = handlerTarget || h.target == m_position;
    if (handlerTarget) {
        // Runs before the block's own label is written, so the code that resumes after a throw
        // falls straight into the block.
        enterHandler(frame, block);
        if (m_failed) return;
    }
    block.label = w()->insLabel();
    // A check made on one path says nothing about the other paths that reach this label.
    m_checkedNotNull.clear();
    for (LirIns* b : block.pending)
        LirWriter::setTarget(b, block.label);
    block.pending.clear();
    block.forms = forms;
    block.started = true;
    // A value computed before the label may not exist on each path into it. Dropping the defs
    // makes later uses load from the slots, which all paths have filled in these forms.
    for (Entry& e : m_entries)
        e = Entry{};
    for (size_t k = 0; k < live.size(); ++k)
        m_entries[live[k]].form = forms[k];
    if (frame.isLabelTarget && m_interruptible) {
        // The interrupt call can throw, so the position word must name this place before the call
        // is made.
        storePosition();
        interruptCheck();
    }
}

// The scope stack is handed to the runtime as TaggedValues, so its entries
// stay tagged whatever the verifier's type (a primitive pushed by PUSH_SCOPE
// or PUSH_WITH, such as the receiver of a Number method).
SlotForm JitCodeGenerator::formAt(const AbstractFrame& frame, uint32_t index) const {
    if (index >= m_frame.scopeBase && index < m_frame.stackBase) return SlotForm::Tagged;
    return NativeSlotFrame::formOf(frame.values[index].type);
}

// Within a block, brings each live value to the form the frame gives it at this instruction. The
// change is made with define, so the slot is stored only when a later step needs it.
void JitCodeGenerator::reconcile(const AbstractFrame& frame) {
    std::vector<uint32_t> live;
    liveEntries(live);
    for (uint32_t i : live) {
        SlotForm want = formAt(frame, i);
        if (m_entries[i].form != want) define(i, value(i, want), want);
    }
}

// ---- the walk --------------------------------------------------------------------------

bool JitCodeGenerator::readHandlers() {
    // The table's order matters: the index of an entry in m_handlers is the number that m_resume
    // is compared with in prologue.
    MethodDescriptor::BodyHeader header = m_prepared.method->bodyHeader();
    std::span<const uint8_t> bytes = m_prepared.method->unit()->bytes();
    kvb::ByteReader reader(bytes, header.exceptionsPosition, bytes.size());
    for (uint32_t i = 0; i < header.exceptionCount; ++i) {
        HandlerRange h;
        h.from = reader.readU30("from");
        h.to = reader.readU30("to");
        h.target = reader.readU30("target");
        // The catch type and name are read only to move the reader on to the next entry.
        reader.readU30("catch type");
        reader.readU30("catch name");
        // A range must not run backwards, and the target may not lie before its end. On false the
        // list may be partly filled, and prologue then fails.
        if (reader.failed() || !(h.from <= h.to && h.to <= h.target)) return false;
        m_handlers.push_back(h);
    }
    return true;
}

// The receiver and the parameters from a tagged call: the ones the call
// supplies, else the optional parameters' defaults, else undefined, each
// converted to the native form of its declared type.
void JitCodeGenerator::convertTaggedArguments(const std::vector<SlotForm>& paramForms) {
    MethodDescriptor* method = m_prepared.method;
    uint32_t params = method->paramCount();
    // With 3 parameters of which 1 is optional this is 2, so parameter 3 takes default 3 - 1 - 2 =
    // 0, and parameters 1 and 2 fall back to undefined.
    uint32_t optionalStart = params - method->optionalCount();
    LirIns* undefined = quad(static_cast<int64_t>(undefinedValue));
    w()->insStore(LirOpcode::QSTORE, w()->insLoad(LirOpcode::QLOAD, m_args, 0), m_slots, 0);
    for (uint32_t i = 1; i <= params && i < m_frame.localCount; ++i) {
        LirIns* missing = i > optionalStart
                              ? quad(static_cast<int64_t>(method->optionalDefault(i - 1 - optionalStart)))
                              : undefined;
        // The fallback is stored first and overwritten only when the argument was passed, so the
        // slot is filled on both paths. m_argc does not count the receiver: argument i is missing
        // when m_argc < i.
        w()->insStore(LirOpcode::QSTORE, missing, m_slots, m_frame.offsetOf(i));
        LirIns* absent = w()->ins2(LirOpcode::LT, m_argc, w()->insImm(static_cast<int32_t>(i)));
        LirIns* skip = w()->insBranch(LirOpcode::JUMP_IF_TRUE, absent, nullptr);
        w()->insStore(LirOpcode::QSTORE, w()->insLoad(LirOpcode::QLOAD, m_args, static_cast<int32_t>(8 * i)),
                      m_slots, m_frame.offsetOf(i));
        LirWriter::setTarget(skip, w()->insLabel());
        if (paramForms[i] != SlotForm::Tagged) {
            // The value is reloaded from the slot after the paths join, so a default is converted
            // in the same way as a passed argument.
            LirIns* tagged = w()->insLoad(LirOpcode::QLOAD, m_slots, m_frame.offsetOf(i));
            slotStore(paramForms[i], convert(tagged, SlotForm::Tagged, paramForms[i]), m_slots,
                      m_frame.offsetOf(i));
        }
    }
}

// The receiver and the parameters from a call with native arguments: each
// already in its slot form.
void JitCodeGenerator::copyPackedArguments(const std::vector<SlotForm>& paramForms) {
    // Arguments sit 8 bytes apart whatever their form, with the receiver at 0. There is no test of
    // m_argc here: the caller has to supply each parameter.
    w()->insStore(LirOpcode::QSTORE, w()->insLoad(LirOpcode::QLOAD, m_args, 0), m_slots, 0);
    for (uint32_t i = 1; i < paramForms.size() && i < m_frame.localCount; ++i)
        slotStore(paramForms[i], slotLoad(paramForms[i], m_args, static_cast<int32_t>(8 * i)), m_slots,
                  m_frame.offsetOf(i));
}

void JitCodeGenerator::stackCheck(uintptr_t limit) {
    // The address of the frame's slots stands for the stack depth, compared unsigned. The callers
    // skip this check for a limit of 0.
    LirIns* low = w()->ins2(LirOpcode::QULT, m_slots, quad(static_cast<int64_t>(limit)));
    LirIns* skip = w()->insBranch(LirOpcode::JUMP_IF_FALSE, low, nullptr);
    call(kStackOverflow, {quad(reinterpret_cast<intptr_t>(&m_engine))});
    LirWriter::setTarget(skip, w()->insLabel());
}

bool JitCodeGenerator::prologue(const AbstractFrame& initial) {
    MethodDescriptor* method = m_prepared.method;
    MethodDescriptor::BodyHeader header = method->bodyHeader();
    m_frame.localCount = header.localCount;
    m_frame.scopeBase = header.localCount;
    // With 3 locals, an initial scope depth of 2, a maximum of 4 and maxStack 5, scopes start at
    // slot 3, the stack at slot 5, and the size must come to 10.
    m_frame.stackBase = header.localCount + (header.maxScopeDepth - header.initScopeDepth);
    m_frame.size = static_cast<uint32_t>(initial.values.size());
    if (method->hasFlag(MethodDescriptor::kSetsDxns) && header.exceptionCount > 0) {
        // FIXME: a handler would have to put back the method's own
        // namespace after the catch frame restored the caller's.
        fail("method with handlers sets its own default XML namespace");
        return false;
    }
    // The frame from the verifier and the layout from the method header must agree on the size,
    // since slot indexes from one are used with offsets from the other.
    if (m_frame.bytes() > kMaxFrameBytes || m_frame.size == 0 ||
        m_frame.stackBase + header.maxStack != m_frame.size) {
        fail("frame size");
        return false;
    }
    // A handler starts with the caught value as its one stack entry, so the method needs room for
    // at least one.
    if (header.exceptionCount > 0 && (!readHandlers() || header.maxStack < 1)) {
        fail("handler table");
        return false;
    }
    m_entries.assign(m_frame.size, Entry{});

    m_context = w()->insParam(LirOpcode::QPARAM, 0, 0);
    m_argc = w()->insParam(LirOpcode::PARAM, 1, 0);
    m_args = w()->insParam(LirOpcode::QPARAM, 2, 0);
    if (hasHandlers()) {
        // With handlers the slots belong to the caller, so they outlast a throw and can be used
        // again on re-entry. A negative m_resume means a first entry; otherwise it is the index of
        // the handler to go to.
        m_slots = w()->insParam(LirOpcode::QPARAM, 3, 0);
        m_resume = w()->insParam(LirOpcode::PARAM, 4, 0);
        m_exception = w()->insParam(LirOpcode::QPARAM, 5, 0);
        // Re-entered after a catch: go to the handler (bound when its block
        // starts); the slots hold the frame as the throw left it.
        LirIns* fresh = w()->insBranch(LirOpcode::JUMP_IF_TRUE,
                                       w()->ins2(LirOpcode::LT, m_resume, w()->insImm(0)), nullptr);
        for (size_t k = 0; k < m_handlers.size(); ++k)
            m_resumeBranches.push_back(w()->insBranch(
                LirOpcode::JUMP_IF_TRUE,
                w()->ins2(LirOpcode::EQ, m_resume, w()->insImm(static_cast<int32_t>(k))), nullptr));
        LirWriter::setTarget(fresh, w()->insLabel());
    } else {
        m_packed = w()->insParam(LirOpcode::PARAM, 3, 0);
        // Without handlers the frame is never re-entered, so the slots can live in its own
        // allocation.
        m_slots = w()->insAlloc(static_cast<int32_t>(m_frame.bytes()));
    }
    m_pipe->setFrameBases(m_slots, m_args);
    // The inline boxing and unboxing code joins its paths here, so this must exist before the
    // first argument is converted.
    m_scratch = w()->insAlloc(8);

    m_interruptible = m_options.interruptChecks && m_prepared.interruptible;
    uint32_t params = method->paramCount();
    // Index 0 is the receiver, which stays tagged.
    std::vector<SlotForm> paramForms(params + 1, SlotForm::Tagged);
    for (uint32_t i = 1; i <= params && i < m_frame.localCount; ++i)
        paramForms[i] = NativeSlotFrame::formOf(method->paramType(i - 1));
    if (m_packed && !method->hasFlag(MethodDescriptor::kSetsDxns)) {
        // The main line is a call with native arguments that finds stack
        // room and no interrupt: one test, the arguments copied, a jump.
        // A tagged call, a stack too low and a pending interrupt take the
        // slow entry, which does each in the order of the full prologue. It
        // lies between the two and joins by a forward jump: a jump back from
        // cold code would make the whole body a loop to the back end.
        uintptr_t limit = m_engine.stackLimit();
        // A zero m_packed marks a call with tagged arguments. The reasons for the slow entry are
        // joined by OR into one value, which works because each is non-zero when it holds.
        LirIns* cold = w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0));
        if (limit)
            cold = w()->ins2(LirOpcode::OR, cold,
                             w()->ins2(LirOpcode::QULT, m_slots, quad(static_cast<int64_t>(limit))));
        if (m_interruptible) cold = w()->ins2(LirOpcode::OR, cold, interruptPending());
        LirIns* toCold = w()->insBranch(LirOpcode::JUMP_IF_TRUE, cold, nullptr);
        copyPackedArguments(paramForms);
        LirIns* toEntry = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
        LirWriter::setTarget(toCold, w()->insLabel());
        // The joined test does not tell which reason led here, so each is tested again by itself.
        if (limit) stackCheck(limit);
        LirIns* toTagged = w()->insBranch(LirOpcode::JUMP_IF_TRUE,
                                          w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0)), nullptr);
        copyPackedArguments(paramForms);
        LirIns* converted = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
        LirWriter::setTarget(toTagged, w()->insLabel());
        convertTaggedArguments(paramForms);
        LirWriter::setTarget(converted, w()->insLabel());
        interruptCheck();
        LirWriter::setTarget(toEntry, w()->insLabel());
    } else {
        if (uintptr_t limit = m_engine.stackLimit()) stackCheck(limit);
        if (method->hasFlag(MethodDescriptor::kSetsDxns)) {
            // The method's own default XML namespace starts as its scope chain
            // captured it; the caller's comes back at every return.
            m_savedDxns = w()->insAlloc(8);
            w()->insStore(LirOpcode::QSTORE, call(kDxnsEnter, {m_context}), m_savedDxns, 0);
        }
        // Tagged arguments are converted here; native ones (m_packed)
        // arrive in that form, one for every parameter.
        LirIns* toPacked = m_packed ? w()->insBranch(LirOpcode::JUMP_IF_FALSE,
                                                     w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0)), nullptr)
                                    : nullptr;
        convertTaggedArguments(paramForms);
        if (toPacked) {
            LirIns* joined = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
            LirWriter::setTarget(toPacked, w()->insLabel());
            copyPackedArguments(paramForms);
            LirWriter::setTarget(joined, w()->insLabel());
        }
        interruptCheck();
    }
    // The parameter slots now hold native forms. The entries have to say so before the first load,
    // because load picks its opcode from the form.
    for (uint32_t i = 1; i <= params && i < m_frame.localCount; ++i)
        m_entries[i].form = paramForms[i];
    LirIns* undefined = quad(static_cast<int64_t>(undefinedValue));
    // Locals after the parameters start as undefined. This comes before the rest array, whose slot
    // is params + 1 and would otherwise be overwritten.
    for (uint32_t i = params + 1; i < m_frame.localCount; ++i)
        w()->insStore(LirOpcode::QSTORE, undefined, m_slots, m_frame.offsetOf(i));
    if (method->hasFlag(MethodDescriptor::kNeedRest) || method->hasFlag(MethodDescriptor::kNeedArguments)) {
        // The array goes in the first local after the parameters, so that local must exist.
        if (params + 1 >= m_frame.localCount) {
            fail("no local for the rest array");
            return false;
        }
        LirIns* p = quad(reinterpret_cast<intptr_t>(&m_prepared));
        // Native arguments are not TaggedValues: the array is built from the
        // parameters boxed again (the values the coercion gave them, as
        // with tagged arguments; a native call passes no surplus ones).
        LirIns* tagged = m_packed ? w()->insBranch(LirOpcode::JUMP_IF_TRUE,
                                                   w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0)), nullptr)
                                  : nullptr;
        LirIns* done = nullptr;
        if (tagged) {
            // Has the layout of m_args, with the receiver first and then 8 bytes for each
            // parameter, so kEntryArray reads both in the same way.
            LirIns* boxedArgs = w()->insAlloc(static_cast<int32_t>(8 * (params + 1)));
            w()->insStore(LirOpcode::QSTORE, w()->insLoad(LirOpcode::QLOAD, m_slots, 0), boxedArgs, 0);
            for (uint32_t i = 1; i <= params; ++i)
                w()->insStore(LirOpcode::QSTORE,
                              convert(slotLoad(paramForms[i], m_slots, m_frame.offsetOf(i)), paramForms[i],
                                      SlotForm::Tagged),
                              boxedArgs, static_cast<int32_t>(8 * i));
            w()->insStore(LirOpcode::QSTORE, call(kEntryArray, {p, m_context, m_argc, boxedArgs}), m_slots,
                          m_frame.offsetOf(params + 1));
            done = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
            LirWriter::setTarget(tagged, w()->insLabel());
        }
        w()->insStore(LirOpcode::QSTORE, call(kEntryArray, {p, m_context, m_argc, m_args}), m_slots,
                      m_frame.offsetOf(params + 1));
        if (done) LirWriter::setTarget(done, w()->insLabel());
    }
    // Translation starts with empty stacks, and m_ended is false so that a block at the first
    // instruction is treated as entered by falling into it.
    m_depth = 0;
    m_scopeDepth = 0;
    m_ended = false;
    return true;
}

// The position word handler lookup reads after a throw.
void JitCodeGenerator::storePosition() {
    // The word lies one slot past the last entry, so the slots passed in by the caller must have
    // room for it. Without handlers nothing is written.
    if (hasHandlers())
        w()->insStore(LirOpcode::STORE, w()->insImm(static_cast<int32_t>(m_position)), m_slots,
                      m_frame.offsetOf(m_frame.size));
}

// A point where a throw reaches the handlers whose ranges hold it: every
// local is stored, and its form recorded for the handlers' entries.
void JitCodeGenerator::saveForHandlers() {
    // A throw loses what is not in memory, so the locals are stored before the instruction that
    // may raise it. Both ends of a handler's range are included.
    std::vector<SlotForm> forms;
    for (uint32_t i = 0; i < m_frame.localCount; ++i) {
        writeBack(i);
        forms.push_back(m_entries[i].form);
    }
    for (const HandlerRange& h : m_handlers)
        if (m_position >= h.from && m_position <= h.to) m_catchEdges[h.target].push_back(forms);
}

// The resume point of a handler: the caught value becomes the only stack
// entry; a local whose saved form differs from the handler's is one the try
// range killed (the handler types it any), and it becomes undefined.
void JitCodeGenerator::enterHandler(const AbstractFrame& frame, Block& block) {
    // A handler block can have one way in only: the preceding code must have ended, and no jump
    // may lead here. The resume code below rewrites slots, which would be wrong for a normal edge.
    if (!m_ended || !block.edges.empty() || !block.pending.empty() || frame.stackDepth != 1 ||
        frame.scopeDepth != 0) {
        fail("handler entered other than by a throw");
        return;
    }
    // Several table entries can share this target; the resume jump of each is bound to the same
    // label.
    LirIns* resume = w()->insLabel();
    for (size_t k = 0; k < m_handlers.size(); ++k)
        if (m_handlers[k].target == m_position) LirWriter::setTarget(m_resumeBranches[k], resume);
    // The handler's catch type passed the value, so it has that type's form.
    SlotForm caught = NativeSlotFrame::formOf(frame.values[m_frame.stackBase].type);
    w()->insStore(NativeSlotFrame::storeOp(caught), convert(m_exception, SlotForm::Tagged, caught), m_slots,
                  m_frame.offsetOf(m_frame.stackBase));
    std::vector<bool> undefinedLocal(m_frame.localCount, false);
    for (const std::vector<SlotForm>& saved : m_catchEdges[m_position])
        for (uint32_t i = 0; i < m_frame.localCount; ++i) {
            SlotForm want = NativeSlotFrame::formOf(frame.values[i].type);
            if (saved[i] == want) continue;
            // The local is replaced by undefined, which exists only as a TaggedValue, so a handler
            // that expects a native form here cannot be served.
            if (want != SlotForm::Tagged) {
                fail("a local reaches a handler in another form");
                return;
            }
            undefinedLocal[i] = true;
        }
    // One differing throw point is enough: these stores run for each entry to the handler,
    // whichever instruction threw.
    for (uint32_t i = 0; i < m_frame.localCount; ++i)
        if (undefinedLocal[i])
            w()->insStore(LirOpcode::QSTORE, quad(static_cast<int64_t>(undefinedValue)), m_slots,
                          m_frame.offsetOf(i));
}

void JitCodeGenerator::instruction(const kvb::DecodedInstruction& insn, const AbstractFrame& before,
                                   bool blockStart) {
    // After a failure the remaining instructions are passed over without writing code.
    if (m_failed) return;
    m_position = static_cast<uint32_t>(insn.offset);
    m_nextOffset = static_cast<uint32_t>(insn.offset + insn.length);
    m_opcode = insn.opcode;
    if (before.values.size() != m_frame.size) {
        fail("frame size changed");
        return;
    }
    if (blockStart) {
        startBlock(before);
    } else {
        // The depths kept while generating must match the verifier's frame; if not, stack indexes
        // would name the wrong slots.
        if (before.stackDepth != m_depth || before.scopeDepth != m_scopeDepth) {
            fail("stack depth out of step at " + std::to_string(m_position));
            return;
        }
        reconcile(before);
    }
    if (m_failed) return;
    // Entries the instruction's own word instructions define from here on
    // carry the new count.
    ++m_instructionCount;
    m_types = before.values;
    m_typesDepth = before.stackDepth;
    m_withBase = before.withBase;
    // Read by startBlock for the next block: when set, no fall-through stores are written.
    m_ended = insn.info->endsBlock();
    // Done after the entries match this instruction's frame and m_position is its offset, because
    // saveForHandlers uses both to record forms for the right handlers.
    if (m_pendingSave) {
        m_pendingSave = false;
        saveForHandlers();
    }
    if (insn.info->canThrow || (insn.info->hasBranchTarget() && insn.branchTarget() <= m_position))
        storePosition();
}

void JitCodeGenerator::saveState(const AbstractFrame&) {
    // Called before the instruction it is for; the locals are stored once
    // that instruction's frame is in place.
    if (hasHandlers())
        m_pendingSave = true;
    else
        fail("handler state without handlers");
}

void JitCodeGenerator::epilogue() {
    if (m_failed) return;
    // A block that was named by a jump but never started has no label, so its pending jumps would
    // have no target.
    for (const auto& [position, block] : m_blocks)
        if (!block.started) {
            fail("branch to " + std::to_string(position) + " never reached");
            return;
        }
    // Comes after the check above, once the normal code is finished. m_complete is set only if
    // this step does not fail either.
    writeColdCode();
    if (m_failed) return;
    m_complete = true;
}

// ---- cold code ---------------------------------------------------------------------

void JitCodeGenerator::raiseBranch(LirIns* branch, ErrorClass errorClass, int code) {
    // The writer can return null for a branch, and then there is nothing to raise. Branches with
    // the same class and code share one piece of raising code.
    if (!branch) return;
    for (ColdRaise& r : m_coldRaises)
        if (r.errorClass == errorClass && r.code == code) {
            r.branches.push_back(branch);
            return;
        }
    m_coldRaises.push_back(ColdRaise{errorClass, code, {branch}});
}

void JitCodeGenerator::coldBlock(std::initializer_list<LirIns*> branches, std::function<void()> body) {
    // If no branch was really written, the cold code could not be reached and body is dropped.
    // Otherwise body runs later, in writeColdCode, so what it refers to must still be valid then.
    std::vector<LirIns*> taken;
    for (LirIns* b : branches)
        if (b) taken.push_back(b);
    if (!taken.empty()) m_coldBlocks.emplace_back(std::move(taken), std::move(body));
}

// After the last instruction, whose block ended in a return, a raise, or a
// jump: nothing falls into this code.
void JitCodeGenerator::writeColdCode() {
    // A cold block may add cold blocks of its own (conversions), so the
    // list is walked by index.
    for (size_t k = 0; k < m_coldBlocks.size(); ++k) {
        LirIns* label = w()->insLabel();
        for (LirIns* b : m_coldBlocks[k].first)
            LirWriter::setTarget(b, label);
        // Copied out first, because body may append to m_coldBlocks, and growing the vector would
        // move the function while it runs. No jump is added after body, so it has to end its own
        // path or it runs into the next label.
        std::function<void()> body = m_coldBlocks[k].second;
        body();
    }
    // Written after the cold blocks, since those may add raises of their own.
    for (const ColdRaise& r : m_coldRaises) {
        LirIns* label = w()->insLabel();
        for (LirIns* b : r.branches)
            LirWriter::setTarget(b, label);
        call(kRaise, {quad(reinterpret_cast<intptr_t>(&m_prepared)),
                      w()->insImm(static_cast<int32_t>(r.errorClass)), w()->insImm(r.code)});
        // Ends the path after the call, so that nothing runs on into the next label.
        w()->ins1(LirOpcode::QRET, quad(static_cast<int64_t>(undefinedValue)));
    }
}

} // namespace korvex
