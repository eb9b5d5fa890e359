/*
 * Turns a decoded unit into a plain text listing that follows the section order of the file.
 * UnitPrinter::print walks the sections and hands each index to a text helper, which resolves it
 * through the pools of unit_. The unit may be incomplete or hold unchecked indices, so the pool
 * lookups compare the index with the pool size first and print a marker when it does not fit.
 * Method bodies go through disassemble, then limitNotes, which compares the declared limits with
 * those computed from the code. The one thing the helpers change is typeNameBudget_, which
 * nameText counts down.
 */
#include "format/UnitPrinter.h"

#include "format/CodeAnalysis.h"
#include "format/InstructionDecoder.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace korvex::kvb {

namespace {

// The switch has no default, so a value outside the enum falls through to the final return and
// prints as a question mark.
const char* namespaceKindText(NamespaceKind k) {
    switch (k) {
    case NamespaceKind::Private:
        return "private";
    case NamespaceKind::Namespace:
        return "namespace";
    case NamespaceKind::Package:
        return "package";
    case NamespaceKind::PackageInternal:
        return "internal";
    case NamespaceKind::Protected:
        return "protected";
    case NamespaceKind::Explicit:
        return "explicit";
    case NamespaceKind::StaticProtected:
        return "static-protected";
    }
    return "?";
}

// Kind values need not match an enumerator: 5 lies between Class and Const without a name of its
// own and would print as a question mark.
const char* traitKindText(TraitKind k) {
    switch (k) {
    case TraitKind::Slot:
        return "slot";
    case TraitKind::Method:
        return "method";
    case TraitKind::Getter:
        return "getter";
    case TraitKind::Setter:
        return "setter";
    case TraitKind::Class:
        return "class";
    case TraitKind::Const:
        return "const";
    }
    return "?";
}

// Pads with zeros to at least four digits so that listing columns line up: 7 gives 0007, while
// 12345 keeps all five digits. The buffer holds the 20 digits of the largest 64-bit offset and the
// terminator.
std::string pos(size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%04zu", offset);
    return text;
}

// For unsigned values only. A negative int32_t passed here would be widened first, so -1 would
// print as 18446744073709551615; signed pool values and operands therefore call std::to_string
// directly.
std::string num(uint64_t v) {
    return std::to_string(v);
}

// Gives the number of bytes to copy as one sequence starting at i, or 0 if the lead byte is not
// accepted, the text ends too early or a following byte does not have the bit form 10xxxxxx. The
// bytes C3 A9 give 2; a C3 at the very end gives 0. ASCII bytes also give 0, so the caller has to
// deal with them separately. The index i must be inside the text.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // The length test has to come before the loop, which reads s[i + k] without a check of its
    // own.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

} // namespace

// Escapes quotes, backslashes and control characters, so a line break inside a string does not
// break the listing. Multi-byte sequences accepted by utf8SequenceLength stay readable, and the
// remaining bytes become hex escapes, which keeps the output usable for strings that are not text
// at all.
std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (size_t n = c >= 0x80 ? utf8SequenceLength(text, i) : 0; n > 0) {
            // The whole sequence is copied at once, so the shared increment at the end must be
            // skipped. With n = 2 at i = 4 the loop resumes at 6; falling through would resume at
            // 7 and drop a byte.
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            // Two hex digits are always written: 0x07 becomes \x07, 0x7F becomes \x7F, and a C3
            // without its second byte becomes \xC3.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        ++i;
    }
    return out + "\"";
}

// NaN, the infinities and zero get fixed spellings before the general conversion. Negative zero
// compares equal to zero, so only its sign bit can tell the two apart.
std::string doubleText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    char text[64];
    // Without a precision argument std::to_chars writes the shortest text that reads back as the
    // same double, so 0.1 stays 0.1. It adds no terminator, which is why the string is built from
    // the range up to result.ptr.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Keeps the index in front of the text so that a reader can find the entry in the strings section.
// Entry 0 is implicit and has no stored text, so the index stands alone.
std::string UnitPrinter::stringText(uint32_t index) const {
    if (index == 0) return "#0";
    if (index >= unit_.strings.size()) return "#" + num(index) + " <out of range>";
    return "#" + num(index) + " " + quoteText(unit_.strings[index]);
}

// Two indices are checked here: the namespace itself and the string it names. A bad string index
// still leaves the kind visible, for example package #9 <out of range> when the string pool has 9
// entries or fewer.
std::string UnitPrinter::namespaceText(uint32_t index) const {
    if (index == 0) return "*";
    if (index >= unit_.namespaces.size()) return "#" + num(index) + " <out of range>";
    const NamespaceEntry& ns = unit_.namespaces[index];
    std::string uri = ns.name == 0                     ? "#0"
                      : ns.name < unit_.strings.size() ? quoteText(unit_.strings[ns.name])
                                                       : "#" + num(ns.name) + " <out of range>";
    return std::string(namespaceKindText(ns.kind)) + " " + uri;
}

// Recursive for TypeName, where the base and each parameter are names too. Depth alone would not
// bound the work: if each name lists the previous one twice as a parameter, ten levels already
// expand to 1024 leaves. The budget therefore counts expansions as well, and because it is a
// member rather than an argument, sibling parameters draw on the same amount. When either limit is
// hit, the bare index is printed.
std::string UnitPrinter::nameText(uint32_t index, int depth) const {
    if (index == 0) return "*";
    if (index >= unit_.names.size()) return "#" + num(index) + " <out of range>";
    const NameEntry& e = unit_.names[index];
    // String index 0 means any name here, so it prints as an asterisk and not as the #0 that
    // stringText would give.
    auto local = [&](uint32_t s) {
        return s == 0                     ? std::string("*")
               : s < unit_.strings.size() ? quoteText(unit_.strings[s])
                                          : stringText(s);
    };
    // An index past the pool is reported in place, so the rest of the name around it is still
    // printed.
    auto set = [&](uint32_t s) {
        if (s >= unit_.namespaceSets.size()) return "#" + num(s) + " <out of range>";
        std::string out = "{";
        for (size_t i = 0; i < unit_.namespaceSets[s].size(); ++i)
            out += (i ? ", " : "") + namespaceText(unit_.namespaceSets[s][i]);
        return out + "}";
    };
    switch (e.kind) {
    case NameKind::QName:
        return "QName(" + namespaceText(e.ns) + ", " + local(e.name) + ")";
    case NameKind::QNameA:
        return "QNameA(" + namespaceText(e.ns) + ", " + local(e.name) + ")";
    case NameKind::RTQName:
        return "RTQName(" + local(e.name) + ")";
    case NameKind::RTQNameA:
        return "RTQNameA(" + local(e.name) + ")";
    case NameKind::RTQNameL:
        return "RTQNameL()";
    case NameKind::RTQNameLA:
        return "RTQNameLA()";
    case NameKind::Multiname:
        return "Multiname(" + local(e.name) + ", " + set(e.nsSet) + ")";
    case NameKind::MultinameA:
        return "MultinameA(" + local(e.name) + ", " + set(e.nsSet) + ")";
    case NameKind::MultinameL:
        return "MultinameL(" + set(e.nsSet) + ")";
    case NameKind::MultinameLA:
        return "MultinameLA(" + set(e.nsSet) + ")";
    case NameKind::TypeName: {
        // Parameters may be type names themselves (a vector of vectors); the
        // depth limit keeps a unit that was only partly checked from
        // recursing without bound.
        if (depth >= kMaxTypeNameDepth || --typeNameBudget_ < 0) return "#" + num(index);
        std::string out = "TypeName(" + nameText(e.base, depth + 1) + "<";
        for (size_t i = 0; i < e.params.size(); ++i)
            out += (i ? ", " : "") + nameText(e.params[i], depth + 1);
        return out + ">)";
    }
    }
    return "#" + num(index) + " <unknown kind>";
}

// Shows optional parameter values and slot values. The decoder leaves these unresolved, so both
// the kind and the index may be bad. For undefined, true, false and null the kind is the whole
// value and the index is ignored.
std::string UnitPrinter::valueText(uint32_t index, ValueKind kind) const {
    // Index 0 is accepted and shows the implicit entry, unlike in operandText, where 0 counts as
    // out of range.
    auto pool = [&](auto& values, auto show) -> std::string {
        if (index >= values.size()) return "#" + num(index) + " <out of range>";
        return show(values[index]);
    };
    switch (kind) {
    case ValueKind::Undefined:
        return "undefined";
    case ValueKind::Utf8:
        return "string " + stringText(index);
    case ValueKind::Int:
        return "int " + pool(unit_.ints, [](int32_t v) { return std::to_string(v); });
    case ValueKind::Uint:
        return "uint " + pool(unit_.uints, [](uint32_t v) { return std::to_string(v); });
    case ValueKind::Double:
        return "double " + pool(unit_.doubles, [](double v) { return doubleText(v); });
    case ValueKind::False:
        return "false";
    case ValueKind::True:
        return "true";
    case ValueKind::Null:
        return "null";
    case ValueKind::Namespace:
    case ValueKind::PrivateNamespace:
    case ValueKind::PackageNamespace:
    case ValueKind::PackageInternalNamespace:
    case ValueKind::ProtectedNamespace:
    case ValueKind::ExplicitNamespace:
    case ValueKind::StaticProtectedNamespace:
        return "namespace " + namespaceText(index);
    }
    // Reached for a kind byte without an enumerator; the raw numbers are kept, so kind 0x02 with
    // index 5 prints <unknown value kind 0x02> #5.
    char text[48];
    std::snprintf(text, sizeof text, "<unknown value kind 0x%02X> #%u", static_cast<unsigned>(kind), index);
    return text;
}

// The index must be a valid method index, since at() throws std::out_of_range otherwise; print
// passes only indices from its own loop over the methods.
std::string UnitPrinter::signatureText(uint32_t index) const {
    const MethodSignature& m = unit_.methods.at(index);
    std::string out = "(";
    // Optional values belong to the last parameters. With 3 parameters and 1 optional value the
    // result is 2, so only the third parameter gets a default. The min keeps the subtraction from
    // wrapping: 5 values on 3 parameters give 0, and the two surplus values are not shown.
    size_t firstOptional = m.paramTypes.size() - std::min(m.optionals.size(), m.paramTypes.size());
    for (size_t i = 0; i < m.paramTypes.size(); ++i) {
        if (i) out += ", ";
        if (i < m.paramNames.size())
            out += (m.paramNames[i] < unit_.strings.size() ? unit_.strings[m.paramNames[i]]
                                                           : stringText(m.paramNames[i])) +
                   ": ";
        out += nameText(m.paramTypes[i]);
        if (i >= firstOptional) {
            const OptionalValue& v = m.optionals[i - firstOptional];
            out += " = " + valueText(v.index, v.kind);
        }
    }
    // The rest parameter has no entry in paramTypes, so it is added from the flag, with a comma
    // only when something precedes it.
    if (m.flags & method_flags::kNeedRest) out += m.paramTypes.empty() ? "...rest" : ", ...rest";
    out += ") : " + nameText(m.returnType);
    // Indexed by bit number, so the order must match the constants in method_flags. Flags 0x24
    // have bits 2 and 5 set and print need-rest native.
    static const char* const kFlagNames[8] = {"need-arguments", "need-activation", "need-rest",
                                              "has-optional",   "ignore-rest",     "native",
                                              "sets-dxns",      "has-param-names"};
    for (int bit = 0; bit < 8; ++bit)
        if (m.flags & (1u << bit)) out += std::string(" ") + kFlagNames[bit];
    if (m.name != 0) out += " name " + stringText(m.name);
    return out;
}

// The meaning of id and index depends on the kind: id is a slot or a dispatch id, index a value, a
// method or a class. Method and class indices are printed as plain numbers without a lookup.
std::string UnitPrinter::traitText(const Trait& t) const {
    std::string out = std::string(traitKindText(t.kind)) + " " + nameText(t.name);
    switch (t.kind) {
    case TraitKind::Slot:
    case TraitKind::Const:
        out += " slot " + num(t.id) + " type " + nameText(t.typeName);
        // Value index 0 means that the slot has no initial value, so valueKind is not looked at.
        if (t.index != 0) out += " = " + valueText(t.index, t.valueKind);
        break;
    case TraitKind::Method:
    case TraitKind::Getter:
    case TraitKind::Setter:
        out += " disp " + num(t.id) + " method #" + num(t.index);
        break;
    case TraitKind::Class:
        out += " slot " + num(t.id) + " class #" + num(t.index);
        break;
    }
    if (t.attributes & trait_attributes::kFinal) out += " final";
    if (t.attributes & trait_attributes::kOverride) out += " override";
    // Metadata indices are not checked by the decoder, so one past the end prints as its number
    // alone.
    for (uint32_t m : t.metadata) {
        out += " [#" + num(m);
        if (m < unit_.metadata.size())
            out +=
                " " +
                (unit_.metadata[m].name < unit_.strings.size() ? unit_.strings[unit_.metadata[m].name] : "?");
        out += "]";
    }
    return out;
}

void UnitPrinter::printTraits(std::string& out, const std::vector<Trait>& traits, const char* indent) const {
    for (const Trait& t : traits)
        out += std::string(indent) + traitText(t) + "\n";
}

// Formats one raw instruction operand. Branch offsets and switch case counts do not come here,
// because disassemble needs the whole instruction to show them.
std::string UnitPrinter::operandText(OperandKind kind, uint32_t value) const {
    // Instructions have no use for the implicit entry 0 of these pools, so 0 is reported like an
    // index past the end.
    auto pooled = [&](auto& values, auto show) -> std::string {
        if (value == 0 || value >= values.size()) return "#" + num(value) + " <out of range>";
        return "#" + num(value) + " " + show(values[value]);
    };
    switch (kind) {
    case OperandKind::Multiname:
        // A valid index is shown in front of the name. For other values nameText supplies the
        // whole text, which is an asterisk for 0.
        return value != 0 && value < unit_.names.size() ? "#" + num(value) + " " + nameText(value)
                                                        : nameText(value);
    case OperandKind::String:
        return value == 0 || value >= unit_.strings.size() ? "#" + num(value) + " <out of range>"
                                                           : stringText(value);
    case OperandKind::Int:
        return pooled(unit_.ints, [](int32_t v) { return std::to_string(v); });
    case OperandKind::Uint:
        return pooled(unit_.uints, [](uint32_t v) { return std::to_string(v); });
    case OperandKind::Double:
        return pooled(unit_.doubles, [](double v) { return doubleText(v); });
    case OperandKind::Namespace:
        return value == 0 || value >= unit_.namespaces.size() ? "#" + num(value) + " <out of range>"
                                                              : "#" + num(value) + " " + namespaceText(value);
    case OperandKind::Method:
        return "method #" + num(value);
    case OperandKind::Class:
        return "class #" + num(value);
    case OperandKind::Handler:
        return "handler #" + num(value);
    case OperandKind::Register:
        return "r" + num(value);
    case OperandKind::Byte:
        // The operand arrives as an unsigned 32-bit value, and the narrowing restores its sign:
        // 0xFE prints as -2.
        return std::to_string(static_cast<int8_t>(value));
    case OperandKind::Short:
        // Only the low 16 bits count, read as signed: 0xFFFF prints as -1.
        return std::to_string(static_cast<int16_t>(value & 0xFFFF));
    case OperandKind::AbsAddress: {
        char text[24];
        std::snprintf(text, sizeof text, "0x%08X", value);
        return text;
    }
    default:
        return num(value);
    }
}

// Runs over the code twice, because a backward branch marks a line that comes before the branch
// itself. Offsets in the listing are relative to the start of the code; codeFileOffset is used
// only to give the file position of a decoding error.
std::string UnitPrinter::disassemble(const MethodBody& body, size_t codeFileOffset) const {
    std::span<const uint8_t> code(body.code);
    // First pass: find branch targets so that their lines can be marked.
    std::set<int64_t> targets;
    // Exception handlers are entered without a branch instruction, so their targets come from the
    // exception records.
    for (const ExceptionRecord& e : body.exceptions)
        targets.insert(e.target);
    {
        ByteReader reader(code);
        DecodedInstruction insn;
        // Stops silently at the first instruction that cannot be decoded. The second pass meets
        // the same bytes and reports the error there, and branches beyond that point add no marks.
        while (!reader.atEnd() && decodeInstruction(reader, insn)) {
            if (insn.info->hasBranchTarget()) targets.insert(insn.branchTarget());
            // Target 0 is the default and 1 to caseTargets() are the cases, hence the inclusive
            // bound: a count of 3 gives four targets.
            if (insn.info->shape == OperandShape::Switch)
                for (uint64_t i = 0; i <= insn.caseTargets(); ++i)
                    targets.insert(switchTarget(code, insn, i));
        }
    }
    // Targets are signed because a branch may point before the code. In code of 10 bytes, 10
    // prints as -> 0010 <outside the code> and -3 as -> -3 <outside the code>; the negative case
    // avoids pos, which takes an unsigned offset.
    auto targetText = [&](int64_t t) {
        std::string s = "-> " + (t < 0 ? std::to_string(t) : pos(static_cast<size_t>(t)));
        if (t < 0 || static_cast<uint64_t>(t) >= code.size()) s += " <outside the code>";
        return s;
    };

    std::string out;
    ByteReader reader(code);
    while (!reader.atEnd()) {
        DecodedInstruction insn;
        // Taken before decoding, which moves the reader past the instruction.
        size_t at = reader.position();
        if (!decodeInstruction(reader, insn)) {
            const FormatError& e = reader.error();
            // Shows the offset twice, within the code and within the file: an error at 5 in code
            // that starts at 200 prints 0005 and file offset 205. The listing ends here, since
            // without a decoded length the start of the next instruction is unknown.
            out += "      " + pos(e.offset) + "  <error at file offset " + num(codeFileOffset + e.offset) +
                   ": " + e.message + ">\n";
            break;
        }
        // Both prefixes are six characters wide, so marked and unmarked lines stay aligned. A
        // target inside an instruction gets no mark, because only instruction starts are compared.
        std::string line = (targets.count(static_cast<int64_t>(at)) ? "    > " : "      ") + pos(at) + "  " +
                           insn.info->mnemonic;
        OperandLayout layout = insn.info->operands();
        std::string ops;
        // Branch operands are shown as resolved positions and not as their raw values, so they can
        // be matched with the offsets at the start of the lines.
        for (int i = 0; i < layout.count; ++i) {
            OperandKind kind = layout.kinds[static_cast<size_t>(i)];
            std::string text;
            if (kind == OperandKind::Offset)
                text = insn.info->shape == OperandShape::Switch
                           ? "default " + targetText(switchTarget(code, insn, 0))
                           : targetText(insn.branchTarget());
            else if (kind == OperandKind::CaseCount)
                continue; // shown as the list of case targets below
            else
                text = operandText(kind, insn.operands[static_cast<size_t>(i)]);
            ops += (i ? ", " : "") + text;
        }
        if (insn.info->shape == OperandShape::Switch) {
            ops += ", cases [";
            // Starts at 1 because the default target has been shown among the operands.
            for (uint64_t i = 1; i <= insn.caseTargets(); ++i)
                ops += (i > 1 ? ", " : "") + targetText(switchTarget(code, insn, i));
            ops += "]";
        }
        if (!ops.empty()) line += "  " + ops;
        out += line + "\n";
    }
    return out;
}

// Adds a note for each declared limit that is lower than what analyzeCode computes, and for a
// problem it reports. Limits that are higher than needed give no note, so the result is empty for
// a body that declares enough.
std::string UnitPrinter::limitNotes(const MethodBody& body) const {
    // The callback tells the analysis how many stack values a name consumes at run time, which
    // affects the stack depth. A name index past the pool counts as 0, so the lookup stays in
    // bounds.
    CodeLimits limits = analyzeCode(body.code, body.exceptions, [this](uint32_t name) {
        return name < unit_.names.size() ? runtimeNameParts(unit_.names[name].kind) : 0;
    });
    std::string out;
    if (limits.maxStack > body.maxStack)
        out += "    note: the code needs max stack " + num(limits.maxStack) + "\n";
    // The computed scope depth is added to the initial depth before it is compared with the
    // declared maximum: initial depth 4 and computed 3 against a maximum of 5 give a note that 7
    // is needed. The sum is made in 64 bits so that it cannot wrap.
    if (body.initScopeDepth + static_cast<uint64_t>(limits.maxScope) > body.maxScopeDepth)
        out += "    note: the code needs max scope depth " +
               num(body.initScopeDepth + uint64_t{limits.maxScope}) + "\n";
    if (limits.registersUsed > body.localCount)
        out += "    note: the code uses " + num(limits.registersUsed) + " locals\n";
    if (!limits.problem.empty()) out += "    note: " + limits.problem + "\n";
    return out;
}

// Works for a complete unit and for one whose decode failed. Sections come in file order, so the
// first one not reached ends the listing with a plain return.
std::string UnitPrinter::print() const {
    std::string out = "version " + num(unit_.major) + "." + num(unit_.minor) + "\n";
    auto header = [&](const char* what, size_t entries) {
        out += std::string(what) + " " + num(entries) + "\n";
    };
    // After a failed decode only the sections it reached are shown.
    auto reached = [&](Section s) { return static_cast<int>(s) < unit_.sectionsStarted; };

    if (!reached(Section::IntPool)) return out;
    // Pool counts leave out the implicit entry 0, so a pool of size 4 is listed as 3 entries, #1
    // to #3. This relies on entry 0 being present, as DecodedUnit sets it up; an empty vector
    // would make the subtraction wrap.
    header("integers", unit_.ints.size() - 1);
    for (size_t i = 1; i < unit_.ints.size(); ++i)
        out += "  #" + num(i) + " " + std::to_string(unit_.ints[i]) + "\n";
    if (!reached(Section::UintPool)) return out;
    header("unsigned integers", unit_.uints.size() - 1);
    for (size_t i = 1; i < unit_.uints.size(); ++i)
        out += "  #" + num(i) + " " + std::to_string(unit_.uints[i]) + "\n";
    if (!reached(Section::DoublePool)) return out;
    header("doubles", unit_.doubles.size() - 1);
    for (size_t i = 1; i < unit_.doubles.size(); ++i)
        out += "  #" + num(i) + " " + doubleText(unit_.doubles[i]) + "\n";
    if (!reached(Section::StringPool)) return out;
    header("strings", unit_.strings.size() - 1);
    for (size_t i = 1; i < unit_.strings.size(); ++i)
        out += "  #" + num(i) + " " + quoteText(unit_.strings[i]) + "\n";
    if (!reached(Section::NamespacePool)) return out;
    header("namespaces", unit_.namespaces.size() - 1);
    for (size_t i = 1; i < unit_.namespaces.size(); ++i)
        out += "  #" + num(i) + " " + namespaceText(static_cast<uint32_t>(i)) + "\n";
    if (!reached(Section::NamespaceSetPool)) return out;
    header("namespace sets", unit_.namespaceSets.size() - 1);
    for (size_t i = 1; i < unit_.namespaceSets.size(); ++i) {
        out += "  #" + num(i) + " {";
        for (size_t k = 0; k < unit_.namespaceSets[i].size(); ++k)
            out += (k ? ", #" : "#") + num(unit_.namespaceSets[i][k]) + " " +
                   namespaceText(unit_.namespaceSets[i][k]);
        out += "}\n";
    }
    if (!reached(Section::NamePool)) return out;
    header("names", unit_.names.size() - 1);
    for (size_t i = 1; i < unit_.names.size(); ++i)
        out += "  #" + num(i) + " " + nameText(static_cast<uint32_t>(i)) + "\n";

    if (!reached(Section::Methods)) return out;
    // From here on the lists have no implicit entry, so the count is the full size and numbering
    // starts at 0.
    header("methods", unit_.methods.size());
    for (size_t i = 0; i < unit_.methods.size(); ++i)
        out += "  method #" + num(i) + " " + signatureText(static_cast<uint32_t>(i)) + "\n";

    if (!reached(Section::Metadata)) return out;
    header("metadata", unit_.metadata.size());
    for (size_t i = 0; i < unit_.metadata.size(); ++i) {
        const MetadataRecord& md = unit_.metadata[i];
        out += "  #" + num(i) + " " + stringText(md.name) + " (";
        for (size_t k = 0; k < md.items.size(); ++k) {
            out += k ? ", " : "";
            // Key 0 means that the item has no key, so only its value is printed.
            if (md.items[k].key != 0) out += stringText(md.items[k].key) + " = ";
            out += stringText(md.items[k].value);
        }
        out += ")\n";
    }

    if (!reached(Section::Classes)) return out;
    header("classes", unit_.instances.size());
    for (size_t i = 0; i < unit_.instances.size(); ++i) {
        const InstanceRecord& in = unit_.instances[i];
        out += "  class #" + num(i) + " " + nameText(in.name);
        if (in.baseName != 0) out += " extends " + nameText(in.baseName);
        out += "\n";
        // Each flag brings its own leading space, so the text can follow the word flags directly,
        // and an empty string means no line at all. Flags 0x03 print as flags sealed final.
        std::string flags;
        if (in.flags & instance_flags::kSealed) flags += " sealed";
        if (in.flags & instance_flags::kFinal) flags += " final";
        if (in.flags & instance_flags::kInterface) flags += " interface";
        if (in.flags & instance_flags::kProtectedNamespace)
            flags += " protected-namespace " + namespaceText(in.protectedNs);
        if (!flags.empty()) out += "    flags" + flags + "\n";
        for (uint32_t iface : in.interfaces)
            out += "    implements " + nameText(iface) + "\n";
        out += "    instance initializer method #" + num(in.initializer) + "\n";
        out += "    instance traits " + num(in.traits.size()) + "\n";
        printTraits(out, in.traits, "      ");
        // Instance and class records with the same index describe one class. Class records come
        // later in the file, so after a failed decode there may be fewer of them, and this test
        // keeps the lookup in range.
        if (i < unit_.classes.size()) {
            const ClassRecord& c = unit_.classes[i];
            out += "    class initializer method #" + num(c.initializer) + "\n";
            out += "    class traits " + num(c.traits.size()) + "\n";
            printTraits(out, c.traits, "      ");
        }
    }

    if (!reached(Section::Scripts)) return out;
    header("scripts", unit_.scripts.size());
    for (size_t i = 0; i < unit_.scripts.size(); ++i) {
        out += "  script #" + num(i) + " initializer method #" + num(unit_.scripts[i].initializer) + "\n";
        out += "    traits " + num(unit_.scripts[i].traits.size()) + "\n";
        printTraits(out, unit_.scripts[i].traits, "      ");
    }

    if (!reached(Section::Bodies)) return out;
    header("bodies", unit_.bodies.size());
    for (size_t i = 0; i < unit_.bodies.size(); ++i) {
        const MethodBody& b = unit_.bodies[i];
        out += "  body of method #" + num(b.method) + ": max stack " + num(b.maxStack) + ", locals " +
               num(b.localCount) + ", scope depth " + num(b.initScopeDepth) + ".." + num(b.maxScopeDepth) +
               ", code " + num(b.code.size()) + " bytes at offset " + num(unit_.bodyCodeOffsets[i]) + "\n";
        out += disassemble(b, unit_.bodyCodeOffsets[i]);
        out += limitNotes(b);
        out += "    exceptions " + num(b.exceptions.size()) + "\n";
        for (size_t k = 0; k < b.exceptions.size(); ++k) {
            const ExceptionRecord& e = b.exceptions[k];
            out += "      handler #" + num(k) + " from " + pos(e.from) + " to " + pos(e.to) + " target " +
                   pos(e.target) + " type " + nameText(e.type) + " var " + nameText(e.varName) + "\n";
        }
        out += "    traits " + num(b.traits.size()) + "\n";
        printTraits(out, b.traits, "      ");
    }
    // Printed only when the bodies section was reached, since the earlier returns skip it.
    if (unit_.trailingBytes != 0) out += "trailing bytes " + num(unit_.trailingBytes) + "\n";
    return out;
}

} // namespace korvex::kvb
