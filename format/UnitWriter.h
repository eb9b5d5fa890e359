// Builds a bytecode unit (.kvb) from C++: constant pools with
// de-duplication, names of every kind, method signatures, metadata,
// instance/class/script records with traits, and method bodies written with
// an Assembler. finish() serialises everything in file order.
//
// Pool entries are kept in their encoded form, keyed by those bytes for
// de-duplication; index 0 of every pool is implicit and never stored.
// Private namespaces are never shared: each call makes a new entry.
//
// For tests the writer can also produce deliberately broken units: a wrong
// version, a count that differs from the entries written, raw bytes after any
// section, raw pool entries and records with any index. Indices are not
// checked against the pools; only values that cannot be encoded (a u30 of
// 2^30 or more) and lists whose length would shift the rest of the unit (a
// parameter-name list that does not match the parameters) throw
// UnitWriterError.
#pragma once

#include "format/Assembler.h"
#include "format/Encoding.h"
#include "format/UnitModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvex::kvb {

enum class Pool : uint8_t { Int, Uint, Double, String, Namespace, NamespaceSet, Name };
inline constexpr int kPoolCount = 7;

// A method body under construction. Header fields left empty are computed by
// finish(): max stack and scope depth from the instruction table's stack and
// scope effects over every path from the entry and the handlers, the local
// count from the parameters (plus the rest/arguments register) and the
// registers the code uses.
class BodyBuilder : public Assembler {
public:
    explicit BodyBuilder(uint32_t method) : method_(method) {}

    uint32_t method() const { return method_; }

    std::optional<uint32_t> maxStack;
    std::optional<uint32_t> localCount;
    uint32_t initScopeDepth = 0;
    std::optional<uint32_t> maxScopeDepth;
    std::vector<Trait> traits; // activation traits
    // When set, written instead of the assembled code (broken bodies, or an
    // empty code for the code-length check).
    std::optional<Bytes> rawCode;

private:
    uint32_t method_;
};

class UnitWriter {
public:
    UnitWriter();

    // Constant pools; each returns the pool index (1 or more).
    uint32_t integer(int32_t value);
    uint32_t unsignedInteger(uint32_t value);
    uint32_t number(double value); // NaN, -0 and +0 are distinct entries by bit pattern
    uint32_t string(std::string_view text);

    uint32_t namespaceEntry(NamespaceKind kind, std::string_view uri);
    uint32_t namespaceEntry(const NamespaceEntry& entry); // name is a string index, 0 allowed
    uint32_t publicNamespace() { return namespaceEntry(NamespaceKind::Package, ""); }
    uint32_t packageNamespace(std::string_view uri) { return namespaceEntry(NamespaceKind::Package, uri); }
    uint32_t privateNamespace(std::string_view name = "") {
        return namespaceEntry(NamespaceKind::Private, name);
    }
    uint32_t namespaceSet(std::span<const uint32_t> namespaces);
    uint32_t namespaceSet(std::initializer_list<uint32_t> namespaces) {
        return namespaceSet(std::span<const uint32_t>(namespaces.begin(), namespaces.size()));
    }

    uint32_t name(const NameEntry& entry);
    uint32_t qname(uint32_t ns, std::string_view local);
    uint32_t qnameAttribute(uint32_t ns, std::string_view local);
    uint32_t rtqname(std::string_view local);
    uint32_t rtqnameAttribute(std::string_view local);
    uint32_t rtqnameLate();
    uint32_t rtqnameLateAttribute();
    uint32_t multiname(std::string_view local, uint32_t nsSet);
    uint32_t multinameAttribute(std::string_view local, uint32_t nsSet);
    uint32_t multinameLate(uint32_t nsSet);
    uint32_t multinameLateAttribute(uint32_t nsSet);
    uint32_t typeName(uint32_t base, std::span<const uint32_t> params);
    uint32_t typeName(uint32_t base, std::initializer_list<uint32_t> params) {
        return typeName(base, std::span<const uint32_t>(params.begin(), params.size()));
    }

    // A pool entry made of raw bytes (never de-duplicated).
    uint32_t rawPoolEntry(Pool pool, std::span<const uint8_t> bytes);

    // Number of entries a pool will declare (its count: entries + 1).
    uint32_t poolCount(Pool pool) const;
    // Runtime parts (0-2) of the name at `index`; 0 for an unknown index.
    int runtimeNameParts(uint32_t nameIndex) const;

    // Records; each returns its index (0 or more).
    uint32_t method(const MethodSignature& signature);
    uint32_t metadata(const MetadataRecord& record);
    uint32_t addClass(const InstanceRecord& instance, const ClassRecord& classRecord);
    uint32_t addScript(const ScriptRecord& script);
    // A body for `method`; the reference stays valid for the writer's life.
    BodyBuilder& body(uint32_t method);
    // A body given as a finished record (written exactly as given).
    void addBody(const MethodBody& body);

    uint32_t methodCount() const { return static_cast<uint32_t>(methods_.size()); }
    uint32_t classCount() const { return static_cast<uint32_t>(instances_.size()); }
    uint32_t metadataCount() const { return static_cast<uint32_t>(metadata_.size()); }
    const MethodSignature& methodSignature(uint32_t index) const { return methods_.at(index); }
    MethodSignature& methodSignature(uint32_t index) { return methods_.at(index); }
    InstanceRecord& instance(uint32_t classIndex) { return instances_.at(classIndex); }
    ClassRecord& classRecord(uint32_t classIndex) { return classes_.at(classIndex); }
    ScriptRecord& script(uint32_t scriptIndex) { return scripts_.at(scriptIndex); }

    // Broken units.
    void setVersion(uint16_t minor, uint16_t major);
    // Writes `count` instead of the section's real count.
    void overrideCount(Section section, uint32_t count);
    // Writes these bytes instead of the section's count.
    void overrideCountBytes(Section section, Bytes bytes);
    // Raw bytes written after the section's entries.
    void insertRaw(Section section, Bytes bytes);

    // Serialises the unit; may be called more than once. Throws
    // UnitWriterError for labels never bound or values that cannot be encoded.
    Bytes finish() const;

    // The header and code a body will be written with (computed fields filled in).
    MethodBody resolveBody(const BodyBuilder& body) const;

private:
    uint32_t addPoolEntry(Pool pool, Bytes encoded, bool shared);
    void writeCount(Bytes& out, Section section, size_t count) const;
    void writeTraits(Bytes& out, const std::vector<Trait>& traits) const;
    void writeBody(Bytes& out, const MethodBody& body) const;

    uint16_t minor_ = kMinorVersion;
    uint16_t major_ = kMajorVersion;
    std::array<std::vector<Bytes>, kPoolCount> pools_;
    std::array<std::map<Bytes, uint32_t>, kPoolCount> poolIndex_;
    std::vector<MethodSignature> methods_;
    std::vector<MetadataRecord> metadata_;
    std::vector<InstanceRecord> instances_;
    std::vector<ClassRecord> classes_;
    std::vector<ScriptRecord> scripts_;
    // Bodies in the order they were added: either built or given whole.
    struct BodySlot {
        BodyBuilder* builder = nullptr;
        MethodBody record;
    };
    std::deque<BodyBuilder> builders_;
    std::vector<BodySlot> bodies_;
    std::array<std::optional<Bytes>, kSectionCount> countOverride_;
    std::array<Bytes, kSectionCount> rawAfter_;
};

} // namespace korvex::kvb
