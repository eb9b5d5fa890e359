/*
 * Creates the script objects that hold a qualified name and handles their references when they
 * die. One factory takes the parts as given; the other has none to go by and starts with the empty
 * local name and the current default namespace, not as an attribute name.
 */
#include "images/bindings/xml/QNameObject.h"

#include "images/bindings/xml/XmlSupport.h"
#include "memory/Collector.h"

namespace korvex {

QNameObject* QNameObject::create(DispatchTable* table, ScriptInstance* prototype, String* localName, Namespace* ns,
                                 bool attribute) {
    return allocate<QNameObject>(table, prototype, 0, localName, ns, attribute);
}

ScriptInstance* QNameObject::createInstanceObject(DispatchTable* table, ScriptInstance* prototype) {
    XmlSupport& support = XmlSupport::of(table->type()->runtime());
    return create(table, prototype, support.emptyUri(), support.defaultNamespace(), false);
}

void QNameObject::finalize() {
    // Dying in a sweep, the name's targets may be gone already.
    Collector* gc = Collector::owning(this);
    if (gc && !gc->isCollecting()) {
        m_localName = nullptr;
        m_namespace = nullptr;
    }
    ScriptInstance::finalize();
}

} // namespace korvex
