// The natives of the placeholder bridges korvex::JObject and
// nimbra.net::Socket.
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "images/bindings/host/SocketObject.h"
#include "loader/RuntimeCore.h"
#include "values/String.h"

namespace korvex {

// The JObject natives ignore their arguments and answer null without raising, so a caller has to
// expect null from each of them.
ScriptInstance* korvex_JObject_static_create(ClassClosure*, String*) {
    return nullptr;
}

ScriptInstance* korvex_JObject_static_createArray(ClassClosure*, ScriptInstance*, int32_t, ScriptInstance*) {
    return nullptr;
}

ScriptInstance* korvex_JObject_static_toArray(ClassClosure*, ScriptInstance*) {
    return nullptr;
}

String* korvex_JObject_static_constructorSignature(ClassClosure*, String*) {
    return nullptr;
}

String* korvex_JObject_static_methodSignature(ClassClosure*, ScriptInstance*, String*) {
    return nullptr;
}

String* korvex_JObject_static_fieldSignature(ClassClosure*, ScriptInstance*, String*) {
    return nullptr;
}

// Stores the interned name, or null when no name was given.
void nimbra_net_Socket_init(MethodContext* context, SocketObject* self, String* name) {
    String* interned = name ? host::runtimeOf(context).strings().intern(name) : nullptr;
    // A null result from intern counts as a failure only when there was a name to intern; a null
    // name passes through and is stored as null.
    if (name && !interned) host::raise(context, ErrorClass::Error, 1000);
    self->setInited(interned);
}

// Gives back what init stored, which is null after init with a null name.
String* nimbra_net_Socket_get_inited(SocketObject* self) {
    return self->inited();
}

} // namespace korvex
