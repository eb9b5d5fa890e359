#include "images/BuiltinErrorFactory.h"

#include "engine/exceptions/ExceptionState.h"
#include "engine/operations/Operations.h"
#include "loader/RuntimeCore.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ScriptInstance.h"
#include "values/String.h"

#include <cstring>

namespace korvex {

TaggedValue BuiltinErrorFactory::createError(ErrorType type, String* message, bool withId, int32_t id) {
    if (m_creating || !m_runtime.builtinInstance()) return m_runtime.stringValue(message);
    // An error raised while the object is made is caught here only to
    // clear the flag, and then goes on unwinding.
    m_creating = true;
    TaggedValue result = 0;
    ExceptionRecord failure;
    auto body = [&] { result = make(type, message, withId, id); };
    ExceptionState* exceptions = ExceptionState::current();
    bool made = exceptions->catching(body, &failure);
    m_creating = false;
    if (!made) exceptions->rethrow(failure);
    return result;
}

TaggedValue BuiltinErrorFactory::make(ErrorType type, String* message, bool withId, int32_t id) {
    const char* text = errorTypeName(type);
    String* name = m_runtime.strings().internLatin1(text, std::strlen(text));
    const Namespace* ns = m_runtime.publicNs();
    ScriptInstance* global = m_runtime.initializeScriptFor(m_runtime.builtinInstance(), name, &ns, 1);
    // The class is a slot of its script's global, so read it as a property
    // (bindings first), not as a dynamic property.
    TaggedValue errorClass = m_operations.getProperty(global->asValue(), NameQuery::qualified(name, m_runtime.publicNs()));
    if (!isObject(errorClass)) return m_runtime.stringValue(message);
    TaggedValue args[3] = {nullObjectValue, m_runtime.stringValue(message), m_runtime.intToValue(id)};
    return m_operations.constructValue(errorClass, withId ? 2 : 1, args);
}

} // namespace korvex
