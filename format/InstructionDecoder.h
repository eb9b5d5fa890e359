// Decodes one instruction of a method body with a ByteReader bounded at the
// end of the code, using the instruction table for the operand layout.
//
// Operands are checked as they are decoded: every u30 operand must be below
// 2^30 (1107); the PUSH_SHORT operand and the ABS_JUMP address are taken as
// full 32-bit values; the LOOKUP_SWITCH case table must lie inside the code
// before any of it is read. An opcode byte that is not an instruction fails
// with 1011.
#pragma once

#include "format/ByteReader.h"
#include "format/Instructions.h"

#include <array>
#include <cstdint>

namespace korvex::kvb {

struct DecodedInstruction {
    size_t offset = 0; // position of the opcode byte (as in the reader)
    size_t length = 0; // bytes including the opcode and every operand
    Opcode opcode = Opcode::NOP;
    const InstructionInfo* info = nullptr;
    // Operands in layout order; s24 offsets are stored as int32_t bit patterns.
    std::array<uint32_t, kMaxOperands> operands{};
    // LOOKUP_SWITCH: case count + 1 offsets start at casesAt.
    size_t casesAt = 0;

    int32_t signedOperand(int i) const { return static_cast<int32_t>(operands[static_cast<size_t>(i)]); }
    // Absolute target of a branch (relative to the end of the instruction).
    int64_t branchTarget() const { return static_cast<int64_t>(offset + length) + signedOperand(0); }
    // LOOKUP_SWITCH: number of case offsets after the default (case count + 1).
    uint64_t caseTargets() const { return static_cast<uint64_t>(operands[1]) + 1; }
};

// Decodes the instruction at the reader's position; false (with the reader's
// error set) when it is invalid or truncated.
bool decodeInstruction(ByteReader& reader, DecodedInstruction& out);

// Operand-stack entries the instruction pops: the table's fixed pops plus
// its operand-dependent part (`runtimeParts` is the number of runtime name
// parts, 0-2, of its multiname operand, when it has one).
int64_t stackPops(const DecodedInstruction& insn, int runtimeParts);

// LOOKUP_SWITCH targets as absolute code offsets (each stored operand is
// relative to the switch's own offset): index 0 is the default,
// 1..caseTargets() the cases. The bytes were checked by decoding.
int64_t switchTarget(std::span<const uint8_t> bytes, const DecodedInstruction& insn, uint64_t index);

} // namespace korvex::kvb
