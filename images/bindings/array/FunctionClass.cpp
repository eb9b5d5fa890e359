#include "images/bindings/array/FunctionClass.h"

#include "objects/Binding.h"
#include "objects/DispatchTable.h"
#include "objects/MethodInvoker.h"
#include "objects/NameQuery.h"
#include "values/String.h"
#include "values/StringInternTable.h"

namespace korvex {

ClassClosure* FunctionClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                    ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<FunctionClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue FunctionClass::call(uint32_t argc, TaggedValue*) {
    if (argc > 0) raise(ErrorClass::EvalError, 1066);
    // emptyCtor is a private static method: a method binding of the class
    // type in the class's own private namespace (the only emptyCtor it
    // declares), run through its context in this class object's table.
    String* name = runtime().strings().intern(u"emptyCtor", 9);
    if (!name) raise(ErrorClass::Error, 1000);
    BindingValue binding = table()->type()->findBinding(NameQuery::qualified(name, nullptr));
    MethodContext* context =
        bindingKind(binding) == BindingKind::Method ? table()->methodContext(bindingId(binding)) : nullptr;
    if (!context) raise(ErrorClass::TypeError, 1006);
    MethodInvoker* invoker = runtime().invoker();
    if (!invoker) raise(ErrorClass::Error, 1000);
    TaggedValue receiver[1] = {asValue()};
    return invoker->invoke(context, 0, receiver);
}

TaggedValue FunctionClass::construct(uint32_t argc, TaggedValue* args) {
    return call(argc, args);
}

} // namespace korvex
