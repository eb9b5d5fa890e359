// Assembler for the code of one method body: emits instructions with their
// operands checked against the instruction table, resolves labels (forward
// and backward branches, LOOKUP_SWITCH tables) and collects the exception
// table, whose from/to/target are labels too.
//
// Branch offsets are signed 24-bit values relative to the end of the branch
// instruction; LOOKUP_SWITCH offsets are relative to the start of the
// LOOKUP_SWITCH. Labels are resolved by code(), which throws UnitWriterError
// for a label that was used but never bound or an offset outside 24 bits.
// Misuse (wrong operand count, a branch opcode given to emit, a value that
// does not fit its encoding) also throws UnitWriterError at once.
#pragma once

#include "format/Encoding.h"
#include "format/Instructions.h"
#include "format/UnitModel.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace korvex::kvb {

struct Label {
    uint32_t id = UINT32_MAX;
    bool valid() const { return id != UINT32_MAX; }
};

class Assembler {
public:
    Label newLabel();
    // Binds the label to the current offset; a label is bound once.
    void bind(Label label);
    // A new label bound to the current offset.
    Label here();
    // Binds the label and emits LABEL, the marker of a backward-branch target.
    void bindLoopHead(Label label);
    bool isBound(Label label) const;

    // An instruction whose operands are all immediate values (anything but
    // branches and LOOKUP_SWITCH). Raw-byte operands take 0..255 (PUSH_BYTE
    // also -128..-1); the PUSH_SHORT operand takes -32768..65535 and is
    // written as its low 16 bits; the ABS_JUMP address takes any 32-bit
    // value; every other operand must fit a u30. Anything else can be
    // written with raw().
    void emit(Opcode op, std::initializer_list<int64_t> operands = {});
    template <typename... Args>
    void op(Opcode opcode, Args... operands) {
        emit(opcode, {static_cast<int64_t>(operands)...});
    }
    // A branch instruction (IF_*, JUMP).
    void branch(Opcode op, Label target);
    // LOOKUP_SWITCH with its default and one target per case (at least one).
    void lookupSwitch(Label defaultTarget, std::span<const Label> cases);
    void lookupSwitch(Label defaultTarget, std::initializer_list<Label> cases) {
        lookupSwitch(defaultTarget, std::span<const Label>(cases.begin(), cases.size()));
    }

    // Common shorthands.
    void getLocal(uint32_t reg);  // GET_LOCAL_0..3 or GET_LOCAL
    void setLocal(uint32_t reg);  // SET_LOCAL_0..3 or SET_LOCAL
    void pushSmallInt(int32_t v); // PUSH_BYTE or PUSH_SHORT; the value must fit 16 bits

    // Adds an exception table entry and returns its index (the NEW_CATCH operand).
    uint32_t addHandler(Label from, Label to, Label target, uint32_t type = 0, uint32_t varName = 0);
    // An entry with literal offsets (for broken units).
    uint32_t addRawHandler(const ExceptionRecord& record);

    // Raw bytes appended to the code as they are (for broken bodies).
    void raw(std::span<const uint8_t> bytes);
    void raw(std::initializer_list<uint8_t> bytes) {
        raw(std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }

    size_t offset() const { return code_.size(); }
    bool empty() const { return code_.empty(); }

    // The code with every label resolved.
    Bytes code() const;
    std::vector<ExceptionRecord> exceptions() const;

private:
    struct Fixup {
        size_t at;       // position of the s24 to patch
        size_t relative; // offsets are relative to this position
        uint32_t label;
    };
    struct PendingHandler {
        bool literal;
        ExceptionRecord record;
        uint32_t from, to, target;
    };

    void checkLabel(Label label) const;
    size_t labelOffset(uint32_t label) const;

    Bytes code_;
    std::vector<int64_t> labels_; // bound offset, or -1
    std::vector<Fixup> fixups_;
    std::vector<PendingHandler> handlers_;
};

} // namespace korvex::kvb
