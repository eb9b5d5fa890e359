// XmlSupport: the per-runtime state of the script-level XML classes and the
// value layer's questions about XML, XMLList and QName values.
//
// One XmlSupport exists per runtime. It is made when the first of the XML
// class objects is created and installs itself as the runtime's object-model
// hooks, in front of the hooks it found (it answers what the object model
// answers, and adds kindOf for its own objects, the XML equality rules and
// the QName parts). It owns the XmlRuntime (settings, interned names, the
// xml namespace) and holds the class objects of XML, XMLList and QName, from
// which wrappers and lists are made, in a RootRegion.
//
// Names: a property name given to an XML value becomes an XmlPropertyName:
// an index (a canonical array index that is not an attribute name), or a
// name test (local name or the wildcard; a URI or any namespace) with the
// namespace an element or attribute made from the name gets. Unqualified
// element names take the default XML namespace of the running code,
// unqualified attribute names are in no namespace.
//
// Every function may allocate and raise script errors (through the
// runtime's error sink); none keeps a C++ object with a destructor across a
// call that can raise.
#pragma once

#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlTree.h"
#include "memory/RootRegion.h"
#include "objects/ErrorClass.h"
#include "objects/ObjectHooks.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace korvex {

class ClassClosure;
class NameQuery;
class Operations;
class Namespace;
class ObjectRuntime;
class QNameObject;
class ScriptInstance;
class String;
class XMLListObject;
class XMLObject;
class XmlElement;
class XmlNode;

struct XmlPropertyName {
    XmlNameTest test;
    // The namespace of a node made from this name (null: no namespace).
    Namespace* ns = nullptr;
    bool isIndex = false;
    uint32_t index = 0;
};

class XmlSupport final : public ObjectHooks {
public:
    // The runtime's XmlSupport, made and installed on first use.
    static XmlSupport& of(ObjectRuntime& runtime);
    // Uninstalls and deletes the runtime's XmlSupport, if it has one.
    static void release(ObjectRuntime& runtime);

    ObjectRuntime& objects() const { return m_objects; }
    XmlRuntime& xml() { return m_xml; }
    Collector& collector() const;

    void setXmlClass(ClassClosure* cls) { m_roots.xmlClass = cls; }
    void setXmlListClass(ClassClosure* cls) { m_roots.xmlListClass = cls; }
    void setQNameClass(ClassClosure* cls) { m_roots.qnameClass = cls; }

    // The namespace of the XML methods ("x.name()" calls it, "x.name" reads
    // the children).
    Namespace* builtinNamespace() const { return m_roots.builtinNamespace; }
    // The default XML namespace of the running code (the public namespace
    // outside any script).
    Namespace* defaultNamespace() const;
    String* emptyUri() const { return m_xml.emptyString(); }

    [[noreturn]] void raise(ErrorClass errorClass, int code) const;
    // The engine's operations (null outside an engine).
    Operations* operations() const;

    // ---- objects ------------------------------------------------------------------------
    XMLObject* wrap(XmlNode* node);
    TaggedValue wrapValue(XmlNode* node);
    // A new empty list; targetObject 0 and name null for none.
    XMLListObject* newList(TaggedValue targetObject, const XmlPropertyName* targetProperty);
    QNameObject* newQName(String* localName, Namespace* ns, bool attribute);
    static XMLObject* asXml(TaggedValue value);
    static XMLListObject* asXmlList(TaggedValue value);
    static QNameObject* asQName(TaggedValue value);

    // ---- conversions --------------------------------------------------------------------
    // ToXML: the node of an XML value, of a one-item list, or of parsed text.
    XmlNode* toXml(TaggedValue value);
    // ToXMLList: the list itself, a list of one XML value, or parsed text.
    XMLListObject* toXmlList(TaggedValue value);
    // Parses text under the default XML namespace; raises the parse error.
    XmlElement* parse(String* text);
    // A value given to appendChild and the other insertions: XML and XMLList
    // as they are, anything else parsed from its string.
    TaggedValue toInsertable(TaggedValue value);

    // The XMLList of a then b (addition of two XML values).
    XMLListObject* concat(TaggedValue a, TaggedValue b);
    // The text of a value embedded in an XML literal: XML values as their
    // markup (element content only), anything else as its string escaped
    // for element content or for an attribute value.
    String* escapeForLiteral(TaggedValue value, bool attribute);

    // ---- names ----------------------------------------------------------------------------
    XmlPropertyName nameOf(const NameQuery& query);
    // The name a method argument gives (a QName, "*", "@name" or a name).
    XmlPropertyName nameOfValue(TaggedValue value, bool attribute);
    // An interned local name.
    String* intern(String* text);

    // ---- notifications ------------------------------------------------------------------
    // Calls the notification functions of changed and its ancestors (none:
    // nothing is made). Until a script sets a first function, no walk is
    // made at all (a change deep in a tall tree would cost its height).
    // Inside a change (below), the call is queued instead.
    void notify(XmlElement* changed, XmlNotification type, TaggedValue value, TaggedValue detail);
    void noteNotificationSet() { m_notificationsUsed = true; }
    // Runs change(), a change of the tree that may raise several
    // notifications, with them queued, and delivers them in order once the
    // outermost change is complete. A function called back may change the
    // tree in any way, so no change may call one while it still relies on
    // positions or counts it read. A change that raises delivers nothing.
    template <class F>
    void changing(F&& change) {
        using Body = std::remove_reference_t<F>;
        changingCall([](void* body) { (*static_cast<Body*>(body))(); }, &change);
    }

    // ---- hooks --------------------------------------------------------------------------
    ObjectKind kindOf(TaggedValue object) override;
    bool xmlSameNode(TaggedValue a, TaggedValue b) override;
    bool xmlLooseEquals(TaggedValue a, TaggedValue b) override;
    bool xmlHasSimpleContent(TaggedValue xml) override;
    bool xmlListLooseEquals(TaggedValue list, TaggedValue other) override;
    bool qnameEquals(TaggedValue a, TaggedValue b) override;
    String* qnameUri(TaggedValue qname) override;
    void qnameParts(TaggedValue qname, String** localName, Namespace** ns) override;

    XmlSupport(ObjectRuntime& runtime, ObjectModelHooks* previous);
    ~XmlSupport() override;

private:
    struct Roots {
        ClassClosure* xmlClass = nullptr;
        ClassClosure* xmlListClass = nullptr;
        ClassClosure* qnameClass = nullptr;
        Namespace* builtinNamespace = nullptr;
    };

    ObjectRuntime& m_objects;
    ObjectModelHooks* m_previous;
    XmlRuntime m_xml;
    Roots m_roots;
    RootRegion m_rootRegion;
    bool m_notificationsUsed = false;

    // Queued notifications. The records hold collected pointers in native
    // memory, so a root region covers the buffer (moved when it grows).
    struct PendingNotification {
        XmlElement* changed;
        TaggedValue value;
        TaggedValue detail;
        XmlNotification type;
    };
    void changingCall(void (*body)(void*), void* context);
    void queue(XmlElement* changed, XmlNotification type, TaggedValue value, TaggedValue detail);
    void deliverPending();
    void deliverOne(const PendingNotification& pending);
    void coverPending();
    std::vector<PendingNotification> m_pending;
    size_t m_delivered = 0;
    uint32_t m_changeDepth = 0;
    RootRegion m_pendingRegion;
};

} // namespace korvex
