/*
 * Turns a value into an XML list. On both paths a missing, null or undefined argument ends early
 * with a new list that has no target, and other values go to toXmlList. Only construction treats a
 * list argument apart, so that it yields a second list object.
 */
#include "images/bindings/xml/XMLListClass.h"

#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XmlSupport.h"

namespace korvex {

ClassClosure* XMLListClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                   ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    XMLListClass* cls = allocate<XMLListClass>(classTable, delegate, kPlainCapacity);
    if (cls)
        XmlSupport::of(classTable->type()->runtime()).setXmlListClass(cls);
    return cls;
}

TaggedValue XMLListClass::construct(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    XmlSupport& s = XmlSupport::of(runtime());
    TaggedValue value = argc > 0 ? args[1] : undefinedValue;
    if (isNullOrUndefined(value))
        return s.newList(0, nullptr)->asValue();
    if (XMLListObject* list = XmlSupport::asXmlList(value)) {
        // The target property is read in any case, but its address is passed on only if the list
        // says it has one; otherwise newList gets null.
        XmlPropertyName target = list->targetProperty();
        XMLListObject* copy = s.newList(list->targetObject(), list->hasTargetProperty() ? &target : nullptr);
        copy->append(value);
        return copy->asValue();
    }
    return s.toXmlList(value)->asValue();
}

TaggedValue XMLListClass::call(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    XmlSupport& s = XmlSupport::of(runtime());
    TaggedValue value = argc > 0 ? args[1] : undefinedValue;
    if (isNullOrUndefined(value))
        return s.newList(0, nullptr)->asValue();
    return s.toXmlList(value)->asValue();
}

} // namespace korvex
