/*
 * Turns bytes into one decoded instruction and answers questions about it that depend on its
 * operands. The table row chosen by the opcode byte drives the decoding, and a switch's case table
 * is measured and skipped rather than stored. `stackPops` and `switchTarget` work on an
 * instruction that decoded successfully; `switchTarget` goes back to the bytes for the case
 * offsets.
 */
#include "format/InstructionDecoder.h"

#include <cstdio>
#include <string>

namespace korvex::kvb {

// On false, `out` may be partly filled, and `info` stays null if the opcode itself was bad.
bool decodeInstruction(ByteReader& reader, DecodedInstruction& out) {
    out = DecodedInstruction{};
    out.offset = reader.position();
    uint8_t byte = reader.readU8("opcode");
    if (reader.failed()) return false;
    const InstructionInfo& info = instructionInfo(byte);
    if (!info.valid()) {
        char text[48];
        std::snprintf(text, sizeof text, "invalid opcode 0x%02X", byte);
        reader.fail(out.offset, FormatErrorCode::InvalidOpcode, text);
        return false;
    }
    out.opcode = static_cast<Opcode>(byte);
    out.info = &info;
    OperandLayout layout = info.operands();
    for (int i = 0; i < layout.count; ++i) {
        std::string what = std::string(info.mnemonic) + " operand " + std::to_string(i + 1);
        uint32_t value = 0;
        switch (operandEncoding(layout.kinds[static_cast<size_t>(i)])) {
        case OperandEncoding::U8:
            value = reader.readU8(what);
            break;
        case OperandEncoding::U30:
            value = reader.readU30(what);
            break;
        case OperandEncoding::S24:
            // The sign survives the cast to uint32_t; signedOperand() casts it back.
            value = static_cast<uint32_t>(reader.readS24(what));
            break;
        case OperandEncoding::Vu32:
            value = reader.readVu32(what);
            break;
        }
        if (reader.failed()) return false;
        out.operands[static_cast<size_t>(i)] = value;
    }
    if (info.shape == OperandShape::Switch) {
        // Check the whole case table before touching it; 64-bit arithmetic so
        // a huge count cannot wrap.
        uint64_t bytes = out.caseTargets() * 3;
        // A case count of 2 means 3 offsets, so 9 bytes must remain from here.
        out.casesAt = reader.position();
        if (bytes > reader.remaining()) {
            reader.fail(out.offset, FormatErrorCode::Malformed,
                        "LOOKUP_SWITCH with " + std::to_string(out.operands[1]) +
                            " cases runs past the end of the code");
            return false;
        }
        reader.skip(static_cast<size_t>(bytes));
    }
    // For a switch the length includes the case table, so offset + length is the next instruction.
    out.length = reader.position() - out.offset;
    return true;
}

int64_t stackPops(const DecodedInstruction& insn, int runtimeParts) {
    const InstructionInfo& info = *insn.info;
    int64_t pops = info.pops;
    switch (info.extra) {
    case StackExtra::None:
        break;
    case StackExtra::Args:
        // The argument count is the last operand (CALL, CONSTRUCT, CALL_STATIC, ...).
        pops += insn.operands[static_cast<size_t>(info.operandCount - 1)];
        break;
    case StackExtra::Runtime:
        pops += runtimeParts;
        break;
    // Operand 0 is the multiname here, so the argument count is operand 1.
    case StackExtra::ArgsRuntime:
        pops += static_cast<int64_t>(insn.operands[1]) + runtimeParts;
        break;
    case StackExtra::Count:
        pops += insn.operands[0];
        break;
    case StackExtra::TwiceCount:
        pops += 2 * static_cast<int64_t>(insn.operands[0]);
        break;
    }
    return pops;
}

// `bytes` must use the same positions as the reader that decoded `insn`. With casesAt 20, index 3
// reads its offset at 20 + 2 * 3 = 26, while index 0 uses operand 0 and reads nothing.
int64_t switchTarget(std::span<const uint8_t> bytes, const DecodedInstruction& insn, uint64_t index) {
    int32_t relative = insn.signedOperand(0);
    if (index > 0) {
        ByteReader reader(bytes);
        reader.seek(insn.casesAt + static_cast<size_t>(index - 1) * 3);
        relative = reader.readS24();
    }
    return static_cast<int64_t>(insn.offset) + relative;
}

} // namespace korvex::kvb
