/*
 * Turns the bytes of a unit into a BytecodeUnit in one forward pass: pools, method signatures,
 * metadata, instance records, class records, scripts, then bodies. The order matters because later
 * sections are checked against the counts and types of earlier ones. Much of the data is checked
 * but not copied; the unit, its types and methods keep byte positions into the buffer instead.
 * Errors travel up as LoadStatus through KORVEX_TRY. Definitions meant for the domain wait in
 * pending lists until commit, while changes to the runtime's builtin tables happen during the
 * parse and are taken back by undoRuntimeChanges if it fails.
 */
#include "loader/UnitParser.h"

#include "format/ByteReader.h"
#include "loader/NativeTables.h"
#include "memory/Collector.h"
#include "objects/BytecodeUnit.h"
#include "objects/DomainContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/NamespaceSet.h"
#include "objects/ObjectRuntime.h"
#include "objects/TraitRecord.h"
#include "objects/TypeDescriptor.h"
#include "objects/TypeNames.h"
#include "objects/UnitBuffer.h"
#include "values/String.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvex {

namespace {

using kvb::ByteReader;
using kvb::FormatErrorCode;

// The error text in parseBodies spells this number out, so the two have to change together.
constexpr uint32_t kMaxBodyHeaderValue = 65535;
// Size of a class object's native part on 64 bits (ClassClosure checks it).
constexpr uint32_t kClassObjectSize = TypeDescriptor::kPlainObjectSize + 8;

// Index 0 (the implicit entry) is always allowed; any other index must be
// below the pool's count.
bool inRange(uint32_t index, uint32_t count) {
    // Index 0 passes even for a pool with count 0. With count 3, indices 0 to 2 pass and 3 fails.
    // Callers that need a real entry test for 0 themselves.
    return index == 0 || index < count;
}

std::string at(size_t offset) {
    return "offset " + std::to_string(offset) + ": ";
}

// A definition found in a script's trait list, committed after the parse.
struct PendingDefinition {
    String* name;
    Namespace* ns;
    // The script's own type in m_scriptDefinitions, but the class's instance type in
    // m_classDefinitions.
    TypeDescriptor* type;
};

// Which list a trait list belongs to (the rules differ for scripts).
enum class TraitOwner { Instance, Class, Script, Activation };

// Serves a single parse: the reader's position, m_unit, the class counters and the pending lists
// carry state from one section to the next and are not reset.
class Parser {
public:
    Parser(ObjectRuntime& runtime, UnitBuffer* buffer, DomainContext* domain, const ParseOptions& options)
        : m_runtime(runtime), m_buffer(buffer), m_domain(domain), m_options(options),
          m_reader(buffer->bytes()) {}

    ParseResult run();

private:
    // The offset is usually taken before the record or field is read, so the message points at its
    // start and not at where the reader stopped.
    LoadStatus fail(size_t offset, int code, const std::string& what) {
        return LoadStatus::verifyError(code, at(offset) + what);
    }
    // The reader's sticky error as a status.
    LoadStatus readerStatus() const {
        // The reader's numeric error code is passed on unchanged as the verify error's number.
        const kvb::FormatError& error = m_reader.error();
        return LoadStatus::verifyError(static_cast<int>(error.code), error.describe());
    }
    // Since the reader's error is sticky, several reads may share one check(). A value read must
    // pass a check() before it is used as an index, a length or a branch condition.
    LoadStatus check() const { return m_reader.failed() ? readerStatus() : LoadStatus::success(); }
    LoadStatus outOfMemory() const { return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory"); }
    // Reads a u30 count and requires at least that many bytes to remain.
    LoadStatus readCount(uint32_t* count, const char* what, uint32_t atLeast = 0);

    LoadStatus parseAll();
    LoadStatus parsePools();
    LoadStatus parseNames(uint32_t count);
    LoadStatus parseMethods();
    LoadStatus parseMetadata();
    LoadStatus parseInstances();
    LoadStatus parseClasses();
    LoadStatus parseScripts();
    LoadStatus parseBodies();
    LoadStatus parseTraits(TypeDescriptor* type, TraitOwner owner);
    LoadStatus checkQualifiedName(uint32_t index, size_t offset, const char* what, String** name,
                                  Namespace** ns);
    LoadStatus methodIndex(uint32_t index, size_t offset);
    LoadStatus bindInitializer(MethodDescriptor* method, TypeDescriptor* type, size_t offset);
    void fillBuiltinTable();
    void recordClassTypes();
    void commit(BytecodeUnit* unit);
    void undoRuntimeChanges();
    uint32_t inheritedNativeSize(TypeDescriptor* base) const;

    uint32_t count(BytecodeUnit::Pool pool) const { return m_unit->poolCount(pool); }

    ObjectRuntime& m_runtime;
    UnitBuffer* m_buffer;
    DomainContext* m_domain;
    ParseOptions m_options;
    ByteReader m_reader;
    BytecodeUnit* m_unit = nullptr;

    // Parse-time lists: native memory that holds collected pointers. Every
    // object named here is also reachable from the unit, which the parse
    // keeps on its stack, so the lists need no root of their own.
    std::vector<String*> m_metadataNames;
    // Indexed by class index; sized with nulls and filled by parseInstances, then used by the
    // class records, the Class traits and the builtin lookup.
    std::vector<TypeDescriptor*> m_instanceTypes;
    std::vector<PendingDefinition> m_scriptDefinitions;
    std::vector<PendingDefinition> m_classDefinitions;
    uint32_t m_classCount = 0;
    // Number of class records completed so far. A Class trait may name only indices below it.
    uint32_t m_classesParsed = 0;
    // Set once this parse starts writing the runtime's builtin table; commit and
    // undoRuntimeChanges both branch on it.
    bool m_filledBuiltins = false;
    // Set when this parse registered the Object type, so that a failure before the builtin table
    // is filled can still withdraw it.
    bool m_setObjectType = false;
};

// An entry takes at least one byte, so a count above the bytes left cannot be met; refusing it
// here also bounds the allocations sized from it. With 20 bytes left, a count of 1000 fails at
// once. The atLeast value does not forbid a count of 0: with atLeast 1, a count of 0 passes as
// long as one byte remains.
LoadStatus Parser::readCount(uint32_t* count, const char* what, uint32_t atLeast) {
    *count = m_reader.readU30(what);
    KORVEX_TRY(check());
    uint32_t need = std::max(*count, atLeast);
    if (need > m_reader.remaining())
        return fail(m_reader.position(), 1107,
                    std::string(what) + " " + std::to_string(*count) + " exceeds the remaining bytes");
    return LoadStatus::success();
}

ParseResult Parser::run() {
    ParseResult result;
    std::span<const uint8_t> bytes = m_buffer->bytes();
    // The two 16-bit version fields take exactly these 4 bytes. The pools are then read from the
    // fifth byte on.
    if (bytes.size() < 4) {
        result.status = fail(0, 1107, "a unit has at least 4 bytes");
        return result;
    }
    // The minor number is stored first, so the accepted header reads 16 and then 46, while the
    // error text prints them as major.minor.
    uint16_t minor = m_reader.readU16("minor version");
    uint16_t major = m_reader.readU16("major version");
    if (minor != 16 || major != 46) {
        result.status =
            LoadStatus::verifyError(1042, "version " + std::to_string(major) + "." + std::to_string(minor));
        return result;
    }
    // Both calls come after the version test, so a unit of another version leaves the runtime as
    // it was. They come before the first type is created, and undoRuntimeChanges does not reverse
    // them.
    m_runtime.advanceDefinitionGeneration();
    m_runtime.clearLayoutCaches();

    m_unit = BytecodeUnit::create(m_runtime, m_domain, m_buffer);
    if (!m_unit) {
        result.status = outOfMemory();
        return result;
    }
    m_unit->setNativeTablesSupplied(m_options.natives != nullptr);
    // Nothing has been added to the domain when parseAll fails, so the undo has just the runtime's
    // builtin tables to restore. The result's unit is assigned on success alone.
    LoadStatus status = parseAll();
    if (!status.ok()) {
        undoRuntimeChanges();
        result.status = status;
        return result;
    }
    commit(m_unit);
    result.unit = m_unit;
    return result;
}

LoadStatus Parser::parseAll() {
    KORVEX_TRY(parsePools());
    KORVEX_TRY(parseMethods());
    KORVEX_TRY(parseMetadata());
    KORVEX_TRY(parseInstances());
    // The answer is kept in a local because fillBuiltinTable marks the table as filled; asking
    // again after parseClasses would give false and skip recordClassTypes.
    bool builtinParse = !m_runtime.builtinTableFilled() && !m_options.hasToplevel;
    // Has to sit between the two record sections: it looks up names among the instance types, and
    // parseClasses then takes the Class entry it stored as the base of the class types.
    if (builtinParse) fillBuiltinTable();
    KORVEX_TRY(parseClasses());
    // Needs the finished class records, because it searches for the names ending in '$' that
    // parseClasses makes.
    if (builtinParse) recordClassTypes();
    KORVEX_TRY(parseScripts());
    KORVEX_TRY(parseBodies());
    return LoadStatus::success();
}

// ---- constant pools -------------------------------------------------------------------

LoadStatus Parser::parsePools() {
    using Pool = BytecodeUnit::Pool;
    // In the pools a count includes the implicit entry 0, which has no bytes in the unit, so the
    // loops start at 1. A count of 3 is followed by two entries; counts of 0 and 1 are both
    // followed by none.
    uint32_t n = 0;

    KORVEX_TRY(readCount(&n, "integer count"));
    if (!m_unit->allocatePool(Pool::Int, n)) return outOfMemory();
    for (uint32_t i = 1; i < n; ++i)
        m_unit->setInt(i, m_reader.readVs32("integer"));
    // One check covers the whole loop: after a failed read the error sticks, and the values stored
    // since then go unused because the parse ends here.
    KORVEX_TRY(check());

    KORVEX_TRY(readCount(&n, "unsigned integer count"));
    if (!m_unit->allocatePool(Pool::Uint, n)) return outOfMemory();
    for (uint32_t i = 1; i < n; ++i)
        m_unit->setUint(i, m_reader.readVu32("unsigned integer"));
    KORVEX_TRY(check());

    KORVEX_TRY(readCount(&n, "double count"));
    if (!m_unit->allocatePool(Pool::Double, n)) return outOfMemory();
    for (uint32_t i = 1; i < n; ++i) {
        double value = m_reader.readD64("double");
        // Checked inside the loop, unlike the integer pools, so that the value of a failed read is
        // not boxed.
        KORVEX_TRY(check());
        m_unit->setDouble(i, m_runtime.boxDouble(value));
    }

    KORVEX_TRY(readCount(&n, "string count"));
    if (!m_unit->allocatePool(Pool::String, n)) return outOfMemory();
    for (uint32_t i = 1; i < n; ++i) {
        std::string_view text = m_reader.readString("string");
        KORVEX_TRY(check());
        // The namespace count has to follow the strings, so a string that uses up the last byte
        // cannot belong to a complete unit.
        if (m_reader.atEnd())
            return fail(m_reader.position(), 1107, "string " + std::to_string(i) + " ends the unit");
        // Interning makes equal texts share one String, which lets parseTraits recognise a
        // metadata name by comparing pointers.
        String* s = m_runtime.strings().internUtf8(text.data(), text.size());
        if (!s) return outOfMemory();
        s->makePermanent();
        m_unit->setString(i, s);
    }

    KORVEX_TRY(readCount(&n, "namespace count"));
    if (!m_unit->allocatePool(Pool::Namespace, n)) return outOfMemory();
    for (uint32_t i = 1; i < n; ++i) {
        size_t offset = m_reader.position();
        uint8_t kind = m_reader.readU8("namespace kind");
        uint32_t nameIndex = m_reader.readU30("namespace name");
        KORVEX_TRY(check());
        if (!inRange(nameIndex, count(Pool::String)))
            return fail(offset, 1032, "namespace name index " + std::to_string(nameIndex) + " out of range");
        // Name index 0 is allowed. The null string it can yield is replaced below: by the empty
        // string for a private namespace, by the undefined constant for the other kinds.
        String* uri = m_unit->stringAt(nameIndex);
        Namespace* ns = nullptr;
        switch (kind) {
        case 0x05:
            // Private namespaces do not go through the intern table that the other kinds share, so
            // an equal name in another entry or unit does not lead to this namespace by lookup.
            ns = Namespace::createPrivate(m_runtime, uri ? uri : m_runtime.constants().empty);
            if (ns) ns->makePermanent();
            break;
        case 0x08:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x19:
        case 0x1A: {
            // The kinds not named in this chain, 0x08 and 0x16, both become Public.
            NamespaceKind nsKind = kind == 0x17   ? NamespaceKind::PackageInternal
                                   : kind == 0x18 ? NamespaceKind::Protected
                                   : kind == 0x19 ? NamespaceKind::Explicit
                                   : kind == 0x1A ? NamespaceKind::StaticProtected
                                                  : NamespaceKind::Public;
            ns =
                m_runtime.namespaces().intern(m_runtime, uri ? uri : m_runtime.constants().undefined, nsKind);
            break;
        }
        default:
            return fail(offset, 1033, "namespace kind " + std::to_string(kind));
        }
        if (!ns) return outOfMemory();
        m_unit->setNamespace(i, ns);
    }

    KORVEX_TRY(readCount(&n, "namespace set count"));
    if (!m_unit->allocatePool(Pool::NamespaceSet, n)) return outOfMemory();
    // Reused from set to set and cleared first. The namespaces it points to are held by the unit's
    // pool in the meantime.
    std::vector<const Namespace*> members;
    for (uint32_t i = 1; i < n; ++i) {
        uint32_t c = 0;
        KORVEX_TRY(readCount(&c, "namespace set size"));
        members.clear();
        for (uint32_t k = 0; k < c; ++k) {
            size_t offset = m_reader.position();
            uint32_t index = m_reader.readU30("namespace index");
            KORVEX_TRY(check());
            // Entry 0 carries no namespace, so a set may not list it. It has an error code of its
            // own, separate from an index past the pool's end.
            if (index == 0)
                return fail(offset, 1080, "namespace set " + std::to_string(i) + " contains namespace 0");
            if (index >= count(Pool::Namespace))
                return fail(offset, 1032, "namespace index " + std::to_string(index) + " out of range");
            members.push_back(m_unit->namespaceAt(index));
        }
        // Here c equals members.size(), since each pass of the loop either adds one namespace or
        // returns. A size of 0 gives an empty set.
        NamespaceSet* set = NamespaceSet::create(m_runtime.collector(), members.data(), c);
        if (!set) return outOfMemory();
        m_unit->setNamespaceSet(i, set);
    }

    KORVEX_TRY(readCount(&n, "name count"));
    return parseNames(n);
}

LoadStatus Parser::parseNames(uint32_t n) {
    using Pool = BytecodeUnit::Pool;
    // Names are checked here and recorded by position, not decoded into objects. The kinds below
    // are grouped by which fields follow the kind byte, and an unread or misjudged field would
    // shift the start of the next entry.
    if (!m_unit->allocatePool(Pool::Name, n)) return outOfMemory();
    auto stringIndex = [&](uint32_t index, size_t offset) {
        return inRange(index, count(Pool::String))
                   ? LoadStatus::success()
                   : fail(offset, 1032, "string index " + std::to_string(index) + " out of range");
    };
    // Stricter than stringIndex: a name that refers to a namespace set needs a real one, so index
    // 0 fails here, whereas a string index of 0 stands for a missing name and passes.
    auto setIndex = [&](uint32_t index, size_t offset) {
        return index != 0 && index < count(Pool::NamespaceSet)
                   ? LoadStatus::success()
                   : fail(offset, 1032, "namespace set index " + std::to_string(index) + " out of range");
    };
    // Parameterised names: (entry, base, parameter), checked once the whole
    // pool is known, since they may refer forward.
    struct TypeNameRef {
        uint32_t entry, base, parameter;
        size_t offset;
    };
    std::vector<TypeNameRef> typeNames;
    for (uint32_t i = 1; i < n; ++i) {
        size_t offset = m_reader.position();
        // Stored before the kind byte is read, so the position points at the kind. The unit's
        // nameKind() and name() serve the later checks once this is set.
        m_unit->setNamePosition(i, static_cast<uint32_t>(offset));
        uint8_t kind = m_reader.readU8("name kind");
        KORVEX_TRY(check());
        switch (kind) {
        case 0x07:
        case 0x0D: {
            uint32_t ns = m_reader.readU30("namespace");
            uint32_t str = m_reader.readU30("name string");
            KORVEX_TRY(check());
            // A namespace index of 0 is accepted at this stage; checkQualifiedName later refuses
            // such a name where a definition needs both parts.
            if (!inRange(ns, count(Pool::Namespace)))
                return fail(offset, 1032, "namespace index " + std::to_string(ns) + " out of range");
            KORVEX_TRY(stringIndex(str, offset));
            break;
        }
        case 0x0F:
        case 0x10: {
            uint32_t str = m_reader.readU30("name string");
            KORVEX_TRY(check());
            KORVEX_TRY(stringIndex(str, offset));
            break;
        }
        // These kinds have no fields after the kind byte.
        case 0x11:
        case 0x12:
            break;
        case 0x09:
        case 0x0E: {
            // The string comes before the set, while the kinds with a namespace put the namespace
            // before the string.
            uint32_t str = m_reader.readU30("name string");
            uint32_t set = m_reader.readU30("namespace set");
            KORVEX_TRY(check());
            KORVEX_TRY(stringIndex(str, offset));
            KORVEX_TRY(setIndex(set, offset));
            break;
        }
        case 0x1B:
        case 0x1C: {
            uint32_t set = m_reader.readU30("namespace set");
            KORVEX_TRY(check());
            KORVEX_TRY(setIndex(set, offset));
            break;
        }
        case 0x1D: {
            uint32_t base = m_reader.readU30("type name base");
            uint32_t params = m_reader.readU30("type parameter count");
            KORVEX_TRY(check());
            // Compared with n, the size of the pool being read, so a reference to a later entry is
            // legal. A base must be present, but the parameter may be 0.
            if (base == 0 || base >= n)
                return fail(offset, 1032, "type name base " + std::to_string(base) + " out of range");
            // Checked before the parameter is read, because exactly one index is read below and
            // further ones would be taken for the next entry.
            if (params != 1)
                return fail(offset, 1107, "a type name takes one parameter, not " + std::to_string(params));
            uint32_t parameter = m_reader.readU30("type parameter");
            KORVEX_TRY(check());
            if (!inRange(parameter, n))
                return fail(offset, 1032, "type parameter " + std::to_string(parameter) + " out of range");
            typeNames.push_back({i, base, parameter, offset});
            break;
        }
        default:
            return fail(offset, 1033, "name kind " + std::to_string(kind));
        }
    }
    if (typeNames.empty()) return LoadStatus::success();
    // A base must be a plain name; parameters may be type names themselves,
    // but never in a cycle (resolving one would not end).
    std::vector<uint32_t> parameterOf(n, 0);
    for (const TypeNameRef& ref : typeNames) {
        // Has to wait until the loop above is finished: the base may be a later entry, whose kind
        // is known only after its position has been stored.
        if (m_unit->nameKind(ref.base) == 0x1D)
            return fail(ref.offset, 1107,
                        "the base of type name " + std::to_string(ref.entry) + " is a type name");
        parameterOf[ref.entry] = ref.parameter == 0 ? 0 : ref.parameter;
    }
    std::vector<uint8_t> state(n, 0); // 0 unvisited, 1 on the current path, 2 done
    // Follows the parameter links from one type name to the next. If entry 5 has parameter 6 and
    // entry 6 has parameter 5, the walk marks 5 and 6 with 1, comes back to 5, finds it still on
    // the path and fails. If 6 has the plain name 3 as its parameter, the walk stops at 3 and both
    // become 2.
    for (const TypeNameRef& ref : typeNames) {
        uint32_t entry = ref.entry;
        std::vector<uint32_t> path;
        while (entry != 0 && m_unit->nameKind(entry) == 0x1D && state[entry] != 2) {
            if (state[entry] == 1)
                return fail(ref.offset, 1107,
                            "type name " + std::to_string(ref.entry) + " is its own parameter");
            state[entry] = 1;
            path.push_back(entry);
            entry = parameterOf[entry];
        }
        // Marking the path as done lets later walks stop as soon as they meet it, so an entry is
        // followed once and the work stays proportional to the pool size.
        for (uint32_t done : path)
            state[done] = 2;
    }
    return LoadStatus::success();
}

// ---- method signatures and metadata ----------------------------------------------------------

LoadStatus Parser::parseMethods() {
    uint32_t n = 0;
    // With atLeast 1 a byte has to remain after the count, even when the count is 0.
    KORVEX_TRY(readCount(&n, "method count", 1));
    if (!m_unit->allocateMethods(n)) return outOfMemory();
    uint32_t names = count(BytecodeUnit::Pool::Name);
    for (uint32_t i = 0; i < n; ++i) {
        size_t start = m_reader.position();
        uint32_t params = m_reader.readU30("parameter count");
        // Points at the return type, just past the parameter count. The count is handed to
        // setSignature separately, so a later reader can start at the types.
        uint32_t signaturePosition = static_cast<uint32_t>(m_reader.position());
        uint32_t returnType = m_reader.readU30("return type");
        KORVEX_TRY(check());
        if (!inRange(returnType, names))
            return fail(start, 1032, "return type " + std::to_string(returnType) + " out of range");
        // A parameter type takes at least one byte. This bounds the loop before it starts, as
        // readCount does for the other lists; the count could not go through readCount because the
        // return type sits between it and the types.
        if (params > m_reader.remaining())
            return fail(start, 1107,
                        "parameter count " + std::to_string(params) + " exceeds the remaining bytes");
        for (uint32_t p = 0; p < params; ++p) {
            uint32_t type = m_reader.readU30("parameter type");
            KORVEX_TRY(check());
            if (!inRange(type, names))
                return fail(start, 1032, "parameter type " + std::to_string(type) + " out of range");
        }
        // Read to move past it; the value is not kept.
        m_reader.readU30("method name");
        uint8_t flags = m_reader.readU8("method flags");
        KORVEX_TRY(check());

        MethodDescriptor* method = MethodDescriptor::create(m_unit, i);
        if (!method) return outOfMemory();
        // A native method needs an entry at its method index in the host's tables. Without tables,
        // or without that entry, the whole unit is refused.
        if (flags & MethodDescriptor::kNativeFlag) {
            const NativeMethodEntry* entry = m_options.natives ? m_options.natives->method(i) : nullptr;
            if (!entry)
                return fail(start, 1079, "native method " + std::to_string(i) + " has no native table entry");
            method->setNative(entry->handler, entry->thunk);
            // The entry's flags are added to those of the method; the flag byte from the unit
            // follows in setSignature below.
            method->addFlags(entry->flags | MethodDescriptor::kNoBodyOfItsOwn);
        }
        uint32_t optionals = 0;
        if (flags & MethodDescriptor::kHasOptional) {
            size_t offset = m_reader.position();
            optionals = m_reader.readU30("optional count");
            KORVEX_TRY(check());
            // When the flag is set there must be at least one optional parameter and no more than
            // there are parameters. With 2 parameters, 1 and 2 pass while 0 and 3 fail.
            if (optionals == 0 || optionals > params)
                return fail(offset, 1107,
                            "optional count " + std::to_string(optionals) + " with " +
                                std::to_string(params) + " parameters");
            for (uint32_t k = 0; k < optionals; ++k) {
                m_reader.readU30("optional value");
                m_reader.readU8("optional value kind");
            }
            KORVEX_TRY(check());
        }
        if (flags & MethodDescriptor::kHasParamNames) {
            // There is no count of its own: when the flag is set, one name index follows per
            // parameter.
            for (uint32_t p = 0; p < params; ++p)
                m_reader.readU30("parameter name");
            KORVEX_TRY(check());
        }
        method->setSignature(signaturePosition, params, optionals, flags);
        m_unit->setMethod(i, method);
    }
    return LoadStatus::success();
}

LoadStatus Parser::parseMetadata() {
    uint32_t n = 0;
    KORVEX_TRY(readCount(&n, "metadata count"));
    if (!m_unit->allocateMetadata(n)) return outOfMemory();
    uint32_t strings = count(BytecodeUnit::Pool::String);
    // Keeps the names by metadata index so that parseTraits can look at a trait's metadata without
    // decoding the records again.
    m_metadataNames.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        size_t offset = m_reader.position();
        m_unit->setMetadataPosition(i, static_cast<uint32_t>(offset));
        uint32_t name = m_reader.readU30("metadata name");
        KORVEX_TRY(check());
        // A metadata record must have a name, so 0 is refused here, while the keys and values
        // below may be 0.
        if (name == 0 || name >= strings)
            return fail(offset, 1032, "metadata name " + std::to_string(name) + " out of range");
        m_metadataNames[i] = m_unit->stringAt(name);
        uint32_t items = 0;
        KORVEX_TRY(readCount(&items, "metadata item count"));
        for (uint32_t k = 0; k < items; ++k) {
            size_t itemOffset = m_reader.position();
            uint32_t key = m_reader.readU30("metadata key");
            uint32_t value = m_reader.readU30("metadata value");
            KORVEX_TRY(check());
            if (!inRange(key, strings) || !inRange(value, strings))
                return fail(itemOffset, 1032, "metadata item string out of range");
        }
    }
    return LoadStatus::success();
}

// ---- helpers shared by the records ------------------------------------------------------------

LoadStatus Parser::checkQualifiedName(uint32_t index, size_t offset, const char* what, String** name,
                                      Namespace** ns) {
    // The two output pointers are written just before success, so on an error the caller's
    // variables keep their earlier values.
    if (index == 0 || index >= count(BytecodeUnit::Pool::Name))
        return fail(offset, 1032, std::string(what) + " " + std::to_string(index) + " out of range");
    uint8_t kind = m_unit->nameKind(index);
    NameQuery query = m_unit->name(index);
    // One namespace and a name: a QName whose parts are both present.
    if ((kind != 0x07 && kind != 0x0D) || !query.name() || !query.singleNamespace())
        return fail(offset, 1033,
                    std::string(what) + " " + std::to_string(index) + " is not a qualified name");
    *name = query.name();
    *ns = query.singleNamespace();
    return LoadStatus::success();
}

LoadStatus Parser::methodIndex(uint32_t index, size_t offset) {
    // Methods have no implicit entry: index 0 is a real method, so the plain comparison is right,
    // and inRange would wrongly accept 0 in a unit without methods.
    if (index >= m_unit->methodCount())
        return fail(offset, 1027, "method index " + std::to_string(index) + " out of range");
    return LoadStatus::success();
}

LoadStatus Parser::bindInitializer(MethodDescriptor* method, TypeDescriptor* type, size_t offset) {
    // A method can be bound to one type, once. This also catches an initialiser that was already
    // bound as a trait method or as the initialiser of another type.
    if (!method->bind(type))
        return fail(offset, 1071, "initialiser " + std::to_string(method->index()) + " is bound twice");
    type->setInitializer(method);
    return LoadStatus::success();
}

uint32_t Parser::inheritedNativeSize(TypeDescriptor* base) const {
    // Stops at the nearest ancestor with a native part of its own. A null base, or a chain of
    // plain types, yields kPlainObjectSize.
    for (TypeDescriptor* t = base; t; t = t->base()) {
        if (t->nativeSize() > TypeDescriptor::kPlainObjectSize) return t->nativeSize();
    }
    return TypeDescriptor::kPlainObjectSize;
}

// ---- trait lists ---------------------------------------------------------------------------------

LoadStatus Parser::parseTraits(TypeDescriptor* type, TraitOwner owner) {
    // The reader must stand at the trait count on entry, the same position with which the callers
    // created the type. The list is checked and its methods are bound here, while slot traits
    // leave nothing behind on the type, which can come back to them through that position.
    uint32_t n = 0;
    KORVEX_TRY(readCount(&n, "trait count"));
    for (uint32_t i = 0; i < n; ++i) {
        size_t offset = m_reader.position();
        TraitRecord trait;
        if (!readTrait(m_reader, trait)) return readerStatus();
        String* name = nullptr;
        Namespace* ns = nullptr;
        KORVEX_TRY(checkQualifiedName(trait.name, offset, "trait name", &name, &ns));
        bool needsDxns = false;
        if (trait.hasMetadata()) {
            // A second reader goes over the metadata indices, so that m_reader keeps its place at
            // the start of the next trait.
            ByteReader indices(m_buffer->bytes(), trait.metadataPosition, m_buffer->length());
            for (uint32_t k = 0; k < trait.metadataCount; ++k) {
                uint32_t index = indices.readU30();
                if (index >= m_unit->metadataCount())
                    return fail(offset, 1032, "metadata index " + std::to_string(index) + " out of range");
                // A pointer comparison, which relies on pool strings being interned. One matching
                // entry is enough, whatever its place in the list.
                needsDxns |= m_metadataNames[index] == m_runtime.constants().needsDxns;
            }
        }
        switch (trait.kind) {
        case TraitKind::Slot:
        case TraitKind::Const:
            // Type index 0 is allowed, for a slot that names no type.
            if (!inRange(trait.typeName, count(BytecodeUnit::Pool::Name)))
                return fail(offset, 1032, "slot type " + std::to_string(trait.typeName) + " out of range");
            break;
        case TraitKind::Method:
        case TraitKind::Getter:
        case TraitKind::Setter: {
            KORVEX_TRY(methodIndex(trait.index, offset));
            MethodDescriptor* method = m_unit->method(trait.index);
            // Binding ties the method to the type that declares it, which parseBodies later asks
            // for. Two traits with the same method index therefore fail at the second one.
            if (!method->bind(type))
                return fail(offset, 1107, "method " + std::to_string(trait.index) + " is bound twice");
            uint32_t flags = 0;
            if (needsDxns) flags |= MethodDescriptor::kNeedsDxns;
            if (trait.isFinal()) flags |= MethodDescriptor::kFinal;
            if (trait.isOverride()) flags |= MethodDescriptor::kOverride;
            method->addFlags(flags);
            break;
        }
        case TraitKind::Class: {
            if (trait.index >= m_classCount)
                return fail(offset, 1060, "class index " + std::to_string(trait.index) + " out of range");
            // m_classesParsed is still 0 during parseInstances, so a Class trait in an instance
            // list fails. With three classes, the static traits of class 1 may name class 0 but
            // neither 1 nor 2. Scripts and bodies come after the class records and may name all
            // three.
            if (trait.index >= m_classesParsed)
                return fail(offset, 1059, "class " + std::to_string(trait.index) + " is not defined yet");
            TypeDescriptor* instance = m_instanceTypes[trait.index];
            // A class in a non-private namespace of a script goes into both pending lists: here
            // with its instance type, and below with the script type that declares it.
            if (owner == TraitOwner::Script && !ns->isPrivate())
                m_classDefinitions.push_back({name, ns, instance});
            if (trait.hasMetadata()) instance->setClassMetadataPosition(trait.afterFields);
            break;
        }
        case TraitKind::Function:
            break;
        }
        // A script's traits are its exports. Private ones go straight into the unit, as they are
        // visible nowhere else, and the rest wait for commit so that a failed parse publishes
        // nothing.
        if (owner == TraitOwner::Script) {
            if (ns->isPrivate())
                m_unit->addPrivateScript(name, ns, type);
            else
                m_scriptDefinitions.push_back({name, ns, type});
        }
    }
    return LoadStatus::success();
}

// ---- instance and class records --------------------------------------------------------------------

LoadStatus Parser::parseInstances() {
    KORVEX_TRY(readCount(&m_classCount, "class count"));
    if (!m_unit->allocateClasses(m_classCount)) return outOfMemory();
    m_instanceTypes.assign(m_classCount, nullptr);
    uint32_t names = count(BytecodeUnit::Pool::Name);
    for (uint32_t i = 0; i < m_classCount; ++i) {
        size_t recordStart = m_reader.position();
        String* name = nullptr;
        Namespace* ns = nullptr;
        uint32_t nameIndex = m_reader.readU30("class name");
        KORVEX_TRY(check());
        KORVEX_TRY(checkQualifiedName(nameIndex, recordStart, "class name", &name, &ns));

        size_t baseOffset = m_reader.position();
        uint32_t baseIndex = m_reader.readU30("base name");
        KORVEX_TRY(check());
        TypeDescriptor* base = nullptr;
        // Index 0 means that the class has no base, as opposed to a name that cannot be resolved,
        // which makes resolveTypeName return an error.
        if (baseIndex != 0) {
            if (baseIndex >= names)
                return fail(baseOffset, 1032, "base name " + std::to_string(baseIndex) + " out of range");
            KORVEX_TRY(resolveTypeName(*m_unit, baseIndex, TypeUse::Other, &base));
            // The codes for Class and Function are handed out in fillBuiltinTable, after the
            // instance records, so this comparison does not stop a class of the builtin unit
            // itself from extending them.
            BuiltinType code = base->builtin();
            if (base->isFinal() || code == BuiltinType::Class || code == BuiltinType::Function)
                return fail(baseOffset, 1103, "class " + name->toUtf8String() + " cannot extend its base");
            if (base->isInterface())
                return fail(baseOffset, 1110, "class " + name->toUtf8String() + " extends an interface");
        }
        uint8_t flags = m_reader.readU8("class flags");
        Namespace* protectedNs = nullptr;
        // The namespace index is present in the record only when this bit is set, so reading it
        // without the test would shift the fields after it.
        if (flags & 0x08) {
            size_t offset = m_reader.position();
            uint32_t nsIndex = m_reader.readU30("protected namespace");
            KORVEX_TRY(check());
            if (!inRange(nsIndex, count(BytecodeUnit::Pool::Namespace)))
                return fail(offset, 1032, "protected namespace " + std::to_string(nsIndex) + " out of range");
            protectedNs = m_unit->namespaceAt(nsIndex);
        }
        uint32_t interfaces = 0;
        KORVEX_TRY(readCount(&interfaces, "interface count"));
        for (uint32_t k = 0; k < interfaces; ++k) {
            size_t offset = m_reader.position();
            uint32_t index = m_reader.readU30("interface name");
            KORVEX_TRY(check());
            if (index == 0 || index >= names)
                return fail(offset, 1032, "interface name " + std::to_string(index) + " out of range");
            TypeDescriptor* iface = nullptr;
            // The interface is resolved for the checks and then dropped; the type receives the
            // record's start position below and not a list of interfaces.
            KORVEX_TRY(resolveTypeName(*m_unit, index, TypeUse::Other, &iface));
            if (!iface->isInterface())
                return fail(offset, 1111, "class " + name->toUtf8String() + " implements a non-interface");
        }
        size_t initOffset = m_reader.position();
        // Read before the trait list, as the record has it, but bound after the list. If a trait
        // of this class has already taken the method, bindInitializer reports it.
        uint32_t init = m_reader.readU30("instance initialiser");
        KORVEX_TRY(check());
        KORVEX_TRY(methodIndex(init, initOffset));

        const NativeClassEntry* native = m_options.natives ? m_options.natives->classEntry(i) : nullptr;
        // Never smaller than a base's native part: the base's natives keep
        // their fields where the base put them.
        uint32_t nativeSize = inheritedNativeSize(base);
        // For example, with an inherited size of 64, an entry asking for 48 leaves it at 64 and
        // one asking for 80 raises it to 80.
        if (native && native->instanceSize > nativeSize) nativeSize = native->instanceSize;
        uint32_t traitsPosition = static_cast<uint32_t>(m_reader.position());
        TypeDescriptor* type =
            TypeDescriptor::create(m_runtime, m_unit, base, nativeSize, traitsPosition, TypeKind::Instance);
        if (!type) return outOfMemory();
        type->setName(ns, name);
        type->setProtectedNamespace(protectedNs);
        type->setRecordPosition(static_cast<uint32_t>(recordStart));
        if (native) type->setNativeInfo(native->instanceInfo);
        m_instanceTypes[i] = type;
        KORVEX_TRY(parseTraits(type, TraitOwner::Instance));

        // The first class without a base becomes the Object type if the runtime has none yet.
        // parseScripts later uses this type as the base of the script types.
        if (!base && !m_runtime.objectType()) {
            m_runtime.setBuiltinType(BuiltinType::Object, type);
            m_setObjectType = true;
        }
        // The bit works in reverse: a class is dynamic when it is clear.
        if (!(flags & 0x01)) type->addFlags(TypeDescriptor::kDynamic);
        if (flags & 0x02) type->addFlags(TypeDescriptor::kFinal);
        // Unlike the checks on the base above, this one needs the flags, which come after the base
        // name in the record; the error still points at the base.
        if (flags & 0x04) {
            if (base)
                return fail(baseOffset, 1110, "interface " + name->toUtf8String() + " has a base class");
            type->addFlags(TypeDescriptor::kInterface);
        }
        KORVEX_TRY(bindInitializer(m_unit->method(init), type, initOffset));
        // Registered at the end, once the record has passed its checks. If the domain already has
        // its own class of that name and namespace, the unit adds no entry, although the type
        // stays in m_instanceTypes. Without a domain the type is added in any case.
        if (!(m_domain && m_domain->findOwnClass(name, ns))) m_unit->addType(name, ns, type);
    }
    return LoadStatus::success();
}

void Parser::fillBuiltinTable() {
    struct Entry {
        BuiltinType code;
        const char* name;
    };
    static const Entry kEntries[] = {
        {BuiltinType::Array, "Array"},
        {BuiltinType::Boolean, "Boolean"},
        {BuiltinType::Class, "Class"},
        {BuiltinType::Date, "Date"},
        {BuiltinType::Error, "Error"},
        {BuiltinType::Function, "Function"},
        {BuiltinType::Int, "int"},
        {BuiltinType::Math, "Math"},
        {BuiltinType::MethodClosure, "MethodClosure"},
        {BuiltinType::Namespace, "Namespace"},
        {BuiltinType::Number, "Number"},
        {BuiltinType::QName, "QName"},
        {BuiltinType::RegExp, "RegExp"},
        {BuiltinType::String, "String"},
        {BuiltinType::Uint, "uint"},
        {BuiltinType::Vector, "Vector"},
        {BuiltinType::VectorDouble, "Vector$double"},
        {BuiltinType::VectorInt, "Vector$int"},
        {BuiltinType::VectorObject, "Vector$object"},
        {BuiltinType::VectorUint, "Vector$uint"},
        {BuiltinType::XMLList, "XMLList"},
        {BuiltinType::XML, "XML"},
    };
    // Both marks are set before the first table entry is written, so that an error later in the
    // parse makes undoRuntimeChanges clear the whole table.
    m_filledBuiltins = true;
    m_runtime.markBuiltinTableFilled();
    for (const Entry& entry : kEntries) {
        for (TypeDescriptor* type : m_instanceTypes) {
            // The namespace is not compared and the first match in class order is taken. A name
            // that the unit does not define leaves its entry untouched, which the null test in the
            // last loop allows for.
            if (type->name()->equalsLatin1(entry.name)) {
                m_runtime.setBuiltinType(entry.code, type);
                break;
            }
        }
    }
    auto pseudo = [&](BuiltinType code, const char* text) {
        // These two types have no record in the unit, hence the trait position of 0 and the
        // missing base. If creation fails, the entry is left as it was, and both the loop below
        // and commit test for null.
        TypeDescriptor* type = TypeDescriptor::create(m_runtime, m_unit, nullptr,
                                                      TypeDescriptor::kPlainObjectSize, 0, TypeKind::Pseudo);
        if (!type) return;
        type->setName(m_runtime.publicNs(),
                      m_runtime.strings().internLatin1(text, std::char_traits<char>::length(text)));
        type->addFlags(TypeDescriptor::kFinal);
        m_runtime.setBuiltinType(code, type);
    };
    pseudo(BuiltinType::Null, "null");
    pseudo(BuiltinType::Void, "void");
    // Runs after the lookups and both pseudo types, so that it also reaches Object, which
    // parseInstances registered. Code 0 is left out here and in undoRuntimeChanges.
    for (size_t code = 1; code < ObjectRuntime::kBuiltinTypeCount; ++code) {
        auto builtin = static_cast<BuiltinType>(code);
        TypeDescriptor* type = m_runtime.builtinType(builtin);
        if (!type) continue;
        type->setBuiltin(builtin);
        // The range test depends on the Vector codes lying next to each other in BuiltinType, from
        // Vector to VectorUint. A code inserted between them would be treated as a vector too.
        bool plain = builtin != BuiltinType::Error && builtin != BuiltinType::MethodClosure &&
                     (builtin < BuiltinType::Vector || builtin > BuiltinType::VectorUint);
        if (plain) type->addFlags(TypeDescriptor::kConstructedByClass);
        // Overrides the dynamic flag that parseInstances may have set from the class record.
        if (builtin == BuiltinType::XML || builtin == BuiltinType::XMLList)
            type->clearFlags(TypeDescriptor::kDynamic);
    }
}

LoadStatus Parser::parseClasses() {
    // Read once for the whole loop; it is null, and the class types have no base, when no Class
    // type has been registered.
    TypeDescriptor* classBase = m_runtime.builtinType(BuiltinType::Class);
    for (uint32_t i = 0; i < m_classCount; ++i) {
        // Class records have no count of their own: there is one per instance record, in the same
        // order, so record i belongs to m_instanceTypes[i].
        size_t offset = m_reader.position();
        uint32_t init = m_reader.readU30("class initialiser");
        KORVEX_TRY(check());
        KORVEX_TRY(methodIndex(init, offset));
        TypeDescriptor* instance = m_instanceTypes[i];
        const NativeClassEntry* native = m_options.natives ? m_options.natives->classEntry(i) : nullptr;
        // An entry with classSize 0 falls back to the default size, just as if there were no
        // entry.
        uint32_t nativeSize = native && native->classSize ? native->classSize : kClassObjectSize;
        TypeDescriptor* type =
            TypeDescriptor::create(m_runtime, m_unit, classBase, nativeSize,
                                   static_cast<uint32_t>(m_reader.position()), TypeKind::Class);
        if (!type) return outOfMemory();
        // The class type takes the instance's name with '$' added, so "Math" gives "Math$".
        // recordClassTypes searches for these spellings, so the suffix has to match its table.
        std::u16string text = instance->name()->toU16String();
        text += u'$';
        String* name = m_runtime.strings().intern(text.data(), text.size());
        if (!name) return outOfMemory();
        type->setName(instance->ns(), name);
        type->setProtectedNamespace(instance->protectedNamespace());
        type->setLinkedType(instance);
        if (native) type->setNativeInfo(native->classCreator);
        KORVEX_TRY(parseTraits(type, TraitOwner::Class));
        MethodDescriptor* method = m_unit->method(init);
        KORVEX_TRY(bindInitializer(method, type, offset));
        type->addFlags(TypeDescriptor::kDynamic | TypeDescriptor::kFinal);
        // In the other run modes, class and script initialisers are marked for the interpreter.
        if (m_options.runMode != RunMode::JitAlways) method->addFlags(MethodDescriptor::kAlwaysInterpreted);
        m_unit->setClassInitializer(i, method);
        // Counted last, after the class's own static traits, so those traits cannot refer to the
        // class whose record is still being read.
        ++m_classesParsed;
    }
    return LoadStatus::success();
}

void Parser::recordClassTypes() {
    using ClassType = ObjectRuntime::ClassType;
    struct Entry {
        ClassType which;
        const char* name;
    };
    static const Entry kEntries[] = {
        {ClassType::Math, "Math$"},     {ClassType::Number, "Number$"},   {ClassType::Int, "int$"},
        {ClassType::Uint, "uint$"},     {ClassType::Boolean, "Boolean$"}, {ClassType::String, "String$"},
        {ClassType::Vector, "Vector$"},
    };
    for (const Entry& entry : kEntries) {
        for (uint32_t i = 0; i < m_classCount; ++i) {
            // Found through the unit, by names ending in '$'. A missing type is skipped, and the
            // first match settles the entry.
            TypeDescriptor* type = m_unit->classType(i);
            if (type && type->name()->equalsLatin1(entry.name)) {
                m_runtime.setClassType(entry.which, type);
                break;
            }
        }
    }
}

// ---- scripts and bodies ----------------------------------------------------------------------------------

LoadStatus Parser::parseScripts() {
    uint32_t n = 0;
    KORVEX_TRY(readCount(&n, "script count"));
    if (!m_unit->allocateScripts(n)) return outOfMemory();
    for (uint32_t i = 0; i < n; ++i) {
        size_t offset = m_reader.position();
        uint32_t init = m_reader.readU30("script initialiser");
        KORVEX_TRY(check());
        KORVEX_TRY(methodIndex(init, offset));
        MethodDescriptor* method = m_unit->method(init);
        // Tested before a type is created for the script. bindInitializer below is still needed,
        // because the script's own traits, read in between, may bind the same method.
        if (method->isBound())
            return fail(offset, 1071, "initialiser " + std::to_string(init) + " is bound twice");
        const NativeScriptEntry* native = m_options.natives ? m_options.natives->scriptEntry(i) : nullptr;
        uint32_t nativeSize = native && native->size ? native->size : TypeDescriptor::kPlainObjectSize;
        TypeDescriptor* type =
            TypeDescriptor::create(m_runtime, m_unit, m_runtime.objectType(), nativeSize,
                                   static_cast<uint32_t>(m_reader.position()), TypeKind::Script);
        if (!type) return outOfMemory();
        // The script types share this one name, so a script cannot be told apart by its type's
        // name.
        type->setName(m_runtime.publicNs(), m_runtime.constants().global);
        if (native) type->setNativeInfo(native->creator);
        type->addFlags(TypeDescriptor::kDynamic | TypeDescriptor::kFinal);
        KORVEX_TRY(parseTraits(type, TraitOwner::Script));
        KORVEX_TRY(bindInitializer(method, type, offset));
        if (m_options.runMode != RunMode::JitAlways) method->addFlags(MethodDescriptor::kAlwaysInterpreted);
        m_unit->setScriptInitializer(i, method);
    }
    return LoadStatus::success();
}

LoadStatus Parser::parseBodies() {
    uint32_t n = 0;
    KORVEX_TRY(readCount(&n, "body count"));
    uint32_t names = count(BytecodeUnit::Pool::Name);
    for (uint32_t i = 0; i < n; ++i) {
        size_t offset = m_reader.position();
        uint32_t index = m_reader.readU30("body method");
        KORVEX_TRY(check());
        KORVEX_TRY(methodIndex(index, offset));
        MethodDescriptor* method = m_unit->method(index);
        // Points just past the method index, at the maximum stack, so a later reader of the body
        // starts with the four header values.
        uint32_t bodyPosition = static_cast<uint32_t>(m_reader.position());
        uint32_t header[4];
        static const char* const kHeaderNames[4] = {"maximum stack", "local count", "initial scope depth",
                                                    "maximum scope depth"};
        for (int k = 0; k < 4; ++k) {
            header[k] = m_reader.readU30(kHeaderNames[k]);
            KORVEX_TRY(check());
            // Tested one value at a time, so the message can name the field that is too large.
            if (header[k] > kMaxBodyHeaderValue)
                return fail(offset, 1107,
                            std::string(kHeaderNames[k]) + " " + std::to_string(header[k]) +
                                " is above 65535");
        }
        // There must be a local for each parameter plus one more: a method with 2 parameters needs
        // at least 3. The sum is made in 64 bits so that adding 1 cannot wrap to 0.
        if (header[1] < static_cast<uint64_t>(method->paramCount()) + 1)
            return fail(offset, 1107,
                        "local count " + std::to_string(header[1]) + " below the parameters + 1");
        size_t codeOffset = m_reader.position();
        uint32_t codeLength = m_reader.readU30("code length");
        KORVEX_TRY(check());
        if (codeLength == 0)
            return fail(codeOffset, 1043, "method " + std::to_string(index) + " has an empty body");
        // The exception count and the trait count still have to follow the code, so a length equal
        // to the bytes left fails too: with 10 bytes remaining, 9 is the longest code that passes
        // this test.
        if (codeLength >= m_reader.remaining())
            return fail(codeOffset, 1107,
                        "code of method " + std::to_string(index) + " runs to the end of the unit");
        m_reader.skip(codeLength, "code");
        uint32_t exceptions = 0;
        KORVEX_TRY(readCount(&exceptions, "exception count"));
        for (uint32_t k = 0; k < exceptions; ++k) {
            size_t recordOffset = m_reader.position();
            m_reader.readU30("handler from");
            m_reader.readU30("handler to");
            m_reader.readU30("handler target");
            uint32_t type = m_reader.readU30("handler type");
            uint32_t variable = m_reader.readU30("handler variable");
            KORVEX_TRY(check());
            // Either name may be 0, for a handler that names no type or no variable.
            if (!inRange(type, names) || !inRange(variable, names))
                return fail(recordOffset, 1032, "handler name out of range");
        }
        if (exceptions != 0) method->addFlags(MethodDescriptor::kHasExceptions);
        // These tests run after the code and the handlers have been read, so a malformed body
        // reports its format error first.
        if (method->isNative())
            return fail(offset, 1067, "a body for native method " + std::to_string(index));
        // Set when a trait or an initialiser bound the method, which is why bodies are read last.
        // It is null for a method that nothing has bound, and the interface rule is then skipped.
        // An interface's own initialiser may have a body.
        TypeDescriptor* declaring = method->declaringType();
        if (declaring && declaring->isInterface() && declaring->initializer() != method)
            return fail(offset, 1122, "a body for interface method " + std::to_string(index));
        // The body position doubles as the mark that a body was seen, so it has to be tested
        // before it is set.
        if (method->hasBody()) return fail(offset, 1121, "a second body for method " + std::to_string(index));
        method->setBodyPosition(bodyPosition);

        // The activation's trait list: a type when the method needs an
        // activation object or declares traits.
        size_t traitsPosition = m_reader.position();
        // The count is read ahead to decide whether a type is needed. If so, the reader goes back,
        // because parseTraits reads the count itself; if not, the count was 0 and the reader
        // already stands at the next body.
        uint32_t traitCount = m_reader.readU30("trait count");
        KORVEX_TRY(check());
        if (method->hasFlag(MethodDescriptor::kNeedActivation) || traitCount != 0) {
            m_reader.seek(traitsPosition);
            TypeDescriptor* activation =
                TypeDescriptor::create(m_runtime, m_unit, nullptr, TypeDescriptor::kPlainObjectSize,
                                       static_cast<uint32_t>(traitsPosition), TypeKind::Activation);
            if (!activation) return outOfMemory();
            activation->addFlags(TypeDescriptor::kFinal);
            // Methods named in this list are bound to the activation type, under the same
            // single-binding rule as those of classes and scripts.
            KORVEX_TRY(parseTraits(activation, TraitOwner::Activation));
            method->setActivationType(activation);
        }
    }
    return LoadStatus::success();
}

// ---- commit and undo
// -----------------------------------------------------------------------------------------

void Parser::commit(BytecodeUnit* unit) {
    // Without a domain nothing is published: the definitions stay reachable through the unit
    // alone.
    if (!m_domain) return;
    for (const PendingDefinition& def : m_scriptDefinitions)
        m_domain->addScript(def.name, def.ns, def.type);
    for (const PendingDefinition& def : m_classDefinitions)
        m_domain->addClass(def.name, def.ns, def.type);
    if (m_filledBuiltins) {
        TypeDescriptor* voidType = m_runtime.builtinType(BuiltinType::Void);
        // Void is a pseudo type without a class record or script trait, so no pending list
        // contains it and it has to be added by hand.
        if (voidType) m_domain->addClass(voidType->name(), voidType->ns(), voidType);
    }
    (void)unit;
}

void Parser::undoRuntimeChanges() {
    // Once the filling has begun, the entire table is emptied, Object included, along with the
    // class types. The table was not marked as filled when this parse started, and clearing the
    // mark lets a later parse fill it again.
    if (m_filledBuiltins) {
        for (size_t code = 1; code < ObjectRuntime::kBuiltinTypeCount; ++code)
            m_runtime.setBuiltinType(static_cast<BuiltinType>(code), nullptr);
        for (size_t which = 0; which < static_cast<size_t>(ObjectRuntime::ClassType::Count); ++which)
            m_runtime.setClassType(static_cast<ObjectRuntime::ClassType>(which), nullptr);
        m_runtime.clearBuiltinTableFilled();
    } else if (m_setObjectType) {
        // Reached when the parse registered Object but did not fill the table: it failed before
        // that step, or it was not a builtin parse.
        m_runtime.setBuiltinType(BuiltinType::Object, nullptr);
    }
}

} // namespace

ParseResult UnitParser::parse(ObjectRuntime& runtime, UnitBuffer* buffer, DomainContext* domain,
                              const ParseOptions& options) {
    Parser parser(runtime, buffer, domain, options);
    return parser.run();
}

ParseResult UnitParser::parse(ObjectRuntime& runtime, std::span<const uint8_t> bytes, DomainContext* domain,
                              const ParseOptions& options) {
    // Raw bytes are first wrapped in a collected UnitBuffer, because the unit, its types and its
    // methods hold positions into the buffer that are still needed after the parse.
    UnitBuffer* buffer = UnitBuffer::create(runtime.collector(), bytes);
    if (!buffer) {
        ParseResult result;
        result.status = LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
        return result;
    }
    return parse(runtime, buffer, domain, options);
}

} // namespace korvex
