/*
 * Turns the arguments of a Namespace call or construction into a namespace value. Both entry
 * points see to the prototype first and then share makeNamespace, which chooses by argument count
 * and ignores arguments past the second. Only a call hands a namespace argument back itself.
 */
#include "images/bindings/xml/NamespaceClass.h"

#include "images/bindings/xml/XmlSupport.h"
#include "objects/Namespace.h"

namespace korvex {

namespace {

TaggedValue makeNamespace(ObjectRuntime& runtime, uint32_t argc, TaggedValue* args) {
    XmlSupport& s = XmlSupport::of(runtime);
    Namespace* ns = nullptr;
    if (argc == 0) {
        ns = Namespace::createWithPrefix(runtime, runtime.stringValue(s.emptyUri()), s.emptyUri(),
                                         NamespaceKind::Public);
    } else if (argc == 1) {
        // Prefix and URI are carried over from the argument, but the kind passed on is Public
        // whatever the argument's kind was.
        if (isNamespace(args[1]))
            ns = Namespace::createWithPrefix(runtime, pointerOf<Namespace>(args[1])->prefix(),
                                             pointerOf<Namespace>(args[1])->uri(), NamespaceKind::Public);
        else
            ns = Namespace::fromValue(runtime, args[1], NamespaceKind::Public);
    } else {
        ns = Namespace::fromPrefixAndUri(runtime, args[1], args[2]);
        if (!ns)
            s.raise(ErrorClass::TypeError, 1098);
    }
    // A null from the two-argument form was already raised as 1098, so this covers the other
    // forms.
    if (!ns)
        s.raise(ErrorClass::Error, 1000);
    return ns->asValue();
}

} // namespace

ClassClosure* NamespaceClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                     ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<NamespaceClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue NamespaceClass::construct(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    return makeNamespace(runtime(), argc, args);
}

TaggedValue NamespaceClass::call(uint32_t argc, TaggedValue* args) {
    ensurePrototype();
    // Namespace(ns) of a namespace gives it back.
    if (argc == 1 && isNamespace(args[1]))
        return args[1];
    return makeNamespace(runtime(), argc, args);
}

} // namespace korvex
