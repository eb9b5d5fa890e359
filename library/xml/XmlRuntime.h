// XmlRuntime: what the XML parser, serialiser and tree operations share for
// one runtime: the value runtime, the current settings, the xml namespace,
// the interned kind and notification names and the entity table.
//
// The XML class owns one and exposes the settings to scripts. The strings and
// the xml namespace are held in a RootRegion and counted, so they live as long
// as the XmlRuntime.
#pragma once

#include "library/xml/XmlNode.h"
#include "library/xml/XmlSettings.h"
#include "memory/RootRegion.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class Collector;
class Namespace;
class String;
class ValueRuntime;

enum class XmlNotification : uint8_t {
#define KORVEX_XML_NOTIFICATION(name, text) name,
#include "library/xml/XmlNotifications.def"
#undef KORVEX_XML_NOTIFICATION
};
inline constexpr size_t kXmlNotificationCount = 0
#define KORVEX_XML_NOTIFICATION(name, text) +1
#include "library/xml/XmlNotifications.def"
#undef KORVEX_XML_NOTIFICATION
    ;

class XmlRuntime {
public:
    // The URI the XML Namespaces recommendation binds to the prefix xml.
    static constexpr const char* kXmlNamespaceUri = "http://www.w3.org/XML/1998/namespace";

    explicit XmlRuntime(ValueRuntime& values);
    ~XmlRuntime();
    XmlRuntime(const XmlRuntime&) = delete;
    XmlRuntime& operator=(const XmlRuntime&) = delete;

    ValueRuntime& values() const { return m_values; }
    Collector& collector() const;

    XmlSettings& settings() { return m_settings; }
    const XmlSettings& settings() const { return m_settings; }

    // The namespace bound to the prefix xml.
    Namespace* xmlNamespace() const { return m_roots.xmlNamespace; }
    // The interned strings "", ":", "xml" and "parent".
    String* emptyString() const { return m_roots.empty; }
    String* colonString() const { return m_roots.colon; }
    String* xmlString() const { return m_roots.xml; }
    String* parentString() const { return m_roots.parent; }
    // The nodeKind text of a kind ("text" for CDATA too).
    String* kindName(XmlNodeKind kind) const;
    String* notificationName(XmlNotification type) const {
        return m_roots.notifications[static_cast<size_t>(type)];
    }

    // The character of a named reference (the text between "&" and ";"),
    // or -1 when the name is not in the table.
    int32_t namedEntity(const char16_t* name, size_t length) const;

private:
    struct Entity {
        char16_t name[4];
        uint8_t length;
        char16_t unit;
    };

    struct Roots {
        Namespace* xmlNamespace = nullptr;
        String* empty = nullptr;
        String* colon = nullptr;
        String* xml = nullptr;
        String* parent = nullptr;
        String* kinds[5] = {};  // attribute, text, comment, processing-instruction, element
        String* notifications[kXmlNotificationCount] = {};
    };

    ValueRuntime& m_values;
    XmlSettings m_settings;
    Roots m_roots;
    RootRegion m_rootRegion;
    Entity m_entities[6];
};

} // namespace korvex
