/*
 * Answers a class object's prototype by asking the closure itself.
 */
#include "images/ClassNatives.h"

#include "objects/ClassClosure.h"

namespace korvex {

TaggedValue Class_get_prototype(ClassClosure* self) {
    return self->prototypeValue();
}

} // namespace korvex
