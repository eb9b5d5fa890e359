/*
 * Turns a type argument applied to the Vector class into the class object to use.
 * registerClasses() has to run first, since applyTypeArguments() picks from the classes it stored.
 * Int, uint and Number elements select a registered class directly, and other element classes go
 * to specialise(). That method searches its cache, and on a miss builds a type, dispatch tables, a
 * scope and a class object modelled on the registered object class, then caches the result. A
 * failing step raises a script error.
 */
#include "images/bindings/vector/VectorClass.h"

#include "images/bindings/vector/VectorTypeClass.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "objects/TypeNames.h"
#include "values/BuiltinType.h"
#include "values/String.h"

#include <string>

namespace korvex {

namespace {

// Gives null both for a value that is not an object and for an object that is not a class, so
// callers need only one test.
ClassClosure* asClass(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    return dynamic_cast<ClassClosure*>(pointerOf<ScriptInstance>(value));
}

// Size of the stack array in specialise(); a longer scope chain is refused there with VerifyError
// 1071.
constexpr uint32_t kMaxScopes = 64;

} // namespace

ClassClosure* VectorClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    // The allocation below receives only the class table, so the instance table has to be attached
    // to it first.
    classTable->setInstanceTable(instanceTable);
    return allocate<VectorClass>(classTable, delegate, kPlainCapacity);
}

VectorClass::~VectorClass() {
    m_specialised.release();
}

void VectorClass::finalize() {
    m_specialised.release();
    ClassClosure::finalize();
}

void VectorClass::registerClasses(TaggedValue objectClass, TaggedValue intClass, TaggedValue uintClass,
                                  TaggedValue doubleClass) {
    // A value that is not a class is stored as null without an error here; it shows up as error
    // 1000 when a type argument needs that class.
    m_objectClass = asClass(objectClass);
    m_intClass = asClass(intClass);
    m_uintClass = asClass(uintClass);
    m_doubleClass = asClass(doubleClass);
}

TaggedValue VectorClass::applyTypeArguments(uint32_t argc, TaggedValue* args) {
    if (argc != 1) raise(ErrorClass::TypeError, 1128);
    TaggedValue argument = args[0];
    // Tested before the argument is looked at, so even an int vector needs the object class to be
    // registered.
    if (!m_objectClass.get()) raise(ErrorClass::Error, 1000);
    if (isNullOrUndefined(argument)) return m_objectClass.get()->asValue();
    ClassClosure* element = asClass(argument);
    if (!element) raise(ErrorClass::TypeError, 1034);
    ClassClosure* result = nullptr;
    // The choice follows the built-in kind of the element's instance type, not its name. A string
    // class, for example, takes the default branch.
    switch (element->instanceType()->builtin()) {
    case BuiltinType::Int:
        result = m_intClass.get();
        break;
    case BuiltinType::Uint:
        result = m_uintClass.get();
        break;
    case BuiltinType::Number:
        result = m_doubleClass.get();
        break;
    default:
        result = specialise(element);
        break;
    }
    if (!result) raise(ErrorClass::Error, 1000);
    return result->asValue();
}

ClassClosure* VectorClass::specialise(ClassClosure* element) {
    TaggedValue key = element->asValue();
    // Entries come in pairs, the element class at i and its vector class at i + 1. With two cached
    // types the count is 4 and i takes the values 0 and 2.
    for (uint32_t i = 0; i + 1 < m_specialised.count(); i += 2) {
        if (m_specialised.get(i) == key) return asClass(m_specialised.get(i + 1));
    }
    ObjectRuntime& rt = runtime();
    TypeDescriptor* type = nullptr;
    LoadStatus status = applyVectorType(rt, element->instanceType(), &type);
    if (!status.ok()) raise(status.errorClass(), status.code());

    // The instance type derives from Vector$object; the class table mirrors
    // Vector$object's (the same class type and bases) and the instance scope
    // ends in the new class object.
    ClassClosure* model = m_objectClass.get();
    DispatchTable* modelInstances = model->instanceTable();
    DispatchTable* modelClass = model->table();
    DispatchTable* instances = nullptr;
    // The scope is passed as null because it must end in the class object, which does not exist
    // yet; closeScope() supplies it further down.
    status = DispatchTable::create(type, modelInstances, nullptr, modelInstances->domain(), modelInstances->toplevel(),
                                   &instances);
    if (!status.ok()) raise(status.errorClass(), status.code());
    if (!instances) raise(ErrorClass::Error, 1000);
    // Vector$object's constructor initialises the made class's instances.
    instances->setInitContext(modelInstances->initContext());
    // The class type is a class type of its own beside Vector$object's (on
    // the same base, without traits: Vector$object's statics are private
    // and reached only from its own code), linked to the made instance type
    // and named after it with a further "$", so the class prints and is
    // described as what it is.
    TypeDescriptor* modelClassType = modelClass->type();
    TypeDescriptor* classType = TypeDescriptor::create(rt, modelClassType->unit(), modelClassType->base(),
                                                       modelClassType->nativeSize(), 0, TypeKind::Class);
    if (!classType) raise(ErrorClass::Error, 1000);
    std::string className = type->name()->toUtf8String() + "$";
    String* classTypeName = rt.strings().internUtf8(className.data(), className.size());
    if (!classTypeName) raise(ErrorClass::Error, 1000);
    classType->setName(type->ns(), classTypeName);
    classType->setProtectedNamespace(modelClassType->protectedNamespace());
    classType->setNativeInfo(modelClassType->nativeInfo());
    // Only these two flags are carried over; any other flag of the model's class type is left
    // behind.
    classType->addFlags(modelClassType->flags() & (TypeDescriptor::kDynamic | TypeDescriptor::kFinal));
    classType->setLinkedType(type);
    DispatchTable* classTable = nullptr;
    // Unlike the instance table, this one can reuse the model's scope as it is, so it can be
    // linked before the class object is made.
    status = DispatchTable::create(classType, modelClass->base(), modelClass->scope(), modelClass->domain(),
                                   modelClass->toplevel(), &classTable);
    if (!status.ok()) raise(status.errorClass(), status.code());
    if (!classTable) raise(ErrorClass::Error, 1000);
    status = classTable->link();
    if (!status.ok()) raise(status.errorClass(), status.code());
    auto* made = static_cast<VectorTypeClass*>(VectorTypeClass::create(classTable, instances, model->delegate()));
    if (!made) raise(ErrorClass::Error, 1000);
    made->setElementClass(element);

    CapturedScopes* modelScope = modelInstances->scope();
    uint32_t count = modelScope ? modelScope->count() : 0;
    // Zero must be refused because count - 1 would wrap around below, and the upper limit keeps
    // the copy inside the array.
    if (count == 0 || count > kMaxScopes) raise(ErrorClass::VerifyError, 1071);
    TaggedValue scopes[kMaxScopes];
    // Copies all scopes but the last, whose place goes to the new class. With a count of 3, scopes
    // 0 and 1 are copied and slot 2 receives the made class.
    for (uint32_t i = 0; i + 1 < count; ++i)
        scopes[i] = modelScope->scope(i);
    scopes[count - 1] = made->asValue();
    CapturedScopes* scope = CapturedScopes::create(rt.collector(), modelScope->defaultXmlNamespace(), scopes, count);
    if (!scope) raise(ErrorClass::Error, 1000);
    if (!instances->closeScope(scope)) raise(ErrorClass::VerifyError, 1071);
    // Linked only after closeScope() has given the table its scope.
    status = instances->link();
    if (!status.ok()) raise(status.errorClass(), status.code());
    // The made classes share Vector$object's prototype (its methods are the
    // same functions for every element type).
    made->setPrototype(model->ensurePrototype());

    // Comes last, so a failure in an earlier step leaves nothing in the cache and a later request
    // builds the class again. The element class must be added before the vector class, because the
    // lookup relies on that order.
    if (!m_specialised.add(rt.collector(), this, key) || !m_specialised.add(rt.collector(), this, made->asValue()))
        raise(ErrorClass::Error, 1000);
    return made;
}

} // namespace korvex
