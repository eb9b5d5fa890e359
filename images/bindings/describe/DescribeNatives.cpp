/*
 * Answers describeTypeJSON by passing the value and flags unchanged to TypeDescription, with the
 * runtime reached through the called method's unit.
 */
#include "images/bindings/describe/Natives.h"

#include "library/describe/TypeDescription.h"

namespace korvex {

TaggedValue korvex_DescribeType_static_describeTypeJSON(MethodContext* context, TaggedValue, TaggedValue value,
                                                        uint32_t flags) {
    return TypeDescription::describe(context->method()->unit()->runtime(), value, flags);
}

} // namespace korvex
