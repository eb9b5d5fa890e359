/*
 * Creates the class objects for the primitive types and converts values to them. One call method
 * serves all these classes by switching on the builtin code of the instance type, and construct
 * forwards to it. The instance table set in create is therefore what later selects the conversion.
 */
#include "images/bindings/array/PrimitiveClass.h"

#include "values/ConstantStrings.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

ClassClosure* PrimitiveClass::create(DispatchTable* classTable, DispatchTable* instanceTable,
                                     ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<PrimitiveClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue PrimitiveClass::call(uint32_t argc, TaggedValue* args) {
    BuiltinType code = instanceType()->builtin();
    if (argc == 0) {
        if (code == BuiltinType::String) return withTag(runtime().constants().empty, StringTag);
        // Int, Uint and Number share the immediate integer 0 as their zero.
        return code == BuiltinType::Boolean ? falseValue : immediateInteger(0);
    }
    // Reading args[1] is valid only because argc 0 has returned above.
    TaggedValue value = args[1];
    switch (code) {
    case BuiltinType::String:
        return withTag(toString(runtime(), value), StringTag);
    case BuiltinType::Boolean:
        return toBooleanValue(value);
    case BuiltinType::Int:
        return toIntValue(runtime(), value);
    case BuiltinType::Uint:
        return toUintValue(runtime(), value);
    // Number has no case of its own and is converted here.
    default:
        return toNumericValue(runtime(), value);
    }
}

TaggedValue PrimitiveClass::construct(uint32_t argc, TaggedValue* args) {
    return call(argc, args);
}

} // namespace korvex
