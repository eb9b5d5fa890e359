// Namespace: the run-time form of a namespace.
//
// Fields after the object header (vtable, reference word):
//   m_prefix  a TaggedValue: a string; undefinedValue when the namespace has
//             no prefix; nullStringValue for a private namespace
//   m_uri     the interned URI String (counted)
//   m_kind    the NamespaceKind
//
// Identity: every namespace except the private ones is interned (see
// NamespaceInternTable), keyed by its URI and kind only, so that namespaces
// compare by address. A private namespace (prefix below 4) is its own
// canonical object: two private namespaces with the same URI are different
// and unequal. The public namespace is the Public one whose URI is "".
#pragma once

#include "memory/RCMember.h"
#include "memory/RCObject.h"
#include "memory/TaggedMember.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class Collector;
class String;
class ValueRuntime;

enum class NamespaceKind : uint8_t {
    Public = 0,
    Protected = 1,
    PackageInternal = 2,
    Private = 3,
    Explicit = 4,
    StaticProtected = 5,
};

class Namespace final : public RCObject {
public:
    // Use the creation functions; public only for Collector::alloc.
    Namespace(TaggedValue prefix, String* uri, NamespaceKind kind);

    // A new, not yet interned namespace: the URI is interned; the prefix is
    // "" when the URI is empty, otherwise undefinedValue.
    static Namespace* create(ValueRuntime& runtime, String* uri, NamespaceKind kind);
    // The same with an explicit prefix (a string value or undefinedValue).
    static Namespace* createWithPrefix(ValueRuntime& runtime, TaggedValue prefix, String* uri, NamespaceKind kind);
    // A private namespace: a fresh object with prefix nullStringValue.
    static Namespace* createPrivate(ValueRuntime& runtime, String* uri);

    // Namespace(x): a namespace copies prefix and URI with the requested kind;
    // a QName with a URI gives that URI without prefix; anything else is
    // converted to an interned string and gives a Public namespace.
    static Namespace* fromValue(ValueRuntime& runtime, TaggedValue value, NamespaceKind kind);
    // Namespace(prefix, uri): null when the URI is empty and the prefix is
    // neither absent nor "" (the caller raises the XML error); a prefix that
    // is undefined or not a valid XML name is stored as undefinedValue.
    static Namespace* fromPrefixAndUri(ValueRuntime& runtime, TaggedValue prefix, TaggedValue uri);

    TaggedValue prefix() const { return m_prefix.raw(); }
    String* uri() const { return m_uri.get(); }
    NamespaceKind kind() const { return m_kind; }
    bool isPrivate() const { return m_prefix.raw() < 4; }
    bool isPublicNamespace() const;
    TaggedValue asValue() const { return withTag(this, NamespaceTag); }
    // The identity word of the interning rules: URI address with the kind in
    // the low 3 bits.
    uintptr_t uriAndKind() const { return reinterpret_cast<uintptr_t>(m_uri.get()) | static_cast<uintptr_t>(m_kind); }

    static bool equals(const Namespace* a, const Namespace* b);

    // The valid-XML-name test used for prefixes (an XML NCName; "" is
    // accepted as the empty prefix).
    static bool isValidPrefix(const String* prefix);

private:
    TaggedMember m_prefix;
    RCMember<String> m_uri;
    NamespaceKind m_kind;
};

} // namespace korvex
