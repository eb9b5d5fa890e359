// The for-in protocol: HAS_NEXT, NEXT_NAME, NEXT_VALUE and HAS_NEXT_2 over
// the objects' 1-based enumeration positions and their delegate chains.

#include "engine/operations/Operations.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "values/String.h"

namespace korvex {

namespace {
// A namespace enumerates its two fixed properties: 1 "uri", 2 "prefix".
constexpr int32_t kNamespaceProperties = 2;
} // namespace

int32_t Operations::hasNext(TaggedValue object, int32_t index) {
    if (isNullOrUndefined(object) || index < 0)
        return 0;
    if (isNamespace(object))
        return index < kNamespaceProperties ? index + 1 : 0;
    ScriptInstance* o = isObject(object) ? pointerOf<ScriptInstance>(object) : prototypeOf(object);
    return o ? static_cast<int32_t>(o->nextIndex(static_cast<uint32_t>(index))) : 0;
}

TaggedValue Operations::nextName(TaggedValue object, int32_t index) {
    if (index <= 0)
        return nullStringValue;
    if (isNullOrUndefined(object))
        return undefinedValue;
    if (isNamespace(object)) {
        if (index > kNamespaceProperties)
            return undefinedValue;
        String* name = m_runtime.strings().internUtf8(index == 1 ? "uri" : "prefix", index == 1 ? 3 : 6);
        return m_runtime.stringValue(name);
    }
    ScriptInstance* o = isObject(object) ? pointerOf<ScriptInstance>(object) : prototypeOf(object);
    return o ? o->nextNameAt(static_cast<uint32_t>(index)) : undefinedValue;
}

TaggedValue Operations::nextValue(TaggedValue object, int32_t index) {
    if (index <= 0 || isNullOrUndefined(object))
        return undefinedValue;
    if (isNamespace(object)) {
        Namespace* ns = pointerOf<Namespace>(object);
        if (index == 1)
            return m_runtime.stringValue(ns->uri());
        return index == 2 ? ns->prefix() : undefinedValue;
    }
    ScriptInstance* o = isObject(object) ? pointerOf<ScriptInstance>(object) : prototypeOf(object);
    return o ? o->nextValueAt(static_cast<uint32_t>(index)) : undefinedValue;
}

bool Operations::hasNext2(TaggedValue* object, int32_t* index) {
    if (*index < 0)
        return false;
    if (isNullOrUndefined(*object)) {
        *index = 0;
        return false;
    }
    TaggedValue current = *object;
    uint32_t at = static_cast<uint32_t>(*index);
    ScriptInstance* o = isObject(current) ? pointerOf<ScriptInstance>(current) : nullptr;
    if (!o) {
        int32_t next = hasNext(current, *index);
        if (next != 0) {
            *index = next;
            return true;
        }
        // A primitive's walk goes on through its prototype's delegates.
        ScriptInstance* p = prototypeOf(current);
        o = p ? p->delegate() : nullptr;
        at = 0;
        if (!o) {
            *object = nullObjectValue;
            *index = 0;
            return false;
        }
    }
    for (;;) {
        uint32_t next = o->nextIndex(at);
        if (next != 0) {
            *object = o->asValue();
            *index = static_cast<int32_t>(next);
            return true;
        }
        o = o->delegate();
        at = 0;
        if (!o) {
            *object = nullObjectValue;
            *index = 0;
            return false;
        }
    }
}

} // namespace korvex
