// TypeDescription: describeTypeJSON, the description of a value's type as a
// tree of plain objects and Arrays, built from the type descriptors.
//
// The result (properties set in this order; every "Array" is an Array):
//   { name, isDynamic, isFinal, isStatic, traits }
//   traits:    { bases, interfaces, metadata, accessors, methods, variables, constructor }
//   variable:  { access ("readonly" | "readwrite"), type, name, uri, metadata }
//   accessor:  { declaredBy, access ("readonly" | "writeonly" | "readwrite"), type, name, uri, metadata }
//   method:    { declaredBy, returnType, parameters, name, uri, metadata }
//   parameter: { type, optional }
//   metadata:  { name, value: [ { key, value } ... ] }
// Parts whose flag is absent are null; traits is null without kIncludeTraits.
//
// Type names print as the bare name when the namespace URI is empty and as
// "uri::name" otherwise, with one trailing "$" removed (class types are
// named with it); a missing type is "*".
//
// Members are listed from the chain of binding tables (the root first, so a
// derived binding replaces an inherited one), minus the keys of the type's
// own interfaces; only public-kind namespaces appear. Entries are sorted by
// name and then URI, and the interfaces of each type by name, so the output
// does not depend on where the collector put the names.
//
// Building allocates and may raise (Error 1000 without memory, the
// VerifyErrors of a signature that does not resolve). Everything made is
// reachable from the result or from locals, never from native containers.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class ObjectRuntime;
class String;
class TypeDescriptor;

class TypeDescription {
public:
    static constexpr uint32_t kHideNsUriMethods = 1;
    static constexpr uint32_t kIncludeBases = 2;
    static constexpr uint32_t kIncludeInterfaces = 4;
    static constexpr uint32_t kIncludeVariables = 8;
    static constexpr uint32_t kIncludeAccessors = 16;
    static constexpr uint32_t kIncludeMethods = 32;
    static constexpr uint32_t kIncludeMetadata = 64;
    static constexpr uint32_t kIncludeConstructor = 128;
    static constexpr uint32_t kIncludeTraits = 256;
    static constexpr uint32_t kUseItraits = 512;
    static constexpr uint32_t kHideObject = 1024;
    static constexpr uint32_t kNimbra10Flags = 1535;

    // The description object, or null (with kUseItraits, for a value whose
    // type has no instance type). null is TypeError 1009, undefined 1010.
    static TaggedValue describe(ObjectRuntime& runtime, TaggedValue value, uint32_t flags);

    // The type a value is described by: its object's own type (a class
    // object's class type), or String, Namespace, Boolean, Number for the
    // primitives (every number is a Number). Raises 1009 / 1010.
    static TypeDescriptor* typeOfValue(ObjectRuntime& runtime, TaggedValue value);

    // The printable name of a type ("*" for null).
    static String* typeName(ObjectRuntime& runtime, TypeDescriptor* type);
};

} // namespace korvex
