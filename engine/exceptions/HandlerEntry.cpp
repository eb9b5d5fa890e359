/*
 * Picks the handler for a throw by scanning the table in order, so an inner range must be listed
 * before the outer one that encloses it.
 */
#include "engine/exceptions/HandlerEntry.h"

#include "values/Conversions.h"

namespace korvex {

int32_t findHandler(ValueRuntime& runtime, const HandlerEntry* entries, uint32_t count, uint32_t position,
                    const ExceptionRecord& record) {
    if (!record.isCatchable())
        return kNoHandler;
    for (uint32_t i = 0; i < count; ++i) {
        const HandlerEntry& entry = entries[i];
        // A range of 4 to 9 covers positions 4 through 8.
        if (position < entry.from || position >= entry.to)
            continue;
        if (!entry.catchType || isOfType(runtime, record.value, entry.catchType))
            return static_cast<int32_t>(i);
    }
    return kNoHandler;
}

} // namespace korvex
