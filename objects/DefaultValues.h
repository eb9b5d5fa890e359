// Default values of slots and optional parameters.
//
// A default is a constant of the unit given by a value index and a value
// kind (0x00 undefined, 0x01 string, 0x03 int, 0x04 uint, 0x06 double, 0x0A
// false, 0x0B true, 0x0C null, 0x05/0x08/0x16-0x1A namespaces). It must fit
// the declared type (VerifyError 1102 otherwise):
//
//   type        no default   accepted
//   * (none)    undefined    anything
//   Object      null         anything but undefined
//   Number      NaN          a number
//   Boolean     false        a boolean
//   int         0            a number whose value is an int32
//   uint        0            a number whose value is in 0 .. 4294967295
//   String      null         null or a string
//   Namespace   null         null or a namespace
//   other       null         null only
//
// An index outside its pool is VerifyError 1032.
#pragma once

#include "objects/LoadStatus.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class BytecodeUnit;
class TypeDescriptor;

struct DefaultValue {
    TaggedValue value = undefinedValue;
    bool given = false;
    uint32_t index = 0; // pool index of a typed constant
    uint8_t kind = 0;   // the value kind when given
};

// The default for a slot or parameter of `type` (null: untyped).
LoadStatus decodeDefault(BytecodeUnit& unit, const TypeDescriptor* type, bool given, uint32_t index,
                         uint8_t kind, DefaultValue* out);

} // namespace korvex
