/*
 * Builds the fixed strings and the xml namespace that the XML code shares, then answers lookups
 * from those tables. The constructor takes one count on each of them and the destructor gives the
 * same counts back, so the pointers handed out stay good as long as this object does. The entity
 * table is plain data and needs no release.
 */
#include "library/xml/XmlRuntime.h"

#include "memory/RCObject.h"
#include "objects/Namespace.h"
#include "values/String.h"
#include "values/StringInternTable.h"
#include "values/ValueRuntime.h"

#include <cstring>

namespace korvex {

namespace {

// kindName() picks from this order by number, so an entry moved here must be moved there too.
const char* const kKindTexts[5] = {"attribute", "text", "comment", "processing-instruction", "element"};
const char* const kNotificationTexts[kXmlNotificationCount] = {
#define KORVEX_XML_NOTIFICATION(name, text) text,
#include "library/xml/XmlNotifications.def"
#undef KORVEX_XML_NOTIFICATION
};

// The returned string carries one count that the caller must give back: the destructor does so for
// strings kept in m_roots, the constructor for the namespace URI.
String* internAscii(ValueRuntime& values, const char* text) {
    String* s = values.strings().internLatin1(text, std::strlen(text));
    RCObject::retain(s);
    return s;
}

} // namespace

XmlRuntime::XmlRuntime(ValueRuntime& values)
    : m_values(values), m_rootRegion(values.collector(), &m_roots, sizeof m_roots),
      m_entities{{{'a', 'm', 'p'}, 3, u'&'},  {{'q', 'u', 'o', 't'}, 4, u'"'}, {{'a', 'p', 'o', 's'}, 4, u'\''},
                 {{'l', 't'}, 2, u'<'},       {{'g', 't'}, 2, u'>'},           {{'n', 'b', 's', 'p'}, 4, u'\u00A0'}} {
    m_roots.empty = internAscii(values, "");
    m_roots.colon = internAscii(values, ":");
    m_roots.xml = internAscii(values, "xml");
    m_roots.parent = internAscii(values, "parent");
    for (size_t i = 0; i < 5; ++i)
        m_roots.kinds[i] = internAscii(values, kKindTexts[i]);
    for (size_t i = 0; i < kXmlNotificationCount; ++i)
        m_roots.notifications[i] = internAscii(values, kNotificationTexts[i]);
    String* uri = internAscii(values, kXmlNamespaceUri);
    m_roots.xmlNamespace =
        Namespace::createWithPrefix(values, values.stringValue(m_roots.xml), uri, NamespaceKind::Public);
    RCObject::retain(m_roots.xmlNamespace);
    // The URI is not kept in m_roots, so the count taken for it ends here.
    RCObject::release(uri);
}

XmlRuntime::~XmlRuntime() {
    RCObject::release(m_roots.xmlNamespace);
    for (String* s : m_roots.notifications)
        RCObject::release(s);
    for (String* s : m_roots.kinds)
        RCObject::release(s);
    RCObject::release(m_roots.parent);
    RCObject::release(m_roots.xml);
    RCObject::release(m_roots.colon);
    RCObject::release(m_roots.empty);
}

Collector& XmlRuntime::collector() const { return m_values.collector(); }

String* XmlRuntime::kindName(XmlNodeKind kind) const {
    switch (kind) {
    case XmlNodeKind::Attribute:
        return m_roots.kinds[0];
    case XmlNodeKind::Text:
    case XmlNodeKind::CData:
        return m_roots.kinds[1];
    case XmlNodeKind::Comment:
        return m_roots.kinds[2];
    case XmlNodeKind::ProcessingInstruction:
        return m_roots.kinds[3];
    case XmlNodeKind::Element:
        break;
    }
    return m_roots.kinds[4];
}

// Stored names have no terminator ("quot" fills all four units), so the length is compared first.
// "lt" then matches on 2 units, while "LT" gives -1.
int32_t XmlRuntime::namedEntity(const char16_t* name, size_t length) const {
    for (const Entity& entity : m_entities)
        if (entity.length == length && std::memcmp(entity.name, name, length * sizeof(char16_t)) == 0)
            return entity.unit;
    return -1;
}

} // namespace korvex
