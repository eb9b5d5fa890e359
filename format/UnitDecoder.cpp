/*
 * Decodes a whole unit into a DecodedUnit in one forward pass, checking counts, kinds and many of
 * the indices as it reads. `decodeUnit` resets the output and runs a Decoder, whose steps share
 * one reader and one output unit. The sections must be read in order, because later ones check
 * their indices against lists that earlier ones filled. The first error stays in the reader and
 * stops the loops, and `run` hands it out at the end. What was decoded until then stays in the
 * unit.
 */
#include "format/UnitDecoder.h"

#include <algorithm>
#include <string>

namespace korvex::kvb {

namespace {

// A kind missing from this list is rejected with BadKind, so a new enumerator has to be added here
// as well.
bool isNamespaceKind(uint8_t k) {
    switch (static_cast<NamespaceKind>(k)) {
    case NamespaceKind::Private:
    case NamespaceKind::Namespace:
    case NamespaceKind::Package:
    case NamespaceKind::PackageInternal:
    case NamespaceKind::Protected:
    case NamespaceKind::Explicit:
    case NamespaceKind::StaticProtected:
        return true;
    }
    return false;
}

// The high half of the byte comes first: 0x1D gives digits[1] and digits[13], so "0x1D".
std::string hexByte(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Holds a reference to the caller's unit and fills it in place, so the unit must outlive the
// decoder and can hold partial records after a failure.
class Decoder {
public:
    Decoder(std::span<const uint8_t> bytes, DecodedUnit& unit) : r_(bytes), unit_(unit) {}

    // `error` is written only on failure. The steps return nothing; the reader's sticky state is
    // the single record of whether decoding worked.
    bool run(FormatError& error) {
        decode();
        if (r_.failed()) {
            error = r_.error();
            return false;
        }
        return true;
    }

private:
    // Reads a u30 index that must be below `limit` (and nonzero unless
    // `zeroAllowed`); failures are 1032 unless another code is given.
    uint32_t index(std::string_view what, size_t limit, bool zeroAllowed,
                   FormatErrorCode code = FormatErrorCode::BadIndex) {
        // The position is saved before the read so that the error points at the start of the
        // index, not past it.
        size_t at = r_.position();
        uint32_t v = r_.readU30(what);
        if (r_.failed()) return 0;
        // An index equal to `limit` fails too, and with an empty list even an allowed 0 does. The
        // 0 returned on failure can also be a valid index, so a caller must test the reader before
        // using it to look something up.
        if ((v == 0 && !zeroAllowed) || v >= limit) {
            r_.fail(at, code,
                    std::string(what) + " " + std::to_string(v) +
                        (v == 0 && !zeroAllowed ? " must not be 0"
                                                : " is out of range (count " + std::to_string(limit) + ")"));
            return 0;
        }
        return v;
    }

    // Notes that the decoder has reached a section (for partial output).
    void begin(Section section) {
        // Does nothing after a failure, so `sectionsStarted` keeps naming the section where
        // decoding stopped even though `pools` runs on through its later sections. The + 1 leaves
        // 0 to mean that no section was reached.
        if (r_.ok()) unit_.sectionsStarted = static_cast<int>(section) + 1;
    }

    // Reads a count and checks that at least max(count, minimum) bytes
    // remain (every entry takes a byte at least); a failure names the
    // count's own offset.
    uint32_t count(std::string_view what, uint32_t minimum = 0) {
        // A count of 300 with 120 bytes left fails here, before a loop or an allocation uses it.
        // Entries that take more than one byte can still run out later, which the reads themselves
        // catch. On failure 0 is returned, so the caller's loop does not run.
        size_t at = r_.position();
        uint32_t n = r_.readU30(what);
        if (r_.failed()) return 0;
        size_t needed = std::max(n, minimum);
        if (r_.remaining() < needed) {
            r_.fail(at, FormatErrorCode::Malformed,
                    std::string(what) + " " + std::to_string(n) + " is larger than the " +
                        std::to_string(r_.remaining()) + " bytes that remain");
            return 0;
        }
        return n;
    }

    // The order of the calls is the order of the sections in the bytes. Names need strings,
    // namespaces and sets; traits need names, methods, metadata and classes; bodies need the
    // methods' flags and parameters.
    void decode() {
        if (r_.remaining() < 4) {
            r_.fail(0, FormatErrorCode::Malformed,
                    "unit of " + std::to_string(r_.remaining()) + " bytes is too short for a version");
            return;
        }
        // The minor version comes first: the bytes 10 00 2E 00 read as minor 16 and major 46. Both
        // are stored before the test, so the unit still shows the version it was rejected for.
        unit_.minor = r_.readU16();
        unit_.major = r_.readU16();
        if (unit_.minor != kMinorVersion || unit_.major != kMajorVersion) {
            r_.fail(0, FormatErrorCode::BadVersion,
                    "unsupported version " + std::to_string(unit_.major) + "." + std::to_string(unit_.minor) +
                        " (expected " + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                        ")");
            return;
        }
        pools();
        methods();
        metadata();
        classes();
        scripts();
        bodies();
        // Bytes left after the last body are not an error; their number is only recorded.
        if (r_.ok()) unit_.trailingBytes = r_.remaining();
    }

    // Entry 0 of each pool is implied and not stored in the bytes, so the loops start at 1. A
    // count of 5 is followed by four entries, and counts 0 and 1 both by none.
    void pools() {
        begin(Section::IntPool);
        size_t n = count("integer count");
        for (size_t i = 1; i < n && r_.ok(); ++i)
            unit_.ints.push_back(r_.readVs32("integer"));
        begin(Section::UintPool);
        n = count("unsigned integer count");
        for (size_t i = 1; i < n && r_.ok(); ++i)
            unit_.uints.push_back(r_.readVu32("unsigned integer"));
        begin(Section::DoublePool);
        n = count("double count");
        for (size_t i = 1; i < n && r_.ok(); ++i)
            unit_.doubles.push_back(r_.readD64("double"));
        begin(Section::StringPool);
        n = count("string count");
        for (size_t i = 1; i < n && r_.ok(); ++i) {
            size_t at = r_.position();
            std::string_view s = r_.readString("string");
            // A string may not be the last thing in the unit, since further sections have to
            // follow. The error points at the string's length, where the entry starts.
            if (r_.ok() && r_.atEnd())
                r_.fail(at, FormatErrorCode::Malformed,
                        "string " + std::to_string(i) + " ends at the last byte of the unit");
            unit_.strings.emplace_back(s);
        }
        begin(Section::NamespacePool);
        n = count("namespace count");
        for (size_t i = 1; i < n && r_.ok(); ++i) {
            size_t at = r_.position();
            uint8_t kind = r_.readU8("namespace kind");
            // The kind is checked before the name is read, so a bad kind is reported rather than a
            // bad name index that may follow from it.
            if (r_.ok() && !isNamespaceKind(kind)) {
                r_.fail(at, FormatErrorCode::BadKind, "unknown namespace kind " + hexByte(kind));
                return;
            }
            uint32_t name = index("namespace name", unit_.strings.size(), true);
            unit_.namespaces.push_back(NamespaceEntry{static_cast<NamespaceKind>(kind), name});
        }
        begin(Section::NamespaceSetPool);
        n = count("namespace set count");
        for (size_t i = 1; i < n && r_.ok(); ++i) {
            uint32_t c = count("namespace set size");
            // The set's size is checked against the remaining bytes like a pool count, but its
            // entries are counted from 0: a size of 3 is followed by three indices.
            std::vector<uint32_t> set;
            for (uint32_t k = 0; k < c && r_.ok(); ++k) {
                size_t at = r_.position();
                uint32_t ns = r_.readU30("namespace set entry");
                // Not done through `index`, which takes one code for both of its failures;
                // namespace 0 needs a code of its own, apart from an index that is too large.
                if (r_.ok() && ns == 0)
                    r_.fail(at, FormatErrorCode::NamespaceSetZero,
                            "namespace set " + std::to_string(i) + " contains namespace 0");
                else if (r_.ok() && ns >= unit_.namespaces.size())
                    r_.fail(at, FormatErrorCode::BadIndex,
                            "namespace set entry " + std::to_string(ns) + " is out of range (count " +
                                std::to_string(unit_.namespaces.size()) + ")");
                set.push_back(ns);
            }
            unit_.namespaceSets.push_back(std::move(set));
        }
        names();
    }

    void names() {
        begin(Section::NamePool);
        size_t n = count("name count");
        // `n` has already been checked against the remaining bytes, which bounds this allocation.
        // The offsets are kept so that the check after the loop can point at the entry at fault.
        std::vector<size_t> typeNameOffsets(n, 0);
        for (size_t i = 1; i < n && r_.ok(); ++i) {
            size_t at = r_.position();
            uint8_t kind = r_.readU8("name kind");
            if (r_.failed()) return;
            NameEntry e;
            e.kind = static_cast<NameKind>(kind);
            size_t strings = unit_.strings.size();
            // The kind decides which fields follow and in what order: a QName stores namespace
            // then string, a Multiname string then set. RTQNameL and RTQNameLA store nothing more.
            // Fields that are not read keep the defaults of NameEntry.
            switch (e.kind) {
            case NameKind::QName:
            case NameKind::QNameA:
                e.ns = index("name namespace", unit_.namespaces.size(), true);
                e.name = index("name string", strings, true);
                break;
            case NameKind::RTQName:
            case NameKind::RTQNameA:
                e.name = index("name string", strings, true);
                break;
            case NameKind::RTQNameL:
            case NameKind::RTQNameLA:
                break;
            case NameKind::Multiname:
            case NameKind::MultinameA:
                e.name = index("name string", strings, true);
                e.nsSet = index("name namespace set", unit_.namespaceSets.size(), false);
                break;
            case NameKind::MultinameL:
            case NameKind::MultinameLA:
                e.nsSet = index("name namespace set", unit_.namespaceSets.size(), false);
                break;
            case NameKind::TypeName: {
                // The limit is the announced count `n`, not the number of names read so far,
                // because a type name may refer to a later entry. What the base and the parameter
                // really are can only be checked once all the names are in.
                e.base = index("type name base", n, false); // forward references allowed
                size_t countAt = r_.position();
                uint32_t params = r_.readU30("type parameter count");
                if (r_.ok() && params != 1) {
                    r_.fail(countAt, FormatErrorCode::Malformed,
                            "type name with " + std::to_string(params) + " parameters (must be 1)");
                    return;
                }
                // A parameter of 0 is allowed and ends the chain in the check below.
                e.params.push_back(index("type parameter", n, true));
                typeNameOffsets[i] = at;
                break;
            }
            default:
                r_.fail(at, FormatErrorCode::BadKind, "unknown name kind " + hexByte(kind));
                return;
            }
            unit_.names.push_back(std::move(e));
        }
        // The check below indexes `names` by base and parameter, so it may only run when the whole
        // pool was read; after a failure some of those entries may not exist.
        if (r_.failed()) return;
        // A type name's base is a plain name; its parameter may be a type
        // name (a vector of vectors) but the chain of parameters must end:
        // a type name that reaches itself through its parameters is rejected.
        std::vector<uint8_t> state(unit_.names.size(), 0); // 0 new, 1 on the current chain, 2 checked
        // Each type name is put on a chain only once, since later walks stop at a name in state 2,
        // so the work grows with the pool size rather than its square.
        for (size_t i = 1; i < unit_.names.size(); ++i) {
            const NameEntry& e = unit_.names[i];
            if (e.kind != NameKind::TypeName) continue;
            if (unit_.names[e.base].kind == NameKind::TypeName) {
                r_.fail(typeNameOffsets[i], FormatErrorCode::BadIndex,
                        "type name " + std::to_string(i) + " has a type name as its base");
                return;
            }
            std::vector<size_t> chain;
            size_t at = i;
            // If name 3 has parameter 5 and name 5 has parameter 3, the walk marks 3 and 5, comes
            // back to 3 and finds it in state 1, which is the cycle reported below. A plain name,
            // 0 or an already checked name ends the walk normally.
            while (at != 0 && unit_.names[at].kind == NameKind::TypeName && state[at] == 0) {
                state[at] = 1;
                chain.push_back(at);
                at = unit_.names[at].params[0];
            }
            if (at != 0 && state[at] == 1) {
                r_.fail(typeNameOffsets[at], FormatErrorCode::BadIndex,
                        "type name " + std::to_string(at) + " reaches itself through its parameters");
                return;
            }
            // The links must move to state 2 before the next walk; left at 1, a later name that
            // shares part of this chain would look like a cycle.
            for (size_t link : chain)
                state[link] = 2;
        }
    }

    void methods() {
        if (r_.failed()) return;
        begin(Section::Methods);
        // The minimum of 1 asks for at least one more byte even when the count is 0.
        uint32_t n = count("method count", 1);
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            MethodSignature m;
            uint32_t params = r_.readU30("parameter count");
            m.returnType = r_.readU30("return type");
            // The return type lies between the parameter count and the types, so the count is
            // checked only now, against the bytes that remain for the types. Type and name indices
            // are stored as read, without comparing them with the pool sizes.
            r_.require(params, "parameter count");
            for (uint32_t p = 0; p < params && r_.ok(); ++p)
                m.paramTypes.push_back(r_.readU30("parameter type"));
            m.name = r_.readU30("method name");
            m.flags = r_.readU8("method flags");
            if (r_.ok() && (m.flags & method_flags::kHasOptional)) {
                size_t at = r_.position();
                uint32_t count = r_.readU30("optional count");
                // When the flag is set there must be at least one optional value and no more than
                // there are parameters: with 2 parameters, 1 and 2 pass while 0 and 3 fail.
                if (r_.ok() && (count == 0 || count > params)) {
                    r_.fail(at, FormatErrorCode::Malformed,
                            "optional count " + std::to_string(count) + " for " + std::to_string(params) +
                                " parameters");
                    return;
                }
                for (uint32_t o = 0; o < count && r_.ok(); ++o) {
                    OptionalValue v;
                    v.index = r_.readU30("optional value");
                    v.kind = static_cast<ValueKind>(r_.readU8("optional value kind"));
                    m.optionals.push_back(v);
                }
            }
            // The names have no count of their own; there is one for each parameter, and they come
            // after the optional values.
            if (r_.ok() && (m.flags & method_flags::kHasParamNames))
                for (uint32_t p = 0; p < params && r_.ok(); ++p)
                    m.paramNames.push_back(r_.readU30("parameter name"));
            unit_.methods.push_back(std::move(m));
        }
    }

    void metadata() {
        if (r_.failed()) return;
        begin(Section::Metadata);
        size_t n = count("metadata count");
        for (size_t i = 0; i < n && r_.ok(); ++i) {
            MetadataRecord md;
            // Index 0 is refused, so each metadata record has a name from the string pool. Keys
            // and values below are stored as read.
            md.name = index("metadata name", unit_.strings.size(), false);
            uint32_t items = count("metadata item count");
            for (uint32_t k = 0; k < items && r_.ok(); ++k) {
                MetadataItem item;
                item.key = r_.readU30("metadata key");
                item.value = r_.readU30("metadata value");
                md.items.push_back(item);
            }
            unit_.metadata.push_back(std::move(md));
        }
    }

    // Zero is allowed because methods are numbered from 0, unlike pool entries.
    uint32_t methodIndex(std::string_view what) {
        return index(what, unit_.methods.size(), true, FormatErrorCode::BadMethodIndex);
    }

    // A name index that must be a nonzero single-namespace name.
    uint32_t qualifiedName(std::string_view what) {
        size_t at = r_.position();
        uint32_t v = index(what, unit_.names.size(), false);
        // The lookup must wait for this test: after a failed read `v` is 0 and says nothing about
        // the name. The value is returned even when its kind was refused, so callers rely on the
        // reader's error.
        if (r_.ok()) {
            NameKind k = unit_.names[v].kind;
            if (k != NameKind::QName && k != NameKind::QNameA)
                r_.fail(at, FormatErrorCode::BadKind,
                        std::string(what) + " " + std::to_string(v) + " is not a qualified name");
        }
        return v;
    }

    // `parsedClasses`: how many class records exist when this list is read
    // (a class trait may only name one of them).
    std::vector<Trait> traits(size_t parsedClasses) {
        std::vector<Trait> list;
        if (r_.failed()) return list;
        uint32_t n = count("trait count");
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            Trait t;
            t.name = qualifiedName("trait name");
            size_t kindAt = r_.position();
            uint8_t kindByte = r_.readU8("trait kind");
            if (r_.failed()) break;
            // One byte holds both parts: 0x46 gives kind 6 from the low half and attributes 4 from
            // the high half.
            uint8_t kind = kindByte & 0x0F;
            t.attributes = kindByte >> 4;
            t.kind = static_cast<TraitKind>(kind);
            switch (t.kind) {
            case TraitKind::Slot:
            case TraitKind::Const:
                t.id = r_.readU30("slot id");
                t.typeName = r_.readU30("slot type");
                t.index = r_.readU30("slot value");
                // The kind byte exists only when the value index is not 0; reading it regardless
                // would shift every later field by one byte.
                if (t.index != 0) t.valueKind = static_cast<ValueKind>(r_.readU8("slot value kind"));
                break;
            case TraitKind::Method:
            case TraitKind::Getter:
            case TraitKind::Setter:
                t.id = r_.readU30("dispatch id");
                t.index = methodIndex("trait method");
                break;
            case TraitKind::Class: {
                t.id = r_.readU30("slot id");
                size_t at = r_.position();
                // Two limits apply. With three instances known and two classes parsed, index 5
                // fails as a bad class index, while index 2 is in range but fails as not yet
                // defined.
                t.index = index("trait class", unit_.instances.size(), true, FormatErrorCode::BadClassIndex);
                if (r_.ok() && t.index >= parsedClasses)
                    r_.fail(at, FormatErrorCode::ClassNotYetDefined,
                            "class trait names class " + std::to_string(t.index) + " before it is defined");
                break;
            }
            default:
                r_.fail(kindAt, FormatErrorCode::BadTraitKind, "unknown trait kind " + std::to_string(kind));
                return list;
            }
            // The attribute bit tells whether a metadata list follows at all; without it the next
            // byte already belongs to the next trait or record.
            if (r_.ok() && (t.attributes & trait_attributes::kMetadata)) {
                uint32_t metadataCount = count("trait metadata count");
                for (uint32_t k = 0; k < metadataCount && r_.ok(); ++k)
                    t.metadata.push_back(index("trait metadata", unit_.metadata.size(), true));
            }
            list.push_back(std::move(t));
        }
        return list;
    }

    void classes() {
        if (r_.failed()) return;
        begin(Section::Classes);
        // One count serves both lists: all n instance records come first, then n class records in
        // the same order.
        uint32_t n = count("class count");
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            InstanceRecord in;
            in.name = qualifiedName("class name");
            in.baseName = index("base name", unit_.names.size(), true);
            in.flags = r_.readU8("class flags");
            // The namespace index is present only when the flag is set; otherwise the interface
            // count comes next.
            if (r_.ok() && (in.flags & instance_flags::kProtectedNamespace))
                in.protectedNs = index("protected namespace", unit_.namespaces.size(), true);
            uint32_t interfaces = count("interface count");
            for (uint32_t k = 0; k < interfaces && r_.ok(); ++k)
                in.interfaces.push_back(index("interface name", unit_.names.size(), false));
            in.initializer = methodIndex("instance initializer");
            // The instance count must be known to check class traits.
            unit_.instances.push_back(std::move(in));
            // `traits` does not add instances, so back() is still this record when the list is
            // assigned. The argument 0 refuses every class trait in an instance, since no class
            // record has been read yet.
            unit_.instances.back().traits = traits(0);
        }
        // Class records: instance records are counted as classes from here.
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            ClassRecord c;
            c.initializer = methodIndex("class initializer");
            // At this point exactly i class records are complete, so a class can name earlier ones
            // but not itself.
            c.traits = traits(i);
            unit_.classes.push_back(std::move(c));
        }
    }

    void scripts() {
        if (r_.failed()) return;
        begin(Section::Scripts);
        uint32_t n = count("script count");
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            ScriptRecord s;
            s.initializer = methodIndex("script initializer");
            // All class records are complete by now, so every class may be named.
            s.traits = traits(unit_.classes.size());
            unit_.scripts.push_back(std::move(s));
        }
    }

    // Returns the value even when it is above the limit, so a caller must test the reader before
    // trusting a comparison with it.
    uint32_t headerValue(std::string_view what) {
        size_t at = r_.position();
        uint32_t v = r_.readU30(what);
        if (r_.ok() && v > kMaxBodyHeaderValue)
            r_.fail(at, FormatErrorCode::Malformed,
                    std::string(what) + " " + std::to_string(v) + " is above " +
                        std::to_string(kMaxBodyHeaderValue));
        return v;
    }

    void bodies() {
        if (r_.failed()) return;
        begin(Section::Bodies);
        // Read without the check in `count`: nothing is sized by this number, and the loop ends at
        // the first failed read.
        uint32_t n = r_.readU30("body count");
        std::vector<bool> hasBody(unit_.methods.size(), false);
        for (uint32_t i = 0; i < n && r_.ok(); ++i) {
            MethodBody b;
            size_t methodAt = r_.position();
            b.method = methodIndex("body method");
            // Must come before the lookup, since a failed read returns 0, which would name method
            // 0.
            if (r_.failed()) return;
            const MethodSignature& sig = unit_.methods[b.method];
            if (sig.flags & method_flags::kNative) {
                r_.fail(methodAt, FormatErrorCode::BodyForNative,
                        "body for native method " + std::to_string(b.method));
                return;
            }
            if (hasBody[b.method]) {
                r_.fail(methodAt, FormatErrorCode::DuplicateBody,
                        "second body for method " + std::to_string(b.method));
                return;
            }
            hasBody[b.method] = true;
            b.maxStack = headerValue("max stack");
            size_t localsAt = r_.position();
            b.localCount = headerValue("local count");
            // A method with 2 parameters needs a local count of at least 3. The test is skipped
            // after a failed read, whose 0 would mean nothing.
            if (r_.ok() && b.localCount < sig.paramTypes.size() + 1) {
                r_.fail(localsAt, FormatErrorCode::Malformed,
                        "local count " + std::to_string(b.localCount) + " is below " +
                            std::to_string(sig.paramTypes.size() + 1) + " (parameters + 1)");
                return;
            }
            b.initScopeDepth = headerValue("initial scope depth");
            size_t maxScopeAt = r_.position();
            b.maxScopeDepth = headerValue("max scope depth");
            // Equal depths pass: the maximum includes the initial depth, so it can be no smaller.
            if (r_.ok() && b.maxScopeDepth < b.initScopeDepth) {
                r_.fail(maxScopeAt, FormatErrorCode::Malformed,
                        "max scope depth is below the initial scope depth");
                return;
            }
            size_t lengthAt = r_.position();
            uint32_t length = r_.readU30("code length");
            if (r_.ok() && length == 0) {
                r_.fail(lengthAt, FormatErrorCode::EmptyCode, "code length 0");
                return;
            }
            // With exactly 10 bytes left, code of 10 bytes is refused, because the exception and
            // trait counts still have to follow it.
            if (r_.ok() && r_.remaining() <= length) {
                r_.fail(lengthAt, FormatErrorCode::Malformed,
                        "code of " + std::to_string(length) + " bytes runs to or past the end of the unit");
                return;
            }
            // Failures in the header values above that did not return at once end here, before the
            // code is copied and its offset recorded.
            if (r_.failed()) return;
            // No return follows until the body is pushed below, so offsets and bodies grow in step
            // even if the rest of the record fails.
            unit_.bodyCodeOffsets.push_back(r_.position());
            const uint8_t* code = r_.data() + r_.position();
            // The bytes are taken through the raw pointer, which does not move the reader; the
            // skip below must use the same length to reach the exception count.
            b.code.assign(code, code + length);
            r_.skip(length);
            uint32_t exceptions = count("exception count");
            for (uint32_t k = 0; k < exceptions && r_.ok(); ++k) {
                ExceptionRecord e;
                // The range, target and type are stored as read, not compared with the code
                // length; `analyzeCode` reports a target outside the code.
                e.from = r_.readU30("exception from");
                e.to = r_.readU30("exception to");
                e.target = r_.readU30("exception target");
                e.type = r_.readU30("exception type");
                e.varName = index("exception variable name", unit_.names.size(), true);
                b.exceptions.push_back(e);
            }
            // Read even when the exceptions failed, but `traits` then returns an empty list at
            // once.
            b.traits = traits(unit_.classes.size());
            unit_.bodies.push_back(std::move(b));
        }
    }

    ByteReader r_;
    DecodedUnit& unit_;
};

} // namespace

bool decodeUnit(std::span<const uint8_t> bytes, DecodedUnit& unit, FormatError& error) {
    // Clears whatever an earlier call left in `unit`. The section number is set to 0 explicitly,
    // so a failure in the version header shows that no section was started.
    unit = DecodedUnit{};
    unit.sectionsStarted = 0;
    return Decoder(bytes, unit).run(error);
}

} // namespace korvex::kvb
