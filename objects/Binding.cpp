/*
 * Maps a declared type to the kind of slot that holds its values.
 */
#include "objects/Binding.h"

namespace korvex {

SlotKind slotKindForType(BuiltinType type, bool untyped) {
    // Untyped wins over whatever type is passed.
    if (untyped) return SlotKind::Tagged;
    switch (type) {
    case BuiltinType::Object:
        return SlotKind::Tagged;
    case BuiltinType::String:
        return SlotKind::String;
    case BuiltinType::Namespace:
        return SlotKind::Namespace;
    case BuiltinType::Int:
        return SlotKind::Int;
    case BuiltinType::Uint:
        return SlotKind::Uint;
    case BuiltinType::Boolean:
        return SlotKind::Boolean;
    case BuiltinType::Number:
        return SlotKind::Number;
    // Types without a case above, including enumerators added later, share the Object kind.
    default:
        return SlotKind::Object;
    }
}

} // namespace korvex
