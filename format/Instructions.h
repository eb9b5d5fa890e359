// The instruction set of method bodies as a constant table of 256 rows, one
// per opcode byte, generated from Instructions.def and OperandShapes.def.
//
// A row whose `operandCount` is -1 is not an instruction. For valid rows the
// first three fields are the runtime's `InstructionInfo` (operand count,
// can-throw flag, word opcode); the rest describe the operands and the fixed
// part of the stack effect for tools, the verifier and the assembler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex::kvb {

enum class Opcode : uint8_t {
#define KORVEX_INSTRUCTION(name, op, ...) name = op,
#include "format/Instructions.def"
#undef KORVEX_INSTRUCTION
};

// What an operand means; the kind fixes its encoding (see operandEncoding).
enum class OperandKind : uint8_t {
    None,
    Multiname,     // name pool index
    String,        // string pool index
    Int,           // integer pool index
    Uint,          // unsigned integer pool index
    Double,        // double pool index
    Namespace,     // namespace pool index
    Method,        // method index
    Class,         // class index
    Handler,       // exception table index
    Register,      // local register
    ArgCount,      // argument count
    Count,         // element or property count
    Slot,          // slot id (1-based)
    DispatchId,    // dispatch id
    ScopeIndex,    // outer scope index (u30)
    ScopeByte,     // own scope index (raw byte)
    Byte,          // raw byte, taken as signed 8-bit value by PUSH_BYTE
    Short,         // variable-length value whose low 16 bits are a signed value
    Offset,        // signed 24-bit branch offset
    CaseCount,     // LOOKUP_SWITCH case count (n + 1 offsets follow)
    Line,          // source line
    DebugKind,     // DEBUG: raw byte
    DebugRegister, // DEBUG: raw byte
    DebugExtra,    // DEBUG: u30
    AbsAddress,    // ABS_JUMP: unchecked variable-length address
    CodeLength,    // ABS_JUMP: u30 length of the target code
};

enum class OperandEncoding : uint8_t { U8, U30, S24, Vu32 };

constexpr OperandEncoding operandEncoding(OperandKind kind) {
    switch (kind) {
    case OperandKind::ScopeByte:
    case OperandKind::Byte:
    case OperandKind::DebugKind:
    case OperandKind::DebugRegister:
        return OperandEncoding::U8;
    case OperandKind::Offset:
        return OperandEncoding::S24;
    case OperandKind::Short:
    case OperandKind::AbsAddress:
        return OperandEncoding::Vu32;
    default:
        return OperandEncoding::U30;
    }
}

enum class OperandShape : uint8_t {
#define KORVEX_OPERAND_SHAPE(name, ...) name,
#include "format/OperandShapes.def"
#undef KORVEX_OPERAND_SHAPE
};

// Operand-dependent part of the operand-stack pops.
enum class StackExtra : uint8_t {
    None,
    Args,        // + the argument count operand
    Runtime,     // + the runtime parts of the multiname operand (0, 1 or 2)
    ArgsRuntime, // + both
    Count,       // + the count operand
    TwiceCount,  // + 2 x the count operand
};

// How control leaves an instruction.
enum class Flow : uint8_t {
    Next,        // falls through
    Branch,      // conditional branch: falls through or goes to its target
    Jump,        // unconditional branch; ends the block
    Switch,      // LOOKUP_SWITCH; ends the block
    Return,      // ends the block
    Throw,       // ends the block
    AbsoluteJump // continues in another code range; ends the block
};

inline constexpr int kMaxOperands = 4;

struct OperandLayout {
    uint8_t count = 0;
    std::array<OperandKind, kMaxOperands> kinds{};
};

constexpr OperandLayout operandLayout(OperandShape shape) {
    switch (shape) {
#define KORVEX_OPERAND_SHAPE(name, n, k0, k1, k2, k3)                                                        \
    case OperandShape::name:                                                                                 \
        return OperandLayout{n, {OperandKind::k0, OperandKind::k1, OperandKind::k2, OperandKind::k3}};
#include "format/OperandShapes.def"
#undef KORVEX_OPERAND_SHAPE
    }
    return {};
}

struct InstructionInfo {
    int8_t operandCount = -1; // -1: the opcode byte is not an instruction
    uint8_t canThrow = 0;
    uint16_t wordOpcode = 0; // 0: no word of its own, or written specially
    const char* mnemonic = nullptr;
    OperandShape shape = OperandShape::None;
    uint8_t pops = 0;
    uint8_t pushes = 0;
    StackExtra extra = StackExtra::None;
    int8_t scopeDelta = 0;
    Flow flow = Flow::Next;

    constexpr bool valid() const { return operandCount >= 0; }
    constexpr OperandLayout operands() const { return operandLayout(shape); }
    constexpr bool endsBlock() const { return flow != Flow::Next && flow != Flow::Branch; }
    constexpr bool hasBranchTarget() const { return shape == OperandShape::Branch; }
};

namespace detail {
constexpr std::array<InstructionInfo, 256> buildInstructionTable() {
    std::array<InstructionInfo, 256> table{};
#define KORVEX_INSTRUCTION(name, op, shape, throws, word, pop, push, extra, scope, flow)                     \
    table[op] = InstructionInfo{static_cast<int8_t>(operandLayout(OperandShape::shape).count),               \
                                throws,                                                                      \
                                word,                                                                        \
                                #name,                                                                       \
                                OperandShape::shape,                                                         \
                                pop,                                                                         \
                                push,                                                                        \
                                StackExtra::extra,                                                           \
                                scope,                                                                       \
                                Flow::flow};
#include "format/Instructions.def"
#undef KORVEX_INSTRUCTION
    return table;
}
} // namespace detail

inline constexpr std::array<InstructionInfo, 256> kInstructionTable = detail::buildInstructionTable();

constexpr const InstructionInfo& instructionInfo(uint8_t opcode) {
    return kInstructionTable[opcode];
}
constexpr const InstructionInfo& instructionInfo(Opcode opcode) {
    return kInstructionTable[static_cast<uint8_t>(opcode)];
}

// The opcode with the given mnemonic (as written in Instructions.def).
std::optional<Opcode> opcodeFromMnemonic(std::string_view mnemonic);

} // namespace korvex::kvb
