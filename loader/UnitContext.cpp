/*
 * Builds the collected context for one run of a unit: the context object, a zeroed array of script
 * pointers, one blank ScriptState per script and then the table of private exports.
 */
#include "loader/UnitContext.h"

#include "loader/DomainInstance.h"
#include "loader/RuntimeCore.h"
#include "memory/Collector.h"
#include "objects/BytecodeUnit.h"

namespace korvex {

UnitContext* UnitContext::create(RuntimeCore& runtime, BytecodeUnit* unit, DomainInstance* domain,
                                 DomainTag* tag) {
    Collector& gc = runtime.collector();
    uint32_t scripts = unit->scriptCount();
    UnitContext* context = gc.alloc<UnitContext>(kAllocPointers | kAllocZero, unit, domain, tag, scripts);
    if (!context) return nullptr;
    // A unit with no scripts still gets a one-entry array, so null here means a failed allocation;
    // m_scriptCount stays 0, so script() does not reach that spare entry.
    auto* array = static_cast<GCMember<ScriptState>*>(
        gc.allocateArray(sizeof(GCMember<ScriptState>), scripts ? scripts : 1, kAllocPointers | kAllocZero));
    if (!array) return nullptr;
    context->m_scripts = array;
    for (uint32_t i = 0; i < scripts; ++i) {
        ScriptState* state = gc.alloc<ScriptState>(kAllocPointers | kAllocZero);
        if (!state) return nullptr;
        context->m_scripts.get()[i] = state;
    }
    context->m_private.initialize(gc, 8);
    return context;
}

UnitContext::UnitContext(BytecodeUnit* unit, DomainInstance* domain, DomainTag* tag, uint32_t scriptCount)
    : m_unit(unit), m_domain(domain), m_tag(tag), m_scriptCount(scriptCount) {}

} // namespace korvex
