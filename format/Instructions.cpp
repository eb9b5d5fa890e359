/*
 * Finds an opcode by comparing its mnemonic with the valid table rows; invalid rows have a null
 * mnemonic and are skipped.
 */
#include "format/Instructions.h"

namespace korvex::kvb {

std::optional<Opcode> opcodeFromMnemonic(std::string_view mnemonic) {
    for (size_t i = 0; i < kInstructionTable.size(); ++i) {
        const InstructionInfo& info = kInstructionTable[i];
        if (info.valid() && mnemonic == info.mnemonic) return static_cast<Opcode>(i);
    }
    return std::nullopt;
}

} // namespace korvex::kvb
