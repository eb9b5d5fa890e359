// XMLListObject: the script object of an XMLList.
//
// Layout: the ScriptInstance header, then the items (a ValueList of XML
// values, in order), the target object (an XML or XMLList value, or 0) and
// the target property (local name, namespace and attribute flag; no local
// name means none). The target is remembered so that assignment through a
// list made by a property access (x.a[0] = ..., x.a = ...) can create the
// property on the object it came from.
//
// Index names select items; other names apply to every item (reads) or to
// the single item (writes, TypeError 1089 with several). Enumeration yields
// the items by index.
#pragma once

#include "images/bindings/xml/XmlSupport.h"
#include "library/array/ValueList.h"
#include "memory/RCMember.h"
#include "memory/TaggedMember.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class XMLObject;

class XMLListObject final : public ScriptInstance {
public:
    static XMLListObject* create(DispatchTable* table, ScriptInstance* prototype);
    static ScriptInstance* createInstanceObject(DispatchTable* table, ScriptInstance* prototype);

    XmlSupport& support() const;

    uint32_t length() const { return m_items.count(); }
    TaggedValue item(uint32_t index) const { return m_items.get(index); }
    XmlNode* nodeAt(uint32_t index) const;
    // Appends an XML value, or every item of an XMLList value.
    void append(TaggedValue value);
    void appendNode(XmlNode* node);
    void setItem(uint32_t index, TaggedValue value) { m_items.set(index, value); }
    void removeItem(uint32_t index) { m_items.removeAt(index); }
    void insertItems(uint32_t index, const TaggedValue* values, uint32_t count);

    TaggedValue targetObject() const { return m_targetObject.raw(); }
    bool hasTargetProperty() const { return m_hasTargetProperty; }
    XmlPropertyName targetProperty() const;
    void setTarget(TaggedValue object, const XmlPropertyName* property);

    // Get: by index, or the concatenation of every item's Get.
    XMLListObject* get(const XmlPropertyName& name);
    // Put by index (ECMA-357 XMLList [[Put]]).
    void putIndex(uint32_t index, TaggedValue value);
    // The single XML object the list's target resolves to, creating the
    // target property when the list is empty; null when there is none.
    XmlNode* resolveValue();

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
    void finalize() override;

    XMLListObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
    ~XMLListObject() override;

private:
    // The changes themselves, run inside XmlSupport::changing by the
    // functions of the same name (their notifications wait until done).
    void putIndexNow(uint32_t index, TaggedValue value);
    void setByNameNow(const NameQuery& name, TaggedValue value);
    bool deleteByNameNow(const NameQuery& name);
    bool deleteByIndexNow(uint32_t index);

    ValueList m_items;
    TaggedMember m_targetObject;
    RCMember<String> m_targetLocal;
    RCMember<Namespace> m_targetNamespace;
    // The target property's test: its local name (null: *), URI (null: any
    // namespace) and kind.
    RCMember<String> m_targetUri;
    bool m_targetAttribute = false;
    bool m_hasTargetProperty = false;
};

} // namespace korvex
