// BuiltinType: the codes that mark the builtin type descriptors.
//
// Every builtin TypeDescriptor carries one of these codes (set at core
// start-up); every other type carries NoBuiltin. The value operations use
// them to test numbers against int, uint and Number without knowing the type
// descriptors themselves.
#pragma once

#include <cstdint>

namespace korvex {

enum class BuiltinType : uint8_t {
    Array = 1,
    Boolean = 2,
    Class = 3,
    Date = 4,
    Error = 5,
    Function = 6,
    Int = 7,
    Math = 8,
    MethodClosure = 9,
    Namespace = 10,
    Null = 11,
    Number = 12,
    Object = 13,
    QName = 14,
    RegExp = 15,
    String = 16,
    Uint = 17,
    Vector = 18,
    VectorDouble = 19,
    VectorInt = 20,
    VectorObject = 21,
    VectorUint = 22,
    Void = 23,
    XMLList = 24,
    XML = 25,
    NoBuiltin = 26,
};

// The types whose values are not object references.
constexpr bool isPrimitiveLike(BuiltinType type) {
    return type == BuiltinType::Boolean || type == BuiltinType::Int || type == BuiltinType::Number ||
           type == BuiltinType::Object || type == BuiltinType::Uint || type == BuiltinType::Void;
}

} // namespace korvex
