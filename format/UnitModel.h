// The records of a bytecode unit (.kvb) as plain data, shared by the
// UnitWriter (which serialises them) and the UnitDecoder (which reads them
// back for tools). Every reference between records is an index as stored in
// the file: pool indices start at 1 (entry 0 of every pool is implicit and
// means "none" or "any"), method, class and metadata indices start at 0.
//
// Unit layout, in file order: minor version u16 (16), major version u16 (46),
// the seven constant pools (integers, unsigned integers, doubles, strings,
// namespaces, namespace sets, names; each a u30 count n then entries 1..n-1),
// method signatures, metadata, instance records, class records (same count),
// scripts, method bodies; each list starts with a u30 count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::kvb {

inline constexpr uint16_t kMinorVersion = 16;
inline constexpr uint16_t kMajorVersion = 46;

// The sections of a unit in file order (each starts with a count).
enum class Section : uint8_t {
    IntPool,
    UintPool,
    DoublePool,
    StringPool,
    NamespacePool,
    NamespaceSetPool,
    NamePool,
    Methods,
    Metadata,
    Classes,
    Scripts,
    Bodies,
};
inline constexpr int kSectionCount = 12;

enum class NamespaceKind : uint8_t {
    Private = 0x05,
    Namespace = 0x08,
    Package = 0x16,
    PackageInternal = 0x17,
    Protected = 0x18,
    Explicit = 0x19,
    StaticProtected = 0x1A,
};

enum class NameKind : uint8_t {
    QName = 0x07,     // namespace, name
    QNameA = 0x0D,    // attribute form
    Multiname = 0x09, // name, namespace set
    MultinameA = 0x0E,
    RTQName = 0x0F, // name; namespace at run time
    RTQNameA = 0x10,
    RTQNameL = 0x11, // namespace and name at run time
    RTQNameLA = 0x12,
    MultinameL = 0x1B, // namespace set; name at run time
    MultinameLA = 0x1C,
    TypeName = 0x1D, // parameterised type name: base name, parameters
};

// Constant kinds of optional parameter values and slot values.
enum class ValueKind : uint8_t {
    Undefined = 0x00,
    Utf8 = 0x01,
    Int = 0x03,
    Uint = 0x04,
    PrivateNamespace = 0x05,
    Double = 0x06,
    Namespace = 0x08,
    False = 0x0A,
    True = 0x0B,
    Null = 0x0C,
    PackageNamespace = 0x16,
    PackageInternalNamespace = 0x17,
    ProtectedNamespace = 0x18,
    ExplicitNamespace = 0x19,
    StaticProtectedNamespace = 0x1A,
};

enum class TraitKind : uint8_t { Slot = 0, Method = 1, Getter = 2, Setter = 3, Class = 4, Const = 6 };

// Method flags of the file.
namespace method_flags {
inline constexpr uint8_t kNeedArguments = 0x01;
inline constexpr uint8_t kNeedActivation = 0x02;
inline constexpr uint8_t kNeedRest = 0x04;
inline constexpr uint8_t kHasOptional = 0x08;
inline constexpr uint8_t kIgnoreRest = 0x10;
inline constexpr uint8_t kNative = 0x20;
inline constexpr uint8_t kSetsDxns = 0x40;
inline constexpr uint8_t kHasParamNames = 0x80;
} // namespace method_flags

// Instance record flags.
namespace instance_flags {
inline constexpr uint8_t kSealed = 0x01;
inline constexpr uint8_t kFinal = 0x02;
inline constexpr uint8_t kInterface = 0x04;
inline constexpr uint8_t kProtectedNamespace = 0x08;
} // namespace instance_flags

// Trait attributes (high 4 bits of the kind byte).
namespace trait_attributes {
inline constexpr uint8_t kFinal = 0x1;
inline constexpr uint8_t kOverride = 0x2;
inline constexpr uint8_t kMetadata = 0x4;
} // namespace trait_attributes

struct NamespaceEntry {
    NamespaceKind kind = NamespaceKind::Package;
    uint32_t name = 0; // string index
    bool operator==(const NamespaceEntry&) const = default;
};

struct NameEntry {
    NameKind kind = NameKind::QName;
    uint32_t ns = 0;              // QName kinds: namespace index
    uint32_t name = 0;            // string index (QName, RTQName, Multiname kinds)
    uint32_t nsSet = 0;           // Multiname kinds
    uint32_t base = 0;            // TypeName: name index of the base
    std::vector<uint32_t> params; // TypeName: name indices of the parameters
    bool operator==(const NameEntry&) const = default;
};

// Number of values a name of this kind takes from the operand stack at run
// time (namespace and/or local name).
constexpr int runtimeNameParts(NameKind kind) {
    switch (kind) {
    case NameKind::RTQName:
    case NameKind::RTQNameA:
    case NameKind::MultinameL:
    case NameKind::MultinameLA:
        return 1;
    case NameKind::RTQNameL:
    case NameKind::RTQNameLA:
        return 2;
    default:
        return 0;
    }
}

struct OptionalValue {
    uint32_t index = 0; // pool index, by kind
    ValueKind kind = ValueKind::Undefined;
    bool operator==(const OptionalValue&) const = default;
};

struct MethodSignature {
    uint32_t returnType = 0;              // name index, 0: any
    std::vector<uint32_t> paramTypes;     // name indices, 0: any
    uint32_t name = 0;                    // string index
    uint8_t flags = 0;                    // method_flags; 0x08 and 0x80 are added by the writer when needed
    std::vector<OptionalValue> optionals; // written when flag 0x08 is set
    std::vector<uint32_t> paramNames;     // string indices, one per parameter; written when flag 0x80 is set
    bool operator==(const MethodSignature&) const = default;
};

struct MetadataItem {
    uint32_t key = 0; // string index, 0: no key
    uint32_t value = 0;
    bool operator==(const MetadataItem&) const = default;
};

struct MetadataRecord {
    uint32_t name = 0; // string index
    std::vector<MetadataItem> items;
    bool operator==(const MetadataRecord&) const = default;
};

struct Trait {
    uint32_t name = 0; // name index (a QName)
    TraitKind kind = TraitKind::Slot;
    uint8_t attributes = 0; // trait_attributes; kMetadata is added by the writer when needed
    uint32_t id = 0;        // slot id (Slot, Const, Class) or dispatch id (Method, Getter, Setter)
    uint32_t typeName = 0;  // Slot, Const: name index of the type
    uint32_t index = 0;     // Slot, Const: value index; Method kinds: method; Class: class index
    ValueKind valueKind = ValueKind::Undefined; // Slot, Const with a nonzero value index
    std::vector<uint32_t> metadata;             // metadata indices

    static Trait slot(uint32_t name, uint32_t slotId, uint32_t typeName = 0, uint32_t valueIndex = 0,
                      ValueKind valueKind = ValueKind::Undefined);
    static Trait constant(uint32_t name, uint32_t slotId, uint32_t typeName, uint32_t valueIndex,
                          ValueKind valueKind);
    static Trait method(uint32_t name, uint32_t dispatchId, uint32_t method);
    static Trait getter(uint32_t name, uint32_t dispatchId, uint32_t method);
    static Trait setter(uint32_t name, uint32_t dispatchId, uint32_t method);
    static Trait classTrait(uint32_t name, uint32_t slotId, uint32_t classIndex);

    Trait& final() {
        attributes |= trait_attributes::kFinal;
        return *this;
    }
    Trait& override() {
        attributes |= trait_attributes::kOverride;
        return *this;
    }
    Trait& withMetadata(std::vector<uint32_t> indices) {
        metadata = std::move(indices);
        return *this;
    }

    bool operator==(const Trait&) const = default;
};

struct InstanceRecord {
    uint32_t name = 0;     // name index (a QName)
    uint32_t baseName = 0; // name index, 0: no base
    uint8_t flags = 0;     // instance_flags; kProtectedNamespace is added when protectedNs is nonzero
    uint32_t protectedNs = 0;
    std::vector<uint32_t> interfaces; // name indices
    uint32_t initializer = 0;         // method index
    std::vector<Trait> traits;
    bool operator==(const InstanceRecord&) const = default;
};

struct ClassRecord {
    uint32_t initializer = 0; // method index
    std::vector<Trait> traits;
    bool operator==(const ClassRecord&) const = default;
};

struct ScriptRecord {
    uint32_t initializer = 0; // method index
    std::vector<Trait> traits;
    bool operator==(const ScriptRecord&) const = default;
};

struct ExceptionRecord {
    uint32_t from = 0, to = 0, target = 0; // code offsets
    uint32_t type = 0;                     // name index, 0: any
    uint32_t varName = 0;                  // name index, 0: none
    bool operator==(const ExceptionRecord&) const = default;
};

struct MethodBody {
    uint32_t method = 0;
    uint32_t maxStack = 0;
    uint32_t localCount = 0;
    uint32_t initScopeDepth = 0;
    uint32_t maxScopeDepth = 0;
    std::vector<uint8_t> code;
    std::vector<ExceptionRecord> exceptions;
    std::vector<Trait> traits; // traits of the activation object
    bool operator==(const MethodBody&) const = default;
};

} // namespace korvex::kvb
