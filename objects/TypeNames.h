// Resolution of a type name (a multiname index of a unit) to a type.
//
// Index 0 is the any type (result null). The name must be a plain name with
// no run-time parts and no attribute mark; each of its namespaces is looked
// up in the unit's domain (bases first) and then among the unit's own
// classes, and two different results are TypeError 1008. A parameterised
// name applies Vector to its parameter: * gives Vector$object, int
// Vector$int, uint Vector$uint, Number Vector$double, any other type T the
// specialised type "Vector.<T>", created once and registered in the builtin
// domain. A name that finds nothing is VerifyError 1014; void is accepted
// only as a return type (else 1022); an index outside the pool is 1032.
#pragma once

#include "objects/LoadStatus.h"

#include <cstdint>

namespace korvex {

class BytecodeUnit;
class ObjectRuntime;
class TypeDescriptor;

enum class TypeUse : uint8_t { Return, Other };

// The vector type for one type argument (null: *), the same type a
// parameterised name with that parameter resolves to; the run-time type
// application of Vector uses it.
LoadStatus applyVectorType(ObjectRuntime& runtime, TypeDescriptor* parameter, TypeDescriptor** result);

LoadStatus resolveTypeName(BytecodeUnit& unit, uint32_t nameIndex, TypeUse use, TypeDescriptor** result);

} // namespace korvex
