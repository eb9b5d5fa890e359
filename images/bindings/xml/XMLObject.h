// XMLObject: the script object that shows one XML node.
//
// Layout: the ScriptInstance header, then the node (a traced, uncounted
// reference; nodes are not counted objects). Wrappers are made whenever a
// node is handed to a script, so two wrappers may show the same node; the
// equality rules compare nodes, not wrappers.
//
// The object answers the E4X internal operations through the virtual
// operations of ScriptInstance: names read, write, delete and test children
// and attributes; index 0 is the object itself; descendants, enumeration
// (one item, the object) and calls by name, which find the XML methods in
// the builtin namespace, then functions of the prototype chain, and last the
// String methods of simple content. The static functions are the tree
// algorithms shared with XMLList and the natives.
#pragma once

#include "images/bindings/xml/XmlSupport.h"
#include "library/xml/XmlElement.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class XMLListObject;

class XMLObject final : public ScriptInstance {
public:
    static XMLObject* create(DispatchTable* table, ScriptInstance* prototype, XmlNode* node);
    // The instance creator of the XML class: an empty text node.
    static ScriptInstance* createInstanceObject(DispatchTable* table, ScriptInstance* prototype);

    XmlNode* node() const { return m_node.get(); }
    XmlSupport& support() const;

    // ---- E4X internal operations ----------------------------------------------------------
    // Get: attributes or children matching the name, as a list targeting this.
    XMLListObject* get(const XmlPropertyName& name);
    // Put (children by name, attributes, text content).
    static void put(XmlSupport& support, XmlNode* node, const XmlPropertyName& name, TaggedValue value);
    // Delete: removes the matching attributes or children; true.
    static bool remove(XmlSupport& support, XmlNode* node, const XmlPropertyName& name);
    static bool has(XmlSupport& support, XmlNode* node, const XmlPropertyName& name);
    // Appends the matches below node in document order to out.
    static void descendantsInto(XmlSupport& support, XmlNode* node, const XmlNameTest& test, XMLListObject* out);
    // Replace: the child at index (appending when index >= count) becomes
    // value (a node, the nodes of a list, or a text node of a string).
    static void replaceAt(XmlSupport& support, XmlElement* element, uint32_t index, TaggedValue value);
    // Insert: value (an XML, XMLList or other value made insertable) goes
    // in at index; TypeError 1118 when it would contain element.
    static void insertAt(XmlSupport& support, XmlElement* element, uint32_t index, TaggedValue value);
    // Removes every child and, unless text is empty, adds one text node.
    static void setTextContent(XmlSupport& support, XmlElement* element, String* text);
    // The children of node that pass keep, as a list targeting owner.
    static XMLListObject* filterChildren(XmlSupport& support, TaggedValue owner, XmlNode* node,
                                         bool (*keep)(XmlSupport&, XmlNode*, const XmlNameTest&),
                                         const XmlNameTest& test);

    // ---- ScriptInstance -------------------------------------------------------------------
    TaggedValue descendants(const NameQuery& name) override;
    TaggedValue callProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) override;
    TaggedValue getByName(const NameQuery& name) override;
    void setByName(const NameQuery& name, TaggedValue value) override;
    bool deleteByName(const NameQuery& name) override;
    bool hasByName(const NameQuery& name) override;
    TaggedValue getByIndex(uint32_t index) override;
    void setByIndex(uint32_t index, TaggedValue value) override;
    bool deleteByIndex(uint32_t index) override;
    bool hasByIndex(uint32_t index) override;
    // The in operator: a name ("@a" for attributes, "*") or an index.
    bool hasOwnKey(TaggedValue key) override;
    bool propertyIsEnumerable(TaggedValue key) override;
    TaggedValue defaultValueNumber() override;
    String* defaultValueString() override;
    TaggedValue nextNameAt(uint32_t index) override;
    TaggedValue nextValueAt(uint32_t index) override;
    uint32_t nextIndex(uint32_t index) override;
    bool isXmlLike() const override { return true; }

    XMLObject(DispatchTable* table, ScriptInstance* delegate, XmlNode* node)
        : ScriptInstance(table, delegate), m_node(node) {}

private:
    // The changes themselves, run by the functions above inside
    // XmlSupport::changing (their notifications wait until they are done).
    static void putNow(XmlSupport& support, XmlNode* node, const XmlPropertyName& name, TaggedValue value);
    static bool removeNow(XmlSupport& support, XmlNode* node, const XmlPropertyName& name);
    static void replaceAtNow(XmlSupport& support, XmlElement* element, uint32_t index, TaggedValue value);
    static void insertAtNow(XmlSupport& support, XmlElement* element, uint32_t index, TaggedValue value);

    GCMember<XmlNode> m_node;
};

// Calls an XML or XMLList method by name: the method of the builtin
// namespace, a function of the prototype chain, or (simple content) the
// String method. Shared by both classes' callProperty.
TaggedValue callXmlMethod(XmlSupport& support, ScriptInstance* receiver, const NameQuery& name, uint32_t argc,
                          TaggedValue* args, String* simpleText);
// The method part of callXmlMethod: false when neither the builtin namespace
// nor the prototype chain has one of that name.
bool findXmlMethod(XmlSupport& support, ScriptInstance* receiver, const NameQuery& name, uint32_t argc,
                   TaggedValue* args, TaggedValue* result);

} // namespace korvex
