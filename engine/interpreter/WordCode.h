// Word code: what the interpreter runs.
//
// One word-code cell is one 64-bit machine word. An instruction is an opcode
// cell (the opcode in the low 16 bits) followed by its operand cells: the
// bytecode instructions that survive translation keep their opcode numbers
// (0x03-0xD7) and carry each operand as a whole cell; the word-code-only
// instructions (0x101-0x142, WordCode.def) carry literals, packed registers
// and inline doubles. LOOKUP_SWITCH is its opcode cell, the default offset,
// the case count and case count + 1 case offsets, all relative to the
// opcode cell. Branch offsets are signed word counts relative to the cell
// that follows the offset operand.
//
// The info word of an opcode keeps the instruction length in cells in its
// low 3 bits (0 for LOOKUP_SWITCH and for opcodes that never occur) and
// marks in bit 3 an instruction whose first operand is a branch offset.
#pragma once

#include "engine/exceptions/HandlerEntry.h"
#include "format/Instructions.h"
#include "values/TaggedValue.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

enum class WordOp : uint16_t {
#define KORVEX_INSTRUCTION(name, op, ...) name = op,
#include "format/Instructions.def"
#undef KORVEX_INSTRUCTION
#define KORVEX_WORD(name, op, ...) name = op,
#include "engine/interpreter/WordCode.def"
#undef KORVEX_WORD
};

inline constexpr uint32_t kWordOpcodeCount = 0x143;
inline constexpr uint32_t kWordLengthMask = 7;
inline constexpr uint32_t kWordBranchBit = 8;

namespace detail {
constexpr std::array<uint32_t, kWordOpcodeCount> buildWordInfo() {
    std::array<uint32_t, kWordOpcodeCount> info{};
    for (uint32_t op = 0; op < 256; ++op) {
        const kvb::InstructionInfo& row = kvb::instructionInfo(static_cast<uint8_t>(op));
        if (!row.valid() || row.wordOpcode != op || op == static_cast<uint32_t>(kvb::Opcode::LOOKUP_SWITCH))
            continue;
        info[op] = static_cast<uint32_t>(1 + row.operandCount) | (row.hasBranchTarget() ? kWordBranchBit : 0);
    }
#define KORVEX_WORD(name, op, length, branch) info[op] = (length) | ((branch) ? kWordBranchBit : 0);
#include "engine/interpreter/WordCode.def"
#undef KORVEX_WORD
    return info;
}
} // namespace detail

inline constexpr std::array<uint32_t, kWordOpcodeCount> kWordInfo = detail::buildWordInfo();

constexpr uint32_t wordLength(uint32_t op) { return op < kWordOpcodeCount ? kWordInfo[op] & kWordLengthMask : 0; }
constexpr bool wordHasBranch(uint32_t op) { return op < kWordOpcodeCount && (kWordInfo[op] & kWordBranchBit); }
constexpr uint16_t wordOp(WordOp op) { return static_cast<uint16_t>(op); }

// The mnemonic of a word opcode ("?" for one that never occurs).
const char* wordMnemonic(uint32_t op);

// The finished word code of one method, with its exception table in word
// indexes: an entry covers the instructions that start at from <= w < to
// and continues at target.
struct WordCode {
    std::vector<uintptr_t> cells;
    std::vector<HandlerEntry> handlers;
    // Private boxes the storing forms use (WordCode.def); the frame keeps
    // them after its operand stack.
    uint32_t privateBoxes = 0;
};

// The opcode of every instruction in order (walking by the length table).
std::vector<uint32_t> wordOpcodes(const std::vector<uintptr_t>& cells);
// A readable listing, one instruction per line, for debugging
// ("12: LOCALS_ADD_STORE 0x300801").
std::string dumpWordCode(const std::vector<uintptr_t>& cells);

} // namespace korvex
