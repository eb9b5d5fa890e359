#include "objects/TypeDescriptor.h"

#include "memory/Collector.h"
#include "objects/ObjectRuntime.h"

namespace korvex {

TypeDescriptor::TypeDescriptor(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base, uint32_t nativeSize,
                               uint32_t traitsPosition, TypeKind kind)
    : m_runtime(&runtime), m_base(base), m_unit(unit), m_traitsPosition(traitsPosition), m_nativeSize(nativeSize),
      m_kind(kind) {}

TypeDescriptor* TypeDescriptor::create(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base,
                                       uint32_t nativeSize, uint32_t traitsPosition, TypeKind kind) {
    return runtime.collector().alloc<TypeDescriptor>(kAllocPointers | kAllocZero, runtime, unit, base, nativeSize,
                                                     traitsPosition, kind);
}

} // namespace korvex
