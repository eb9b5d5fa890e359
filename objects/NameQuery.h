// NameQuery: the run-time form of a bytecode multiname.
//
// A plain record (on the native stack or in a constant pool; the strings and
// namespaces it names are owned elsewhere):
//   flags          the bits below
//   name           interned String, or null (any name, or supplied at run time)
//   namespace      one Namespace, or null (any namespace, or supplied at run time)
//   namespace set  the NamespaceSet when kNamespaceSet is on
//   type parameter for a parameterized type name, the constant-pool index of
//                  the parameter's multiname
//
// Bytecode kinds: QName 0x07/0x0D -> qualified (0 for name or namespace means
// any); Multiname 0x09/0x0E -> namespace set; 0x0F/0x10 -> runtime namespace
// (0x06); 0x11/0x12 -> runtime name and namespace (0x0E); 0x1B/0x1C -> runtime
// name with a namespace set (0x18); 0x1D -> the base name's form plus 0x40.
// The attribute forms add 0x01.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>
#include <string>

namespace korvex {

class BindingTable;
class Namespace;
class NamespaceSet;
class String;
class TextOutput;
class ValueRuntime;

class NameQuery {
public:
    // The flag bits (plain constants, so they combine with ?: and | without
    // enum conversions).
    static constexpr uint32_t kAttribute = 0x01;
    static constexpr uint32_t kQualified = 0x02;
    static constexpr uint32_t kRuntimeNamespace = 0x04;
    static constexpr uint32_t kRuntimeName = 0x08;
    static constexpr uint32_t kNamespaceSet = 0x10;
    static constexpr uint32_t kParameterized = 0x40;

    NameQuery() = default;
    // A qualified name in one namespace (either may be null: any).
    static NameQuery qualified(String* name, Namespace* ns, bool attribute = false);
    // A multiname over a namespace set.
    static NameQuery multiname(String* name, const NamespaceSet* set, bool attribute = false);
    static NameQuery withFlags(uint32_t flags, String* name, Namespace* ns, const NamespaceSet* set);

    uint32_t flags() const { return m_flags; }
    String* name() const { return m_name; }
    Namespace* singleNamespace() const { return m_namespace; }
    const NamespaceSet* namespaceSet() const { return m_set; }
    uint32_t typeParameter() const { return m_typeParameter; }
    void setTypeParameter(uint32_t index) {
        m_typeParameter = index;
        m_flags |= kParameterized;
    }

    bool isAttribute() const { return (m_flags & kAttribute) != 0; }
    bool isQualified() const { return (m_flags & kQualified) != 0; }
    bool isRuntimeName() const { return (m_flags & kRuntimeName) != 0; }
    bool isRuntimeNamespace() const { return (m_flags & kRuntimeNamespace) != 0; }
    bool hasNamespaceSet() const { return (m_flags & kNamespaceSet) != 0; }
    bool isParameterized() const { return (m_flags & kParameterized) != 0; }
    bool isAnyName() const { return !m_name && !isRuntimeName(); }
    bool isAnyNamespace() const { return !m_namespace && !hasNamespaceSet() && !isRuntimeNamespace(); }

    uint32_t namespaceCount() const;
    Namespace* namespaceAt(uint32_t index) const;
    // Identity with the single namespace or with a member of the set.
    bool containsNamespace(const Namespace* ns) const;

    // Fills the run-time parts from operand values: a QName object gives its
    // local name and namespace (the attribute bit stays); any other value is
    // converted to an interned string and becomes the name. The namespace
    // operand must be a Namespace value (the verifier and the interpreter
    // ensure it). Each filled part clears its run-time flag.
    void fillRuntimeName(ValueRuntime& runtime, TaggedValue value);
    void fillRuntimeNamespace(TaggedValue ns);

    // Whether this query, used as a pattern, matches the qualified name
    // (name, ns) with the given attribute form.
    bool matches(const String* name, const Namespace* ns, bool attribute) const;

    // The binding of this name in the table: by the single namespace, by the
    // namespace set (BindingTable::kAmbiguous when ambiguous), or for any
    // namespace the first binding of the name.
    uintptr_t lookup(const BindingTable& table) const;

    // The query addresses a dynamic property of a plain object: it contains
    // the public namespace, is not an attribute, and has a name or a run-time
    // name. The key is the name, or its integer when the interned name is a
    // cached array index.
    bool addressesDynamicProperty(const Namespace* publicNamespace) const;
    TaggedValue dynamicKey() const;

    // The printable form: "*::x", "[]::x", "uri::x" (or "x" in the public
    // namespace), "{public,uri}::x", with "@" for attributes.
    void print(TextOutput& out) const;
    std::string toString() const;

    // The name qualified by one namespace: the name alone in the public
    // namespace (or, with hideNonPublicKinds, in any namespace whose kind is
    // not Public), otherwise "uri::name"; "@" in front of the whole when asked.
    static void printQualified(TextOutput& out, const Namespace* ns, const String* name, bool attribute,
                               bool hideNonPublicKinds = false);

private:
    void printLocalPart(TextOutput& out) const;

    uint32_t m_flags = 0;
    String* m_name = nullptr;
    Namespace* m_namespace = nullptr;
    const NamespaceSet* m_set = nullptr;
    uint32_t m_typeParameter = 0;
};

} // namespace korvex
