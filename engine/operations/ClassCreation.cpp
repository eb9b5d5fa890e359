// Class creation (NEW_CLASS): the class object with its class table and
// instance table, the prototype of its instances and the run of the class
// initialiser.
//
// The instance table must close over the class object, which cannot exist
// before the class table does; so the instance table is made without a
// scope, the class object is made, and only then does the instance table
// get its scope (DispatchTable::closeScope) and is linked, before anything
// can have handed the table's scope on to an activation table.

#include "engine/operations/Operations.h"
#include "loader/Toplevel.h"
#include "objects/CapturedScopes.h"
#include "objects/ClassClosure.h"
#include "objects/NativeCreators.h"
#include "objects/DispatchTable.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "objects/TypeDescriptor.h"

#include <vector>

namespace korvex {

namespace {

// The types of one class record, each with its own initialiser (if any)
// declared by it: a method body bound to another type cannot be run as
// this class's initialiser or be given this class's scope.
bool halvesOfOneClass(TypeDescriptor* instanceType, TypeDescriptor* classType) {
    if (instanceType->kind() != TypeKind::Instance || classType->kind() != TypeKind::Class)
        return false;
    if (classType->linkedType() != instanceType)
        return false;
    MethodDescriptor* classInit = classType->initializer();
    MethodDescriptor* instanceInit = instanceType->initializer();
    return (!classInit || classInit->declaringType() == classType) &&
           (!instanceInit || instanceInit->declaringType() == instanceType);
}

} // namespace

DispatchTable* Operations::linkedTable(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                                       DispatchTable* caller, bool link) {
    DispatchTable* table = nullptr;
    LoadStatus status = DispatchTable::create(type, base, scope, caller ? caller->domain() : nullptr,
                                              caller ? caller->toplevel() : nullptr, &table);
    if (status.ok() && table && link)
        status = table->link();
    if (!status.ok())
        raise(status.errorClass(), status.code());
    if (!table)
        raise(ErrorClass::Error, 1000);
    return table;
}

DispatchTable* Operations::chainTable(TypeDescriptor* type, DispatchTable* caller) {
    // Linked tables for the type's bases, outermost first, then the type's.
    TypeDescriptor* chain[16];
    uint32_t depth = 0;
    for (TypeDescriptor* t = type; t; t = t->base()) {
        if (depth == sizeof chain / sizeof chain[0])
            raise(ErrorClass::VerifyError, 1107);
        chain[depth++] = t;
    }
    DispatchTable* table = nullptr;
    while (depth-- > 0)
        table = linkedTable(chain[depth], table, nullptr, caller, true);
    return table;
}

DispatchTable* Operations::classBaseTable(TypeDescriptor* classType, DispatchTable* caller) {
    TypeDescriptor* base = classType->base();
    if (!base)
        return nullptr;
    if (m_tables.classTable && m_tables.classTable->type() == base)
        return m_tables.classTable;
    // Start-up builds the table of Class once and keeps it in the Toplevel;
    // every class table shares it as its base.
    if (ScriptInstance* owner = caller ? caller->toplevel() : nullptr) {
        if (auto* toplevel = dynamic_cast<Toplevel*>(owner)) {
            if (DispatchTable* table = toplevel->classTable(); table && table->type() == base) {
                m_tables.classTable = table;
                return table;
            }
        }
    }
    // No table given at start-up: the chain for the class type's bases,
    // made once (every class type has the same base).
    m_tables.classTable = chainTable(base, caller);
    return m_tables.classTable;
}

TaggedValue Operations::newClass(TypeDescriptor* instanceType, TypeDescriptor* classType, TaggedValue baseValue,
                                 const TaggedValue* scopes, uint32_t count, TaggedValue defaultXmlNamespace,
                                 DispatchTable* caller) {
    if (!instanceType || !classType || !halvesOfOneClass(instanceType, classType))
        raise(ErrorClass::VerifyError, 1071);
    checkClassBase(instanceType, baseValue);
    ClassClosure* base = isObject(baseValue) ? static_cast<ClassClosure*>(pointerOf<ScriptInstance>(baseValue)) : nullptr;

    Collector& collector = m_runtime.collector();
    CapturedScopes* outer = CapturedScopes::create(collector, defaultXmlNamespace, scopes, count);
    if (!outer)
        raise(ErrorClass::Error, 1000);
    DispatchTable* instances =
        linkedTable(instanceType, base ? base->instanceTable() : nullptr, nullptr, caller, false);
    DispatchTable* classTable = linkedTable(classType, classBaseTable(classType, caller), outer, caller, true);

    ScriptInstance* classPrototype = m_runtime.builtinPrototype(BuiltinType::Class);
    ScriptInstance* classDelegate = classPrototype ? classPrototype : m_runtime.objectPrototype();
    ClassClosure* closure =
        classType->nativeInfo()
            ? reinterpret_cast<NativeClassCreator>(const_cast<void*>(classType->nativeInfo()))(classTable, instances,
                                                                                                classDelegate)
            : ClassClosure::create(classTable, instances, classDelegate);
    if (!closure)
        raise(ErrorClass::Error, 1000);

    // The instance side: the same chain with the class object innermost.
    // The scratch vector lives only across calls that cannot throw; every
    // value in it is also held by the caller's scope array or this frame.
    CapturedScopes* instanceScope = nullptr;
    {
        std::vector<TaggedValue> inner(scopes, scopes + count);
        inner.push_back(closure->asValue());
        instanceScope = CapturedScopes::create(collector, defaultXmlNamespace, inner.data(), count + 1);
    }
    if (!instanceScope)
        raise(ErrorClass::Error, 1000);
    if (!instances->closeScope(instanceScope))
        raise(ErrorClass::VerifyError, 1071);
    LoadStatus linked = instances->link();
    if (!linked.ok())
        raise(linked.errorClass(), linked.code());

    // A builtin class takes the prototype the runtime already gives its
    // values (Object.prototype is the delegate of every plain object), or
    // records the new one as that prototype.
    BuiltinType code = instanceType == m_runtime.objectType() ? BuiltinType::Object : instanceType->builtin();
    ScriptInstance* prototype = code == BuiltinType::Object ? m_runtime.objectPrototype()
                                : code != BuiltinType::NoBuiltin ? m_runtime.builtinPrototype(code)
                                                                 : nullptr;
    if (!prototype) {
        prototype = ScriptInstance::create(m_runtime.objectTable(), base ? base->ensurePrototype() : nullptr);
        if (!prototype)
            raise(ErrorClass::Error, 1000);
        if (code == BuiltinType::Object)
            m_runtime.setObjectPrototype(prototype);
        else if (code != BuiltinType::NoBuiltin)
            m_runtime.setBuiltinPrototype(code, prototype);
    }
    if (!classPrototype) {
        // Class objects made before Class itself (Object's, Class's own)
        // delegate to Object.prototype at first; once Class's prototype
        // exists they are re-pointed to it.
        if (code == BuiltinType::Class) {
            closure->setDelegate(prototype);
            for (ClassClosure*& early : m_tables.earlyClasses) {
                if (early)
                    early->setDelegate(prototype);
                early = nullptr;
            }
        } else {
            for (ClassClosure*& early : m_tables.earlyClasses) {
                if (!early) {
                    early = closure;
                    break;
                }
            }
        }
    }
    TaggedValue key = ScriptInstance::keyForName(m_runtime.constants().constructor);
    prototype->setByKey(key, closure->asValue());
    prototype->setPropertyIsEnumerable(key, false);
    closure->setPrototype(prototype);
    // Primitive values of String, Boolean, Number, int and Namespace find
    // their methods through their class's instance table.
    setPrimitiveTable(code, instances);

    if (MethodContext* init = classTable->initContext()) {
        TaggedValue receiver[1] = {closure->asValue()};
        callMethod(init, 0, receiver);
    }
    return closure->asValue();
}

} // namespace korvex
