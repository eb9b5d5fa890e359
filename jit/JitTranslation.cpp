// The translation of the word instructions the verifier chooses: the part of
// JitCodeGenerator that writes each instruction's intermediate code (see
// JitCodeGenerator.h for the frame and form rules it keeps).
#include "jit/JitCodeGenerator.h"

#include "engine/interpreter/WordCode.h"
#include "engine/prepare/ExecutionEngine.h"
#include "format/ByteReader.h"
#include "format/Instructions.h"
#include "jit/JitSupport.h"
#include "library/vector/NumericVectorObject.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/MethodContext.h"
#include "objects/ScriptInstance.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"
#include "values/ValueRuntime.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace korvex {

namespace {

using namespace jitsupport;

// The form argument of the word-slot routines.
int32_t formCode(SlotForm f) {
    return f == SlotForm::Int ? 0 : f == SlotForm::Uint ? 1 : 2;
}

int relationOf(uint32_t op) {
    switch (op) {
    case 0x15:
        return 0; // IF_LT
    case 0x0C:
        return 1; // IF_NOT_LT
    case 0x16:
        return 2; // IF_LE
    case 0x0D:
        return 3; // IF_NOT_LE
    case 0x17:
        return 4; // IF_GT
    case 0x0E:
        return 5; // IF_NOT_GT
    case 0x18:
        return 6; // IF_GE
    case 0x0F:
        return 7; // IF_NOT_GE
    case 0x13:
        return 8; // IF_EQ
    case 0x14:
        return 9; // IF_NE
    case 0x19:
        return 10; // IF_STRICT_EQ
    case 0x1A:
        return 11; // IF_STRICT_NE
    default:
        return -1;
    }
}

} // namespace

// ---- translation ------------------------------------------------------------------------

bool JitCodeGenerator::hasRuntimeParts(uint32_t nameIndex) const {
    BytecodeUnit* unit = m_prepared.method->unit();
    if (nameIndex == 0 || nameIndex >= unit->poolCount(BytecodeUnit::Pool::Name)) return true;
    NameQuery name = unit->name(nameIndex);
    return name.isRuntimeName() || name.isRuntimeNamespace();
}

LirIns* JitCodeGenerator::int32Of(uint32_t index) {
    SlotForm f = m_entries[index].form;
    if (f == SlotForm::Tagged) return nullptr;
    return value(index, f == SlotForm::Double ? SlotForm::Int : f);
}

// The address of `count` entries from stack entry `first`, all stored as
// TaggedValues (an argument vector for the runtime).
LirIns* JitCodeGenerator::argVector(uint32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t i = first + k;
        if (m_entries[i].form != SlotForm::Tagged) define(i, value(i, SlotForm::Tagged), SlotForm::Tagged);
        writeBack(i);
    }
    return w()->ins2(LirOpcode::ADDR_ADD, m_slots, w()->insImm(m_frame.offsetOf(first)));
}

LirIns* JitCodeGenerator::scopesAddress() {
    for (int32_t k = 0; k < m_scopeDepth; ++k)
        writeBack(m_frame.scopeBase + static_cast<uint32_t>(k));
    return w()->ins2(LirOpcode::ADDR_ADD, m_slots, w()->insImm(m_frame.offsetOf(m_frame.scopeBase)));
}

// Pops two tagged operands and pushes the interpreter's untyped result.
void JitCodeGenerator::tagged2(WordOp op) {
    LirIns* b = value(top(0), SlotForm::Tagged);
    LirIns* a = value(top(1), SlotForm::Tagged);
    m_depth -= 2;
    push(call(kBinary, {quad(reinterpret_cast<intptr_t>(&m_prepared)),
                        w()->insImm(static_cast<int32_t>(wordOp(op))), a, b}),
         SlotForm::Tagged);
}

// A 0-or-1 value saying whether the entry is truthy.
// A stack entry holding a value boxed here goes on in its native form, so
// that operations on it stay numeric (the value is the same number).
void JitCodeGenerator::refine(uint32_t index) {
    Entry& e = m_entries[index];
    if (index < m_frame.stackBase || e.form != SlotForm::Tagged || !e.def) return;
    auto origin = m_boxedFrom.find(e.def);
    if (origin != m_boxedFrom.end()) define(index, origin->second.value, origin->second.form);
}

LirIns* JitCodeGenerator::condition(uint32_t index, bool* ok) {
    *ok = true;
    refine(index);
    SlotForm f = m_entries[index].form;
    LirIns* v = load(index);
    switch (f) {
    case SlotForm::Boolean:
        return v;
    case SlotForm::Int:
    case SlotForm::Uint:
        return w()->ins2(LirOpcode::XOR, w()->ins2(LirOpcode::EQ, v, w()->insImm(0)), w()->insImm(1));
    case SlotForm::Double:
        return call(kDoubleTruthy, {v});
    case SlotForm::Tagged:
        return call(kTruthy, {v});
    }
    *ok = false;
    return nullptr;
}

// The comparison of relation `relation` (the interpreter's numbering: LT,
// NOT_LT, LE, NOT_LE, GT, NOT_GT, GE, NOT_GE, EQ, NE, STRICT_EQ, STRICT_NE)
// between entries a and b, as a condition that holds when the relation
// holds, unless *inverted is set (then it holds when it does not).
LirIns* JitCodeGenerator::compare(int relation, uint32_t a, uint32_t b, bool* inverted) {
    static constexpr int kBase[12] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4}; // LT LE GT GE EQ
    *inverted =
        relation == 1 || relation == 3 || relation == 5 || relation == 7 || relation == 9 || relation == 11;
    refine(a);
    refine(b);
    SlotForm fa = m_entries[a].form, fb = m_entries[b].form;
    int base = kBase[relation];
    if (numeric(fa) && numeric(fb)) {
        if (fa != SlotForm::Double && fb != SlotForm::Double && fa == fb) {
            static constexpr LirOpcode kSigned[5] = {LirOpcode::LT, LirOpcode::LE, LirOpcode::GT,
                                                     LirOpcode::GE, LirOpcode::EQ};
            static constexpr LirOpcode kUnsigned[5] = {LirOpcode::ULT, LirOpcode::ULE, LirOpcode::UGT,
                                                       LirOpcode::UGE, LirOpcode::EQ};
            LirIns* x = load(a);
            LirIns* y = load(b);
            return w()->ins2(fa == SlotForm::Uint ? kUnsigned[base] : kSigned[base], x, y);
        }
        static constexpr LirOpcode kDouble[5] = {LirOpcode::DLT, LirOpcode::DLE, LirOpcode::DGT,
                                                 LirOpcode::DGE, LirOpcode::DEQ};
        LirIns* x = value(a, SlotForm::Double);
        LirIns* y = value(b, SlotForm::Double);
        return w()->ins2(kDouble[base], x, y);
    }
    if (base == 4 && fa == SlotForm::Boolean && fb == SlotForm::Boolean)
        return w()->ins2(LirOpcode::EQ, load(a), load(b));
    if ((fa == SlotForm::Tagged && fb == SlotForm::Int) || (fa == SlotForm::Int && fb == SlotForm::Tagged)) {
        // An untyped value against an int: when it holds an integer, every
        // relation (equality, strict equality, order) is the integers'.
        static constexpr LirOpcode kSigned[5] = {LirOpcode::LT, LirOpcode::LE, LirOpcode::GT, LirOpcode::GE,
                                                 LirOpcode::EQ};
        LirIns* la = load(a);
        LirIns* lb = load(b);
        LirIns* tagged = fa == SlotForm::Tagged ? la : lb;
        LirIns* isInt = w()->ins2(LirOpcode::QEQ, w()->ins2(LirOpcode::QAND, tagged, w()->insImm(7)),
                                  w()->insImm(static_cast<int32_t>(IntegerTag)));
        LirIns* slow = w()->insBranch(LirOpcode::JUMP_IF_FALSE, isInt, nullptr);
        LirIns* n = w()->ins1(LirOpcode::Q2I, w()->ins2(LirOpcode::QSAR, tagged, w()->insImm(3)));
        LirIns* holds = w()->ins2(kSigned[base], fa == SlotForm::Tagged ? n : la, fb == SlotForm::Tagged ? n : lb);
        if (*inverted) holds = w()->ins2(LirOpcode::XOR, holds, w()->insImm(1));
        w()->insStore(LirOpcode::STORE, holds, m_scratch, 0);
        LirIns* done = w()->insBranch(LirOpcode::JUMP, nullptr, nullptr);
        LirWriter::setTarget(slow, w()->insLabel());
        LirIns* y = convert(lb, fb, SlotForm::Tagged);
        LirIns* x = convert(la, fa, SlotForm::Tagged);
        LirIns* r = call(kRelation, {quad(reinterpret_cast<intptr_t>(&m_prepared)), w()->insImm(relation), x, y});
        w()->insStore(LirOpcode::STORE, w()->ins2(LirOpcode::EQ, w()->ins2(LirOpcode::EQ, r, w()->insImm(0)),
                                                  w()->insImm(0)),
                      m_scratch, 0);
        LirWriter::setTarget(done, w()->insLabel());
        *inverted = false;
        LirIns* c = w()->insLoad(LirOpcode::LOAD, m_scratch, 0);
        return w()->ins2(LirOpcode::EQ, w()->ins2(LirOpcode::EQ, c, w()->insImm(0)), w()->insImm(0));
    }
    // The runtime's relation gives 0 or 1 for the relation as asked.
    *inverted = false;
    LirIns* y = value(b, SlotForm::Tagged);
    LirIns* x = value(a, SlotForm::Tagged);
    LirIns* r = call(kRelation, {quad(reinterpret_cast<intptr_t>(&m_prepared)), w()->insImm(relation), x, y});
    return w()->ins2(LirOpcode::EQ, w()->ins2(LirOpcode::EQ, r, w()->insImm(0)), w()->insImm(0));
}

double JitCodeGenerator::runtimeNaN() const {
    TaggedValue nan = m_runtime.nanValue();
    return isDouble(nan) ? boxedDouble(nan) : std::numeric_limits<double>::quiet_NaN();
}

SlotForm JitCodeGenerator::returnForm() const {
    return NativeSlotFrame::formOf(m_prepared.method->returnType());
}

// Called with native arguments, a method whose return type has a native
// form returns that form; otherwise, and for tagged callers, a TaggedValue.
void JitCodeGenerator::returnValue(uint32_t index) {
    SlotForm f = m_entries[index].form;
    LirIns* v = load(index);
    SlotForm r = returnForm();
    if (m_packed && r != SlotForm::Tagged) {
        LirIns* tagged = w()->insBranch(LirOpcode::JUMP_IF_TRUE,
                                        w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0)), nullptr);
        LirIns* native = f == r ? v
                                : convert(call(kReturn, {quad(reinterpret_cast<intptr_t>(&m_prepared)),
                                                         convert(v, f, SlotForm::Tagged)}),
                                          SlotForm::Tagged, r);
        restoreDxns();
        w()->ins1(r == SlotForm::Double ? LirOpcode::DRET : LirOpcode::RET, native);
        LirWriter::setTarget(tagged, w()->insLabel());
    }
    LirIns* boxedValue = convert(v, f, SlotForm::Tagged);
    using Kind = PreparedMethod::ParamKind;
    Kind kind = PreparedMethod::kindOf(m_prepared.method->returnType());
    bool fits = kind == Kind::Any || (kind == Kind::Int && f == SlotForm::Int) ||
                (kind == Kind::Uint && f == SlotForm::Uint) ||
                (kind == Kind::Number && f == SlotForm::Double) ||
                (kind == Kind::Boolean && f == SlotForm::Boolean);
    if (!fits) boxedValue = call(kReturn, {quad(reinterpret_cast<intptr_t>(&m_prepared)), boxedValue});
    restoreDxns();
    w()->ins1(LirOpcode::QRET, boxedValue);
}

void JitCodeGenerator::restoreDxns() {
    if (m_savedDxns) call(kDxnsLeave, {w()->insLoad(LirOpcode::QLOAD, m_savedDxns, 0)});
}

void JitCodeGenerator::returnVoid() {
    LirIns* undefined = quad(static_cast<int64_t>(undefinedValue));
    SlotForm r = returnForm();
    if (m_packed && r != SlotForm::Tagged) {
        LirIns* tagged = w()->insBranch(LirOpcode::JUMP_IF_TRUE,
                                        w()->ins2(LirOpcode::EQ, m_packed, w()->insImm(0)), nullptr);
        LirIns* native = r == SlotForm::Double ? w()->insImmD(runtimeNaN()) : w()->insImm(0);
        restoreDxns();
        w()->ins1(r == SlotForm::Double ? LirOpcode::DRET : LirOpcode::RET, native);
        LirWriter::setTarget(tagged, w()->insLabel());
    }
    restoreDxns();
    w()->ins1(LirOpcode::QRET, undefined);
}

// CALL_METHOD of a method the verifier bound: when the receiver's method is
// compiled with the signature the binding names, call its body with native
// arguments; otherwise (not compiled yet, another signature, a primitive
// receiver) through the tagged path, which also prepares it. False when the
// binding is not known here (the caller then emits the tagged path alone).
bool JitCodeGenerator::fixedSlot(TypeDescriptor* type, uint32_t id, uint32_t* offset, uint8_t* kind) {
    if (!type || id == 0 || type->isInterface() || !type->resolve().ok() || id > type->slotCount()) return false;
    // A derived type moves inherited slots only when its native part is
    // larger, and only units with native tables (the images, loaded first)
    // declare native parts: slots of other units' types stay in place.
    // Types that cannot be derived from keep their layout in any case.
    TypeKind k = type->kind();
    bool underived = type->isFinal() || k == TypeKind::Script || k == TypeKind::Activation ||
                     k == TypeKind::CatchScope;
    BytecodeUnit* unit = type->unit();
    if (!underived && (k != TypeKind::Instance || !unit || unit->nativeTablesSupplied())) return false;
    if (type->builtin() != BuiltinType::NoBuiltin) return false;
    uint32_t word = type->slotWord(id - 1);
    if (word == 0) return false;
    *offset = slotOffset(word);
    *kind = static_cast<uint8_t>(slotKind(word));
    return *offset >= TypeDescriptor::kPlainObjectSize && *offset < type->instanceSize();
}

void JitCodeGenerator::nullCheck(LirIns* receiver, bool knownNotNull) {
    if (knownNotNull) return;
    for (const LirIns* done : m_checkedNotNull)
        if (done == receiver) return;
    LirIns* ok = w()->ins2(LirOpcode::QUGT, receiver, w()->insImm(static_cast<int32_t>(undefinedValue)));
    raiseBranch(w()->insBranch(LirOpcode::JUMP_IF_FALSE, ok, nullptr), ErrorClass::TypeError, 1009);
    m_checkedNotNull.push_back(receiver);
}

// GET_SLOT on a receiver of a known type: a load at the slot's offset in
// the form of its kind.
bool JitCodeGenerator::getSlotInPlace(uint32_t slotId) {
    const Entry& held = m_entries[top()];
    if (!(top() < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount)) return false;
    const AbstractValue& type = m_types[top()];
    uint32_t offset = 0;
    uint8_t kind = 0;
    if (!fixedSlot(type.type, slotId, &offset, &kind)) return false;
    LirIns* r = value(top(), SlotForm::Tagged);
    nullCheck(r, type.notNull);
    int32_t disp = static_cast<int32_t>(offset) - static_cast<int32_t>(ObjectTag);
    switch (static_cast<SlotKind>(kind)) {
    case SlotKind::Number:
        define(top(), w()->insLoad(LirOpcode::LOAD64, r, disp), SlotForm::Double);
        return true;
    case SlotKind::Int:
    case SlotKind::Uint:
    case SlotKind::Boolean: {
        SlotForm f = static_cast<SlotKind>(kind) == SlotKind::Int    ? SlotForm::Int
                     : static_cast<SlotKind>(kind) == SlotKind::Uint ? SlotForm::Uint
                                                                     : SlotForm::Boolean;
        define(top(), w()->insLoad(LirOpcode::LOAD, r, disp), f);
        return true;
    }
    case SlotKind::Tagged: {
        // Zeroed memory reads as undefined.
        LirIns* v = w()->insLoad(LirOpcode::QLOAD, r, disp);
        LirIns* empty = w()->ins2(LirOpcode::QEQ, v, w()->insImm(0));
        define(top(),
               w()->ins2(LirOpcode::QCMOV, empty,
                         w()->ins2(LirOpcode::PAIR, quad(static_cast<int64_t>(undefinedValue)), v)),
               SlotForm::Tagged);
        return true;
    }
    case SlotKind::String:
    case SlotKind::Namespace:
    case SlotKind::Object: {
        // A counted pointer, 0 for null: tag it.
        int32_t tag = static_cast<SlotKind>(kind) == SlotKind::String      ? StringTag
                      : static_cast<SlotKind>(kind) == SlotKind::Namespace ? NamespaceTag
                                                                           : ObjectTag;
        LirIns* v = w()->insLoad(LirOpcode::QLOAD, r, disp);
        define(top(), w()->ins2(LirOpcode::QOR, v, w()->insImm(tag)), SlotForm::Tagged);
        return true;
    }
    }
    return false;
}

// The stack holds the receiver, the index (int or uint form) and, for a
// store, the value. The receiver's static type says which vector class it
// is (those classes are final), so a non-null receiver has that layout:
// the length word, then the storage pointer. An index below the length
// (compared unsigned, so negative ints are out of range) reads or writes
// the element in its machine form; otherwise the element routines apply
// the vector rules (RangeError, growth at the length, fixed vectors, null).
// A store of a tagged value keeps the routine, whose conversion may run
// script before the index is checked.
bool JitCodeGenerator::vectorElementInPlace(bool set, uint32_t nameIndex, LirIns* opImm) {
    int32_t at = set ? 1 : 0;
    uint32_t receiverIndex = top(at + 1);
    const Entry& held = m_entries[receiverIndex];
    if (!(receiverIndex < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount)) return false;
    const AbstractValue& type = m_types[receiverIndex];
    if (!type.type) return false;
    SlotForm element = SlotForm::Tagged;
    int32_t dataOffset = 0;
    int32_t shift = 2;
    switch (type.type->builtin()) {
    case BuiltinType::VectorInt:
        element = SlotForm::Int;
        dataOffset = static_cast<int32_t>(IntVectorObject::dataFieldOffset());
        break;
    case BuiltinType::VectorUint:
        element = SlotForm::Uint;
        dataOffset = static_cast<int32_t>(UIntVectorObject::dataFieldOffset());
        break;
    case BuiltinType::VectorDouble:
        element = SlotForm::Double;
        dataOffset = static_cast<int32_t>(DoubleVectorObject::dataFieldOffset());
        shift = 3;
        break;
    default:
        return false;
    }
    LirIns* stored = nullptr;
    if (set) {
        refine(top(0));
        SlotForm from = m_entries[top(0)].form;
        if (from == SlotForm::Tagged) return false;
        stored = convert(load(top(0)), from, element);
    }
    SlotForm indexForm = m_entries[top(at)].form;
    LirIns* index = load(top(at));
    LirIns* receiver = value(receiverIndex, SlotForm::Tagged);
    LirIns* p = quad(reinterpret_cast<intptr_t>(&m_prepared));
    LirIns* nameImm = w()->insImm(static_cast<int32_t>(nameIndex));
    LirIns* isUint = w()->insImm(indexForm == SlotForm::Uint ? 1 : 0);

    // A receiver of a vector type is a vector or null (coercing undefined
    // to a class type gives null).
    bool checked = type.notNull;
    for (const LirIns* done : m_checkedNotNull)
        checked = checked || done == receiver;
    if (!checked)
        raiseBranch(w()->insBranch(LirOpcode::JUMP_IF_FALSE,
                                   w()->ins2(LirOpcode::QUGT, receiver,
                                             w()->insImm(static_cast<int32_t>(undefinedValue))),
                                   nullptr),
                    ErrorClass::TypeError, 1009);
    m_checkedNotNull.push_back(receiver);
    int32_t tag = static_cast<int32_t>(ObjectTag);
    LirIns* length =
        w()->insLoad(LirOpcode::LOAD, receiver, static_cast<int32_t>(VectorObject::lengthFieldOffset()) - tag);
    LirIns* outOfRange =
        w()->insBranch(LirOpcode::JUMP_IF_FALSE, w()->ins2(LirOpcode::ULT, index, length), nullptr);
    LirIns* data = w()->insLoad(LirOpcode::QLOAD, receiver, dataOffset - tag);
    LirIns* address =
        w()->ins2(LirOpcode::ADDR_ADD, data, w()->ins2(LirOpcode::QSHL, w()->ins1(LirOpcode::UI2Q, index),
                                                       w()->insImm(shift)));
    if (!set) {
        // A read past the end (negative ints included) is RangeError 1125.
        raiseBranch(outOfRange, ErrorClass::RangeError, 1125);
        LirIns* v = slotLoad(element, address, 0);
        m_depth -= 2;
        push(v, element);
        return true;
    }
    slotStore(element, stored, address, 0);
    LirIns* resume = w()->insLabel();
    // The element routine appends at the length of a vector that is not
    // fixed and raises otherwise.
    coldBlock({outOfRange}, [=, this] {
        call(kSetElement, {p, opImm, nameImm, receiver, index, isUint, convert(stored, element, SlotForm::Tagged)});
        w()->insBranch(LirOpcode::JUMP, nullptr, resume);
    });
    m_depth -= 3;
    return true;
}

// SET_SLOT of a Number, int, uint or Boolean slot on a receiver of a known
// type: the value converted to the slot's type (what the slot's coercion
// does) and stored at its offset. Other kinds keep the routine, which
// coerces and keeps the reference counts.
bool JitCodeGenerator::setSlotInPlace(uint32_t slotId) {
    uint32_t receiverIndex = top(1);
    const Entry& held = m_entries[receiverIndex];
    if (!(receiverIndex < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount)) return false;
    const AbstractValue& type = m_types[receiverIndex];
    uint32_t offset = 0;
    uint8_t kind = 0;
    if (!fixedSlot(type.type, slotId, &offset, &kind)) return false;
    SlotForm want;
    switch (static_cast<SlotKind>(kind)) {
    case SlotKind::Number:
        want = SlotForm::Double;
        break;
    case SlotKind::Int:
        want = SlotForm::Int;
        break;
    case SlotKind::Uint:
        want = SlotForm::Uint;
        break;
    case SlotKind::Boolean:
        want = SlotForm::Boolean;
        break;
    default:
        return false;
    }
    Entry& stored = m_entries[top(0)];
    LirIns* v = load(top(0));
    SlotForm from = stored.form;
    if (from == SlotForm::Tagged) {
        // Only a value boxed here is known to convert without running
        // script (valueOf); anything else keeps the routine.
        auto origin = m_boxedFrom.find(v);
        if (origin == m_boxedFrom.end()) return false;
        v = origin->second.value;
        from = origin->second.form;
    }
    LirIns* r = value(receiverIndex, SlotForm::Tagged);
    LirIns* converted = convert(v, from, want);
    nullCheck(r, type.notNull);
    int32_t disp = static_cast<int32_t>(offset) - static_cast<int32_t>(ObjectTag);
    slotStore(want, converted, r, disp);
    m_depth -= 2;
    return true;
}

// A tagged value for a native one, made by pure operations only, so that
// it costs nothing when every use converts it back (see m_boxedFrom).
LirIns* JitCodeGenerator::boxedLazily(LirIns* v, SlotForm form) {
    LirIns* rt = quad(reinterpret_cast<intptr_t>(&m_runtime));
    LirIns* box = nullptr;
    switch (form) {
    case SlotForm::Tagged:
        return v;
    case SlotForm::Int:
        box = call(kBoxInt, {rt, v});
        break;
    case SlotForm::Uint:
        box = call(kBoxUint, {rt, v});
        break;
    case SlotForm::Double:
        box = call(kBoxDouble, {rt, v});
        break;
    case SlotForm::Boolean:
        box = boxed(v, form);
        break;
    }
    if (!m_boxedFrom.count(box)) m_boxedFrom.emplace(box, Boxed{v, form});
    return box;
}

// The form the next instruction converts the stack top to, when it is one
// of the conversions to int, uint, Number or Boolean; Tagged otherwise.
SlotForm JitCodeGenerator::nextConversion() const {
    MethodDescriptor::BodyHeader header = m_prepared.method->bodyHeader();
    if (m_nextOffset >= header.codeLength) return SlotForm::Tagged;
    std::span<const uint8_t> bytes = m_prepared.method->unit()->bytes();
    size_t at = static_cast<size_t>(header.codePosition) + m_nextOffset;
    if (at >= bytes.size()) return SlotForm::Tagged;
    switch (static_cast<kvb::Opcode>(bytes[at])) {
    case kvb::Opcode::CONVERT_INT:
    case kvb::Opcode::COERCE_INT:
        return SlotForm::Int;
    case kvb::Opcode::CONVERT_UINT:
    case kvb::Opcode::COERCE_UINT:
        return SlotForm::Uint;
    case kvb::Opcode::CONVERT_NUMBER:
    case kvb::Opcode::COERCE_NUMBER:
        return SlotForm::Double;
    case kvb::Opcode::CONVERT_BOOLEAN:
    case kvb::Opcode::COERCE_BOOLEAN:
        return SlotForm::Boolean;
    default:
        return SlotForm::Tagged;
    }
}

// CALL_PROPERTY of a function held in a slot of an outer scope (a function
// declared in a script): at compile time the slot's current function names
// the method to expect; at run time, when the slot still holds a function
// of that method and it is compiled, the call enters its body with native
// arguments, else it goes through the operations. When the next
// instruction converts the result to a native form, both paths meet in that
// form (the slow path converts as that instruction would; converting twice
// gives the same value) and the tagged result is only made if some other
// use needs it.
bool JitCodeGenerator::callFunction(WordOp op, uint32_t nameIndex, uint32_t argc) {
    // CALL_SLOT names the slot (plus one); CALL_PROPERTY a name.
    bool bySlot = op == WordOp::CALL_SLOT;
    MethodContext* context = m_options.context;
    if (!context || hasHandlers()) return false;
    uint32_t first = stackIndex(m_depth - static_cast<int32_t>(argc) - 1);
    const Entry& held = m_entries[first];
    if (!(first < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount) || !held.def) return false;
    auto outer = m_outerScopes.find(held.def);
    if (outer == m_outerScopes.end()) return false;
    TypeDescriptor* type = m_types[first].type;
    DispatchTable* ownTable = context->table();
    CapturedScopes* scopes = ownTable ? ownTable->scope() : nullptr;
    if (!type || type->kind() != TypeKind::Script || !scopes || outer->second >= scopes->count()) return false;
    TaggedValue scopeValue = scopes->scope(outer->second);
    if (!isObject(scopeValue) || pointerOf<ScriptInstance>(scopeValue)->type() != type) return false;
    uint32_t slotId = nameIndex;
    if (!bySlot) {
        BytecodeUnit* unit = m_prepared.method->unit();
        if (nameIndex == 0 || nameIndex >= unit->poolCount(BytecodeUnit::Pool::Name)) return false;
        BindingValue binding = type->findBinding(unit->name(nameIndex));
        if (binding == BindingTable::kAmbiguous || !isSlotBinding(binding)) return false;
        slotId = bindingId(binding) + 1;
    }
    uint32_t offset = 0;
    uint8_t kind = 0;
    if (!fixedSlot(type, slotId, &offset, &kind) || static_cast<SlotKind>(kind) != SlotKind::Tagged) return false;
    // The function the slot holds now.
    TaggedValue current = 0;
    std::memcpy(&current, pointerOf<ScriptInstance>(scopeValue)->slotAddress(offset), sizeof current);
    if (!isObject(current)) return false;
    DispatchTable* fnTable = pointerOf<ScriptInstance>(current)->table();
    if (!fnTable || !fnTable->type() || fnTable->type()->kind() != TypeKind::Function || !fnTable->callContext())
        return false;
    MethodDescriptor* target = fnTable->callContext()->method();
    if (!target || target->isNative() || !target->resolveSignature().ok() || argc != target->paramCount())
        return false;
    // The call coerces the receiver (a scope object, never null) to the
    // method's receiver type: nothing to do when its type is a subtype.
    if (target->receiverType() && !type->isSubtypeOf(target->receiverType())) return false;
    // Arguments must reach the parameters unchanged or by a conversion that
    // runs no script: numbers and Booleans into numeric and Boolean
    // parameters, anything into untyped ones.
    // Values boxed here count in their native form.
    std::vector<LirIns*> values;
    std::vector<SlotForm> forms;
    callOperands(first, argc, values, forms);
    std::vector<SlotForm> paramForms;
    for (uint32_t k = 1; k <= argc; ++k) {
        TypeDescriptor* param = target->paramType(k - 1);
        SlotForm want = NativeSlotFrame::formOf(param);
        bool ok = want == SlotForm::Tagged ? param == nullptr : forms[k] != SlotForm::Tagged;
        if (!ok) return false;
        paramForms.push_back(want);
    }
    SlotForm rf = NativeSlotFrame::formOf(target->returnType());
    // CALL_SLOT of a call whose result is dropped is followed by POP.
    bool keepsResult = op == WordOp::CALL_PROPERTY || (bySlot && m_opcode != kvb::Opcode::CALL_PROPERTY_VOID);
    SlotForm merge = keepsResult && rf != SlotForm::Tagged && nextConversion() == rf ? rf : SlotForm::Tagged;

    LirIns* p = quad(reinterpret_cast<intptr_t>(&m_prepared));
    LirIns* receiver = convert(values[0], forms[0], SlotForm::Tagged);
    int32_t disp = static_cast<int32_t>(offset) - static_cast<int32_t>(ObjectTag);
    // The function object's dispatch table names its method and context:
    // the call site remembers the last one that had a compiled entry.
    CallCache* cache = m_options.newCallCache ? m_options.newCallCache() : nullptr;
    if (!cache) return false;
    cache->pinned = target;
    LirIns* cacheAddress = quad(reinterpret_cast<intptr_t>(cache));
    std::vector<LirIns*> natives;
    for (uint32_t k = 1; k <= argc; ++k)
        natives.push_back(convert(values[k], forms[k], paramForms[k - 1]));
    LirIns* r = cachedPackedCall(
        cacheAddress, receiver, natives, paramForms, rf, merge, keepsResult, true, ValueKnown::Nothing,
        [=, this](LirIns* scope) { return w()->insLoad(LirOpcode::QLOAD, scope, disp); },
        [=, this](LirIns* fn, LirIns*, LirIns* contextOut) {
            return call(kFunctionTarget, {fn, quad(reinterpret_cast<intptr_t>(target)), contextOut, cacheAddress});
        },
        [=, this](const std::vector<LirIns*>& packedValues) {
            LirIns* argv = taggedArguments(originalArguments(packedValues, paramForms, values, forms), forms);
            LirIns* result = bySlot ? call(kCallSlot, {p, w()->insImm(static_cast<int32_t>(slotId)),
                                                       w()->insImm(static_cast<int32_t>(argc)), argv})
                                    : call(kVector, {p, m_context, w()->insImm(static_cast<int32_t>(wordOp(op))),
                                                     w()->insImm(static_cast<int32_t>(nameIndex)),
                                                     w()->insImm(static_cast<int32_t>(argc)), argv});
            if (!keepsResult) return;
            LirIns* rt = quad(reinterpret_cast<intptr_t>(&m_runtime));
            LirIns* converted = merge == SlotForm::Int       ? call(kToInt, {rt, result})
                                : merge == SlotForm::Uint    ? call(kToUint, {rt, result})
                                : merge == SlotForm::Double  ? call(kToNumber, {rt, result})
                                : merge == SlotForm::Boolean ? call(kTruthy, {result})
                                                             : result;
            slotStore(merge, converted, m_scratch, 0);
        });
    m_depth -= static_cast<int32_t>(argc) + 1;
    if (keepsResult)
        push(boxedLazily(r, merge), SlotForm::Tagged);
    else if (bySlot)
        push(quad(static_cast<int64_t>(undefinedValue)), SlotForm::Tagged); // for the POP
    return true;
}

// The arguments of a call as TaggedValues in an area of their own (the
// argument vector of the generic call), without changing what the entries
// hold: cold code runs after the walk has moved on. The frame's slots are
// not used for it, so that no call is handed an address in the frame.
// The receiver and arguments of a call at stack entries first..first+argc,
// each with its form; an argument boxed here counts in its native form.
void JitCodeGenerator::callOperands(uint32_t first, uint32_t argc, std::vector<LirIns*>& values,
                                    std::vector<SlotForm>& forms) {
    for (uint32_t k = 0; k <= argc; ++k) {
        LirIns* v = load(first + k);
        SlotForm f = m_entries[first + k].form;
        auto origin = k > 0 && f == SlotForm::Tagged ? m_boxedFrom.find(v) : m_boxedFrom.end();
        if (origin != m_boxedFrom.end()) {
            v = origin->second.value;
            f = origin->second.form;
        }
        values.push_back(v);
        forms.push_back(f);
    }
}

LirIns* JitCodeGenerator::taggedArguments(const std::vector<LirIns*>& values, const std::vector<SlotForm>& forms) {
    LirIns* area = w()->insAlloc(static_cast<int32_t>(8 * values.size()));
    for (size_t k = 0; k < values.size(); ++k)
        w()->insStore(LirOpcode::QSTORE, convert(values[k], forms[k], SlotForm::Tagged), area,
                      static_cast<int32_t>(8 * k));
    return area;
}

// A call with native arguments through a call-site cache. The arguments
// are packed first (the receiver as a TaggedValue, each parameter in its
// slot form). The main line is the cache hit: the probed object (the
// receiver, or the function probedOf reads from it) has the cached dispatch
// table, so the cached context and entry are called. Everything else is
// cold code, which reads what it needs back from the packed arguments (so
// no value of the main line has to be kept for it): findTarget asks the
// routine (which fills the cache) and a compiled callee found there is
// called the same way; otherwise `generic` makes the tagged call and stores
// the result in the merge form. Both paths meet after the call with the
// result in the frame's scratch word. A function object is probed by
// identity (byIdentity: the cell remembers the object itself, whose table
// and context never change), a receiver by its dispatch table.
LirIns* JitCodeGenerator::cachedPackedCall(LirIns* cacheAddress, LirIns* receiver, const std::vector<LirIns*>& natives,
                                           const std::vector<SlotForm>& paramForms, SlotForm rf, SlotForm merge,
                                           bool keepsResult, bool byIdentity, ValueKnown known,
                                           std::function<LirIns*(LirIns*)> probedOf,
                                           std::function<LirIns*(LirIns*, LirIns*, LirIns*)> findTarget,
                                           std::function<void(const std::vector<LirIns*>&)> generic) {
    uint32_t argc = static_cast<uint32_t>(natives.size());
    LirIns* contextOut = w()->insAlloc(16); // the routine's out word for the callee's context
    LirIns* packed = w()->insAlloc(static_cast<int32_t>(8 * (argc + 1)));
    // A pointer to the constant record: the LIR call keeps it.
    const SupportCallInfo* ci = rf == SlotForm::Double   ? &kPackedCallDouble
                                : rf == SlotForm::Tagged ? &kPackedCallTagged
                                                         : &kPackedCallWord;
    auto callWith = [=, this](LirIns* context, LirIns* entry) {
        LirIns* args[5] = {context, w()->insImm(static_cast<int32_t>(argc)), packed, w()->insImm(1), entry};
        LirIns* result = w()->insCall(ci, args, true);
        if (keepsResult) slotStore(merge, convert(result, rf, merge), m_scratch, 0);
    };
    w()->insStore(LirOpcode::QSTORE, receiver, packed, 0);
    for (uint32_t k = 1; k <= argc; ++k)
        slotStore(paramForms[k - 1], natives[k - 1], packed, static_cast<int32_t>(8 * k));
    CacheProbe probe;
    if (byIdentity)
        probe.miss = w()->insBranch(
            LirOpcode::JUMP_IF_FALSE,
            w()->ins2(LirOpcode::QEQ, probedOf(receiver),
                      w()->insLoad(LirOpcode::QLOAD, cacheAddress, static_cast<int32_t>(offsetof(CallCache, callee)))),
            nullptr);
    else
        probe = probeCallCache(probedOf(receiver), cacheAddress, known);
    callWith(w()->insLoad(LirOpcode::QLOAD, cacheAddress, static_cast<int32_t>(offsetof(CallCache, context))),
             w()->insLoad(LirOpcode::QLOAD, cacheAddress, static_cast<int32_t>(offsetof(CallCache, entry))));
    LirIns* resume = w()->insLabel();
    coldBlock({probe.notObject, probe.nullObject, probe.miss}, [=, this] {
        std::vector<LirIns*> packedValues{w()->insLoad(LirOpcode::QLOAD, packed, 0)};
        for (uint32_t k = 1; k <= argc; ++k)
            packedValues.push_back(slotLoad(paramForms[k - 1], packed, static_cast<int32_t>(8 * k)));
        LirIns* found = findTarget(probedOf(packedValues[0]), packedValues[0], contextOut);
        LirIns* none =
            w()->insBranch(LirOpcode::JUMP_IF_TRUE, w()->ins2(LirOpcode::QEQ, found, w()->insImm(0)), nullptr);
        callWith(w()->insLoad(LirOpcode::QLOAD, contextOut, 0), found);
        w()->insBranch(LirOpcode::JUMP, nullptr, resume);
        LirWriter::setTarget(none, w()->insLabel());
        generic(packedValues);
        w()->insBranch(LirOpcode::JUMP, nullptr, resume);
    });
    return keepsResult ? slotLoad(merge, m_scratch, 0) : nullptr;
}

// The arguments as the call was given them, for the generic call: the
// packed value where packing kept the form, the original value (kept alive
// for this) where it converted.
std::vector<LirIns*> JitCodeGenerator::originalArguments(const std::vector<LirIns*>& packedValues,
                                                         const std::vector<SlotForm>& paramForms,
                                                         const std::vector<LirIns*>& values,
                                                         const std::vector<SlotForm>& forms) {
    std::vector<LirIns*> originals{forms[0] == SlotForm::Tagged ? packedValues[0] : values[0]};
    for (size_t k = 1; k < values.size(); ++k)
        originals.push_back(forms[k] == paramForms[k - 1] ? packedValues[k] : values[k]);
    return originals;
}

bool JitCodeGenerator::callPacked(uint32_t id, uint32_t argc) {
    uint32_t first = stackIndex(m_depth - static_cast<int32_t>(argc) - 1);
    const Entry& held = m_entries[first];
    if (!(first < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount)) return false;
    TypeDescriptor* type = m_types[first].type;
    if (!type || type->isInterface() || !type->resolve().ok() || id == 0) return false;
    MethodDescriptor* target = type->methodAt(id - 1);
    if (!target || target->isNative() || !target->resolveSignature().ok() || argc != target->paramCount())
        return false;
    SlotForm rf = NativeSlotFrame::formOf(target->returnType());
    LirIns* p = quad(reinterpret_cast<intptr_t>(&m_prepared));
    // Every value both paths use is made before they part; values boxed
    // here count in their native form.
    std::vector<LirIns*> values;
    std::vector<SlotForm> forms;
    callOperands(first, argc, values, forms);
    // The arguments are packed before the receiver is probed, so packing
    // must not run script: an untyped value for a numeric parameter (whose
    // conversion may call valueOf, which the callee's coercion does after a
    // null receiver has raised) keeps the whole call on the tagged path.
    std::vector<SlotForm> paramForms;
    for (uint32_t k = 1; k <= argc; ++k) {
        SlotForm want = NativeSlotFrame::formOf(target->paramType(k - 1));
        if (forms[k] == SlotForm::Tagged && want != SlotForm::Tagged && want != SlotForm::Boolean) return false;
        paramForms.push_back(want);
    }
    CallCache* cache = m_options.newCallCache ? m_options.newCallCache() : nullptr;
    if (!cache) return false;
    LirIns* receiver = convert(values[0], forms[0], SlotForm::Tagged);
    LirIns* cacheAddress = quad(reinterpret_cast<intptr_t>(cache));
    std::vector<LirIns*> natives;
    for (uint32_t k = 1; k <= argc; ++k)
        natives.push_back(convert(values[k], forms[k], paramForms[k - 1]));
    // A receiver of the cached table enters at once; anything but an object
    // (null, or a primitive of a builtin type) asks the routine. A value of
    // a class type without a builtin one is null or an object, and the
    // verifier may know it is not null (the receiver of the running method).
    ValueKnown known = type->builtin() != BuiltinType::NoBuiltin ? ValueKnown::Nothing
                       : m_types[first].notNull                  ? ValueKnown::Object
                                                                 : ValueKnown::ObjectOrNull;
    LirIns* r = cachedPackedCall(
        cacheAddress, receiver, natives, paramForms, rf, rf, true, false, known, [](LirIns* object) { return object; },
        [=, this](LirIns* object, LirIns*, LirIns* contextOut) {
            return call(kPackedTarget, {object, w()->insImm(static_cast<int32_t>(id)),
                                        w()->insImm(static_cast<int32_t>(argc)),
                                        quad(reinterpret_cast<intptr_t>(target)), contextOut, cacheAddress});
        },
        [=, this](const std::vector<LirIns*>& packedValues) {
            LirIns* argv = taggedArguments(originalArguments(packedValues, paramForms, values, forms), forms);
            LirIns* result = call(kVector, {p, m_context, w()->insImm(static_cast<int32_t>(wordOp(WordOp::CALL_METHOD))),
                                            w()->insImm(static_cast<int32_t>(id)),
                                            w()->insImm(static_cast<int32_t>(argc)), argv});
            slotStore(rf, convert(result, SlotForm::Tagged, rf), m_scratch, 0);
        });
    m_depth -= static_cast<int32_t>(argc) + 1;
    push(r, rf);
    return true;
}

JitCodeGenerator::CacheProbe JitCodeGenerator::probeCallCache(LirIns* value, LirIns* cacheAddress, ValueKnown known) {
    CacheProbe probe;
    if (known == ValueKnown::Nothing)
        probe.notObject = w()->insBranch(
            LirOpcode::JUMP_IF_FALSE,
            w()->ins2(LirOpcode::QEQ, w()->ins2(LirOpcode::QAND, value, w()->insImm(7)),
                      w()->insImm(static_cast<int32_t>(ObjectTag))),
            nullptr);
    if (known != ValueKnown::Object)
        probe.nullObject = w()->insBranch(
            LirOpcode::JUMP_IF_FALSE,
            w()->ins2(LirOpcode::QUGT, value, w()->insImm(static_cast<int32_t>(undefinedValue))), nullptr);
    LirIns* table = w()->insLoad(LirOpcode::QLOAD, value, kDispatchTableOffset - static_cast<int32_t>(ObjectTag));
    probe.miss = w()->insBranch(
        LirOpcode::JUMP_IF_FALSE,
        w()->ins2(LirOpcode::QEQ, table,
                  w()->insLoad(LirOpcode::QLOAD, cacheAddress, static_cast<int32_t>(offsetof(CallCache, table)))),
        nullptr);
    return probe;
}

void JitCodeGenerator::lookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases) {
    if (m_failed) return;
    if (m_entries[top()].form != SlotForm::Int) {
        fail("LOOKUP_SWITCH index not int");
        return;
    }
    LirIns* index = load(top());
    --m_depth;
    for (size_t i = 0; i < cases.size(); ++i) {
        LirIns* hit = w()->ins2(LirOpcode::EQ, index, w()->insImm(static_cast<int32_t>(i)));
        branch(LirOpcode::JUMP_IF_TRUE, hit, cases[i]);
    }
    branch(LirOpcode::JUMP, nullptr, defaultTarget);
}

void JitCodeGenerator::word(WordOp op, uint8_t count, const uintptr_t* operands, int64_t target) {
    if (m_failed) return;
    uint32_t a = count > 0 ? static_cast<uint32_t>(operands[0]) : 0;
    uint32_t b = count > 1 ? static_cast<uint32_t>(operands[1]) : 0;
    LirIns* p = quad(reinterpret_cast<intptr_t>(&m_prepared));
    LirIns* opImm = w()->insImm(static_cast<int32_t>(wordOp(op)));
    auto needStack = [&](int64_t n) {
        if (n > m_depth) {
            fail("operand stack underflow");
            return false;
        }
        return true;
    };
    auto needLocal = [&](uint32_t r) {
        if (r >= m_frame.localCount) {
            fail("local out of range");
            return false;
        }
        return true;
    };
    auto room = [&](int64_t n) {
        if (static_cast<int64_t>(m_depth) + n > static_cast<int64_t>(m_frame.size - m_frame.stackBase)) {
            fail("operand stack overflow");
            return false;
        }
        return true;
    };
    auto pushRoom = [&](LirIns* v, SlotForm f) {
        if (room(1)) push(v, f);
    };

    uint32_t raw = wordOp(op);
    if (int rel = relationOf(raw); rel >= 0 && target >= 0) {
        if (!needStack(2)) return;
        bool inverted = false;
        LirIns* cond = compare(rel, top(1), top(0), &inverted);
        m_depth -= 2;
        branch(inverted ? LirOpcode::JUMP_IF_FALSE : LirOpcode::JUMP_IF_TRUE, cond,
               static_cast<uint32_t>(target));
        return;
    }

    switch (op) {
    // ---- constants and the stack
    case WordOp::PUSH_VALUE:
        if (!isInteger(operands[0])) {
            fail("PUSH_VALUE of a non-integer");
            return;
        }
        pushRoom(w()->insImm(integerOf(operands[0])), SlotForm::Int);
        return;
    case WordOp::PUSH_DOUBLE_IMM:
        pushRoom(w()->insImmDBits(static_cast<uint64_t>(operands[0])), SlotForm::Double);
        return;
    case WordOp::PUSH_NULL:
        pushRoom(quad(static_cast<int64_t>(nullObjectValue)), SlotForm::Tagged);
        return;
    case WordOp::PUSH_UNDEFINED:
        pushRoom(quad(static_cast<int64_t>(undefinedValue)), SlotForm::Tagged);
        return;
    case WordOp::PUSH_TRUE:
        pushRoom(w()->insImm(1), SlotForm::Boolean);
        return;
    case WordOp::PUSH_FALSE:
        pushRoom(w()->insImm(0), SlotForm::Boolean);
        return;
    case WordOp::PUSH_NAN:
        // The runtime's own NaN, bit for bit (its bits are observable).
        pushRoom(w()->insImmD(runtimeNaN()), SlotForm::Double);
        return;
    case WordOp::PUSH_STRING: {
        BytecodeUnit* unit = m_prepared.method->unit();
        pushRoom(quad(static_cast<int64_t>(m_runtime.stringValue(unit->stringAt(a)))), SlotForm::Tagged);
        return;
    }
    case WordOp::PUSH_DOUBLE: {
        TaggedValue d = m_prepared.method->unit()->doubleAt(a);
        if (!isNumber(d)) {
            fail("PUSH_DOUBLE of a non-number");
            return;
        }
        pushRoom(w()->insImmD(valueToDouble(d)), SlotForm::Double);
        return;
    }
    case WordOp::GET_LOCAL:
        if (!needLocal(a) || !room(1)) return;
        push(load(a), m_entries[a].form);
        return;
    case WordOp::SET_LOCAL: {
        if (!needLocal(a) || !needStack(1)) return;
        uint32_t t = top();
        LirIns* v = load(t);
        SlotForm f = m_entries[t].form;
        --m_depth;
        define(a, v, f);
        return;
    }
    case WordOp::POP:
        if (needStack(1)) --m_depth;
        return;
    case WordOp::DUP:
        if (!needStack(1) || !room(1)) return;
        {
            uint32_t t = top();
            push(load(t), m_entries[t].form);
        }
        return;
    case WordOp::SWAP: {
        if (!needStack(2)) return;
        uint32_t x = top(0), y = top(1);
        LirIns* vx = load(x);
        LirIns* vy = load(y);
        SlotForm fx = m_entries[x].form, fy = m_entries[y].form;
        define(x, vy, fy);
        define(y, vx, fx);
        return;
    }

    // ---- arithmetic
    case WordOp::ADD:
    case WordOp::SUBTRACT:
    case WordOp::MULTIPLY:
    case WordOp::DIVIDE:
    case WordOp::MODULO: {
        if (!needStack(2)) return;
        uint32_t x = top(1), y = top(0);
        refine(x);
        refine(y);
        // SUBTRACT, MULTIPLY, DIVIDE and MODULO take ToNumber of each
        // operand in order whatever they are: tagged numbers are unboxed
        // inline, anything else converts through the routine.
        bool numbers = numeric(m_entries[x].form) && numeric(m_entries[y].form);
        if (numbers || op != WordOp::ADD) {
            SlotForm fx = m_entries[x].form, fy = m_entries[y].form;
            LirIns* nx = load(x);
            LirIns* ny = load(y);
            LirIns* dx = fx == SlotForm::Tagged ? unboxDoubleInline(nx, kToNumber) : value(x, SlotForm::Double);
            LirIns* dy = fy == SlotForm::Tagged ? unboxDoubleInline(ny, kToNumber) : value(y, SlotForm::Double);
            if (!numbers) fx = fy = SlotForm::Tagged; // no exact integer results
            LirIns* r = nullptr;
            switch (op) {
            case WordOp::ADD:
                r = w()->ins2(LirOpcode::DADD, dx, dy);
                noteExact(r, LirOpcode::ADD, nx, fx, ny, fy);
                break;
            case WordOp::SUBTRACT:
                r = w()->ins2(LirOpcode::DSUB, dx, dy);
                noteExact(r, LirOpcode::SUB, nx, fx, ny, fy);
                break;
            case WordOp::MULTIPLY:
                r = w()->ins2(LirOpcode::DMUL, dx, dy);
                noteExact(r, LirOpcode::MUL, nx, fx, ny, fy);
                break;
            case WordOp::DIVIDE:
                r = w()->ins2(LirOpcode::DDIV, dx, dy);
                break;
            default:
                r = call(kModulo, {dx, dy});
                break;
            }
            m_depth -= 2;
            push(r, SlotForm::Double);
            return;
        }
        tagged2(op);
        return;
    }
    case WordOp::ADD_INT:
    case WordOp::SUBTRACT_INT:
    case WordOp::MULTIPLY_INT:
    case WordOp::BIT_AND:
    case WordOp::BIT_OR:
    case WordOp::BIT_XOR:
    case WordOp::SHIFT_LEFT:
    case WordOp::SHIFT_RIGHT:
    case WordOp::SHIFT_RIGHT_UNSIGNED: {
        if (!needStack(2)) return;
        uint32_t x = top(1), y = top(0);
        if (m_entries[x].form == SlotForm::Tagged || m_entries[y].form == SlotForm::Tagged) {
            tagged2(op);
            return;
        }
        LirIns* ix = int32Of(x);
        LirIns* iy = int32Of(y);
        LirOpcode lop = LirOpcode::ADD;
        switch (op) {
        case WordOp::ADD_INT:
            lop = LirOpcode::ADD;
            break;
        case WordOp::SUBTRACT_INT:
            lop = LirOpcode::SUB;
            break;
        case WordOp::MULTIPLY_INT:
            lop = LirOpcode::MUL;
            break;
        case WordOp::BIT_AND:
            lop = LirOpcode::AND;
            break;
        case WordOp::BIT_OR:
            lop = LirOpcode::OR;
            break;
        case WordOp::BIT_XOR:
            lop = LirOpcode::XOR;
            break;
        case WordOp::SHIFT_LEFT:
            lop = LirOpcode::SHL;
            break;
        case WordOp::SHIFT_RIGHT:
            lop = LirOpcode::SAR;
            break;
        default:
            lop = LirOpcode::SHR;
            break;
        }
        m_depth -= 2;
        push(w()->ins2(lop, ix, iy), op == WordOp::SHIFT_RIGHT_UNSIGNED ? SlotForm::Uint : SlotForm::Int);
        return;
    }
    case WordOp::INCREMENT:
    case WordOp::DECREMENT:
    case WordOp::NEGATE:
    case WordOp::INCREMENT_INT:
    case WordOp::DECREMENT_INT:
    case WordOp::NEGATE_INT:
    case WordOp::BIT_NOT:
    case WordOp::NOT:
    case WordOp::CONVERT_INT:
    case WordOp::CONVERT_UINT:
    case WordOp::CONVERT_NUMBER:
    case WordOp::CONVERT_BOOLEAN:
    case WordOp::SIGN_EXTEND_1:
    case WordOp::SIGN_EXTEND_8:
    case WordOp::SIGN_EXTEND_16:
    case WordOp::INC_LOCAL:
    case WordOp::DEC_LOCAL:
    case WordOp::INC_LOCAL_INT:
    case WordOp::DEC_LOCAL_INT: {
        bool onLocal = op == WordOp::INC_LOCAL || op == WordOp::DEC_LOCAL || op == WordOp::INC_LOCAL_INT ||
                       op == WordOp::DEC_LOCAL_INT;
        if (onLocal ? !needLocal(a) : !needStack(1)) return;
        uint32_t i = onLocal ? a : top();
        if (!onLocal) refine(i);
        SlotForm f = m_entries[i].form;
        LirIns* r = nullptr;
        SlotForm rf = SlotForm::Tagged;
        WordOp generic = op == WordOp::INC_LOCAL       ? WordOp::INCREMENT
                         : op == WordOp::DEC_LOCAL     ? WordOp::DECREMENT
                         : op == WordOp::INC_LOCAL_INT ? WordOp::INCREMENT_INT
                         : op == WordOp::DEC_LOCAL_INT ? WordOp::DECREMENT_INT
                                                       : op;
        switch (generic) {
        case WordOp::INCREMENT:
        case WordOp::DECREMENT:
        case WordOp::NEGATE:
            if (numeric(f)) {
                LirIns* d = value(i, SlotForm::Double);
                r = generic == WordOp::NEGATE
                        ? w()->ins1(LirOpcode::DNEG, d)
                        : w()->ins2(LirOpcode::DADD, d,
                                    w()->insImmD(generic == WordOp::INCREMENT ? 1.0 : -1.0));
                rf = SlotForm::Double;
            }
            break;
        case WordOp::INCREMENT_INT:
        case WordOp::DECREMENT_INT:
        case WordOp::NEGATE_INT:
        case WordOp::BIT_NOT:
            if (f != SlotForm::Tagged) {
                LirIns* n = int32Of(i);
                r = generic == WordOp::NEGATE_INT ? w()->ins1(LirOpcode::NEG, n)
                    : generic == WordOp::BIT_NOT
                        ? w()->ins1(LirOpcode::NOT, n)
                        : w()->ins2(LirOpcode::ADD, n,
                                    w()->insImm(generic == WordOp::INCREMENT_INT ? 1 : -1));
                rf = SlotForm::Int;
            }
            break;
        case WordOp::SIGN_EXTEND_1:
        case WordOp::SIGN_EXTEND_8:
        case WordOp::SIGN_EXTEND_16:
            if (f != SlotForm::Tagged) {
                int32_t shift = generic == WordOp::SIGN_EXTEND_1   ? 31
                                : generic == WordOp::SIGN_EXTEND_8 ? 24
                                                                   : 16;
                LirIns* k = w()->insImm(shift);
                r = w()->ins2(LirOpcode::SAR, w()->ins2(LirOpcode::SHL, int32Of(i), k), k);
                rf = SlotForm::Int;
            }
            break;
        case WordOp::NOT: {
            bool ok = false;
            LirIns* c = condition(i, &ok);
            r = w()->ins2(LirOpcode::XOR, c, w()->insImm(1));
            rf = SlotForm::Boolean;
            break;
        }
        case WordOp::CONVERT_INT:
            if (f != SlotForm::Tagged)
                r = int32Of(i);
            else
                r = call(kToInt, {quad(reinterpret_cast<intptr_t>(&m_runtime)), load(i)});
            rf = SlotForm::Int;
            break;
        case WordOp::CONVERT_UINT:
            if (f != SlotForm::Tagged)
                r = value(i, f == SlotForm::Double ? SlotForm::Uint : f);
            else
                r = call(kToUint, {quad(reinterpret_cast<intptr_t>(&m_runtime)), load(i)});
            rf = SlotForm::Uint;
            break;
        case WordOp::CONVERT_NUMBER:
            if (f != SlotForm::Tagged)
                r = value(i, SlotForm::Double);
            else
                r = call(kToNumber, {quad(reinterpret_cast<intptr_t>(&m_runtime)), load(i)});
            rf = SlotForm::Double;
            break;
        case WordOp::CONVERT_BOOLEAN: {
            bool ok = false;
            r = condition(i, &ok);
            rf = SlotForm::Boolean;
            break;
        }
        default:
            break;
        }
        if (!r) {
            if (generic == WordOp::SIGN_EXTEND_1 || generic == WordOp::SIGN_EXTEND_8 ||
                generic == WordOp::SIGN_EXTEND_16) {
                fail("sign extension of an untyped value");
                return;
            }
            r = call(kUnary,
                     {p, w()->insImm(static_cast<int32_t>(wordOp(generic))), value(i, SlotForm::Tagged)});
            rf = SlotForm::Tagged;
        }
        define(i, r, rf);
        return;
    }
    case WordOp::EQUALS:
    case WordOp::STRICT_EQUALS:
    case WordOp::LESS_THAN:
    case WordOp::LESS_EQUALS:
    case WordOp::GREATER_THAN:
    case WordOp::GREATER_EQUALS: {
        if (!needStack(2)) return;
        int rel = op == WordOp::EQUALS          ? 8
                  : op == WordOp::STRICT_EQUALS ? 10
                  : op == WordOp::LESS_THAN     ? 0
                  : op == WordOp::LESS_EQUALS   ? 2
                  : op == WordOp::GREATER_THAN  ? 4
                                                : 6;
        bool inverted = false;
        LirIns* cond = compare(rel, top(1), top(0), &inverted);
        m_depth -= 2;
        push(cond, SlotForm::Boolean);
        return;
    }
    case WordOp::INSTANCE_OF:
    case WordOp::IN:
    case WordOp::IS_TYPE_LATE:
    case WordOp::AS_TYPE_LATE:
        if (needStack(2)) tagged2(op);
        return;

    // ---- branches and returns
    case WordOp::JUMP:
        branch(LirOpcode::JUMP, nullptr, static_cast<uint32_t>(target));
        return;
    case WordOp::IF_TRUE:
    case WordOp::IF_FALSE: {
        if (!needStack(1)) return;
        bool ok = false;
        LirIns* c = condition(top(), &ok);
        --m_depth;
        LirIns* zero = w()->ins2(LirOpcode::EQ, c, w()->insImm(0));
        branch(op == WordOp::IF_TRUE ? LirOpcode::JUMP_IF_FALSE : LirOpcode::JUMP_IF_TRUE, zero,
               static_cast<uint32_t>(target));
        return;
    }
    case WordOp::RETURN_VOID:
        returnVoid();
        return;
    case WordOp::RETURN_VALUE:
        if (needStack(1)) returnValue(top());
        return;
    case WordOp::THROW:
        if (!needStack(1)) return;
        call(kValueOp, {p, opImm, w()->insImm(0), value(top(), SlotForm::Tagged)});
        --m_depth;
        w()->ins1(LirOpcode::QRET, quad(static_cast<int64_t>(undefinedValue)));
        return;

    // ---- calls and literals over argument vectors
    case WordOp::CALL_PROPERTY:
    case WordOp::CALL_PROPERTY_LEX:
    case WordOp::CALL_PROPERTY_VOID:
    case WordOp::CONSTRUCT_PROPERTY:
    case WordOp::CALL_SUPER:
    case WordOp::CALL_SUPER_VOID:
    case WordOp::CALL_METHOD:
    case WordOp::CALL_SLOT:
    case WordOp::CALL:
    case WordOp::CONSTRUCT:
    case WordOp::CONSTRUCT_SUPER:
    case WordOp::NEW_ARRAY:
    case WordOp::NEW_OBJECT:
    case WordOp::APPLY_TYPE: {
        bool byName = op == WordOp::CALL_PROPERTY || op == WordOp::CALL_PROPERTY_LEX ||
                      op == WordOp::CALL_PROPERTY_VOID || op == WordOp::CONSTRUCT_PROPERTY ||
                      op == WordOp::CALL_SUPER || op == WordOp::CALL_SUPER_VOID;
        if (byName && hasRuntimeParts(a)) {
            BytecodeUnit* unit = m_prepared.method->unit();
            if (a == 0 || a >= unit->poolCount(BytecodeUnit::Pool::Name)) {
                fail("name index");
                return;
            }
            NameQuery name = unit->name(a);
            int64_t parts = (name.isRuntimeName() ? 1 : 0) + (name.isRuntimeNamespace() ? 1 : 0);
            int64_t entries = int64_t(b) + 1 + parts;
            if (!needStack(entries)) return;
            uint32_t first = stackIndex(m_depth - static_cast<int32_t>(entries));
            LirIns* frame = argVector(first, static_cast<uint32_t>(entries));
            LirIns* r = call(kCallLate, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)),
                                         w()->insImm(static_cast<int32_t>(b)), frame});
            m_depth -= static_cast<int32_t>(entries);
            if (op != WordOp::CALL_PROPERTY_VOID && op != WordOp::CALL_SUPER_VOID) pushRoom(r, SlotForm::Tagged);
            return;
        }
        int64_t n = op == WordOp::CALL                    ? int64_t(a) + 2
                    : op == WordOp::NEW_ARRAY             ? int64_t(a)
                    : op == WordOp::NEW_OBJECT            ? 2 * int64_t(a)
                    : op == WordOp::CALL_METHOD || op == WordOp::CALL_SLOT || byName ? int64_t(b) + 1
                                                          : int64_t(a) + 1;
        if (!needStack(n)) return;
        if (op == WordOp::CALL_METHOD && callPacked(a, b)) return;
        if ((op == WordOp::CALL_PROPERTY || op == WordOp::CALL_PROPERTY_VOID) && callFunction(op, a, b)) return;
        if (op == WordOp::CALL_SLOT) {
            if (callFunction(op, a, b)) return;
            uint32_t first = stackIndex(m_depth - static_cast<int32_t>(n));
            LirIns* argv = argVector(first, static_cast<uint32_t>(n));
            LirIns* r = call(kCallSlot, {p, w()->insImm(static_cast<int32_t>(a)), w()->insImm(static_cast<int32_t>(b)), argv});
            m_depth -= static_cast<int32_t>(n);
            pushRoom(r, SlotForm::Tagged);
            return;
        }
        uint32_t first = stackIndex(m_depth - static_cast<int32_t>(n));
        LirIns* argv = argVector(first, static_cast<uint32_t>(n));
        LirIns* r = call(kVector, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)),
                                   w()->insImm(static_cast<int32_t>(b)), argv});
        m_depth -= static_cast<int32_t>(n);
        if (op != WordOp::CALL_PROPERTY_VOID && op != WordOp::CALL_SUPER_VOID &&
            op != WordOp::CONSTRUCT_SUPER)
            pushRoom(r, SlotForm::Tagged);
        return;
    }

    // ---- properties
    case WordOp::GET_PROPERTY:
    case WordOp::SET_PROPERTY:
    case WordOp::INIT_PROPERTY:
    case WordOp::DELETE_PROPERTY: {
        bool set = op == WordOp::SET_PROPERTY || op == WordOp::INIT_PROPERTY;
        BytecodeUnit* unit = m_prepared.method->unit();
        if (a == 0 || a >= unit->poolCount(BytecodeUnit::Pool::Name)) {
            fail("name index");
            return;
        }
        NameQuery name = unit->name(a);
        int parts = (name.isRuntimeName() ? 1 : 0) + (name.isRuntimeNamespace() ? 1 : 0);
        if (!needStack(1 + parts + (set ? 1 : 0))) return;
        // From the top: the value (stores), the name part, the namespace
        // part, the receiver.
        int32_t at = set ? 1 : 0;
        if (parts == 1 && name.isRuntimeName() && op != WordOp::DELETE_PROPERTY) {
            // An int or uint index goes to the element routines unboxed.
            refine(top(at));
            SlotForm indexForm = m_entries[top(at)].form;
            if (indexForm == SlotForm::Int || indexForm == SlotForm::Uint) {
                if (vectorElementInPlace(set, a, opImm)) return;
                LirIns* stored = set ? value(top(0), SlotForm::Tagged) : nullptr;
                LirIns* index = load(top(at));
                LirIns* receiver = value(top(at + 1), SlotForm::Tagged);
                LirIns* isUint = w()->insImm(indexForm == SlotForm::Uint ? 1 : 0);
                LirIns* nameImm = w()->insImm(static_cast<int32_t>(a));
                LirIns* r = nullptr;
                if (set)
                    call(kSetElement, {p, opImm, nameImm, receiver, index, isUint, stored});
                else
                    r = call(kGetElement, {p, nameImm, receiver, index, isUint});
                m_depth -= set ? 3 : 2;
                if (r) push(r, SlotForm::Tagged);
                return;
            }
        }
        LirIns* stored = set ? value(top(0), SlotForm::Tagged) : nullptr;
        LirIns* rtName = quad(0);
        LirIns* rtNs = quad(0);
        if (name.isRuntimeName()) rtName = value(top(at++), SlotForm::Tagged);
        if (name.isRuntimeNamespace()) rtNs = value(top(at++), SlotForm::Tagged);
        uint32_t receiverIndex = top(at);
        LirIns* receiver = value(receiverIndex, SlotForm::Tagged);
        LirIns* nameImm = w()->insImm(static_cast<int32_t>(a));
        LirIns* r = nullptr;
        if (set) {
            if (parts == 0)
                call(kSetProperty, {p, opImm, nameImm, receiver, stored});
            else
                call(kSetPropertyLate, {p, opImm, nameImm, receiver, rtName, rtNs, stored});
        } else if (op == WordOp::GET_PROPERTY) {
            r = parts == 0 ? call(kGetProperty, {p, nameImm, receiver})
                           : call(kGetPropertyLate, {p, nameImm, receiver, rtName, rtNs});
        } else {
            r = parts == 0 ? call(kValueOp, {p, opImm, nameImm, receiver})
                           : call(kDeletePropertyLate, {p, nameImm, receiver, rtName, rtNs});
        }
        m_depth -= 1 + parts + (set ? 1 : 0);
        if (r) push(r, SlotForm::Tagged);
        return;
    }
    case WordOp::GET_SLOT: {
        if (!needStack(1)) return;
        if (getSlotInPlace(a)) return;
        // A slot of a native form is read in that form. The verifier's type
        // of the receiver is known only when the receiver was on the stack
        // before this instruction (GET_LEX pushes it first).
        const Entry& held = m_entries[top()];
        bool typed =
            top() < stackIndex(static_cast<int32_t>(m_typesDepth)) && held.definedAt != m_instructionCount;
        TypeDescriptor* receiver = typed ? m_types[top()].type : nullptr;
        SlotForm slotForm = SlotForm::Tagged;
        if (receiver && a >= 1 && a <= receiver->slotCount())
            slotForm = NativeSlotFrame::formOf(receiver->slotType(a - 1));
        LirIns* r = value(top(), SlotForm::Tagged);
        LirIns* slot = w()->insImm(static_cast<int32_t>(a));
        if (slotForm == SlotForm::Double)
            define(top(), call(kGetSlotNumber, {p, slot, r}), SlotForm::Double);
        else if (slotForm != SlotForm::Tagged)
            define(top(), call(kGetSlotWord, {p, slot, r, w()->insImm(formCode(slotForm))}), slotForm);
        else
            define(top(), call(kGetSlot, {p, slot, r}), SlotForm::Tagged);
        return;
    }
    case WordOp::SET_SLOT: {
        if (!needStack(2)) return;
        if (setSlotInPlace(a)) return;
        SlotForm f = m_entries[top(0)].form;
        LirIns* v = load(top(0));
        LirIns* r = value(top(1), SlotForm::Tagged);
        LirIns* slot = w()->insImm(static_cast<int32_t>(a));
        if (f == SlotForm::Double)
            call(kSetSlotNumber, {p, slot, r, v});
        else if (f != SlotForm::Tagged)
            call(kSetSlotWord, {p, slot, r, v, w()->insImm(formCode(f))});
        else
            call(kSetSlot, {p, slot, r, v});
        m_depth -= 2;
        return;
    }
    case WordOp::GET_GLOBAL_SLOT:
        if (!room(1)) return;
        push(call(kGetGlobalSlot, {p, m_context, scopesAddress(), w()->insImm(static_cast<int32_t>(a))}),
             SlotForm::Tagged);
        return;
    case WordOp::SET_GLOBAL_SLOT: {
        if (!needStack(1)) return;
        LirIns* v = value(top(), SlotForm::Tagged);
        call(kSetGlobalSlot, {p, m_context, scopesAddress(), w()->insImm(static_cast<int32_t>(a)), v});
        --m_depth;
        return;
    }
    case WordOp::GET_DESCENDANTS:
        if (hasRuntimeParts(a)) {
            fail("runtime name");
            return;
        }
        [[fallthrough]];
    case WordOp::COERCE:
    case WordOp::IS_TYPE:
    case WordOp::AS_TYPE:
    case WordOp::ESCAPE_XML_ELEMENT:
    case WordOp::ESCAPE_XML_ATTRIBUTE:
    case WordOp::CONVERT_STRING:
    case WordOp::COERCE_STRING:
    case WordOp::COERCE_OBJECT:
    case WordOp::CONVERT_OBJECT:
    case WordOp::CHECK_FILTER:
    case WordOp::TYPE_OF:
        if (!needStack(1)) return;
        define(
            top(),
            call(kValueOp, {p, opImm, w()->insImm(static_cast<int32_t>(a)), value(top(), SlotForm::Tagged)}),
            SlotForm::Tagged);
        return;

    // ---- operations of the running context
    case WordOp::PUSH_NAMESPACE: {
        BytecodeUnit* unit = m_prepared.method->unit();
        if (a == 0 || a >= unit->poolCount(BytecodeUnit::Pool::Namespace)) {
            fail("namespace index");
            return;
        }
        Namespace* ns = unit->namespaceAt(a);
        pushRoom(quad(static_cast<int64_t>(ns ? withTag(ns, NamespaceTag) : nullNamespaceValue)),
                 SlotForm::Tagged);
        return;
    }
    case WordOp::NEW_FUNCTION:
    case WordOp::NEW_ACTIVATION:
    case WordOp::NEW_CATCH: {
        if (!room(1)) return;
        LirIns* scopes = op == WordOp::NEW_FUNCTION ? scopesAddress() : quad(0);
        push(call(kContextOp, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)), quad(0), quad(0),
                               scopes, w()->insImm(m_scopeDepth)}),
             SlotForm::Tagged);
        return;
    }
    case WordOp::NEW_CLASS: {
        if (!needStack(1)) return;
        LirIns* base = value(top(), SlotForm::Tagged);
        define(top(),
               call(kContextOp, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)), base, quad(0),
                                 scopesAddress(), w()->insImm(m_scopeDepth)}),
               SlotForm::Tagged);
        return;
    }
    case WordOp::GET_SUPER:
    case WordOp::SET_SUPER: {
        if (hasRuntimeParts(a)) {
            fail("super access with a runtime name");
            return;
        }
        bool set = op == WordOp::SET_SUPER;
        if (!needStack(set ? 2 : 1)) return;
        LirIns* stored = set ? value(top(0), SlotForm::Tagged) : quad(0);
        uint32_t receiverIndex = top(set ? 1 : 0);
        LirIns* r =
            call(kContextOp, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)),
                              value(receiverIndex, SlotForm::Tagged), stored, quad(0), w()->insImm(0)});
        if (set)
            m_depth -= 2;
        else
            define(receiverIndex, r, SlotForm::Tagged);
        return;
    }
    case WordOp::HAS_NEXT:
    case WordOp::NEXT_NAME:
    case WordOp::NEXT_VALUE: {
        if (!needStack(2) || m_entries[top(0)].form != SlotForm::Int) {
            fail("enumeration index not int");
            return;
        }
        LirIns* index = w()->ins1(LirOpcode::I2Q, load(top(0)));
        LirIns* object = value(top(1), SlotForm::Tagged);
        LirIns* r =
            call(kContextOp, {p, m_context, opImm, w()->insImm(0), object, index, quad(0), w()->insImm(0)});
        m_depth -= 2;
        push(r, SlotForm::Tagged);
        return;
    }
    case WordOp::HAS_NEXT_2: {
        if (!needLocal(a) || !needLocal(b) || !room(1)) {
            return;
        }
        if (m_entries[b].form != SlotForm::Int) {
            fail("HAS_NEXT_2 index not int");
            return;
        }
        // The routine updates both locals in their slots: the object as a
        // TaggedValue, the index as an int.
        if (m_entries[a].form != SlotForm::Tagged) define(a, value(a, SlotForm::Tagged), SlotForm::Tagged);
        writeBack(a);
        writeBack(b);
        LirIns* objectSlot = w()->ins2(LirOpcode::ADDR_ADD, m_slots, w()->insImm(m_frame.offsetOf(a)));
        LirIns* indexSlot = w()->ins2(LirOpcode::ADDR_ADD, m_slots, w()->insImm(m_frame.offsetOf(b)));
        LirIns* more = call(kHasNext2, {p, objectSlot, indexSlot});
        m_entries[a] = Entry{nullptr, SlotForm::Tagged, true};
        m_entries[b] = Entry{nullptr, SlotForm::Int, true};
        push(more, SlotForm::Boolean);
        return;
    }
    case WordOp::CALL_STATIC: {
        int64_t n = int64_t(b) + 1;
        if (!needStack(n)) return;
        uint32_t first = stackIndex(m_depth - static_cast<int32_t>(n));
        LirIns* argv = argVector(first, static_cast<uint32_t>(n));
        LirIns* r = call(kContextOp, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)), quad(0),
                                      quad(0), argv, w()->insImm(static_cast<int32_t>(b))});
        m_depth -= static_cast<int32_t>(n);
        push(r, SlotForm::Tagged);
        return;
    }

    // ---- scopes
    case WordOp::PUSH_SCOPE:
    case WordOp::PUSH_WITH: {
        if (!needStack(1)) return;
        uint32_t s = m_frame.scopeBase + static_cast<uint32_t>(m_scopeDepth);
        if (s >= m_frame.stackBase) {
            fail("scope stack overflow");
            return;
        }
        // Null and undefined raise (through the routine); a value the
        // verifier knows is not null is pushed as it is.
        const Entry& held = m_entries[top()];
        bool notNull = top() < stackIndex(m_typesDepth) && held.definedAt != m_instructionCount &&
                       m_types[top()].notNull;
        LirIns* v = value(top(), SlotForm::Tagged);
        if (!notNull) {
            LirIns* ok = w()->ins2(LirOpcode::QUGT, v, w()->insImm(static_cast<int32_t>(undefinedValue)));
            LirIns* skip = w()->insBranch(LirOpcode::JUMP_IF_TRUE, ok, nullptr);
            call(kValueOp, {p, opImm, w()->insImm(0), v});
            LirWriter::setTarget(skip, w()->insLabel());
        }
        --m_depth;
        ++m_scopeDepth;
        define(s, v, SlotForm::Tagged);
        writeBack(s);
        return;
    }
    case WordOp::POP_SCOPE:
        if (m_scopeDepth == 0) {
            fail("scope stack underflow");
            return;
        }
        --m_scopeDepth;
        return;
    case WordOp::GET_SCOPE_OBJECT:
        if (static_cast<int32_t>(a) >= m_scopeDepth || !room(1)) {
            fail("scope index");
            return;
        }
        push(value(m_frame.scopeBase + a, SlotForm::Tagged), SlotForm::Tagged);
        return;
    case WordOp::SET_DEFAULT_XMLNS:
        call(kSetDxns, {p, w()->insImm(static_cast<int32_t>(a)), quad(0), w()->insImm(0)});
        return;
    case WordOp::SET_DEFAULT_XMLNS_LATE:
        if (!needStack(1)) return;
        call(kSetDxns, {p, w()->insImm(0), value(top(), SlotForm::Tagged), w()->insImm(1)});
        --m_depth;
        return;
    case WordOp::GET_OUTER_SCOPE: {
        LirIns* scope = nullptr;
        if (CallCache* cache = m_options.newCallCache ? m_options.newCallCache() : nullptr) {
            // The site remembers the scope it found for the last context
            // (the cache keeps both alive, so the context is never another's).
            LirIns* cacheAddress = quad(reinterpret_cast<intptr_t>(cache));
            LirIns* miss = w()->insBranch(
                LirOpcode::JUMP_IF_FALSE,
                w()->ins2(LirOpcode::QEQ, m_context,
                          w()->insLoad(LirOpcode::QLOAD, cacheAddress,
                                       static_cast<int32_t>(offsetof(CallCache, context)))),
                nullptr);
            // A miss fills the cell (cold code) and comes back to read it.
            LirIns* filled = w()->insLabel();
            uint32_t index = a;
            coldBlock({miss}, [=, this] {
                call(kOuterScopeCached, {m_context, w()->insImm(static_cast<int32_t>(index)), cacheAddress});
                w()->insBranch(LirOpcode::JUMP, nullptr, filled);
            });
            scope = w()->insLoad(LirOpcode::QLOAD, cacheAddress, static_cast<int32_t>(offsetof(CallCache, scope)));
        } else {
            scope = call(kOuterScope, {m_context, w()->insImm(static_cast<int32_t>(a))});
        }
        m_outerScopes.emplace(scope, a);
        pushRoom(scope, SlotForm::Tagged);
        return;
    }
    case WordOp::GET_GLOBAL_SCOPE:
        if (!room(1)) return;
        push(call(kGlobalObject, {m_context, scopesAddress()}), SlotForm::Tagged);
        return;
    case WordOp::FIND_PROPERTY:
    case WordOp::FIND_PROPERTY_STRICT:
    case WordOp::FIND_PROPERTY_CACHED:
    case WordOp::FIND_PROPERTY_STRICT_CACHED:
    case WordOp::FIND_DEFINITION:
        if (hasRuntimeParts(a)) {
            fail("scope search with a runtime name");
            return;
        }
        if (!room(1)) return;
        push(call(kFindProperty, {p, m_context, opImm, w()->insImm(static_cast<int32_t>(a)),
                                  w()->insImm(static_cast<int32_t>(b)), scopesAddress(),
                                  w()->insImm(m_scopeDepth), w()->insImm(m_withBase)}),
             SlotForm::Tagged);
        return;
    default:
        break;
    }
    fail("word instruction " + std::to_string(raw) + " not compiled");
}

} // namespace korvex
