// CodeTranslator: writes a method's word code while the verifier walks it.
//
// The verifier calls beforeInstruction for every reachable instruction and
// then the writing calls its rule names. Every written instruction goes
// through the peephole automaton (PeepholeRules.def): a run stays in a
// buffer of at most kMaxRun instructions while a longer match is possible;
// when it ends, the deepest rule whose operand condition holds replaces it.
// The buffer is flushed at every block start (branch targets, labels,
// handler targets) and at the from/to boundaries of every handler, so no
// superword spans a position that code can jump to or that handler lookup
// distinguishes.
//
// Branch targets are bytecode positions: backward ones are resolved at once
// from the positions already written, forward ones wait in a pending list
// and are patched when the translator reaches their target.
#pragma once

#include "engine/interpreter/WordCode.h"

#include <cstdint>
#include <span>
#include <deque>
#include <map>
#include <vector>

namespace korvex {

// One word instruction on its way through the peephole automaton.
struct WordInsn {
    uint16_t op = 0;
    uint8_t count = 0; // operand cells
    uintptr_t operands[3] = {};
    int64_t target = -1; // bytecode branch target of operand 0, for branches
};

class CodeTranslator {
public:
    static constexpr size_t kMaxRun = 10;

    // The handler table in code positions (relative to the code start);
    // finish() gives it back in word positions, types kept.
    void begin(std::span<const HandlerEntry> handlers);
    // Before the instruction at `position`; blockStart when the verifier has
    // a block there (branch or handler target, LABEL).
    void beforeInstruction(uint32_t position, bool blockStart);

    void write(WordOp op);
    void write(WordOp op, uintptr_t a);
    void write(WordOp op, uintptr_t a, uintptr_t b);
    void write(WordOp op, uintptr_t a, uintptr_t b, uintptr_t c);
    // A branch to a bytecode position.
    void writeBranch(WordOp op, uint32_t target);
    // LOOKUP_SWITCH with the default and case targets as bytecode positions.
    void writeLookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases);
    // PUSH_VALUE when the integer fits the immediate form, else PUSH_DOUBLE_IMM.
    void writePushInteger(int64_t value);

    // Flushes, checks that every branch was resolved (false otherwise) and
    // hands over the word code with its handler table.
    bool finish(WordCode& out);

private:
    struct Insn {
        uint16_t op = 0;
        uint8_t count = 0; // operand cells
        uintptr_t operands[3] = {};
        int64_t target = -1; // bytecode branch target, for branch instructions
    };
    struct Fixup {
        size_t cell;     // the offset cell
        size_t base;     // offsets are relative to this cell
        uint32_t target; // bytecode position
    };

    void feed(const WordInsn& insn);
    void drain(std::deque<WordInsn>& queue);
    void resolveRun(std::deque<WordInsn>& queue);
    void emit(const WordInsn& insn);
    void emitBranchCell(size_t cell, size_t base, uint32_t target);
    void flush();
    uint32_t wordAtOrAfter(uint32_t position, bool after) const;

    std::vector<uintptr_t> m_cells;
    std::vector<WordInsn> m_run;
    std::vector<int> m_runStates; // automaton state after each run entry
    std::vector<Fixup> m_pending;
    std::map<uint32_t, uint32_t> m_positions; // bytecode position -> word index (positions with an empty run)
    std::vector<HandlerEntry> m_handlers;
    std::vector<uint32_t> m_boundaries; // sorted positions where runs must end
    uint32_t m_position = 0;
    int64_t m_flushAfter = -1;
    bool m_unresolved = false;
};

} // namespace korvex
