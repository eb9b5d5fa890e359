/*
 * Translates instructions into a flat array of word cells, fusing common sequences into single
 * instructions on the way. Each written instruction is fed to an automaton built from the peephole
 * rules; the held run grows while some rule can still match, then the longest prefix whose
 * condition holds is replaced and the rest is fed again. The caller announces each position
 * through beforeInstruction, which records where its cells start and patches forward branches.
 * finish flushes the last run, converts the handler ranges to cell positions and gives storing
 * instructions private boxes.
 */
#include "engine/interpreter/CodeTranslator.h"

#include <algorithm>
#include <bit>
#include <map>

namespace korvex {

namespace {

enum class PeepholeCondition : uint8_t {
    Always,
    RegisterBelow4,
    Registers16,
    Registers10,
    Registers8,
    Registers6,
    SameRegister,
    SameFirstAndLast,  // the first and the last instruction name one register
    ZeroLiteral,       // every PUSH_VALUE of the run pushes the int 0
    ZeroLiteral16,     // ZeroLiteral, and registers < 65536
    ZeroLiteral10,     // ZeroLiteral, and registers < 1024
};

// How a rule forms its replacement from the matched run.
enum class PeepholeBuild : uint8_t {
    Plain,              // the result opcode alone
    ShortRegister,      // result + register (GET_LOCAL_0..3, SET_LOCAL_0..3)
    PackLocals,         // result, the registers packed by the condition's width
    PackPair,           // result, a | b << 16
    PackTriple,         // result, a | b << 10 | c << 20 (c from the last instruction)
    BranchPair,         // result, offset, a | b << 16
    LocalLiteral,       // result, register, literal
    BranchLocalLiteral, // result, offset, register, literal
    KeepFirst,          // result, the first instruction's operand
    ChainDouble,        // result, pool index | first op << 32 | last op << 40
    StoreRegister,      // result, the last instruction's register
    ChainDoubleStore,   // result, the ChainDouble word, the last instruction's register
    KeepBoth,           // result, the first and the second instruction's operand
};

// Only the first length entries of ops count; shorter rules leave the rest as NONE.
struct PeepholeRule {
    uint8_t length;
    uint16_t ops[6];
    PeepholeCondition condition;
    PeepholeBuild build;
    uint16_t result;
};

constexpr uint16_t NONE = 0xFFFF;

constexpr uint16_t code(WordOp op) { return static_cast<uint16_t>(op); }
// The overload lets the rule macros pass either a WordOp or a raw number such as NONE.
constexpr uint16_t code(uint16_t op) { return op; }

using enum WordOp;
constexpr PeepholeRule kRules[] = {
#define KORVEX_PEEPHOLE6(length, o0, o1, o2, o3, o4, o5, cond, build, result)                                   \
    {length, {code(o0), code(o1), code(o2), code(o3), code(o4), code(o5)}, PeepholeCondition::cond,              \
     PeepholeBuild::build, code(result)},
#define KORVEX_PEEPHOLE(length, o0, o1, o2, o3, o4, cond, build, result) \
    KORVEX_PEEPHOLE6(length, o0, o1, o2, o3, o4, NONE, cond, build, result)
#include "engine/interpreter/PeepholeRules.def"
#undef KORVEX_PEEPHOLE
#undef KORVEX_PEEPHOLE6
};

// The automaton: one state per distinct rule prefix; state 0 is the start.
struct Automaton {
    struct State {
        std::map<uint16_t, int> next;
        int rule = -1;
    };
    std::vector<State> states;

    // Inserts each rule as a path from state 0, so rules with a common beginning share states. A
    // rule may end at a state that others continue through. If two rules list the same
    // instructions, the later one takes the state.
    Automaton() {
        states.emplace_back();
        for (size_t r = 0; r < std::size(kRules); ++r) {
            int s = 0;
            for (uint8_t i = 0; i < kRules[r].length; ++i) {
                auto found = states[static_cast<size_t>(s)].next.find(kRules[r].ops[i]);
                if (found == states[static_cast<size_t>(s)].next.end()) {
                    // Growing the vector may move the states, so they are reached by index and the
                    // iterator found is not used after this point.
                    states.emplace_back();
                    int added = static_cast<int>(states.size() - 1);
                    states[static_cast<size_t>(s)].next[kRules[r].ops[i]] = added;
                    s = added;
                } else {
                    s = found->second;
                }
            }
            states[static_cast<size_t>(s)].rule = static_cast<int>(r);
        }
    }
    // Returns the next state, or -1 when no rule continues with this instruction.
    int step(int state, uint16_t op) const {
        const auto& next = states[static_cast<size_t>(state)].next;
        auto found = next.find(op);
        return found == next.end() ? -1 : found->second;
    }
    bool canGrow(int state) const { return !states[static_cast<size_t>(state)].next.empty(); }
};

// Built once on first use and shared by all translators; it does not change afterwards.
const Automaton& automaton() {
    static const Automaton instance;
    return instance;
}

// Only the plain GET_LOCAL and SET_LOCAL forms are checked; other instructions in the run are
// skipped because their first operand is not a register to be packed here. The limit is exclusive:
// with 1u << 10, register 1023 fits and 1024 does not.
bool registersFit(const WordInsn* run, size_t n, uintptr_t limit) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t op = run[i].op;
        if ((op == code(GET_LOCAL) || op == code(SET_LOCAL)) && run[i].operands[0] >= limit)
            return false;
    }
    return true;
}

// Compares with the tagged integer 0, so another pushed value blocks the rule; instructions other
// than PUSH_VALUE are ignored.
bool zeroLiterals(const WordInsn* run, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (run[i].op == code(PUSH_VALUE) && run[i].operands[0] != immediateInteger(0))
            return false;
    return true;
}

// The automaton matches opcodes alone; this looks at the operands, which decide whether the
// replacement can hold them. The run must contain at least rule.length instructions.
bool conditionHolds(const PeepholeRule& rule, const WordInsn* run) {
    switch (rule.condition) {
    case PeepholeCondition::SameFirstAndLast:
        return run[0].operands[0] == run[rule.length - 1].operands[0];
    case PeepholeCondition::ZeroLiteral:
        return zeroLiterals(run, rule.length);
    case PeepholeCondition::ZeroLiteral16:
        return zeroLiterals(run, rule.length) && registersFit(run, rule.length, 1u << 16);
    case PeepholeCondition::ZeroLiteral10:
        return zeroLiterals(run, rule.length) && registersFit(run, rule.length, 1u << 10);
    case PeepholeCondition::Always:
        return true;
    case PeepholeCondition::RegisterBelow4:
        return run[0].operands[0] <= 3;
    case PeepholeCondition::Registers16:
        return registersFit(run, rule.length, 1u << 16);
    case PeepholeCondition::Registers10:
        return registersFit(run, rule.length, 1u << 10);
    case PeepholeCondition::Registers8:
        return registersFit(run, rule.length, 1u << 8);
    case PeepholeCondition::Registers6:
        return registersFit(run, rule.length, 1u << 6);
    case PeepholeCondition::SameRegister:
        return run[0].operands[0] == run[1].operands[0];
    }
    return false;
}

// Has to agree with the limit conditionHolds checks for the same condition, or neighbouring
// registers would overlap in the packed word.
unsigned packWidth(PeepholeCondition condition) {
    switch (condition) {
    case PeepholeCondition::Registers10:
        return 10;
    case PeepholeCondition::Registers8:
        return 8;
    case PeepholeCondition::Registers6:
        return 6;
    default:
        return 16;
    }
}

WordInsn buildReplacement(const PeepholeRule& rule, const WordInsn* run) {
    WordInsn out;
    out.op = rule.result;
    switch (rule.build) {
    case PeepholeBuild::Plain:
        break;
    case PeepholeBuild::ShortRegister:
        // The short forms follow each other in opcode order, so register 2 selects the result
        // opcode plus 2. RegisterBelow4 keeps the sum inside the four forms.
        out.op = static_cast<uint16_t>(rule.result + run[0].operands[0]);
        break;
    case PeepholeBuild::PackLocals: {
        unsigned width = packWidth(rule.condition);
        uintptr_t packed = 0;
        // The first register takes the lowest bits. With a width of 10, registers 5, 6 and 7
        // become 5 | 6 << 10 | 7 << 20, which is 7346181.
        for (uint8_t i = 0; i < rule.length; ++i)
            packed |= run[i].operands[0] << (width * i);
        out.count = 1;
        out.operands[0] = packed;
        break;
    }
    case PeepholeBuild::PackPair:
        out.count = 1;
        out.operands[0] = run[0].operands[0] | run[1].operands[0] << 16;
        break;
    case PeepholeBuild::PackTriple:
        out.count = 1;
        // The third field comes from the last instruction, so whatever stands between the second
        // and the last does not enter the word.
        out.operands[0] = run[0].operands[0] | run[1].operands[0] << 10 | run[rule.length - 1].operands[0] << 20;
        break;
    case PeepholeBuild::BranchPair:
        out.count = 2;
        // The branch is the third instruction of the run. Its target travels with the replacement
        // and operands[0] is left for the offset, which emit fills in or leaves pending.
        out.target = run[2].target;
        out.operands[1] = run[0].operands[0] | run[1].operands[0] << 16;
        break;
    case PeepholeBuild::LocalLiteral:
    case PeepholeBuild::KeepBoth:
        out.count = 2;
        out.operands[0] = run[0].operands[0];
        out.operands[1] = run[1].operands[0];
        break;
    case PeepholeBuild::BranchLocalLiteral:
        out.count = 3;
        out.target = run[2].target;
        out.operands[1] = run[0].operands[0];
        out.operands[2] = run[1].operands[0];
        break;
    case PeepholeBuild::KeepFirst:
        out.count = 1;
        out.operands[0] = run[0].operands[0];
        break;
    case PeepholeBuild::ChainDouble:
        out.count = 1;
        // The pool index keeps the low 32 bits. The first opcode starts at bit 32 and the last at
        // bit 40, so the first has to fit in 8 bits for the two to stay apart.
        out.operands[0] = (run[1].operands[0] & 0xFFFFFFFFu) | uintptr_t{run[0].op} << 32 | uintptr_t{run[2].op} << 40;
        break;
    case PeepholeBuild::StoreRegister:
        out.count = 1;
        out.operands[0] = run[rule.length - 1].operands[0];
        break;
    case PeepholeBuild::ChainDoubleStore:
        out.count = 2;
        out.operands[0] = (run[1].operands[0] & 0xFFFFFFFFu) | uintptr_t{run[0].op} << 32 | uintptr_t{run[2].op} << 40;
        out.operands[1] = run[3].operands[0];
        break;
    }
    return out;
}

// Length of the instruction at cell i (LOOKUP_SWITCH carries its case
// table).
size_t instructionLength(const std::vector<uintptr_t>& cells, size_t i) {
    uint32_t op = static_cast<uint32_t>(cells[i] & 0xFFFF);
    if (op == code(LOOKUP_SWITCH))
        return i + 2 < cells.size() ? 3 + cells[i + 2] + 1 : cells.size() - i;
    size_t length = wordLength(op);
    return length ? length : 1;
}

// The cell of a storing form that holds its destination register (low 32
// bits) and its private box number plus one (high 32 bits), or 0.
size_t storeCell(uint32_t op) {
    switch (static_cast<WordOp>(op)) {
    case ADD_STORE:
    case SUBTRACT_STORE:
    case MULTIPLY_STORE:
    case DIVIDE_STORE:
    case LOCALS_ADD_STORE:
    case LOCALS_ADD_CONVERT_INT_STORE:
        return 1;
    case ARITH_DOUBLE_ARITH_STORE:
        return 2;
    default:
        return 0;
    }
}

// The LOCALS_ADD forms keep their destination in bits 20 to 29, after the two source registers:
// registers 1, 2 and 3 packed at a width of 10 give 3. The other forms use the low 32 bits, which
// leaves out the box number.
uint32_t storeRegister(uint32_t op, uintptr_t word) {
    if (op == code(LOCALS_ADD_STORE) || op == code(LOCALS_ADD_CONVERT_INT_STORE))
        return static_cast<uint32_t>((word >> 20) & 0x3FF);
    return static_cast<uint32_t>(word & 0xFFFFFFFFu);
}

// The register a plain GET_LOCAL form reads, or -1.
int64_t plainRead(uint32_t op, const std::vector<uintptr_t>& cells, size_t i) {
    if (op == code(GET_LOCAL))
        return i + 1 < cells.size() ? static_cast<int64_t>(cells[i + 1]) : -1;
    if (op >= code(GET_LOCAL_0) && op <= code(GET_LOCAL_3))
        return op - code(GET_LOCAL_0);
    return -1;
}

// True when the value pushed by the instruction at i goes straight into
// arithmetic: the next instruction pushes a double and the one after
// consumes both as an operator (which always makes a new value).
bool feedsArithmetic(const std::vector<uintptr_t>& cells, size_t i) {
    size_t j = i + instructionLength(cells, i);
    if (j >= cells.size() || (cells[j] & 0xFFFF) != code(PUSH_DOUBLE))
        return false;
    size_t k = j + instructionLength(cells, j);
    if (k >= cells.size())
        return false;
    auto op = static_cast<uint32_t>(cells[k] & 0xFFFF);
    return (op >= code(ADD) && op <= code(DIVIDE)) || op == code(ARITH_DOUBLE_ARITH) || storeCell(op) == 1 ||
           op == code(ARITH_DOUBLE_ARITH_STORE);
}

// Gives the storing forms a private box for their register when no
// instruction of the method can copy the box anywhere. Readers that pass a
// register's value on as it is are the GET_LOCAL forms and HAS_NEXT_2;
// every other reader (arithmetic, compares, increments, the stores
// themselves) makes a new value. A GET_LOCAL whose value goes straight into
// arithmetic passes nothing on either; other plain GET_LOCAL reads become
// the copying forms, which is worth it only while a register has no more of
// them than stores. Registers read by the packed GET_LOCALS forms or by
// HAS_NEXT_2 get no box. Returns the number of boxes.
uint32_t assignPrivateBoxes(std::vector<uintptr_t>& cells) {
    struct Register {
        uint32_t stores = 0;
        uint32_t copyingReads = 0;
        bool packed = false;
    };
    std::map<uint32_t, Register> registers;
    bool anyStore = false;
    for (size_t i = 0; i < cells.size(); i += instructionLength(cells, i))
        if (size_t cell = storeCell(static_cast<uint32_t>(cells[i] & 0xFFFF)); cell && i + cell < cells.size()) {
            ++registers[storeRegister(static_cast<uint32_t>(cells[i] & 0xFFFF), cells[i + cell])].stores;
            anyStore = true;
        }
    if (!anyStore)
        return 0;
    // Registers without a storing form are not in the map and are passed over, since they have no
    // box to lose.
    auto packed = [&](uintptr_t reg) {
        auto found = registers.find(static_cast<uint32_t>(reg));
        if (found != registers.end())
            found->second.packed = true;
    };
    for (size_t i = 0; i < cells.size(); i += instructionLength(cells, i)) {
        auto op = static_cast<uint32_t>(cells[i] & 0xFFFF);
        uintptr_t a = i + 1 < cells.size() ? cells[i + 1] : 0;
        if (int64_t reg = plainRead(op, cells, i); reg >= 0) {
            auto found = registers.find(static_cast<uint32_t>(reg));
            if (found != registers.end() && !feedsArithmetic(cells, i))
                ++found->second.copyingReads;
            continue;
        }
        switch (static_cast<WordOp>(op)) {
        // The masks and shifts undo the packing of buildReplacement: 16, 10, 8 and 6 bits for two,
        // three, four and five registers.
        case GET_LOCALS_2: packed(a & 0xFFFF); packed((a >> 16) & 0xFFFF); break;
        case GET_LOCALS_3: for (int k = 0; k < 3; ++k) packed((a >> (10 * k)) & 0x3FF); break;
        case GET_LOCALS_4: for (int k = 0; k < 4; ++k) packed((a >> (8 * k)) & 0xFF); break;
        case GET_LOCALS_5: for (int k = 0; k < 5; ++k) packed((a >> (6 * k)) & 0x3F); break;
        case HAS_NEXT_2:
            packed(a);
            packed(i + 2 < cells.size() ? cells[i + 2] : 0);
            break;
        default: break;
        }
    }
    // Boxes are numbered from 0 in ascending register order, because the map is sorted and the
    // size before insertion is the next number.
    std::map<uint32_t, uint32_t> boxes;
    for (const auto& [reg, r] : registers)
        if (!r.packed && r.copyingReads <= r.stores)
            boxes.emplace(reg, static_cast<uint32_t>(boxes.size()));
    if (boxes.empty())
        return 0;
    for (size_t i = 0; i < cells.size(); i += instructionLength(cells, i)) {
        auto op = static_cast<uint32_t>(cells[i] & 0xFFFF);
        if (int64_t reg = plainRead(op, cells, i); reg >= 0) {
            // Uses the same test as the counting walk, so exactly the reads counted there turn
            // into copying forms. A read that feeds arithmetic may use the box directly, since the
            // operator makes a new value.
            if (boxes.count(static_cast<uint32_t>(reg)) && !feedsArithmetic(cells, i))
                cells[i] = op == code(GET_LOCAL) ? code(GET_LOCAL_COPY)
                                                 : code(GET_LOCAL_COPY_0) + (op - code(GET_LOCAL_0));
            continue;
        }
        size_t cell = storeCell(op);
        if (!cell || i + cell >= cells.size())
            continue;
        uintptr_t& word = cells[i + cell];
        auto found = boxes.find(storeRegister(op, word));
        // The number is stored plus one so that 0 in the high half means no box: box 0 is written
        // as 1 << 32. The low half, with the registers, is kept.
        if (found != boxes.end())
            word = (word & 0xFFFFFFFFu) | (uintptr_t{found->second} + 1) << 32;
    }
    return static_cast<uint32_t>(boxes.size());
}

} // namespace

// The ends and targets of all handlers become boundaries at which no run may continue; they are
// sorted for the binary search in beforeInstruction.
void CodeTranslator::begin(std::span<const HandlerEntry> handlers) {
    m_handlers.assign(handlers.begin(), handlers.end());
    for (const HandlerEntry& h : m_handlers) {
        m_boundaries.push_back(h.from);
        m_boundaries.push_back(h.to);
        m_boundaries.push_back(h.target);
    }
    std::sort(m_boundaries.begin(), m_boundaries.end());
}

// Must be called for each position in ascending order before its instruction is written. A flush
// at block starts and handler boundaries keeps a fused instruction from spanning a place that a
// branch or handler refers to.
void CodeTranslator::beforeInstruction(uint32_t position, bool blockStart) {
    bool boundary = std::binary_search(m_boundaries.begin(), m_boundaries.end(), position);
    if (blockStart || boundary || (m_flushAfter >= 0 && position > m_flushAfter)) {
        // The flush comes before m_position moves on. A held branch to this very position still
        // counts as forward then, becomes a pending fixup, and is patched by the loop below.
        flush();
        m_flushAfter = -1;
    }
    m_position = position;
    // An instruction that joins a held run has no cell of its own, so its position is not
    // recorded.
    if (m_run.empty())
        m_positions[position] = static_cast<uint32_t>(m_cells.size());
    for (size_t i = 0; i < m_pending.size();) {
        if (m_pending[i].target <= position) {
            // A fixup can be patched only when its target starts at a cell boundary. A target that
            // was skipped or lies inside a held run marks the translation as failed, which finish
            // reports.
            if (m_pending[i].target == position && m_run.empty())
                m_cells[m_pending[i].cell] =
                    static_cast<uintptr_t>(static_cast<intptr_t>(m_cells.size()) - static_cast<intptr_t>(m_pending[i].base));
            else
                m_unresolved = true;
            // The last entry takes the place of the removed one, so i stays put to examine it.
            m_pending[i] = m_pending.back();
            m_pending.pop_back();
        } else {
            ++i;
        }
    }
    // Makes the next later position start on a fresh cell, because finish maps the end of a range
    // to the first recorded position after it.
    for (const HandlerEntry& h : m_handlers)
        if (h.to == position)
            m_flushAfter = position;
}

void CodeTranslator::write(WordOp op) { feed(WordInsn{wordOp(op), 0, {}, -1}); }
void CodeTranslator::write(WordOp op, uintptr_t a) { feed(WordInsn{wordOp(op), 1, {a}, -1}); }
void CodeTranslator::write(WordOp op, uintptr_t a, uintptr_t b) { feed(WordInsn{wordOp(op), 2, {a, b}, -1}); }
void CodeTranslator::write(WordOp op, uintptr_t a, uintptr_t b, uintptr_t c) {
    feed(WordInsn{wordOp(op), 3, {a, b, c}, -1});
}
// The operand 0 only reserves the offset cell; the target is resolved when the instruction is
// emitted.
void CodeTranslator::writeBranch(WordOp op, uint32_t target) { feed(WordInsn{wordOp(op), 1, {0}, target}); }

void CodeTranslator::writePushInteger(int64_t value) {
    if (fitsImmediateInteger(value)) {
        write(WordOp::PUSH_VALUE, immediateInteger(static_cast<int32_t>(value)));
    } else {
        // A value outside the immediate range is pushed as a double, exact for magnitudes up to
        // 2^53.
        double d = static_cast<double>(value);
        write(WordOp::PUSH_DOUBLE_IMM, std::bit_cast<uint64_t>(d));
    }
}

// Lays out the opcode, the default offset, the number of cases minus one and then one offset per
// case. The switch bypasses the peephole run, so the held run is flushed first to keep the order.
void CodeTranslator::writeLookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases) {
    flush();
    size_t start = m_cells.size();
    m_cells.push_back(wordOp(WordOp::LOOKUP_SWITCH));
    m_cells.push_back(0);
    // All offsets of a switch count from its opcode cell, unlike those of ordinary branches, which
    // count from the cell after the offset.
    emitBranchCell(start + 1, start, defaultTarget);
    m_cells.push_back(cases.size() - 1);
    for (uint32_t target : cases) {
        m_cells.push_back(0);
        emitBranchCell(m_cells.size() - 1, start, target);
    }
}

void CodeTranslator::feed(const WordInsn& insn) {
    std::deque<WordInsn> queue;
    queue.push_back(insn);
    drain(queue);
}

// Takes instructions from the front until the queue is empty; some may remain held in the run
// afterwards. m_runStates keeps the automaton state after each held instruction, so that
// resolveRun can look for shorter matches.
void CodeTranslator::drain(std::deque<WordInsn>& queue) {
    const Automaton& a = automaton();
    while (!queue.empty()) {
        WordInsn x = queue.front();
        queue.pop_front();
        int state = m_run.empty() ? 0 : m_runStates.back();
        int next = a.step(state, x.op);
        if (next >= 0 && m_run.size() < kMaxRun) {
            m_run.push_back(x);
            m_runStates.push_back(next);
            // No rule is longer than this match, so there is no reason to wait for another
            // instruction.
            if (!a.canGrow(next))
                resolveRun(queue);
            continue;
        }
        if (m_run.empty()) {
            emit(x);
            continue;
        }
        // The instruction that did not fit goes back first, and resolveRun then puts the unused
        // part of the run ahead of it, which preserves program order. Each resolveRun emits at
        // least one word instruction, so the loop ends.
        queue.push_front(x);
        resolveRun(queue);
    }
}

// Replaces the longest matching prefix of the run whose rule's condition
// holds (or writes its first instruction unchanged) and puts the rest of the
// run back in front of the queue.
void CodeTranslator::resolveRun(std::deque<WordInsn>& queue) {
    const Automaton& a = automaton();
    size_t used = 0;
    // Going from the longest prefix down matters when a long rule fails its condition: a shorter
    // rule or a single instruction is still tried from the same start.
    for (size_t k = m_run.size(); k > 0; --k) {
        int rule = a.states[static_cast<size_t>(m_runStates[k - 1])].rule;
        if (rule >= 0 && conditionHolds(kRules[rule], m_run.data())) {
            emit(buildReplacement(kRules[rule], m_run.data()));
            used = k;
            break;
        }
    }
    if (used == 0) {
        emit(m_run[0]);
        used = 1;
    }
    // Pushed in reverse, so the earliest remaining instruction ends up at the front.
    for (size_t i = m_run.size(); i > used; --i)
        queue.push_front(m_run[i - 1]);
    m_run.clear();
    m_runStates.clear();
}

void CodeTranslator::flush() {
    std::deque<WordInsn> queue;
    while (!m_run.empty()) {
        resolveRun(queue);
        // The rest may start new runs, which are resolved in turn.
        while (!queue.empty()) {
            WordInsn x = queue.front();
            queue.pop_front();
            // Each instruction is drained through a queue of its own, which may refill the run;
            // the outer loop repeats until nothing is held.
            std::deque<WordInsn> one{x};
            drain(one);
        }
    }
}

void CodeTranslator::emit(const WordInsn& insn) {
    m_cells.push_back(insn.op);
    size_t first = m_cells.size();
    for (uint8_t i = 0; i < insn.count; ++i)
        m_cells.push_back(insn.operands[i]);
    // The offset occupies the first operand cell and counts from the cell after it, even when more
    // operands follow. With the opcode at cell 10, the offset is in 11 and the base is 12, so a
    // target at cell 5 gives -7.
    if (insn.target >= 0)
        emitBranchCell(first, first + 1, static_cast<uint32_t>(insn.target));
}

// A target already passed is written now from its recorded cell; a later one waits in m_pending. A
// passed target without a recorded cell lies inside a fused run and marks the translation as
// failed.
void CodeTranslator::emitBranchCell(size_t cell, size_t base, uint32_t target) {
    auto found = m_positions.find(target);
    if (target <= m_position && found != m_positions.end()) {
        m_cells[cell] = static_cast<uintptr_t>(static_cast<intptr_t>(found->second) - static_cast<intptr_t>(base));
        return;
    }
    if (target <= m_position) {
        m_unresolved = true;
        return;
    }
    m_pending.push_back(Fixup{cell, base, target});
}

// With after set, the position itself is excluded. Past the last recorded position the answer is
// the end of the cells.
uint32_t CodeTranslator::wordAtOrAfter(uint32_t position, bool after) const {
    auto it = after ? m_positions.upper_bound(position) : m_positions.lower_bound(position);
    return it == m_positions.end() ? static_cast<uint32_t>(m_cells.size()) : it->second;
}

// On failure out is left untouched. The handler ranges are converted before the cells are moved
// out, because wordAtOrAfter needs their size.
bool CodeTranslator::finish(WordCode& out) {
    flush();
    if (!m_pending.empty() || m_unresolved)
        return false;
    out.handlers.clear();
    for (HandlerEntry h : m_handlers) {
        h.from = wordAtOrAfter(h.from, false);
        h.to = wordAtOrAfter(h.to, true);
        h.target = wordAtOrAfter(h.target, false);
        out.handlers.push_back(h);
    }
    out.privateBoxes = assignPrivateBoxes(m_cells);
    out.cells = std::move(m_cells);
    m_cells.clear();
    return true;
}

} // namespace korvex
