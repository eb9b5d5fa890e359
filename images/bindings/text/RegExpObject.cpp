/*
 * Ties the lifetime of a RegExp state to its script object. The state arrives through adopt or is
 * made on demand by regexp(), and it is freed by finalize or the destructor, whichever comes
 * first.
 */
#include "images/bindings/text/RegExpObject.h"

#include "images/bindings/text/TextSupport.h"
#include "library/regexp/RegExp.h"

#include <new>
#include <typeinfo>

namespace korvex {

ScriptInstance* RegExpObject::createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<RegExpObject>(instanceTable, prototype, kPlainCapacity);
}

RegExpObject* RegExpObject::asRegExp(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    ScriptInstance* object = pointerOf<ScriptInstance>(value);
    return typeid(*object) == typeid(RegExpObject) ? static_cast<RegExpObject*>(object) : nullptr;
}

RegExp& RegExpObject::regexp() {
    // References returned earlier become invalid once adopt replaces the state, so callers should
    // not keep them across a constructor run.
    if (!m_regexp) {
        text_support::withMemory([&] { m_regexp = new RegExp(u"(?:)", std::nullopt); });
        if (!m_regexp) raise(ErrorClass::Error, 1000);
    }
    return *m_regexp;
}

void RegExpObject::adopt(RegExp* regexp) {
    // The old state is deleted first, so the pointer passed in must not be the one already held.
    delete m_regexp;
    m_regexp = regexp;
}

void RegExpObject::finalize() {
    delete m_regexp;
    // Cleared so that the destructor's delete finds null and does not free the state twice.
    m_regexp = nullptr;
    ScriptInstance::finalize();
}

ScriptInstance* RegExpObject::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ScriptInstance* object = createInstanceObject(instanceTable, prototype);
    if (!object) raise(ErrorClass::Error, 1000);
    return object;
}

RegExpObject::~RegExpObject() {
    delete m_regexp;
    m_regexp = nullptr;
}

} // namespace korvex
