/*
 * Binds a type to a running context by giving its method ids MethodContexts and its interface
 * buckets a slot each. create sizes the table from the type's layout, a scope may be supplied
 * afterwards, and link fills the table, base first. The interface slots are derived from the
 * method contexts, and interfaceMethodContext reads them, so it depends on link having succeeded.
 */
#include "objects/DispatchTable.h"

#include "memory/Collector.h"
#include "objects/BindingLayout.h"
#include "objects/CapturedScopes.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"

#include <new>

namespace korvex {

DispatchTable::DispatchTable(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                             DomainInstance* domain, uint32_t methodCount)
    : m_domain(domain), m_scope(scope), m_base(base), m_type(type), m_methodCount(methodCount) {}

LoadStatus DispatchTable::create(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope,
                                 DomainInstance* domain, ScriptInstance* toplevel, DispatchTable** out) {
    *out = nullptr;
    // Resolving comes first because the layout's method count sizes the inline array, one pointer
    // per id: 3 methods add 24 bytes with 8-byte pointers. The zeroed allocation leaves those
    // contexts null until linking.
    KORVEX_TRY(type->resolve());
    BindingLayout* layout = type->layout();
    if (!layout) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    uint32_t methods = layout->methodCount();
    Collector& gc = type->runtime().collector();
    DispatchTable* table =
        gc.allocWithExtra<DispatchTable>(static_cast<size_t>(methods) * sizeof(void*),
                                         kAllocPointers | kAllocZero, type, base, scope, domain, methods);
    if (!table) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    table->setToplevel(toplevel);
    *out = table;
    return LoadStatus::success();
}

void DispatchTable::setToplevel(ScriptInstance* toplevel) {
    WriteBarrier::storeCounted(this, reinterpret_cast<RCObject**>(&m_toplevel), toplevel);
}

void DispatchTable::setCallee(ScriptInstance* callee) {
    WriteBarrier::storeCounted(this, reinterpret_cast<RCObject**>(&m_callee), callee);
}

bool DispatchTable::closeScope(CapturedScopes* scope) {
    if (m_linked || m_scope.get() || !scope) return false;
    m_scope = scope;
    return true;
}

bool DispatchTable::closeScriptScope(CapturedScopes* scope) {
    if (!scope || m_type.get()->kind() != TypeKind::Script) return false;
    // A chain with no entries counts as no outer scope and may be replaced; one entry is enough to
    // refuse. Unlike closeScope, this accepts a linked table.
    if (CapturedScopes* current = m_scope.get(); current && current->count() > 0) return false;
    m_scope = scope;
    return true;
}

LoadStatus DispatchTable::link() {
    if (m_linked) return LoadStatus::success();
    TypeDescriptor* type = m_type.get();
    KORVEX_TRY(type->resolve());
    BindingLayout* layout = type->layout();
    if (!layout) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    DispatchTable* base = m_base.get();
    // The base must be linked before the loop below copies its contexts, otherwise null entries
    // would be shared. The call recurses until a table without a base or one already linked.
    if (base) KORVEX_TRY(base->link());
    MethodDescriptor* init = type->initializer();
    // A context set earlier through setInitContext, or made by a link that failed further on, is
    // kept.
    if (init && !m_initContext.get()) {
        MethodContext* context = nullptr;
        KORVEX_TRY(MethodContext::create(init, this, &context));
        m_initContext = context;
    }
    BindingLayout* baseLayout = base ? base->type()->layout() : nullptr;
    // The inline array was sized by m_methodCount at creation, so the smaller count keeps id
    // inside both the array and the layout.
    uint32_t count = std::min(m_methodCount, layout->methodCount());
    for (uint32_t id = 0; id < count; ++id) {
        MethodDescriptor* method = layout->method(id);
        if (!method) continue;
        // The same descriptor at the same id means the method was not overridden. If the base has
        // ids 0 to 2 and this type overrides 1 and adds 3, then 0 and 2 share the base's contexts
        // while 1 and 3 get new ones bound to this table.
        if (base && baseLayout && id < baseLayout->methodCount() && baseLayout->method(id) == method) {
            contexts()[id] = base->methodContext(id);
            continue;
        }
        MethodContext* context = nullptr;
        KORVEX_TRY(MethodContext::create(method, this, &context));
        contexts()[id] = context;
    }
    if (base && base->type()->hasFlag(TypeDescriptor::kObjectKeys))
        type->addFlags(TypeDescriptor::kObjectKeys);
    // This has to follow the method loop, because an entry with a single binding is looked up in
    // this table's own contexts.
    for (uint32_t k = 0; k < TypeDescriptor::kInterfaceMethodEntries; ++k) {
        uintptr_t entry = type->interfaceMethodEntry(k);
        if (entry == 0) {
            m_interfaceSlots[k] = 0;
        } else if ((entry & 4) == 0) {
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&m_interfaceSlots[k]),
                                       methodContext(bindingId(entry)));
        } else if (base && base->type()->interfaceMethodEntry(k) == entry) {
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&m_interfaceSlots[k]),
                                       reinterpret_cast<void*>(base->interfaceSlot(k)));
        } else {
            auto* stub = static_cast<ConflictStub*>(
                type->runtime().collector().allocate(sizeof(ConflictStub), kAllocPointers | kAllocZero));
            if (!stub) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
            WriteBarrier::storePointer(stub, reinterpret_cast<void**>(&stub->table), this);
            stub->entry = entry;
            // Bit 2 tells a stub from a plain context pointer, which relies on both being 8-byte
            // aligned: a stub at 0x1000 is stored as 0x1004, and masking the low three bits
            // restores 0x1000.
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&m_interfaceSlots[k]),
                                       reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(stub) | 4));
        }
    }
    // Set last, so a call after a failure runs the steps again instead of returning success early.
    m_linked = true;
    return LoadStatus::success();
}

MethodContext* DispatchTable::interfaceMethodContext(const MethodDescriptor* method) const {
    uintptr_t slot = m_interfaceSlots[TypeDescriptor::interfaceMethodBucket(method)];
    if (slot == 0) return nullptr;
    // The method is not compared here, so the answer is meaningful only for an interface method
    // that the type implements.
    if ((slot & 4) == 0) return reinterpret_cast<MethodContext*>(slot);
    // A conflict: select by the interface method.
    const ConflictStub* stub = reinterpret_cast<const ConflictStub*>(slot & ~uintptr_t(7));
    // An entry with a null method ends the list. The binding is resolved in the stub's table,
    // which can be a base table when the slot was shared.
    for (const TypeDescriptor::InterfaceConflict* c = TypeDescriptor::conflictList(stub->entry); c->method;
         ++c) {
        if (c->method == method) return stub->table->methodContext(bindingId(c->binding));
    }
    return nullptr;
}

} // namespace korvex
