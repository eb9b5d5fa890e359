// The instruction table against the documented instruction set: which bytes
// are instructions, the word-opcode exceptions, and the operand encodings.
#include "format/Instructions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvex::kvb {
namespace {

// Checks the instruction table by walking all 256 byte values and comparing each entry with rules
// written out by hand. The first test fixes which bytes are instructions; the later ones skip
// invalid bytes and look at word opcodes, mnemonics, operand encodings, block ends and scope
// effects. The expectations are keyed by mnemonic, so renaming an instruction in the table can
// break several tests at once. The two assertions here also make the build fail if the table stops
// being a constant expression.
static_assert(instructionInfo(Opcode::GET_PROPERTY).canThrow == 1, "the table is usable at compile time");
static_assert(!instructionInfo(uint8_t{0}).valid());

// Both directions are checked: a listed byte must be invalid and an unlisted one must be valid.
// The 14 single bytes and the 74 from the ranges leave 168 instructions.
TEST(KvbInstructionTable, InvalidBytesAreExactlyTheDocumentedOnes) {
    // The documented list of bytes that are not instructions.
    std::set<int> invalid = {0x00, 0x0A, 0x0B, 0x22, 0x33, 0x34, 0x3F,
                             0x4B, 0x4D, 0x54, 0x5B, 0x5C, 0x69, 0x6B};
    // Both ends are included, so range(0x79, 0x7F) adds seven bytes.
    auto range = [&](int from, int to) {
        for (int b = from; b <= to; ++b)
            invalid.insert(b);
    };
    range(0x79, 0x7F);
    range(0x8A, 0x8F);
    range(0x98, 0x9F);
    range(0xB5, 0xBF);
    range(0xC8, 0xCF);
    range(0xD8, 0xED);
    range(0xF4, 0xFF);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(instructionInfo(static_cast<uint8_t>(b)).valid(), invalid.count(b) == 0) << "byte " << b;
}

TEST(KvbInstructionTable, WordOpcodeIsTheOpcodeExceptForTheRewrittenOnes) {
    // These instructions have no word form, which the table records as 0. They are tested first,
    // so COERCE_ANY does not reach the COERCE_ rule below.
    const std::set<std::string> none = {
        "BREAKPOINT", "NOP",        "KILL_LOCAL", "LABEL",           "PUSH_BYTE",
        "PUSH_SHORT", "PUSH_INT",   "PUSH_UINT",  "COERCE_ANY",      "ABS_JUMP",
        "DEBUG",      "DEBUG_LINE", "DEBUG_FILE", "BREAKPOINT_LINE", "TIMESTAMP"};
    for (int b = 0; b < 256; ++b) {
        const InstructionInfo& info = instructionInfo(static_cast<uint8_t>(b));
        if (!info.valid()) continue;
        std::string name = info.mnemonic;
        SCOPED_TRACE(name);
        if (none.count(name)) {
            EXPECT_EQ(info.wordOpcode, 0);
        } else if (name.rfind("COERCE_", 0) == 0 && opcodeFromMnemonic("CONVERT_" + name.substr(7)) &&
                   name != "COERCE_OBJECT" && name != "COERCE_STRING") {
            // COERCE_BOOLEAN, _INT, _NUMBER and _UINT are written as their CONVERT_ forms.
            EXPECT_EQ(info.wordOpcode,
                      static_cast<uint8_t>(*opcodeFromMnemonic("CONVERT_" + name.substr(7))));
        } else {
            // COERCE_OBJECT and COERCE_STRING land here too: they keep their own opcode and are
            // not replaced by a CONVERT_ form.
            EXPECT_EQ(info.wordOpcode, b);
        }
    }
}

TEST(KvbInstructionTable, MnemonicsAreUniqueAndFindTheirOpcode) {
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b) {
        const InstructionInfo& info = instructionInfo(static_cast<uint8_t>(b));
        if (!info.valid()) continue;
        // insert() reports false for a name already present, so a duplicate is caught here. The
        // lookup after it must then lead back to the same byte.
        EXPECT_TRUE(seen.insert(info.mnemonic).second) << info.mnemonic;
        ASSERT_TRUE(opcodeFromMnemonic(info.mnemonic).has_value());
        EXPECT_EQ(static_cast<int>(*opcodeFromMnemonic(info.mnemonic)), b);
    }
    EXPECT_FALSE(opcodeFromMnemonic("NO_SUCH_THING").has_value());
}

TEST(KvbInstructionTable, OperandEncodingsFollowTheDocumentedRules) {
    for (int b = 0; b < 256; ++b) {
        const InstructionInfo& info = instructionInfo(static_cast<uint8_t>(b));
        if (!info.valid()) continue;
        SCOPED_TRACE(info.mnemonic);
        std::string name = info.mnemonic;
        OperandLayout layout = info.operands();
        // The count is held in the entry and also follows from the operand layout; the two must
        // agree.
        EXPECT_EQ(info.operandCount, layout.count);
        // A branch is recognised by name and compared with the layout in both directions, so an
        // offset operand on any other instruction fails as well. LOOKUP_SWITCH counts because its
        // first operand is an offset.
        bool isBranch = name.rfind("IF_", 0) == 0 || name == "JUMP" || name == "LOOKUP_SWITCH";
        EXPECT_EQ(isBranch, layout.count > 0 && layout.kinds[0] == OperandKind::Offset);
        for (int i = 0; i < layout.count; ++i) {
            // The chain gives the exceptions first and ends in U30 as the general rule. Vu32
            // differs from U30 in having no 2^30 limit, which ABS_JUMP needs for addresses such as
            // 0xFFFFFFF0.
            OperandEncoding e = operandEncoding(layout.kinds[static_cast<size_t>(i)]);
            if (i == 0 && (name == "PUSH_BYTE" || name == "DEBUG" || name == "GET_SCOPE_OBJECT"))
                EXPECT_EQ(e, OperandEncoding::U8);
            else if (i == 2 && name == "DEBUG")
                EXPECT_EQ(e, OperandEncoding::U8);
            else if (i == 0 && (name == "PUSH_SHORT" || name == "ABS_JUMP"))
                EXPECT_EQ(e, OperandEncoding::Vu32) << "unchecked";
            else if (i == 0 && isBranch)
                EXPECT_EQ(e, OperandEncoding::S24);
            else
                EXPECT_EQ(e, OperandEncoding::U30);
        }
    }
}

TEST(KvbInstructionTable, BlockEndsAndScopeEffects) {
    std::set<std::string> ends;
    std::set<std::string> scopeChanges;
    for (int b = 0; b < 256; ++b) {
        const InstructionInfo& info = instructionInfo(static_cast<uint8_t>(b));
        if (!info.valid()) continue;
        if (info.endsBlock()) ends.insert(info.mnemonic);
        if (info.scopeDelta != 0)
            scopeChanges.insert(std::string(info.mnemonic) + (info.scopeDelta > 0 ? "+" : "-"));
    }
    // Conditional IF_ branches are absent because control can also fall through to the next
    // instruction. Comparing whole sets catches a missing entry as well as an extra one.
    EXPECT_EQ(ends, (std::set<std::string>{"THROW", "JUMP", "LOOKUP_SWITCH", "RETURN_VOID", "RETURN_VALUE",
                                           "ABS_JUMP"}));
    EXPECT_EQ(scopeChanges, (std::set<std::string>{"PUSH_SCOPE+", "PUSH_WITH+", "POP_SCOPE-"}));
}

} // namespace
} // namespace korvex::kvb
