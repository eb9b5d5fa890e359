/*
 * Creates the RegExp class object and decides whether a call returns its argument or constructs.
 */
#include "images/bindings/text/RegExpClass.h"

#include "images/bindings/text/RegExpObject.h"

namespace korvex {

ClassClosure* RegExpClass::create(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate) {
    classTable->setInstanceTable(instanceTable);
    return allocate<RegExpClass>(classTable, delegate, kPlainCapacity);
}

TaggedValue RegExpClass::call(uint32_t argc, TaggedValue* args) {
    // The first argument is args[1], not args[0]; args[2] is read only when argc exceeds 1.
    if (argc >= 1 && RegExpObject::asRegExp(args[1]) && (argc == 1 || isUndefined(args[2]))) return args[1];
    return construct(argc, args);
}

} // namespace korvex
