/*
 * Converts a value to an XML node and wraps it. Calling and constructing both go through toXml and
 * differ in identity: a call returns an XML argument itself, while construction copies the node of
 * an XML or XMLList argument.
 */
#include "images/bindings/xml/XMLClass.h"

#include "images/bindings/xml/XMLObject.h"
#include "images/bindings/xml/XmlSupport.h"
#include "library/xml/XmlTree.h"

namespace korvex {

ClassClosure* XMLClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    XMLClass* cls = allocate<XMLClass>(classTable, delegate, kPlainCapacity);
    if (cls)
        XmlSupport::of(classTable->type()->runtime()).setXmlClass(cls);
    return cls;
}

TaggedValue XMLClass::construct(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    XmlSupport& s = XmlSupport::of(runtime());
    TaggedValue value = argc > 0 ? args[1] : undefinedValue;
    if (isNullOrUndefined(value))
        value = runtime().stringValue(s.emptyUri());
    XmlNode* node = s.toXml(value);
    if (XmlSupport::asXml(value) || XmlSupport::asXmlList(value))
        node = XmlTree::deepCopy(s.xml(), node);
    return s.wrapValue(node);
}

TaggedValue XMLClass::call(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    XmlSupport& s = XmlSupport::of(runtime());
    // Only a missing argument becomes the empty string here; an explicit null or undefined reaches
    // toXml unchanged, unlike in construct.
    TaggedValue value = argc > 0 ? args[1] : runtime().stringValue(s.emptyUri());
    if (XmlSupport::asXml(value))
        return value;
    return s.wrapValue(s.toXml(value));
}

} // namespace korvex
