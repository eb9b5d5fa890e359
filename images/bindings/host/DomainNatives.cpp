// The natives of korvex::Domain over DomainObject and HostDomains.
#include "images/bindings/host/DomainObject.h"
#include "images/bindings/host/HostDomains.h"
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "engine/operations/Operations.h"
#include "loader/DomainInstance.h"
#include "loader/RuntimeCore.h"
#include "loader/Toplevel.h"
#include "objects/ClassClosure.h"
#include "objects/DomainContext.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "values/String.h"

namespace korvex {

namespace {

constexpr int kClassNotFound = 1014;

DomainInstance* runningDomain(MethodContext* context) {
    HostDomains& domains = hostDomains();
    if (domains.running) return domains.running;
    if (domains.user) return domains.user;
    return host::runtimeOf(context).builtinInstance();
}

} // namespace

HostDomains& hostDomains() {
    static HostDomains domains;
    return domains;
}

void korvex_Domain_init(MethodContext* context, DomainObject* self, DomainObject* base) {
    RuntimeCore& runtime = host::runtimeOf(context);
    if (base && !base->instance()) host::raise(context, ErrorClass::TypeError, 1009);
    // Without a base the domain stands over the builtin domain, whose
    // instance is its natural parent.
    // FIXME: it shares the running Toplevel; fresh global objects need the
    // loader to run the two images again into a second Toplevel.
    DomainContext* baseContext = base ? base->instance()->domain() : runtime.builtinDomain();
    DomainInstance* parent = base ? base->instance() : runtime.builtinInstance();
    Toplevel* toplevel = base ? base->toplevel() : runtime.toplevel();
    DomainContext* domain = DomainContext::create(runtime, baseContext);
    if (!domain) host::raise(context, ErrorClass::Error, 1000);
    DomainInstance* instance = DomainInstance::create(runtime, domain, parent);
    if (!instance) host::raise(context, ErrorClass::Error, 1000);
    instance->setToplevel(toplevel);
    self->set(instance, toplevel);
}

ScriptInstance* korvex_Domain_static_get_currentDomain(MethodContext* context, ClassClosure* self) {
    RuntimeCore& runtime = host::runtimeOf(context);
    ScriptInstance* prototype = self->ensurePrototype();
    LoadStatus linked = self->instanceTable()->link();
    if (!linked.ok()) host::raise(context, linked.errorClass(), linked.code());
    auto* domain = static_cast<DomainObject*>(DomainObject::createObject(self->instanceTable(), prototype));
    if (!domain) host::raise(context, ErrorClass::Error, 1000);
    domain->set(runningDomain(context), runtime.toplevel());
    return domain;
}

ScriptInstance* korvex_Domain_getClass(MethodContext* context, DomainObject*, String* name) {
    host::requireArgument(context, name);
    RuntimeCore& runtime = host::runtimeOf(context);
    // "a.b.C": the class C of the package a.b; without a dot the public name.
    const char16_t* units = name->flatChars();
    uint32_t length = name->length();
    uint32_t dot = length;
    while (dot > 0 && units[dot - 1] != u'.') --dot;
    String* packageUri = dot > 0 ? host::utf16String(context, units, dot - 1) : runtime.constants().empty;
    String* local = runtime.strings().intern(units + dot, length - dot);
    if (!local) host::raise(context, ErrorClass::Error, 1000);
    Namespace* ns = runtime.namespaces().intern(runtime, packageUri, NamespaceKind::Public);
    if (!ns) host::raise(context, ErrorClass::Error, 1000);
    const Namespace* namespaces[] = {ns};
    // Raises 1008 for an ambiguous name and 1065 for none; runs the defining
    // script when it has not run.
    ScriptInstance* global = runtime.initializeScriptFor(runningDomain(context), local, namespaces, 1);
    Operations* operations = hostDomains().operations;
    if (!operations) host::raise(context, ErrorClass::TypeError, kClassNotFound);
    TaggedValue value = operations->getProperty(global->asValue(), NameQuery::qualified(local, ns));
    ScriptInstance* object = isObject(value) ? pointerOf<ScriptInstance>(value) : nullptr;
    if (!object || !dynamic_cast<ClassClosure*>(object)) host::raise(context, ErrorClass::TypeError, kClassNotFound);
    return object;
}

} // namespace korvex
