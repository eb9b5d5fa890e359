// JitCodeGenerator: translates one method into the intermediate form while
// the verifier walks it (the JitHook the walk calls).
//
// The generator sees each reachable instruction with the verifier's frame
// before it, then the word instructions the verifier chose for it (with its
// early bindings), and writes intermediate code through the method's
// LirPipeline. The method's frame is a NativeSlotFrame: one 8-byte slot per
// AbstractFrame entry, each holding its value in the native form of the
// entry's static type.
//
// Within a block every entry remembers the instruction that currently
// defines it and whether its slot holds that value too; reads reuse the
// definition. At every instruction boundary each live entry is brought to
// the form of its verifier type (all conversions are exact given that type),
// so all paths into a block agree on the forms; a block begins with every
// value in its slot, and every edge into it stores the values not yet
// stored. A forward edge whose forms differ from the block's, and every
// instruction the generator does not translate, make it fail: the method is
// then interpreted, since the verifier wrote its word code all the same.
#pragma once

#include "engine/verifier/MethodVerifier.h"
#include "jit/LirBuffer.h"
#include "jit/LirPipeline.h"
#include "jit/JitSupport.h"
#include "jit/NativeSlotFrame.h"
#include "objects/ErrorClass.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

struct PreparedMethod;
class ExecutionEngine;
class ObjectRuntime;
class MethodContext;

struct JitGeneratorOptions {
    bool cse = true;
    bool interruptChecks = true; // at the entry and loop heads of interruptible methods
    // The context whose call prepares the method, or null: its captured
    // scopes tell which functions outer slots hold at that time.
    MethodContext* context = nullptr;
    // Where call-site caches come from (they live for the run); null: none.
    std::function<jitsupport::CallCache*()> newCallCache;
};

class JitCodeGenerator final : public JitHook {
public:
    JitCodeGenerator(PreparedMethod& prepared, const JitGeneratorOptions& options);
    ~JitCodeGenerator() override;

    bool prologue(const AbstractFrame& initial) override;
    void instruction(const kvb::DecodedInstruction& insn, const AbstractFrame& before,
                     bool blockStart) override;
    void word(WordOp op, uint8_t count, const uintptr_t* operands, int64_t target) override;
    void lookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases) override;
    void saveState(const AbstractFrame& frame) override;
    void epilogue() override;
    bool failed() const override { return m_failed; }

    // Methods with exception handlers compile to a body that runs inside
    // jitsupport::runWithHandlers (see JitSupport.h): the slots come from
    // the trampoline, the body stores the bytecode position of each
    // instruction that can throw after them, and re-entering it with a
    // handler index resumes at that handler.
    bool hasHandlers() const { return !m_handlers.empty(); }
    struct HandlerRange {
        uint32_t from = 0, to = 0, target = 0; // `to` inclusive, as the verifier reads it
    };
    const std::vector<HandlerRange>& handlers() const { return m_handlers; }
    uint32_t slotCount() const { return m_frame.size; }

    // True once the whole method was translated.
    bool complete() const { return m_complete && !m_failed; }
    const LirBuffer& buffer() const { return m_buffer; }
    // Why the generator gave up (for listings and tests).
    const std::string& failure() const { return m_failure; }

private:
    struct Entry {
        LirIns* def = nullptr; // the value, in `form`; null: only the slot holds it
        SlotForm form = SlotForm::Tagged;
        bool inMemory = true;   // the slot holds the value in `form`
        uint32_t definedAt = 0; // the instruction count when the current instruction defined it
    };
    struct Block {
        LirIns* label = nullptr;
        std::vector<LirIns*> pending;             // forward branches waiting for the label
        std::vector<std::vector<SlotForm>> edges; // forms each forward edge stored
        std::vector<SlotForm> forms;              // once started
        bool started = false;
    };

    void fail(const std::string& why);
    LirWriter* w() { return m_pipe->writer(); }

    // Entries.
    uint32_t stackIndex(int32_t depth) const { return m_frame.stackBase + static_cast<uint32_t>(depth); }
    uint32_t top(int32_t depth = 0) const { return stackIndex(m_depth - 1 - depth); }
    LirIns* load(uint32_t index);
    LirIns* value(uint32_t index, SlotForm want);
    void define(uint32_t index, LirIns* v, SlotForm form);
    void push(LirIns* v, SlotForm form) { define(stackIndex(m_depth++), v, form); }
    void writeBack(uint32_t index);
    bool isLive(uint32_t index) const;
    void liveEntries(std::vector<uint32_t>& out) const;

    // Numbers known to hold an exact integer: a sum, difference or product
    // of integers small enough that the double is exact. ToInt32 of such a
    // value is the same operation done in 32 bits with wrap-around, so a
    // conversion to int or uint emits that instead of the double's.
    struct Exact {
        LirOpcode op;
        LirIns* a;
        SlotForm fa;
        LirIns* b;
        SlotForm fb;
        double bound; // the magnitude stays below it
        LirIns* wrapped = nullptr;
    };
    double exactBound(LirIns* v, SlotForm form) const;
    LirIns* wrapped(LirIns* v, SlotForm form);
    void noteExact(LirIns* result, LirOpcode op, LirIns* a, SlotForm fa, LirIns* b, SlotForm fb);

    // Conversions between native forms.
    LirIns* convert(LirIns* v, SlotForm from, SlotForm to);
    LirIns* boxed(LirIns* v, SlotForm from);
    LirIns* toDouble(LirIns* v, SlotForm from);
    LirIns* quad(int64_t v) { return w()->insImmQ(v); }
    // Boxing and unboxing with the common case inline: an int that fits the
    // immediate form, a tagged int or a boxed double; the rest calls the
    // routine. The two paths meet in a scratch word of the frame.
    LirIns* boxIntInline(LirIns* v);
    LirIns* unboxIntInline(LirIns* v);
    // The slow path converts whatever is not a tagged number: the pure
    // unboxing for values the verifier typed Number, or ToNumber.
    LirIns* unboxDoubleInline(LirIns* v, const SupportCallInfo& slowPath = jitsupport::kUnboxDouble);
    LirIns* call(const SupportCallInfo& ci, std::initializer_list<LirIns*> args);
    // A call site's cache probe: the callee value (a receiver or a function
    // object) is an object whose dispatch table is the cached one; each
    // branch is taken when that fails.
    struct CacheProbe {
        LirIns* notObject = nullptr;
        LirIns* nullObject = nullptr;
        LirIns* miss = nullptr;
    };
    // What the static type says of the probed value: anything; an object
    // or null (a class type without a builtin one); an object.
    enum class ValueKnown : uint8_t { Nothing, ObjectOrNull, Object };
    CacheProbe probeCallCache(LirIns* value, LirIns* cacheAddress, ValueKnown known);
    LirIns* cachedPackedCall(LirIns* cacheAddress, LirIns* receiver, const std::vector<LirIns*>& natives,
                             const std::vector<SlotForm>& paramForms, SlotForm rf, SlotForm merge, bool keepsResult,
                             bool byIdentity, ValueKnown known, std::function<LirIns*(LirIns*)> probedOf,
                             std::function<LirIns*(LirIns*, LirIns*, LirIns*)> findTarget,
                             std::function<void(const std::vector<LirIns*>&)> generic);
    std::vector<LirIns*> originalArguments(const std::vector<LirIns*>& packedValues,
                                           const std::vector<SlotForm>& paramForms,
                                           const std::vector<LirIns*>& values, const std::vector<SlotForm>& forms);
    void callOperands(uint32_t first, uint32_t argc, std::vector<LirIns*>& values, std::vector<SlotForm>& forms);
    LirIns* taggedArguments(const std::vector<LirIns*>& values, const std::vector<SlotForm>& forms);
    // A tagged value made by boxing a native one remembers it: converting
    // it back gives the native value's conversion (boxing keeps the value).
    struct Boxed {
        LirIns* value;
        SlotForm form;
    };
    std::map<const LirIns*, Boxed> m_boxedFrom;

    // Slots read and written in place: the byte offset and kind of slot `id`
    // (from 1) in every object of `type` or a type derived from it; false
    // when derived objects may lay it out elsewhere.
    bool fixedSlot(TypeDescriptor* type, uint32_t id, uint32_t* offset, uint8_t* kind);
    // Raises TypeError 1009 when the tagged receiver, a value of a class
    // type (so null or an object: coercing undefined to a class type gives
    // null), is null, unless the verifier or an earlier check of the same
    // value in this block knows it is not.
    void nullCheck(LirIns* receiver, bool knownNotNull);
    std::vector<const LirIns*> m_checkedNotNull; // this block's receivers already checked
    // Cold code, written after the method's last instruction and reached by
    // forward branches only, so that a check on the main line ends in no
    // label (every label empties the registers). raiseBranch sends a branch
    // to the method's one raise of that error (a call with constant
    // arguments, so no value lives into it); coldBlock writes `body` there,
    // after a label that is the branch's target; the body ends by jumping
    // back or by raising.
    void raiseBranch(LirIns* branch, ErrorClass errorClass, int code);
    void coldBlock(std::initializer_list<LirIns*> branches, std::function<void()> body);
    void writeColdCode();
    struct ColdRaise {
        ErrorClass errorClass;
        int code;
        std::vector<LirIns*> branches;
    };
    std::vector<ColdRaise> m_coldRaises;
    std::vector<std::pair<std::vector<LirIns*>, std::function<void()>>> m_coldBlocks;

    // Element reads and writes of Vector.<int>, Vector.<uint> and
    // Vector.<Number> receivers by an int or uint index: in place below the
    // length, through the element routines otherwise.
    bool vectorElementInPlace(bool set, uint32_t nameIndex, LirIns* opImm);
    bool getSlotInPlace(uint32_t slotId);
    bool setSlotInPlace(uint32_t slotId);

    // Control flow.
    Block& blockAt(uint32_t position) { return m_blocks[position]; }
    void startBlock(const AbstractFrame& frame);
    SlotForm formAt(const AbstractFrame& frame, uint32_t index) const;
    void reconcile(const AbstractFrame& frame);
    void edgeTo(uint32_t target);
    void branch(LirOpcode op, LirIns* cond, uint32_t target);
    void interruptCheck();
    LirIns* interruptPending();
    void stackCheck(uintptr_t limit);
    void convertTaggedArguments(const std::vector<SlotForm>& paramForms);
    void copyPackedArguments(const std::vector<SlotForm>& paramForms);

    // Handlers.
    bool readHandlers();
    void storePosition();
    void saveForHandlers();
    void enterHandler(const AbstractFrame& frame, Block& block);

    // Calls with native arguments.
    bool callPacked(uint32_t id, uint32_t argc);
    bool callFunction(WordOp op, uint32_t nameIndex, uint32_t argc);
    LirIns* boxedLazily(LirIns* v, SlotForm form);
    SlotForm nextConversion() const;
    std::map<const LirIns*, uint32_t> m_outerScopes; // GET_OUTER_SCOPE results -> their index
    uint32_t m_nextOffset = 0;                       // the next instruction's position
    kvb::Opcode m_opcode = kvb::Opcode::NOP;         // the instruction being translated
    void returnValue(uint32_t index);
    void returnVoid();
    SlotForm returnForm() const;
    double runtimeNaN() const; // PUSH_NAN's bits
    LirIns* slotLoad(SlotForm form, LirIns* base, int32_t disp) {
        return w()->insLoad(NativeSlotFrame::loadOp(form), base, disp);
    }
    void slotStore(SlotForm form, LirIns* v, LirIns* base, int32_t disp) {
        w()->insStore(NativeSlotFrame::storeOp(form), v, base, disp);
    }

    // Translation helpers.
    void refine(uint32_t index);
    LirIns* condition(uint32_t index, bool* ok); // 0 or 1 value for IF_TRUE/IF_FALSE
    LirIns* compare(int relation, uint32_t a, uint32_t b, bool* inverted);
    bool numeric(SlotForm f) const {
        return f == SlotForm::Int || f == SlotForm::Uint || f == SlotForm::Double;
    }
    bool integral(SlotForm f) const {
        return f == SlotForm::Int || f == SlotForm::Uint || f == SlotForm::Boolean;
    }
    LirIns* int32Of(uint32_t index);
    void tagged2(WordOp op);
    LirIns* argVector(uint32_t first, uint32_t count);
    LirIns* scopesAddress();
    bool hasRuntimeParts(uint32_t nameIndex) const;

    PreparedMethod& m_prepared;
    ExecutionEngine& m_engine;
    ObjectRuntime& m_runtime;
    JitGeneratorOptions m_options;
    LirBuffer m_buffer;
    std::unique_ptr<LirPipeline> m_pipe;
    NativeSlotFrame m_frame;

    LirIns* m_context = nullptr;
    LirIns* m_argc = nullptr;
    LirIns* m_args = nullptr;
    LirIns* m_slots = nullptr;
    LirIns* m_scratch = nullptr;   // 8 bytes where inline and called paths meet
    LirIns* m_savedDxns = nullptr; // methods that set the default XML namespace: the caller's
    void restoreDxns();
    LirIns* m_packed = nullptr;    // bodies without handlers: 1 when called with native arguments
    LirIns* m_resume = nullptr;    // handler bodies: the handler to resume at, or -1
    LirIns* m_exception = nullptr; // handler bodies: the caught value
    std::vector<HandlerRange> m_handlers;
    std::vector<LirIns*> m_resumeBranches; // per handler
    std::map<uint32_t, std::vector<std::vector<SlotForm>>>
        m_catchEdges; // handler target -> local forms saved
    bool m_pendingSave = false;
    std::vector<Entry> m_entries;
    std::vector<AbstractValue> m_types; // the frame before the current instruction
    int32_t m_typesDepth = 0;           // its stack depth
    uint32_t m_instructionCount = 0;    // instructions seen so far (Entry::definedAt)
    std::map<uint32_t, Block> m_blocks;
    std::map<const LirIns*, Exact> m_exact;
    int32_t m_depth = 0;
    int32_t m_scopeDepth = 0;
    int32_t m_withBase = -1;
    uint32_t m_position = 0;
    bool m_ended = false; // the previous instruction ended its block
    bool m_interruptible = false;
    bool m_failed = false;
    bool m_complete = false;
    std::string m_failure;
};

} // namespace korvex
