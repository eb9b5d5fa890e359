/*
 * Builds QName values for calls and constructions, which share makeQName. It settles the local
 * name first and then the namespace, where a null name is the wildcard and a null namespace
 * matches any. Creating the class object also registers it with the runtime's XmlSupport.
 */
#include "images/bindings/xml/QNameClass.h"

#include "images/bindings/xml/QNameObject.h"
#include "images/bindings/xml/XmlSupport.h"
#include "values/Conversions.h"

namespace korvex {

namespace {

// The local name of a QName argument: a QName's own, "*" the wildcard
// (null), undefined the empty string.
String* localNameOf(XmlSupport& s, TaggedValue name) {
    if (QNameObject* q = XmlSupport::asQName(name))
        return q->localName();
    if (isUndefined(name))
        return s.emptyUri();
    String* text = toString(s.objects(), name);
    // Only the whole text "*" is the wildcard; a longer text such as "a*" is interned as an
    // ordinary name.
    if (text->length() == 1 && text->charAt(0) == u'*')
        return nullptr;
    return s.intern(text);
}

TaggedValue makeQName(XmlSupport& s, uint32_t argc, TaggedValue* args) {
    TaggedValue first = argc > 0 ? args[1] : undefinedValue;
    // An undefined namespace counts as not given, so (undefined, "a") gets the default namespace
    // just as ("a") does.
    if (argc < 2 || isUndefined(first)) {
        TaggedValue name = argc < 2 ? first : args[2];
        // Only the one-argument form returns the object itself; (undefined, q) makes a new QName
        // from the parts of q.
        if (XmlSupport::asQName(name) && argc < 2)
            return name;
        String* local = localNameOf(s, name);
        // The wildcard without a namespace matches any namespace.
        Namespace* ns = local ? s.defaultNamespace() : nullptr;
        // A QName brings its own namespace, which replaces the one chosen above even when it is
        // null.
        if (QNameObject* q = XmlSupport::asQName(name))
            ns = q->nameNamespace();
        return s.newQName(local, ns, false)->asValue();
    }
    String* local = localNameOf(s, args[2]);
    Namespace* ns = nullptr;
    if (isNull(first)) {
        ns = nullptr;
    } else if (isNamespace(first)) {
        ns = pointerOf<Namespace>(first);
    } else {
        ns = Namespace::fromValue(s.objects(), first, NamespaceKind::Public);
        if (!ns)
            s.raise(ErrorClass::Error, 1000);
    }
    return s.newQName(local, ns, false)->asValue();
}

} // namespace

ClassClosure* QNameClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    QNameClass* cls = allocate<QNameClass>(classTable, delegate, kPlainCapacity);
    if (cls)
        XmlSupport::of(classTable->type()->runtime()).setQNameClass(cls);
    return cls;
}

TaggedValue QNameClass::construct(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    return makeQName(XmlSupport::of(runtime()), argc, args);
}

TaggedValue QNameClass::call(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    return makeQName(XmlSupport::of(runtime()), argc, args);
}

} // namespace korvex
