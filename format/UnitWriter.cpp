/*
 * Collects the parts of a unit in memory and serialises them in one pass when finish() is called.
 * The pool methods encode an entry straight away and return its index, which callers then put into
 * signatures, traits, classes and code; those records are kept as structures until finish() writes
 * them section by section. Bodies made through a BodyBuilder stay open until then, and limits they
 * leave unset are computed from their code. Count overrides and raw bytes, stored per section, let
 * a caller produce deliberately malformed units through the same path.
 */
#include "format/UnitWriter.h"

#include "format/CodeAnalysis.h"

#include <algorithm>
#include <bit>
#include <string>

namespace korvex::kvb {

namespace {

// Enumerator values index the per-pool arrays directly, so Pool values have to stay below
// kPoolCount.
constexpr size_t poolSlot(Pool p) {
    return static_cast<size_t>(p);
}
constexpr size_t sectionSlot(Section s) {
    return static_cast<size_t>(s);
}

// Takes a size_t so that the range is checked before narrowing; a size of 2^32 would otherwise
// turn into 0 unnoticed. kU30Limit itself is already rejected, and `what` only labels the error
// text.
uint32_t u30(size_t value, const char* what) {
    if (value >= kU30Limit)
        throw UnitWriterError(std::string(what) + " " + std::to_string(value) + " does not fit in a u30");
    return static_cast<uint32_t>(value);
}

} // namespace

UnitWriter::UnitWriter() = default;

// Entries are compared by their encoded bytes, so two values share an index exactly when they
// encode alike. An unshared entry is appended without being looked up or recorded, so a later
// shared call with the same bytes gets an entry of its own.
uint32_t UnitWriter::addPoolEntry(Pool pool, Bytes encoded, bool shared) {
    auto& index = poolIndex_[poolSlot(pool)];
    if (shared) {
        auto it = index.find(encoded);
        if (it != index.end()) return it->second;
    }
    auto& entries = pools_[poolSlot(pool)];
    // This has to copy, because the same bytes are moved into the lookup map below as its key.
    entries.push_back(encoded);
    // The size is taken after the push, so the first entry gets index 1. Index 0 is never handed
    // out: it is the implicit entry that has no bytes in the pool.
    auto id = u30(entries.size(), "pool index");
    if (shared) index.emplace(std::move(encoded), id);
    return id;
}

uint32_t UnitWriter::integer(int32_t value) {
    Bytes b;
    writeVs32(b, value);
    return addPoolEntry(Pool::Int, std::move(b), true);
}

uint32_t UnitWriter::unsignedInteger(uint32_t value) {
    Bytes b;
    writeVu32(b, value);
    return addPoolEntry(Pool::Uint, std::move(b), true);
}

// Matching on the encoded bytes instead of comparing doubles lets a NaN find its earlier entry,
// although NaN never equals itself.
uint32_t UnitWriter::number(double value) {
    Bytes b;
    writeD64(b, value);
    return addPoolEntry(Pool::Double, std::move(b), true);
}

uint32_t UnitWriter::string(std::string_view text) {
    Bytes b;
    writeString(b, text);
    return addPoolEntry(Pool::String, std::move(b), true);
}

uint32_t UnitWriter::namespaceEntry(NamespaceKind kind, std::string_view uri) {
    return namespaceEntry(NamespaceEntry{kind, string(uri)});
}

// Private namespaces are not shared: two calls with the same name yield two indices and so two
// distinct namespaces. Callers that mean the same private namespace must keep the index and reuse
// it. Other kinds are merged when kind and name match.
uint32_t UnitWriter::namespaceEntry(const NamespaceEntry& entry) {
    Bytes b;
    writeU8(b, static_cast<uint8_t>(entry.kind));
    writeU30(b, entry.name);
    return addPoolEntry(Pool::Namespace, std::move(b), entry.kind != NamespaceKind::Private);
}

// The order of the members is part of the encoding, so {1, 2} and {2, 1} become separate entries.
uint32_t UnitWriter::namespaceSet(std::span<const uint32_t> namespaces) {
    Bytes b;
    writeU30(b, u30(namespaces.size(), "namespace set size"));
    for (uint32_t ns : namespaces)
        writeU30(b, ns);
    return addPoolEntry(Pool::NamespaceSet, std::move(b), true);
}

// Only the fields that belong to the kind are encoded; the others are ignored and cannot keep two
// equal names apart. The kind byte comes first, which runtimeNameParts relies on. An unknown kind
// throws before the pool is touched.
uint32_t UnitWriter::name(const NameEntry& e) {
    Bytes b;
    writeU8(b, static_cast<uint8_t>(e.kind));
    switch (e.kind) {
    case NameKind::QName:
    case NameKind::QNameA:
        writeU30(b, e.ns);
        writeU30(b, e.name);
        break;
    case NameKind::RTQName:
    case NameKind::RTQNameA:
        writeU30(b, e.name);
        break;
    // These kinds consist of the kind byte alone, so repeated calls return the same index.
    case NameKind::RTQNameL:
    case NameKind::RTQNameLA:
        break;
    case NameKind::Multiname:
    case NameKind::MultinameA:
        // Here the local name precedes the namespace set, whereas a QName puts its namespace
        // first.
        writeU30(b, e.name);
        writeU30(b, e.nsSet);
        break;
    case NameKind::MultinameL:
    case NameKind::MultinameLA:
        writeU30(b, e.nsSet);
        break;
    case NameKind::TypeName:
        writeU30(b, e.base);
        writeU30(b, u30(e.params.size(), "type parameter count"));
        for (uint32_t p : e.params)
            writeU30(b, p);
        break;
    default:
        throw UnitWriterError("unknown name kind " + std::to_string(static_cast<int>(e.kind)) +
                              " (use rawPoolEntry for broken names)");
    }
    return addPoolEntry(Pool::Name, std::move(b), true);
}

uint32_t UnitWriter::qname(uint32_t ns, std::string_view local) {
    return name(NameEntry{NameKind::QName, ns, string(local)});
}
uint32_t UnitWriter::qnameAttribute(uint32_t ns, std::string_view local) {
    return name(NameEntry{NameKind::QNameA, ns, string(local)});
}
uint32_t UnitWriter::rtqname(std::string_view local) {
    return name(NameEntry{NameKind::RTQName, 0, string(local)});
}
uint32_t UnitWriter::rtqnameAttribute(std::string_view local) {
    return name(NameEntry{NameKind::RTQNameA, 0, string(local)});
}
uint32_t UnitWriter::rtqnameLate() {
    return name(NameEntry{NameKind::RTQNameL});
}
uint32_t UnitWriter::rtqnameLateAttribute() {
    return name(NameEntry{NameKind::RTQNameLA});
}
uint32_t UnitWriter::multiname(std::string_view local, uint32_t nsSet) {
    return name(NameEntry{NameKind::Multiname, 0, string(local), nsSet});
}
uint32_t UnitWriter::multinameAttribute(std::string_view local, uint32_t nsSet) {
    return name(NameEntry{NameKind::MultinameA, 0, string(local), nsSet});
}
uint32_t UnitWriter::multinameLate(uint32_t nsSet) {
    return name(NameEntry{NameKind::MultinameL, 0, 0, nsSet});
}
uint32_t UnitWriter::multinameLateAttribute(uint32_t nsSet) {
    return name(NameEntry{NameKind::MultinameLA, 0, 0, nsSet});
}
uint32_t UnitWriter::typeName(uint32_t base, std::span<const uint32_t> params) {
    NameEntry e{NameKind::TypeName};
    e.base = base;
    e.params.assign(params.begin(), params.end());
    return name(e);
}

// The bytes go in unchecked and unshared, yet they take up one index like a normal entry, so the
// indices handed out afterwards stay correct only if the bytes decode as exactly one entry.
uint32_t UnitWriter::rawPoolEntry(Pool pool, std::span<const uint8_t> bytes) {
    return addPoolEntry(pool, Bytes(bytes.begin(), bytes.end()), false);
}

// Counts the implicit entry 0 as well, so an empty pool gives 1 and valid indices are those below
// the result. finish() differs for an empty pool, where it writes 0.
uint32_t UnitWriter::poolCount(Pool pool) const {
    return static_cast<uint32_t>(pools_[poolSlot(pool)].size() + 1);
}

// Reads the kind back from the first byte of the encoded entry, so it also works for raw entries.
// Index 0, an index past the pool and an empty raw entry count as having no runtime parts.
int UnitWriter::runtimeNameParts(uint32_t nameIndex) const {
    const auto& names = pools_[poolSlot(Pool::Name)];
    if (nameIndex == 0 || nameIndex > names.size() || names[nameIndex - 1].empty()) return 0;
    // The qualifier is needed because the member function of the same name hides the free one.
    return kvb::runtimeNameParts(static_cast<NameKind>(names[nameIndex - 1][0]));
}

// Records outside the pools are numbered from 0, so the first method is 0 while the first pool
// entry is 1.
uint32_t UnitWriter::method(const MethodSignature& signature) {
    methods_.push_back(signature);
    return u30(methods_.size() - 1, "method index");
}

uint32_t UnitWriter::metadata(const MetadataRecord& record) {
    metadata_.push_back(record);
    return u30(metadata_.size() - 1, "metadata index");
}

// Both halves are pushed together, which keeps the two lists equally long and gives a class one
// index in both. finish() depends on this, as it writes a single count for the two.
uint32_t UnitWriter::addClass(const InstanceRecord& instance, const ClassRecord& classRecord) {
    instances_.push_back(instance);
    classes_.push_back(classRecord);
    return u30(instances_.size() - 1, "class index");
}

uint32_t UnitWriter::addScript(const ScriptRecord& script) {
    scripts_.push_back(script);
    return u30(scripts_.size() - 1, "script index");
}

BodyBuilder& UnitWriter::body(uint32_t method) {
    builders_.emplace_back(method);
    // The slot keeps a pointer to the builder, so builders_ must be a container that does not move
    // its elements when it grows. The returned reference may be filled in until finish() reads it.
    bodies_.push_back(BodySlot{&builders_.back(), {}});
    return builders_.back();
}

// A null builder marks a finished record: its limits are written as given, with no analysis of the
// code.
void UnitWriter::addBody(const MethodBody& body) {
    bodies_.push_back(BodySlot{nullptr, body});
}

void UnitWriter::setVersion(uint16_t minor, uint16_t major) {
    minor_ = minor;
    major_ = major;
}

// The value skips the u30 range check, so a count too large for a real section can be written. The
// entries themselves are unaffected, and a later override replaces this one.
void UnitWriter::overrideCount(Section section, uint32_t count) {
    Bytes b;
    writeVu32(b, count);
    countOverride_[sectionSlot(section)] = std::move(b);
}

// The bytes replace the count verbatim. An empty vector is still an override and leaves the count
// out altogether.
void UnitWriter::overrideCountBytes(Section section, Bytes bytes) {
    countOverride_[sectionSlot(section)] = std::move(bytes);
}

// Repeated calls append in order. The bytes land after the section's last entry and are not
// included in its count.
void UnitWriter::insertRaw(Section section, Bytes bytes) {
    Bytes& raw = rawAfter_[sectionSlot(section)];
    raw.insert(raw.end(), bytes.begin(), bytes.end());
}

void UnitWriter::writeCount(Bytes& out, Section section, size_t count) const {
    const auto& over = countOverride_[sectionSlot(section)];
    if (over)
        out.insert(out.end(), over->begin(), over->end());
    else
        writeU30(out, u30(count, "count"));
}

void UnitWriter::writeTraits(Bytes& out, const std::vector<Trait>& traits) const {
    writeU30(out, u30(traits.size(), "trait count"));
    for (const Trait& t : traits) {
        writeU30(out, t.name);
        uint8_t attributes = t.attributes;
        // The flag follows from the list, so callers need not set it. A flag that the caller set
        // on an empty list is kept, and a metadata count of 0 is then written.
        if (!t.metadata.empty()) attributes |= trait_attributes::kMetadata;
        // Attributes occupy the high four bits and the kind the low four: attributes 1 with kind
        // value 2 give 0x12. Higher attribute bits are lost in the cast.
        writeU8(out, static_cast<uint8_t>((attributes << 4) | (static_cast<uint8_t>(t.kind) & 0x0F)));
        switch (t.kind) {
        case TraitKind::Slot:
        case TraitKind::Const:
            writeU30(out, t.id);
            writeU30(out, t.typeName);
            writeU30(out, t.index);
            // The value kind byte exists only when there is a value; index 0 means none, and
            // writing the byte anyway would shift what follows.
            if (t.index != 0) writeU8(out, static_cast<uint8_t>(t.valueKind));
            break;
        case TraitKind::Method:
        case TraitKind::Getter:
        case TraitKind::Setter:
        case TraitKind::Class:
            writeU30(out, t.id);
            writeU30(out, t.index);
            break;
        default:
            // Unknown kinds are written with the two fields of the method
            // kinds, so that broken units can carry them.
            writeU30(out, t.id);
            writeU30(out, t.index);
            break;
        }
        if (attributes & trait_attributes::kMetadata) {
            writeU30(out, u30(t.metadata.size(), "trait metadata count"));
            for (uint32_t m : t.metadata)
                writeU30(out, m);
        }
    }
}

// Turns a builder into a plain record. Explicit settings win over computed ones, and rawCode
// replaces the assembled code while the exceptions still come from the builder.
MethodBody UnitWriter::resolveBody(const BodyBuilder& b) const {
    MethodBody body;
    body.method = b.method();
    body.code = b.rawCode ? *b.rawCode : b.code();
    body.exceptions = b.exceptions();
    body.traits = b.traits;
    body.initScopeDepth = b.initScopeDepth;
    // The analysis runs only if at least one limit is missing; a builder that sets all three gets
    // its code written without being analysed.
    bool needLimits = !b.maxStack || !b.maxScopeDepth || !b.localCount;
    CodeLimits limits;
    if (needLimits)
        limits =
            analyzeCode(body.code, body.exceptions, [this](uint32_t name) { return runtimeNameParts(name); });
    body.maxStack = b.maxStack ? *b.maxStack : limits.maxStack;
    // The computed depth is relative to the body's start: an initial depth of 3 and 2 scopes
    // pushed by the code give 5. An explicit value is taken as the final figure, with nothing
    // added.
    body.maxScopeDepth = b.maxScopeDepth ? *b.maxScopeDepth : b.initScopeDepth + limits.maxScope;
    if (b.localCount) {
        body.localCount = *b.localCount;
    } else {
        uint32_t locals = limits.registersUsed;
        // A method index beyond the list is tolerated; the count then rests on the registers the
        // code uses.
        if (b.method() < methods_.size()) {
            const MethodSignature& sig = methods_[b.method()];
            auto params = static_cast<uint32_t>(sig.paramTypes.size());
            // One register for the receiver plus one per parameter, even if the code never touches
            // them. Two parameters and a rest array need 1 + 2 + 1 = 4; if the code uses 6
            // registers, the result is 6.
            uint32_t minimum = params + 1;
            // Rest and arguments share one extra register, so having both flags set still adds
            // only one.
            if (sig.flags & (method_flags::kNeedRest | method_flags::kNeedArguments)) ++minimum;
            locals = std::max(locals, minimum);
        }
        body.localCount = std::max<uint32_t>(locals, 1);
    }
    return body;
}

void UnitWriter::writeBody(Bytes& out, const MethodBody& body) const {
    writeU30(out, body.method);
    writeU30(out, body.maxStack);
    writeU30(out, body.localCount);
    writeU30(out, body.initScopeDepth);
    writeU30(out, body.maxScopeDepth);
    writeU30(out, u30(body.code.size(), "code length"));
    out.insert(out.end(), body.code.begin(), body.code.end());
    writeU30(out, u30(body.exceptions.size(), "exception count"));
    for (const ExceptionRecord& e : body.exceptions) {
        writeU30(out, e.from);
        writeU30(out, e.to);
        writeU30(out, e.target);
        writeU30(out, e.type);
        writeU30(out, e.varName);
    }
    writeTraits(out, body.traits);
}

// Leaves the writer unchanged, so it can be called again after more has been added. The order of
// the sections below is the file layout and cannot be rearranged.
Bytes UnitWriter::finish() const {
    Bytes out;
    writeU16(out, minor_);
    writeU16(out, major_);

    // Position p must name the section of the pool whose enumerator value is p, since the loop
    // uses p for both. The order is also the order in which the pools appear in the output.
    static constexpr Section kPoolSections[kPoolCount] = {
        Section::IntPool,       Section::UintPool,         Section::DoublePool, Section::StringPool,
        Section::NamespacePool, Section::NamespaceSetPool, Section::NamePool};
    for (size_t p = 0; p < kPoolCount; ++p) {
        const auto& entries = pools_[p];
        Section section = kPoolSections[p];
        // The stored count includes the implicit entry 0, so three entries are written as 4; an
        // empty pool is written as 0, not 1.
        writeCount(out, section, entries.empty() ? 0 : entries.size() + 1);
        for (const Bytes& e : entries)
            out.insert(out.end(), e.begin(), e.end());
        const Bytes& raw = rawAfter_[sectionSlot(section)];
        out.insert(out.end(), raw.begin(), raw.end());
    }

    auto appendRaw = [&](Section s) {
        const Bytes& raw = rawAfter_[sectionSlot(s)];
        out.insert(out.end(), raw.begin(), raw.end());
    };

    writeCount(out, Section::Methods, methods_.size());
    for (const MethodSignature& m : methods_) {
        // The parameter count precedes the return type, and the parameter types come after it.
        writeU30(out, u30(m.paramTypes.size(), "parameter count"));
        writeU30(out, m.returnType);
        for (uint32_t t : m.paramTypes)
            writeU30(out, t);
        writeU30(out, m.name);
        uint8_t flags = m.flags;
        if (!m.optionals.empty()) flags |= method_flags::kHasOptional;
        if (!m.paramNames.empty()) flags |= method_flags::kHasParamNames;
        writeU8(out, flags);
        // Tests the merged flags instead of the list, so a flag set by the caller without any
        // values still gets its count of 0.
        if (flags & method_flags::kHasOptional) {
            writeU30(out, u30(m.optionals.size(), "optional count"));
            for (const OptionalValue& o : m.optionals) {
                writeU30(out, o.index);
                writeU8(out, static_cast<uint8_t>(o.kind));
            }
        }
        if ((flags & method_flags::kHasParamNames) && !m.paramNames.empty() &&
            m.paramNames.size() != m.paramTypes.size())
            // A short or long list would shift every later byte of the unit.
            throw UnitWriterError("method has " + std::to_string(m.paramTypes.size()) + " parameters but " +
                                  std::to_string(m.paramNames.size()) + " parameter names");
        // The names have no count of their own; their number is implied by the parameter count
        // written earlier, hence the check above.
        if (flags & method_flags::kHasParamNames)
            for (uint32_t n : m.paramNames)
                writeU30(out, n);
    }
    appendRaw(Section::Methods);

    writeCount(out, Section::Metadata, metadata_.size());
    for (const MetadataRecord& md : metadata_) {
        writeU30(out, md.name);
        writeU30(out, u30(md.items.size(), "metadata item count"));
        for (const MetadataItem& item : md.items) {
            writeU30(out, item.key);
            writeU30(out, item.value);
        }
    }
    appendRaw(Section::Metadata);

    writeCount(out, Section::Classes, instances_.size());
    for (const InstanceRecord& in : instances_) {
        writeU30(out, in.name);
        writeU30(out, in.baseName);
        uint8_t flags = in.flags;
        // A nonzero namespace sets the flag by itself. If the caller set the flag with namespace
        // 0, the index 0 is still written, so flag and field stay in step.
        if (in.protectedNs != 0) flags |= instance_flags::kProtectedNamespace;
        writeU8(out, flags);
        if (flags & instance_flags::kProtectedNamespace) writeU30(out, in.protectedNs);
        writeU30(out, u30(in.interfaces.size(), "interface count"));
        for (uint32_t i : in.interfaces)
            writeU30(out, i);
        writeU30(out, in.initializer);
        writeTraits(out, in.traits);
    }
    // The class halves follow after all instances and carry no count, because the one written for
    // the instances covers both.
    for (const ClassRecord& c : classes_) {
        writeU30(out, c.initializer);
        writeTraits(out, c.traits);
    }
    appendRaw(Section::Classes);

    writeCount(out, Section::Scripts, scripts_.size());
    for (const ScriptRecord& s : scripts_) {
        writeU30(out, s.initializer);
        writeTraits(out, s.traits);
    }
    appendRaw(Section::Scripts);

    writeCount(out, Section::Bodies, bodies_.size());
    // Builders are resolved only now, so methods and names added after the body was opened still
    // count towards its limits. Bodies come out in the order in which body() and addBody() were
    // called.
    for (const BodySlot& slot : bodies_)
        writeBody(out, slot.builder ? resolveBody(*slot.builder) : slot.record);
    appendRaw(Section::Bodies);
    return out;
}

} // namespace korvex::kvb
