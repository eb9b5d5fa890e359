/*
 * Builds the bytecode of one method body in code_ while jump distances are still unknown. A branch
 * or switch leaves three zero bytes and queues a fixup naming its label; binding a label stores
 * the current size of code_ in labels_. code() and exceptions() later turn label ids into offsets,
 * so a label may be bound after its use but must be bound by then. Operands and labels are checked
 * before bytes are appended, so a rejected instruction leaves code_ as it was.
 */
#include "format/Assembler.h"

#include <string>

namespace korvex::kvb {

namespace {

std::string mnemonicOf(Opcode op) {
    return instructionInfo(op).mnemonic;
}

void checkRange(Opcode op, int64_t value, int64_t low, int64_t high) {
    if (value < low || value > high)
        throw UnitWriterError(mnemonicOf(op) + ": operand " + std::to_string(value) + " is outside " +
                              std::to_string(low) + ".." + std::to_string(high));
}

} // namespace

// The id is the label's index in labels_, where -1 means not yet bound. Offset 0 is a valid
// binding, hence the tests against 0 rather than for nonzero.
Label Assembler::newLabel() {
    labels_.push_back(-1);
    return Label{static_cast<uint32_t>(labels_.size() - 1)};
}

void Assembler::checkLabel(Label label) const {
    if (!label.valid() || label.id >= labels_.size())
        throw UnitWriterError("label was not made by this assembler");
}

void Assembler::bind(Label label) {
    checkLabel(label);
    if (labels_[label.id] >= 0)
        throw UnitWriterError("label " + std::to_string(label.id) + " is bound twice");
    labels_[label.id] = static_cast<int64_t>(code_.size());
}

bool Assembler::isBound(Label label) const {
    checkLabel(label);
    return labels_[label.id] >= 0;
}

Label Assembler::here() {
    Label l = newLabel();
    bind(l);
    return l;
}

// Binding comes first so that the label points at the LABEL instruction itself and a backward
// branch lands on the marker, not behind it.
void Assembler::bindLoopHead(Label label) {
    bind(label);
    emit(Opcode::LABEL);
}

void Assembler::emit(Opcode op, std::initializer_list<int64_t> operands) {
    const InstructionInfo& info = instructionInfo(op);
    if (!info.valid()) throw UnitWriterError("not an instruction: " + std::to_string(static_cast<int>(op)));
    if (info.shape == OperandShape::Branch || info.shape == OperandShape::Switch)
        throw UnitWriterError(mnemonicOf(op) + " takes labels: use branch() or lookupSwitch()");
    OperandLayout layout = info.operands();
    if (operands.size() != layout.count)
        throw UnitWriterError(mnemonicOf(op) + " takes " + std::to_string(layout.count) +
                              " operand(s), given " + std::to_string(operands.size()));
    // The instruction is built in a local buffer because a later operand may still fail its range
    // check, which would otherwise leave half an instruction in code_.
    Bytes bytes;
    bytes.push_back(static_cast<uint8_t>(op));
    size_t i = 0;
    for (int64_t value : operands) {
        OperandKind kind = layout.kinds[i++];
        switch (operandEncoding(kind)) {
        case OperandEncoding::U8:
            // A Byte operand may be given signed or unsigned: -1 and 255 both pass and are both
            // stored as 0xFF.
            checkRange(op, value, kind == OperandKind::Byte ? -128 : 0, 255);
            bytes.push_back(static_cast<uint8_t>(value));
            break;
        case OperandEncoding::U30:
            checkRange(op, value, 0, kU30Limit - 1);
            writeU30(bytes, static_cast<uint32_t>(value));
            break;
        case OperandEncoding::Vu32:
            if (kind == OperandKind::Short)
                checkRange(op, value, -32768, 65535);
            else
                checkRange(op, value, 0, UINT32_MAX);
            // The mask drops the sign extension of a negative short, so -1 is written as 0xFFFF
            // and not as 0xFFFFFFFF.
            writeVu32(bytes,
                      static_cast<uint32_t>(value) & (kind == OperandKind::Short ? 0xFFFFu : 0xFFFFFFFFu));
            break;
        case OperandEncoding::S24:
            throw UnitWriterError(mnemonicOf(op) + ": offsets are written through labels");
        }
    }
    code_.insert(code_.end(), bytes.begin(), bytes.end());
}

void Assembler::branch(Opcode op, Label target) {
    checkLabel(target);
    const InstructionInfo& info = instructionInfo(op);
    if (!info.valid() || info.shape != OperandShape::Branch)
        throw UnitWriterError(std::string(info.valid() ? info.mnemonic : "opcode") + " is not a branch");
    code_.push_back(static_cast<uint8_t>(op));
    // The patch position is taken before the placeholder goes in and the base after it. A JUMP at
    // offset 10 is patched at 11 with base 14, so a target at 20 is stored as 6.
    size_t at = code_.size();
    code_.insert(code_.end(), 3, 0);
    fixups_.push_back(Fixup{at, code_.size(), target.id});
}

void Assembler::lookupSwitch(Label defaultTarget, std::span<const Label> cases) {
    checkLabel(defaultTarget);
    if (cases.empty()) throw UnitWriterError("LOOKUP_SWITCH needs at least one case");
    for (Label l : cases)
        checkLabel(l);
    size_t start = code_.size();
    code_.push_back(static_cast<uint8_t>(Opcode::LOOKUP_SWITCH));
    // The base here is the opcode's own position, for the default and the cases alike. The fixup
    // is queued before its placeholder is inserted, while code_.size() is still the position to
    // patch.
    fixups_.push_back(Fixup{code_.size(), start, defaultTarget.id});
    code_.insert(code_.end(), 3, 0);
    // The count is stored less one, so three cases are written as 2; the check for an empty list
    // keeps this from wrapping.
    writeU30(code_, static_cast<uint32_t>(cases.size() - 1));
    for (Label l : cases) {
        fixups_.push_back(Fixup{code_.size(), start, l.id});
        code_.insert(code_.end(), 3, 0);
    }
}

void Assembler::getLocal(uint32_t reg) {
    // Adding the register to GET_LOCAL_0 relies on the four short opcodes being numbered
    // consecutively.
    if (reg < 4)
        emit(static_cast<Opcode>(static_cast<uint8_t>(Opcode::GET_LOCAL_0) + reg));
    else
        emit(Opcode::GET_LOCAL, {reg});
}

void Assembler::setLocal(uint32_t reg) {
    if (reg < 4)
        emit(static_cast<Opcode>(static_cast<uint8_t>(Opcode::SET_LOCAL_0) + reg));
    else
        emit(Opcode::SET_LOCAL, {reg});
}

void Assembler::pushSmallInt(int32_t v) {
    if (v >= -128 && v <= 127)
        emit(Opcode::PUSH_BYTE, {v});
    else if (v >= -32768 && v <= 32767)
        emit(Opcode::PUSH_SHORT, {v});
    else
        throw UnitWriterError("pushSmallInt: " + std::to_string(v) + " needs an integer pool entry");
}

// The returned index counts raw entries too, and exceptions() keeps the order of handlers_, so it
// stays valid as more handlers are added.
uint32_t Assembler::addHandler(Label from, Label to, Label target, uint32_t type, uint32_t varName) {
    checkLabel(from);
    checkLabel(to);
    checkLabel(target);
    handlers_.push_back(
        PendingHandler{false, ExceptionRecord{0, 0, 0, type, varName}, from.id, to.id, target.id});
    return static_cast<uint32_t>(handlers_.size() - 1);
}

uint32_t Assembler::addRawHandler(const ExceptionRecord& record) {
    handlers_.push_back(PendingHandler{true, record, 0, 0, 0});
    return static_cast<uint32_t>(handlers_.size() - 1);
}

void Assembler::raw(std::span<const uint8_t> bytes) {
    code_.insert(code_.end(), bytes.begin(), bytes.end());
}

size_t Assembler::labelOffset(uint32_t label) const {
    if (labels_.at(label) < 0)
        throw UnitWriterError("label " + std::to_string(label) + " is used but never bound");
    return static_cast<size_t>(labels_[label]);
}

Bytes Assembler::code() const {
    // Patching a copy leaves code_ and its placeholders alone, so more instructions can be emitted
    // and code() called again.
    Bytes out = code_;
    for (const Fixup& f : fixups_) {
        int64_t delta = static_cast<int64_t>(labelOffset(f.label)) - static_cast<int64_t>(f.relative);
        if (delta < kS24Min || delta > kS24Max)
            throw UnitWriterError("branch offset " + std::to_string(delta) + " does not fit in 24 bits");
        patchS24(out, f.at, static_cast<int32_t>(delta));
    }
    return out;
}

std::vector<ExceptionRecord> Assembler::exceptions() const {
    std::vector<ExceptionRecord> out;
    out.reserve(handlers_.size());
    for (const PendingHandler& h : handlers_) {
        ExceptionRecord r = h.record;
        if (!h.literal) {
            r.from = static_cast<uint32_t>(labelOffset(h.from));
            r.to = static_cast<uint32_t>(labelOffset(h.to));
            r.target = static_cast<uint32_t>(labelOffset(h.target));
        }
        out.push_back(r);
    }
    return out;
}

} // namespace korvex::kvb
