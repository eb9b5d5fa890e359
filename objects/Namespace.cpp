/*
 * Creates namespace objects from strings, prefixes and script values, and defines when two of them
 * are equal. The factories settle on an interned URI, a prefix and a kind, then go through one
 * allocation helper. The prefix plays no part in equality. An undefined prefix means that none is
 * known, whereas the empty string is a real, empty prefix.
 */
#include "objects/Namespace.h"

#include "memory/Collector.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

namespace korvex {

namespace {

// XML 1.0 NameStartChar and NameChar without ':' (an NCName), on UTF-16
// units; a surrogate pair stands for a character in #x10000-#xEFFFF and is
// accepted as a start character.
bool isNameStart(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0xD800 && c <= 0xDFFF);
}

// Digits, '-' and '.' are allowed here but not as a first character.
bool isNameChar(char16_t c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

Namespace* allocate(ValueRuntime& runtime, TaggedValue prefix, String* uri, NamespaceKind kind) {
    Namespace* ns = runtime.collector().alloc<Namespace>(kAllocZero | kAllocPointers, prefix, uri, kind);
    if (!ns)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return ns;
}

} // namespace

Namespace::Namespace(TaggedValue prefix, String* uri, NamespaceKind kind) : m_prefix(prefix), m_uri(uri), m_kind(kind) {}

bool Namespace::isPublicNamespace() const { return m_kind == NamespaceKind::Public && m_uri->isEmpty(); }

// A private namespace equals only itself, even when another has the same URI. Two public ones for
// "a" are equal whatever their prefixes.
bool Namespace::equals(const Namespace* a, const Namespace* b) {
    if (a == b)
        return true;
    if (!a || !b || a->isPrivate() || b->isPrivate())
        return false;
    return a->uriAndKind() == b->uriAndKind();
}

bool Namespace::isValidPrefix(const String* prefix) {
    std::u16string text = prefix->toU16String();
    // The empty prefix is valid, and returning here also protects the text[0] access below.
    if (text.empty())
        return true;
    // "a-1" passes, while "1a" is turned down at this test.
    if (!isNameStart(text[0]))
        return false;
    for (char16_t c : text)
        if (!isNameChar(c))
            return false;
    return true;
}

Namespace* Namespace::create(ValueRuntime& runtime, String* uri, NamespaceKind kind) {
    uri = runtime.strings().intern(uri);
    // An empty URI goes with the empty prefix; with any other URI the prefix is left undefined.
    TaggedValue prefix = uri->isEmpty() ? runtime.stringValue(runtime.constants().empty) : undefinedValue;
    return allocate(runtime, prefix, uri, kind);
}

Namespace* Namespace::createWithPrefix(ValueRuntime& runtime, TaggedValue prefix, String* uri, NamespaceKind kind) {
    uri = runtime.strings().intern(uri);
    // A prefix that is not a string is dropped, not converted. The text is not checked with
    // isValidPrefix().
    if (isString(prefix))
        prefix = runtime.stringValue(runtime.strings().intern(pointerOf<String>(prefix)));
    else
        prefix = undefinedValue;
    return allocate(runtime, prefix, uri, kind);
}

// A null URI stands for the empty one. Each call makes a namespace that equals no other, so
// callers must keep the object to refer to it again.
Namespace* Namespace::createPrivate(ValueRuntime& runtime, String* uri) {
    uri = runtime.strings().intern(uri ? uri : runtime.constants().empty);
    return allocate(runtime, nullStringValue, uri, NamespaceKind::Private);
}

Namespace* Namespace::fromValue(ValueRuntime& runtime, TaggedValue value, NamespaceKind kind) {
    if (isNamespace(value)) {
        Namespace* source = pointerOf<Namespace>(value);
        // A new object is made even from a Namespace value: prefix and URI are kept, but the
        // requested kind replaces the source's.
        return allocate(runtime, source->prefix(), source->uri(), kind);
    }
    if (isObject(value) && runtime.hooks()->kindOf(value) == ObjectModelHooks::ObjectKind::QName) {
        // A QName without a URI falls through to the string conversion below.
        if (String* uri = runtime.hooks()->qnameUri(value))
            return allocate(runtime, undefinedValue, runtime.strings().intern(uri), kind);
    }
    // Values converted from text become public whatever kind was passed.
    return create(runtime, toInternedString(runtime, value), NamespaceKind::Public);
}

// Returns null for a non-empty prefix with an empty URI, so callers must handle that result; the
// pair "p" and "" is such a case.
Namespace* Namespace::fromPrefixAndUri(ValueRuntime& runtime, TaggedValue prefix, TaggedValue uriValue) {
    String* uri = nullptr;
    if (isObject(uriValue) && runtime.hooks()->kindOf(uriValue) == ObjectModelHooks::ObjectKind::QName)
        uri = runtime.hooks()->qnameUri(uriValue);
    // Reached with null both for ordinary values and for a QName that has no URI.
    if (!uri)
        uri = toInternedString(runtime, uriValue);
    uri = runtime.strings().intern(uri);
    if (uri->isEmpty()) {
        if (prefix != undefinedValue && !toString(runtime, prefix)->isEmpty())
            return nullptr;
        return allocate(runtime, runtime.stringValue(runtime.constants().empty), uri, NamespaceKind::Public);
    }
    if (prefix == undefinedValue)
        return allocate(runtime, undefinedValue, uri, NamespaceKind::Public);
    String* prefixText = toInternedString(runtime, prefix);
    // A malformed prefix is not an error: "1a" is stored as undefined and the namespace is still
    // created with its URI.
    TaggedValue stored = isValidPrefix(prefixText) ? runtime.stringValue(prefixText) : undefinedValue;
    return allocate(runtime, stored, uri, NamespaceKind::Public);
}

} // namespace korvex
