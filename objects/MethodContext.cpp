/*
 * Builds the record that ties a method to the dispatch table it is called through, after checking
 * that both name the same type. The output is nulled first and set last, so every early error
 * return leaves the caller with null instead of a half-built context.
 */
#include "objects/MethodContext.h"

#include "memory/Collector.h"
#include "objects/DispatchTable.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"

#include <string>

namespace korvex {

LoadStatus MethodContext::create(MethodDescriptor* method, DispatchTable* table, MethodContext** out) {
    *out = nullptr;
    TypeDescriptor* type = table->type();
    if (method->declaringType() != type)
        return LoadStatus::verifyError(1107, "method " + std::to_string(method->index()) +
                                                 " is bound to another type than its table's");
    Collector& gc = type->runtime().collector();
    MethodContext* context = gc.alloc<MethodContext>(kAllocPointers | kAllocZero, table, method, type);
    if (!context) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    TypeDescriptor* activation = method->activationType();
    // Both the activation type and the flag are needed; otherwise activationTable() stays null.
    // The new table takes its scope, domain and toplevel from the method's own table.
    if (activation && method->hasFlag(MethodDescriptor::kNeedActivation)) {
        DispatchTable* activationTable = nullptr;
        KORVEX_TRY(DispatchTable::create(activation, nullptr, table->scope(), table->domain(),
                                         table->toplevel(), &activationTable));
        KORVEX_TRY(activationTable->link());
        context->m_activationTable = activationTable;
    }
    *out = context;
    return LoadStatus::success();
}

} // namespace korvex
