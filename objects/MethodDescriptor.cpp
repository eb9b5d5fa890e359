/*
 * Holds the parts of a method that are read from the unit's bytes on demand. The body header is
 * decoded afresh on each request, while the signature is decoded once and kept in collected arrays
 * hanging off the descriptor. Signature decoding needs the declaring type to choose the receiver,
 * so bind() has to come before resolveSignature() for a method that belongs to a type. The
 * kSignatureDecoded flag is what later calls rely on, and it is set only when everything has
 * succeeded.
 */
#include "objects/MethodDescriptor.h"

#include "format/ByteReader.h"
#include "memory/Collector.h"
#include "objects/BytecodeUnit.h"
#include "objects/DefaultValues.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "objects/TypeNames.h"

#include <string>

namespace korvex {

MethodDescriptor* MethodDescriptor::create(BytecodeUnit* unit, uint32_t index) {
    return unit->runtime().collector().alloc<MethodDescriptor>(kAllocPointers | kAllocZero, unit, index);
}

// A second bind is refused and leaves the first type in place. Methods of a final type become
// final themselves.
bool MethodDescriptor::bind(TypeDescriptor* type) {
    if (m_declaringType.get()) return false;
    m_declaringType = type;
    m_flags |= kBound;
    if (type->isFinal()) m_flags |= kFinal;
    return true;
}

// Without a body the result is all zeros. The fields are variable-length, so they must be read in
// exactly this order.
MethodDescriptor::BodyHeader MethodDescriptor::bodyHeader() const {
    BodyHeader header;
    if (!hasBody()) return header;
    // The loader checked the whole record, so these reads stay inside it.
    kvb::ByteReader reader(m_unit->bytes(), m_bodyPosition, m_unit->bytes().size());
    header.maxStack = reader.readU30();
    header.localCount = reader.readU30();
    header.initScopeDepth = reader.readU30();
    header.maxScopeDepth = reader.readU30();
    header.codeLength = reader.readU30();
    header.codePosition = static_cast<uint32_t>(reader.position());
    // The exception count follows the code bytes, so the reader has to jump over them to reach it.
    reader.skip(header.codeLength);
    header.exceptionCount = reader.readU30();
    header.exceptionsPosition = static_cast<uint32_t>(reader.position());
    return header;
}

LoadStatus MethodDescriptor::resolveSignature() {
    if (hasFlag(kSignatureDecoded)) return LoadStatus::success();
    if (m_signaturePosition == 0) {
        // A synthetic initialiser: no parameters, returns nothing.
        m_receiverType = m_declaringType.get();
        // Just the receiver's 8-byte word.
        m_argumentAreaSize = 8;
        m_flags |= kSignatureDecoded;
        return LoadStatus::success();
    }
    BytecodeUnit& unit = *m_unit.get();
    ObjectRuntime& runtime = unit.runtime();
    Collector& gc = runtime.collector();
    kvb::ByteReader reader(unit.bytes(), m_signaturePosition, unit.bytes().size());
    TypeDescriptor* returnType = nullptr;
    KORVEX_TRY(resolveTypeName(unit, reader.readU30(), TypeUse::Return, &returnType));

    // At least one entry is allocated, so a method without parameters still gets a non-null array
    // and null can only mean a failed allocation.
    auto* params = static_cast<TypeDescriptor**>(gc.allocateArray(
        sizeof(TypeDescriptor*), m_paramCount == 0 ? 1 : m_paramCount, kAllocPointers | kAllocZero));
    if (!params) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    m_paramTypes = params;
    // A function's body runs with any object as its receiver (the caller's
    // or the global object), never with the function object itself.
    TypeDescriptor* declaring = m_declaringType.get();
    TypeDescriptor* receiver =
        declaring && declaring->kind() != TypeKind::Function ? declaring : runtime.objectType();
    // One 8-byte word for the receiver and for every parameter, doubles included.
    uint64_t area = 8;
    for (uint32_t i = 0; i < m_paramCount; ++i) {
        TypeDescriptor* type = nullptr;
        KORVEX_TRY(resolveTypeName(unit, reader.readU30(), TypeUse::Other, &type));
        WriteBarrier::storePointer(reinterpret_cast<void**>(&params[i]), type);
        // Three parameters give 8 + 3 * 8 = 32 bytes.
        area += 8;
    }
    // Name and flags are not used here but must be consumed, because the optional defaults come
    // after them.
    reader.readU30(); // name
    reader.readU8();  // flags
    if (m_optionalCount != 0) {
        auto* defaults = static_cast<TaggedValue*>(
            gc.allocateArray(sizeof(TaggedValue), m_optionalCount, kAllocPointers | kAllocZero));
        if (!defaults) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
        m_optionalDefaults = defaults;
        reader.readU30(); // the optional count, checked by the loader
        // Optional parameters are the last ones: with 5 parameters and 2 optional, first is 3, so
        // defaults[0] belongs to params[3] and defaults[1] to params[4].
        uint32_t first = m_paramCount - m_optionalCount;
        for (uint32_t k = 0; k < m_optionalCount; ++k) {
            uint32_t index = reader.readU30();
            uint8_t kind = reader.readU8();
            DefaultValue value;
            TypeDescriptor* type = params[first + k];
            // Index 0 means that no default value is written. Its kind byte has been read all the
            // same, which keeps the reader on the next pair.
            if (index == 0) {
                KORVEX_TRY(decodeDefault(unit, type, false, 0, 0, &value));
            } else {
                KORVEX_TRY(decodeDefault(unit, type, true, index, kind, &value));
            }
            WriteBarrier::storeTagged(&defaults[k], value.value);
        }
    }
    // Read errors are tested once, after the last read. Returning here or from an earlier error
    // leaves kSignatureDecoded clear, so the next call decodes from the start again.
    if (reader.failed())
        return LoadStatus::verifyError(1107, "corrupt signature of method " + std::to_string(m_index));
    m_returnType = returnType;
    m_receiverType = receiver;
    m_argumentAreaSize = static_cast<uint32_t>(area);
    // The interface's own initialiser is exempt, since it does have code to run.
    if (m_declaringType.get() && m_declaringType->isInterface() && m_declaringType->initializer() != this)
        m_flags |= kNoBodyOfItsOwn;
    m_flags |= kSignatureDecoded;
    return LoadStatus::success();
}

// Copies the caller's array. The fields change only after the copy is complete, so a failed
// allocation keeps the previous table and count.
bool MethodDescriptor::setCatchScopeTypes(const TypeDescriptor* const* types, uint32_t count) {
    Collector& gc = m_unit->runtime().collector();
    auto* table = static_cast<TypeDescriptor**>(
        gc.allocateArray(sizeof(TypeDescriptor*), count == 0 ? 1 : count, kAllocPointers | kAllocZero));
    if (!table) return false;
    for (uint32_t i = 0; i < count; ++i)
        WriteBarrier::storePointer(reinterpret_cast<void**>(&table[i]), const_cast<TypeDescriptor*>(types[i]));
    m_catchScopeTypes = table;
    m_catchScopeCount = count;
    return true;
}

} // namespace korvex
