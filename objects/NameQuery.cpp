/*
 * Represents a possibly incomplete property name and answers questions about it: which binding it
 * selects, whether it matches a given name, and how it prints. A name with run-time parts is first
 * completed by the fill methods, which also rewrite the flags; lookup() and dynamicKey() depend on
 * that. A null name or namespace is ambiguous by itself, meaning either "any" or "not filled in
 * yet", and only the flags tell the two apart. Names are compared by pointer, so they must be
 * interned.
 */
#include "objects/NameQuery.h"

#include "objects/Namespace.h"
#include "objects/NamespaceSet.h"
#include "values/BindingTable.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"
#include "values/TextOutput.h"
#include "values/ValueRuntime.h"

namespace korvex {

NameQuery NameQuery::qualified(String* name, Namespace* ns, bool attribute) {
    return withFlags(kQualified | (attribute ? kAttribute : 0u), name, ns, nullptr);
}

NameQuery NameQuery::multiname(String* name, const NamespaceSet* set, bool attribute) {
    return withFlags(kNamespaceSet | (attribute ? kAttribute : 0u), name, nullptr, set);
}

NameQuery NameQuery::withFlags(uint32_t flags, String* name, Namespace* ns, const NamespaceSet* set) {
    NameQuery query;
    query.m_flags = flags;
    query.m_name = name;
    query.m_namespace = ns;
    query.m_set = set;
    return query;
}

uint32_t NameQuery::namespaceCount() const {
    if (hasNamespaceSet())
        return m_set ? m_set->count() : 0;
    return m_namespace ? 1 : 0;
}

// With a set, the index must be below namespaceCount(), which also covers a null set. Without one
// the index is ignored.
Namespace* NameQuery::namespaceAt(uint32_t index) const {
    if (hasNamespaceSet())
        return m_set->at(index);
    return m_namespace;
}

// A query for any namespace has neither set nor namespace and so contains no real namespace here;
// addressesDynamicProperty() therefore tests that case separately.
bool NameQuery::containsNamespace(const Namespace* ns) const {
    if (hasNamespaceSet())
        return m_set && m_set->contains(ns);
    return m_namespace == ns;
}

void NameQuery::fillRuntimeName(ValueRuntime& runtime, TaggedValue value) {
    if (isObject(value) && runtime.hooks()->kindOf(value) == ObjectModelHooks::ObjectKind::QName) {
        String* localName = nullptr;
        Namespace* ns = nullptr;
        runtime.hooks()->qnameParts(value, &localName, &ns);
        // Interned because matches() compares name pointers. A QName without a local name turns
        // the query into one for any name.
        m_name = localName ? runtime.strings().intern(localName) : nullptr;
        m_namespace = ns;
        m_set = nullptr;
        // The QName supplies both parts, so a namespace set is dropped too. Flags 0x19 (attribute,
        // run-time name, set) become 0x03 (attribute, qualified).
        m_flags = (m_flags & ~(kRuntimeName | kRuntimeNamespace | kNamespaceSet)) | kQualified;
        return;
    }
    // Only the name is settled here: flags 0x19 become 0x11 and the set stays, while 0x0E becomes
    // 0x06 and still waits for its namespace.
    m_name = toInternedString(runtime, value);
    m_flags &= ~kRuntimeName;
}

// The operand is not checked here. The attribute and run-time name bits survive.
void NameQuery::fillRuntimeNamespace(TaggedValue ns) {
    m_namespace = pointerOf<Namespace>(ns);
    m_set = nullptr;
    m_flags = (m_flags & ~(kRuntimeNamespace | kNamespaceSet)) | kQualified;
}

bool NameQuery::matches(const String* name, const Namespace* ns, bool attribute) const {
    if (attribute != isAttribute())
        return false;
    bool hasName = m_name || isRuntimeName();
    if (!hasName && !isQualified())
        return true; // the unqualified wildcard
    // A run-time name that is still unfilled has a null pointer and so matches no actual name.
    if (hasName && m_name != name)
        return false;
    if (!hasNamespaceSet() && !isRuntimeNamespace() && !m_namespace)
        return true;
    if (!ns)
        return false;
    uint32_t count = namespaceCount();
    for (uint32_t i = 0; i < count; ++i) {
        const Namespace* candidate = namespaceAt(i);
        // URI and kind decide, not object identity, so namespaces that differ only in prefix
        // match.
        if (candidate && candidate->uri() == ns->uri() && candidate->kind() == ns->kind())
            return true;
    }
    return false;
}

uintptr_t NameQuery::lookup(const BindingTable& table) const {
    // Neither an any-name query nor an unfilled name can select a single binding.
    if (!m_name)
        return BindingTable::kNotFound;
    if (hasNamespaceSet())
        return m_set ? table.get(m_name, m_set->data(), m_set->count()) : BindingTable::kNotFound;
    if (m_namespace)
        return table.get(m_name, m_namespace);
    if (isRuntimeNamespace())
        return BindingTable::kNotFound; // not filled in yet
    return table.firstByName(m_name);
}

bool NameQuery::addressesDynamicProperty(const Namespace* publicNamespace) const {
    // Dynamic properties are in the public namespace, which any namespace
    // (*::name) includes.
    return (isAnyNamespace() || containsNamespace(publicNamespace)) && !isAttribute() && (m_name || isRuntimeName());
}

// Needs a non-null name, although addressesDynamicProperty() already accepts an unfilled run-time
// name. A name with cached index 7 gives the integer 7; other names give the tagged string.
TaggedValue NameQuery::dynamicKey() const {
    uint32_t index;
    if (m_name->cachedIndex(&index))
        return immediateInteger(static_cast<int32_t>(index));
    return withTag(m_name, StringTag);
}

void NameQuery::printLocalPart(TextOutput& out) const {
    if (isRuntimeName())
        out.writeText("[]");
    else if (!m_name)
        out.writeText("*");
    else
        out.writeString(m_name);
}

void NameQuery::printQualified(TextOutput& out, const Namespace* ns, const String* name, bool attribute,
                               bool hideNonPublicKinds) {
    // A null namespace also prints the bare name. For a private namespace "a", hideNonPublicKinds
    // turns "a::x" into "x".
    bool bare = !ns || ns->isPublicNamespace() || (hideNonPublicKinds && ns->kind() != NamespaceKind::Public);
    if (!bare) {
        out.writeString(ns->uri());
        out.writeText("::");
    }
    // The mark goes between the URI part and the name, as in "a::@x".
    if (attribute)
        out.writeText("@");
    if (name)
        out.writeString(name);
    else
        out.writeText("*");
}

void NameQuery::print(TextOutput& out) const {
    const char* mark = isAttribute() ? "@" : "";
    // Tested before the null check below, which would otherwise print an unfilled namespace as
    // "*". An attribute with both parts open prints as "@[]::[]".
    if (isRuntimeNamespace()) {
        out.writeText(mark);
        out.writeText("[]::");
        printLocalPart(out);
        return;
    }
    if (hasNamespaceSet()) {
        out.writeText(mark);
        out.writeText("{");
        uint32_t count = namespaceCount();
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0)
                out.writeText(",");
            const Namespace* ns = namespaceAt(i);
            if (ns->isPublicNamespace())
                out.writeText("public");
            else
                out.writeString(ns->uri());
        }
        out.writeText("}::");
        printLocalPart(out);
        return;
    }
    if (!m_namespace) {
        out.writeText(mark);
        out.writeText("*::");
        printLocalPart(out);
        return;
    }
    // One namespace: the mark stands after the URI part.
    if (!m_namespace->isPublicNamespace()) {
        out.writeString(m_namespace->uri());
        out.writeText("::");
    }
    out.writeText(mark);
    printLocalPart(out);
}

std::string NameQuery::toString() const {
    StringTextOutput out;
    print(out);
    return out.text();
}

} // namespace korvex
