/*
 * Turns finished word code back into opcode lists and readable text. Both walkers step through the
 * cells with one shared length lookup, which reads the case count out of a switch and takes other
 * lengths from the table. A length of 0 ends the walk after the current opcode is recorded, since
 * adding it to the index would loop forever.
 */
#include "engine/interpreter/WordCode.h"

#include <cstdio>

namespace korvex {

const char* wordMnemonic(uint32_t op) {
    switch (op) {
#define KORVEX_WORD(name, opcode, ...)                                                                               \
    case opcode:                                                                                                     \
        return #name;
#include "engine/interpreter/WordCode.def"
#undef KORVEX_WORD
    default:
        break;
    }
    // The range test has to come before the narrowing cast: 0x101 would otherwise wrap to 0x01.
    if (op < 256 && kvb::instructionInfo(static_cast<uint8_t>(op)).valid())
        return kvb::instructionInfo(static_cast<uint8_t>(op)).mnemonic;
    return "?";
}

namespace {
// Length of the instruction at cells[i], 0 when it cannot be walked.
size_t lengthAt(const std::vector<uintptr_t>& cells, size_t i) {
    uint32_t op = static_cast<uint32_t>(cells[i] & 0xFFFF);
    // With a case count of 2 the length is 3 + 2 + 1 = 6 cells; a switch cut off before its count
    // cell gives 0.
    if (op == wordOp(WordOp::LOOKUP_SWITCH))
        return i + 2 < cells.size() ? 3 + cells[i + 2] + 1 : 0;
    return wordLength(op);
}
} // namespace

std::vector<uint32_t> wordOpcodes(const std::vector<uintptr_t>& cells) {
    std::vector<uint32_t> ops;
    for (size_t i = 0; i < cells.size();) {
        size_t length = lengthAt(cells, i);
        ops.push_back(static_cast<uint32_t>(cells[i] & 0xFFFF));
        if (length == 0)
            break;
        i += length;
    }
    return ops;
}

std::string dumpWordCode(const std::vector<uintptr_t>& cells) {
    std::string out;
    char line[64];
    for (size_t i = 0; i < cells.size();) {
        size_t length = lengthAt(cells, i);
        std::snprintf(line, sizeof line, "%zu: %s", i, wordMnemonic(static_cast<uint32_t>(cells[i] & 0xFFFF)));
        out += line;
        for (size_t k = 1; k < length && i + k < cells.size(); ++k) {
            // An instruction at 10 with offset -5 prints ->7, that is 10 + 2 - 5.
            if (k == 1 && wordHasBranch(static_cast<uint32_t>(cells[i] & 0xFFFF)))
                std::snprintf(line, sizeof line, " ->%lld",
                              static_cast<long long>(static_cast<intptr_t>(i + 2) + static_cast<intptr_t>(cells[i + 1])));
            else
                std::snprintf(line, sizeof line, " %#llx", static_cast<unsigned long long>(cells[i + k]));
            out += line;
        }
        out += '\n';
        if (length == 0)
            break;
        i += length;
    }
    return out;
}

} // namespace korvex
