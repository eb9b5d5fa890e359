#include "objects/MethodDescriptor.h"

#include "format/ByteReader.h"
#include "memory/Collector.h"
#include "objects/BytecodeUnit.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"

namespace korvex {

MethodDescriptor* MethodDescriptor::create(BytecodeUnit* unit, uint32_t index) {
    return unit->runtime().collector().alloc<MethodDescriptor>(kAllocPointers | kAllocZero, unit, index);
}

bool MethodDescriptor::bind(TypeDescriptor* type) {
    if (m_declaringType.get())
        return false;
    m_declaringType = type;
    m_flags |= kBound;
    if (type->isFinal())
        m_flags |= kFinal;
    return true;
}

MethodDescriptor::BodyHeader MethodDescriptor::bodyHeader() const {
    BodyHeader header;
    if (!hasBody())
        return header;
    // The loader checked the whole record, so these reads stay inside it.
    kvb::ByteReader reader(m_unit->bytes(), m_bodyPosition, m_unit->bytes().size());
    header.maxStack = reader.readU30();
    header.localCount = reader.readU30();
    header.initScopeDepth = reader.readU30();
    header.maxScopeDepth = reader.readU30();
    header.codeLength = reader.readU30();
    header.codePosition = static_cast<uint32_t>(reader.position());
    reader.skip(header.codeLength);
    header.exceptionCount = reader.readU30();
    header.exceptionsPosition = static_cast<uint32_t>(reader.position());
    return header;
}

} // namespace korvex
