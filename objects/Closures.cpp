// ClassClosure, FunctionObject and MethodClosure: the callable objects.
#include "objects/ClassClosure.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"

#include "objects/CapturedScopes.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/MethodInvoker.h"
#include "objects/ObjectRuntime.h"

namespace korvex {

namespace {

// FIXME: the engine's invoker runs method bodies; until it exists a call
// raises Error 1000 instead of pretending to run the body.
MethodInvoker& invokerOf(const ScriptInstance& object) {
    MethodInvoker* invoker = object.runtime().invoker();
    // The dereference below relies on raise not returning.
    if (!invoker) object.raise(ErrorClass::Error, 1000);
    return *invoker;
}

// The from object supplies the runtime and raises the errors; a missing object table and a failed
// allocation both end in Error 1000, so callers need no null check.
ScriptInstance* newPlainObject(const ScriptInstance& from, ScriptInstance* delegate) {
    ObjectRuntime& rt = from.runtime();
    DispatchTable* table = rt.objectTable();
    if (!table) from.raise(ErrorClass::Error, 1000);
    ScriptInstance* object = ScriptInstance::create(table, delegate);
    if (!object) from.raise(ErrorClass::Error, 1000);
    return object;
}

} // namespace

// ---- ClassClosure ---------------------------------------------------------------------------------------

ClassClosure* ClassClosure::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                   ScriptInstance* delegate) {
    // The instance table is kept in the class table, not in the closure; instanceTable() reads it
    // back from there.
    classTable->setInstanceTable(instanceTable);
    return allocate<ClassClosure>(classTable, delegate, kPlainCapacity);
}

// Reading the prototype does not create it.
TaggedValue ClassClosure::prototypeValue() const {
    ScriptInstance* p = m_prototype.get();
    return p ? p->asValue() : undefinedValue;
}

ScriptInstance* ClassClosure::ensurePrototype() {
    // The object is made once and then reused, so instances constructed later share it unless
    // setPrototype replaces it.
    if (!m_prototype.get()) m_prototype = newPlainObject(*this, runtime().objectPrototype());
    return m_prototype.get();
}

TaggedValue ClassClosure::construct(uint32_t argc, TaggedValue* args) {
    ScriptInstance* prototype = ensurePrototype();
    DispatchTable* instances = instanceTable();
    // Linking comes before the instance is created, and a failure is raised with the error class
    // and code that the link reported.
    LoadStatus linked = instances->link();
    if (!linked.ok()) raise(linked.errorClass(), linked.code());
    ScriptInstance* instance = createInstance(instances, prototype);
    // args[0] is the receiver and is not counted in argc: with argc 2 the arguments are args[1]
    // and args[2], so the array must have room for argc + 1 values. What the caller left in
    // args[0] is overwritten.
    args[0] = instance->asValue();
    // A class without an initialiser context simply skips this step.
    if (MethodContext* init = instances->initContext()) invokerOf(*this).invoke(init, argc, args);
    return instance->asValue();
}

TaggedValue ClassClosure::call(uint32_t argc, TaggedValue* args) {
    if (argc != 1) raise(ErrorClass::ArgumentError, 1112);
    // The single argument sits at args[1], behind the receiver. No instance is constructed here.
    return invokerOf(*this).coerce(args[1], instanceType());
}

// ---- FunctionObject
// ----------------------------------------------------------------------------------------

FunctionObject* FunctionObject::create(DispatchTable* functionTable, ScriptInstance* delegate) {
    return allocate<FunctionObject>(functionTable, delegate, kPlainCapacity);
}

TaggedValue FunctionObject::prototypeValue() const {
    ScriptInstance* p = m_prototype.get();
    return p ? p->asValue() : undefinedValue;
}

void FunctionObject::setPrototypeValue(TaggedValue value) {
    // Null and undefined both clear the prototype. prototypeValue then gives undefined, and the
    // next ensurePrototype makes a fresh object.
    if (isNullOrUndefined(value)) {
        m_prototype = nullptr;
        return;
    }
    // The check must come before pointerOf, which treats the value as an object pointer.
    if (!isObject(value)) raise(ErrorClass::TypeError, 1049);
    m_prototype = pointerOf<ScriptInstance>(value);
}

uint32_t FunctionObject::length() const {
    MethodContext* context = callContext();
    return context ? context->method()->paramCount() : 0;
}

ScriptInstance* FunctionObject::ensurePrototype() {
    if (!m_prototype.get()) m_prototype = newPlainObject(*this, runtime().objectPrototype());
    return m_prototype.get();
}

TaggedValue FunctionObject::call(uint32_t argc, TaggedValue* args) {
    MethodContext* context = callContext();
    if (!context) raise(ErrorClass::TypeError, 1006);
    MethodInvoker& invoker = invokerOf(*this);
    // A missing receiver is replaced by the outermost captured scope, or by the toplevel object
    // when no scope was captured. If there is neither, it stays null or undefined.
    if (isNullOrUndefined(args[0])) {
        CapturedScopes* scope = table()->scope();
        if (scope && scope->count() > 0)
            args[0] = scope->scope(0);
        else if (ScriptInstance* global = table()->toplevel())
            args[0] = global->asValue();
    }
    // Coercion follows the replacement, so a substituted receiver is coerced too. It applies only
    // when the signature is already decoded and names a receiver type.
    MethodDescriptor* method = context->method();
    if (method->signatureDecoded() && method->receiverType())
        args[0] = invoker.coerce(args[0], method->receiverType());
    return invoker.invoke(context, argc, args);
}

TaggedValue FunctionObject::construct(uint32_t argc, TaggedValue* args) {
    ScriptInstance* prototype = ensurePrototype();
    ScriptInstance* object = newPlainObject(*this, prototype);
    // With the new object as receiver, call does not substitute a global one.
    args[0] = object->asValue();
    TaggedValue result = call(argc, args);
    // An object or any of the null values is the result; anything else
    // gives the new object.
    if (isObject(result) || isNull(result)) return result;
    return object->asValue();
}

// ---- MethodClosure
// -------------------------------------------------------------------------------------------

MethodClosure* MethodClosure::create(DispatchTable* closureTable, ScriptInstance* delegate,
                                     MethodContext* context, TaggedValue savedThis) {
    return allocate<MethodClosure>(closureTable, delegate, kPlainCapacity, context, savedThis);
}

uint32_t MethodClosure::length() const {
    // Without a bound method the length is 0.
    MethodContext* bound = m_context.get();
    return bound ? bound->method()->paramCount() : 0;
}

TaggedValue MethodClosure::call(uint32_t argc, TaggedValue* args) {
    // The receiver saved at creation replaces whatever the caller passed, so a bound method cannot
    // be redirected to another object.
    args[0] = m_savedThis.raw();
    return invokerOf(*this).invoke(m_context.get(), argc, args);
}

TaggedValue MethodClosure::construct(uint32_t, TaggedValue*) {
    // A bound method cannot be used as a constructor; raise does not return, so no result value is
    // needed.
    raise(ErrorClass::TypeError, 1064);
}

} // namespace korvex
