// Calls and construction: method calls with the argument-count rule and the
// parameter coercions, calls of values and properties, interface calls,
// construction, and the objects made for calls (rest arrays, arguments
// objects) and by the creation instructions.

#include "engine/operations/OperationErrors.h"
#include "engine/operations/OperationHooks.h"
#include "engine/operations/Operations.h"
#include "objects/CapturedScopes.h"
#include "objects/ClassClosure.h"
#include "objects/DispatchTable.h"
#include "objects/FunctionObject.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/MethodInvoker.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

// Accepts argc from params - optional up to params. With 3 parameters, 1 of them optional, 2 or 3
// arguments pass, 1 raises, and 4 pass only when takesSurplus is set.
void Operations::checkArgumentCount(const MethodDescriptor* method, uint32_t argc) {
    uint32_t params = method->paramCount();
    // Clamped to params because the subtraction below is unsigned and would wrap to a huge minimum
    // if optional were larger.
    uint32_t optional = method->optionalCount() <= params ? method->optionalCount() : params;
    bool takesSurplus = method->hasFlag(MethodDescriptor::kNeedArguments | MethodDescriptor::kNeedRest |
                                        MethodDescriptor::kIgnoreRest);
    if (argc < params - optional || (argc > params && !takesSurplus))
        raise(ErrorClass::ArgumentError, 1063);
}

// Converts in place, so the caller's args array holds the coerced values afterwards. The receiver
// in args[0] is left alone, and so are surplus arguments: with 2 parameters and argc 3, args[1]
// and args[2] change and args[3] stays as passed.
void Operations::coerceArguments(const MethodDescriptor* method, uint32_t argc, TaggedValue* args) {
    uint32_t count = argc < method->paramCount() ? argc : method->paramCount();
    for (uint32_t i = 0; i < count; ++i)
        args[i + 1] = coerceToType(args[i + 1], method->paramType(i));
}

// The common end of the static, interface and bound-method calls. The order matters: the signature
// supplies the counts and types that the two checks read, and a wrong argument count is raised
// before any argument is converted.
TaggedValue Operations::callMethod(MethodContext* context, uint32_t argc, TaggedValue* args) {
    MethodDescriptor* method = context->method();
    // Signatures are decoded lazily, on the first call that needs them; a decoding failure
    // surfaces here as a script error.
    if (!method->signatureDecoded()) {
        LoadStatus status = method->resolveSignature();
        if (!status.ok())
            raise(status.errorClass(), status.code());
    }
    checkArgumentCount(method, argc);
    coerceArguments(method, argc, args);
    MethodInvoker* invoker = m_runtime.invoker();
    if (!invoker)
        raise(ErrorClass::Error, 1000);
    return invoker->invoke(context, argc, args);
}

// The method is fixed by the context rather than looked up on the receiver, so the receiver has to
// be proved an instance of the declaring type first. A context without a declaring type skips that
// test.
TaggedValue Operations::callStatic(MethodContext* context, uint32_t argc, TaggedValue* args) {
    ScriptInstance* receiver = objectOrRaise(args[0]);
    TypeDescriptor* declaring = context->declaringType();
    if (declaring && (!receiver || !receiver->type()->isSubtypeOf(declaring)))
        raise(ErrorClass::VerifyError, 1058);
    return callMethod(context, argc, args);
}

// Maps the interface method to the receiver's own implementation through its dispatch table. A
// receiver that is not an object, or whose table has no entry for the method, ends in the same
// TypeError.
TaggedValue Operations::callInterface(const MethodDescriptor* method, uint32_t argc, TaggedValue* args) {
    ScriptInstance* receiver = objectOrRaise(args[0]);
    MethodContext* context = receiver ? receiver->table()->interfaceMethodContext(method) : nullptr;
    if (!context)
        raise(ErrorClass::TypeError, 1034);
    return callMethod(context, argc, args);
}

// args[0] is handed on untouched, so the caller decides which receiver the called object sees.
TaggedValue Operations::callValue(TaggedValue function, uint32_t argc, TaggedValue* args) {
    if (!isObject(function))
        raise(ErrorClass::TypeError, 1006);
    return pointerOf<ScriptInstance>(function)->call(argc, args);
}

TaggedValue Operations::constructValue(TaggedValue constructor, uint32_t argc, TaggedValue* args) {
    if (!isObject(constructor))
        raise(ErrorClass::TypeError, 1007);
    return pointerOf<ScriptInstance>(constructor)->construct(argc, args);
}

// Declared bindings are tried first, and only a name without one falls through to the dynamic
// lookup after the switch. The object pointer is null for a primitive receiver, whose type and
// table then come from the value itself.
TaggedValue Operations::callProperty(TaggedValue receiver, const NameQuery& name, uint32_t argc, TaggedValue* args) {
    ScriptInstance* object = objectOrRaise(receiver);
    TypeDescriptor* type = object ? object->type() : typeOfValue(receiver);
    DispatchTable* table = object ? object->table() : dispatchTableOf(receiver);
    BindingValue binding = lookupBinding(type, name);
    // Set before the switch because every path below passes args on and expects the receiver in
    // its first element.
    args[0] = receiver;
    switch (bindingKind(binding)) {
    case BindingKind::Method: {
        MethodContext* context = table ? table->methodContext(bindingId(binding)) : nullptr;
        if (!context)
            raise(ErrorClass::Error, 1000);
        return callMethod(context, argc, args);
    }
    case BindingKind::Variable:
    case BindingKind::Constant:
        // A primitive has no slots, so undefined stands in and callValue raises its TypeError
        // 1006.
        return callValue(object ? getSlot(object, bindingId(binding)) : undefinedValue, argc, args);
    case BindingKind::Getter:
    case BindingKind::GetterSetter:
        // The getter runs first, and its result is then called with the original arguments.
        return callValue(callGetter(receiver, table, binding), argc, args);
    case BindingKind::Setter:
        raise(ErrorClass::ReferenceError, 1077);
    case BindingKind::None:
        break;
    default:
        return callValue(undefinedValue, argc, args);
    }
    // No declared binding: an object resolves the name itself, while a primitive goes on only if
    // the name can address a dynamic property in the public namespace.
    if (object)
        return object->callProperty(name, argc, args);
    if (!name.addressesDynamicProperty(m_runtime.publicNs()))
        raise(ErrorClass::ReferenceError, 1069);
    TaggedValue function = primitiveLookup(receiver, name.dynamicKey());
    return callValue(function, argc, args);
}

namespace {
// Only class closures and function objects count; any other object, and any non-object value,
// gives false.
bool isConstructorObject(TaggedValue value) {
    if (!isObject(value))
        return false;
    ScriptInstance* object = pointerOf<ScriptInstance>(value);
    return dynamic_cast<ClassClosure*>(object) || dynamic_cast<FunctionObject*>(object);
}
} // namespace

// Follows the same lookup order as callProperty, but takes the receiver from args[0] on entry
// instead of storing it there.
TaggedValue Operations::constructProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) {
    TaggedValue receiver = args[0];
    ScriptInstance* object = objectOrRaise(receiver);
    TypeDescriptor* type = object ? object->type() : typeOfValue(receiver);
    DispatchTable* table = object ? object->table() : dispatchTableOf(receiver);
    BindingValue binding = lookupBinding(type, name);
    switch (bindingKind(binding)) {
    case BindingKind::Method:
        // A declared method cannot be constructed, unlike a function held in a slot or returned by
        // a getter.
        raise(ErrorClass::TypeError, 1064);
    case BindingKind::Variable:
    case BindingKind::Constant: {
        TaggedValue value = object ? getSlot(object, bindingId(binding)) : undefinedValue;
        // Slot values are tested here so that a non-constructor gives error 1115; getter results
        // skip this test and go straight to constructValue, where a non-object raises 1007.
        if (!isConstructorObject(value))
            raise(ErrorClass::TypeError, 1115);
        return constructValue(value, argc, args);
    }
    case BindingKind::Getter:
    case BindingKind::GetterSetter:
        return constructValue(callGetter(receiver, table, binding), argc, args);
    case BindingKind::Setter:
        raise(ErrorClass::ReferenceError, 1077);
    case BindingKind::None:
        break;
    default:
        return constructValue(undefinedValue, argc, args);
    }
    if (object)
        return object->constructProperty(name, argc, args);
    if (!name.addressesDynamicProperty(m_runtime.publicNs()))
        raise(ErrorClass::ReferenceError, 1069);
    return constructValue(primitiveLookup(receiver, name.dynamicKey()), argc, args);
}

// ---- objects made for calls and by the creation instructions -------------------------------------

TaggedValue Operations::newFunction(MethodDescriptor* method, const TaggedValue* scopes, uint32_t count,
                                    TaggedValue defaultXmlNamespace, DispatchTable* caller) {
    // The function type is made once per method: the first creation builds it and binds the method
    // to it, and later ones find it as the declaring type. A method that belongs to any other kind
    // of type is refused.
    TypeDescriptor* type = method->declaringType();
    if (!type) {
        type = TypeDescriptor::createFunctionType(m_runtime, method);
        if (!type)
            raise(ErrorClass::Error, 1000);
        if (!method->bind(type))
            raise(ErrorClass::VerifyError, 1071);
    } else if (type->kind() != TypeKind::Function) {
        raise(ErrorClass::VerifyError, 1071);
    }
    CapturedScopes* captured = CapturedScopes::create(m_runtime.collector(), defaultXmlNamespace, scopes, count);
    if (!captured)
        raise(ErrorClass::Error, 1000);
    if (!m_tables.functionTable) {
        // Made on first use, like the closure table: every function's table
        // takes Function's methods (call, apply, length) from it.
        if (TypeDescriptor* functionType = m_runtime.builtinType(BuiltinType::Function))
            m_tables.functionTable = linkedTable(functionType, m_runtime.objectTable(), nullptr, caller, true);
    }
    // Each function object gets its own table, since the table carries the scopes captured by this
    // creation along with its call context and callee. Two closures over the same method share the
    // type but not the table.
    DispatchTable* table = nullptr;
    LoadStatus status = DispatchTable::create(type, m_tables.functionTable, captured,
                                              caller ? caller->domain() : nullptr,
                                              caller ? caller->toplevel() : nullptr, &table);
    // Each step runs only if the previous one succeeded, so the first failing status reaches the
    // single check below.
    if (status.ok())
        status = table->link();
    MethodContext* context = nullptr;
    if (status.ok())
        status = MethodContext::create(method, table, &context);
    if (!status.ok())
        raise(status.errorClass(), status.code());
    if (!table || !context)
        raise(ErrorClass::Error, 1000);
    table->setCallContext(context);
    FunctionObject* function = FunctionObject::create(table, m_runtime.builtinPrototype(BuiltinType::Function));
    // Created only when the function exists, so the one null test below covers both allocations.
    ScriptInstance* prototype =
        function ? ScriptInstance::create(m_runtime.objectTable(), m_runtime.objectPrototype()) : nullptr;
    if (!prototype)
        raise(ErrorClass::Error, 1000);
    // Function and prototype refer to each other: the prototype's constructor property names the
    // function, hidden from enumeration, and the function holds the prototype.
    TaggedValue key = ScriptInstance::keyForName(m_runtime.constants().constructor);
    prototype->setByKey(key, function->asValue());
    prototype->setPropertyIsEnumerable(key, false);
    function->setPrototypeValue(prototype->asValue());
    // Together with the call context set above, this is what calleeOf reads to find the function
    // object from a running context.
    table->setCallee(function);
    return function->asValue();
}

// Checks the run-time base value against the declared one. A null or undefined value passes only
// for a type without a base; otherwise null raises 1009 and undefined 1010.
void Operations::checkClassBase(TypeDescriptor* instanceType, TaggedValue baseValue) {
    TypeDescriptor* declared = instanceType->base();
    if (isNullOrUndefined(baseValue)) {
        if (declared)
            raise(ErrorClass::TypeError, isNull(baseValue) ? 1009 : 1010);
        return;
    }
    // The base has to be a class closure whose instance type is exactly the declared base; a
    // subclass of it is rejected too.
    auto* base = isObject(baseValue) ? dynamic_cast<ClassClosure*>(pointerOf<ScriptInstance>(baseValue)) : nullptr;
    if (!declared || !base || !base->instanceTable() || base->instanceType() != declared)
        raise(ErrorClass::VerifyError, 1108);
}

TaggedValue Operations::newActivation(MethodContext* context) {
    DispatchTable* table = context->activationTable();
    if (!table)
        raise(ErrorClass::VerifyError, 1113);
    ScriptInstance* object = ScriptInstance::create(table, nullptr);
    if (!object)
        raise(ErrorClass::Error, 1000);
    return object->asValue();
}

// Without a type of its own, the scope is a plain object with the object prototype. Other scope
// types get a table that is built once, kept in m_catchTables and reused, and their objects have
// no delegate.
TaggedValue Operations::newCatchScope(TypeDescriptor* scopeType) {
    DispatchTable* table = nullptr;
    if (!scopeType || scopeType == m_runtime.objectType()) {
        table = m_runtime.objectTable();
    } else {
        for (DispatchTable* t : m_catchTables) {
            if (t->type() == scopeType)
                table = t;
        }
        if (!table) {
            LoadStatus status = DispatchTable::create(scopeType, m_runtime.objectTable(), nullptr, nullptr, nullptr, &table);
            if (status.ok() && table)
                status = table->link();
            if (!status.ok())
                raise(status.errorClass(), status.code());
            if (!table)
                raise(ErrorClass::Error, 1000);
            m_catchTables.push_back(table);
            // push_back may move the vector's buffer, and the byte size has grown, so the root
            // must be given the new address and size after every insertion.
            m_catchTablesRoot.reset(m_catchTables.data(), m_catchTables.size() * sizeof(DispatchTable*));
        }
    }
    if (!table)
        raise(ErrorClass::Error, 1000);
    ScriptInstance* delegate = table == m_runtime.objectTable() ? m_runtime.objectPrototype() : nullptr;
    ScriptInstance* object = ScriptInstance::create(table, delegate);
    if (!object)
        raise(ErrorClass::Error, 1000);
    return object->asValue();
}

TaggedValue Operations::newArray(const TaggedValue* values, uint32_t count) {
    if (!m_hooks)
        raise(ErrorClass::Error, 1000);
    return m_hooks->createArray(values, count);
}

// Collects what lies beyond the declared parameters: with 2 parameters and argc 5 it takes 3
// values starting at args[3]. The early return yields an empty array and keeps the unsigned
// subtraction from wrapping.
TaggedValue Operations::restArray(const MethodDescriptor* method, uint32_t argc, const TaggedValue* args) {
    uint32_t params = method->paramCount();
    if (argc <= params)
        return newArray(nullptr, 0);
    return newArray(args + 1 + params, argc - params);
}

// Yields a function object only for the context registered as its table's call context, as
// newFunction does; a null context or any other method gives undefined.
TaggedValue Operations::calleeOf(const MethodContext* context) {
    DispatchTable* table = context ? context->table() : nullptr;
    if (!table || table->callContext() != context || !table->callee())
        return undefinedValue;
    return table->callee()->asValue();
}

// Holds all argc arguments, named parameters included, but not the receiver in args[0]. The callee
// property is hidden from enumeration.
TaggedValue Operations::argumentsObject(uint32_t argc, const TaggedValue* args, TaggedValue callee) {
    TaggedValue array = newArray(args + 1, argc);
    if (!isObject(array))
        raise(ErrorClass::Error, 1000);
    ScriptInstance* object = pointerOf<ScriptInstance>(array);
    TaggedValue key = ScriptInstance::keyForName(m_runtime.constants().callee);
    object->setByKey(key, callee);
    object->setPropertyIsEnumerable(key, false);
    return array;
}

// Pair i has its name at pairs[2 * i] and its value right after it. Names are converted to
// interned strings before they become keys.
TaggedValue Operations::newObject(const TaggedValue* pairs, uint32_t pairCount) {
    DispatchTable* table = m_runtime.objectTable();
    if (!table)
        raise(ErrorClass::Error, 1000);
    ScriptInstance* object = ScriptInstance::create(table, m_runtime.objectPrototype(), 2 * pairCount + 1);
    if (!object)
        raise(ErrorClass::Error, 1000);
    // From the topmost pair down to the deepest, so the deepest (the first
    // written in source order) is stored last and wins.
    for (uint32_t i = pairCount; i-- > 0;) {
        String* name = toInternedString(m_runtime, pairs[2 * i]);
        object->setByKey(ScriptInstance::keyForName(name), pairs[2 * i + 1]);
    }
    return object->asValue();
}

} // namespace korvex
