/*
 * Builds trait records for the different kinds of class member, setting just the fields each kind
 * uses and leaving the rest at their defaults. Attributes and metadata can be chained on
 * afterwards through the Trait helpers.
 */
#include "format/UnitModel.h"

namespace korvex::kvb {

Trait Trait::slot(uint32_t name, uint32_t slotId, uint32_t typeName, uint32_t valueIndex,
                  ValueKind valueKind) {
    Trait t;
    t.name = name;
    t.kind = TraitKind::Slot;
    t.id = slotId;
    t.typeName = typeName;
    t.index = valueIndex;
    t.valueKind = valueKind;
    return t;
}

// Reuses slot because both kinds fill the same fields; a field added to slot therefore reaches
// constants too.
Trait Trait::constant(uint32_t name, uint32_t slotId, uint32_t typeName, uint32_t valueIndex,
                      ValueKind valueKind) {
    Trait t = slot(name, slotId, typeName, valueIndex, valueKind);
    t.kind = TraitKind::Const;
    return t;
}

namespace {
// The three callers differ only in kind, so the dispatch id and method index are stored in one
// place.
Trait methodLike(TraitKind kind, uint32_t name, uint32_t dispatchId, uint32_t method) {
    Trait t;
    t.name = name;
    t.kind = kind;
    t.id = dispatchId;
    t.index = method;
    return t;
}
} // namespace

Trait Trait::method(uint32_t name, uint32_t dispatchId, uint32_t method) {
    return methodLike(TraitKind::Method, name, dispatchId, method);
}

Trait Trait::getter(uint32_t name, uint32_t dispatchId, uint32_t method) {
    return methodLike(TraitKind::Getter, name, dispatchId, method);
}

Trait Trait::setter(uint32_t name, uint32_t dispatchId, uint32_t method) {
    return methodLike(TraitKind::Setter, name, dispatchId, method);
}

Trait Trait::classTrait(uint32_t name, uint32_t slotId, uint32_t classIndex) {
    Trait t;
    t.name = name;
    t.kind = TraitKind::Class;
    t.id = slotId;
    t.index = classIndex;
    return t;
}

} // namespace korvex::kvb
