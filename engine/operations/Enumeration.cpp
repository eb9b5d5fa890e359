// The for-in protocol: HAS_NEXT, NEXT_NAME, NEXT_VALUE and HAS_NEXT_2 over
// the objects' 1-based enumeration positions and their delegate chains.
//
// A walk visits the names of a chain of levels: level 0 is the object the
// loop started on (for a primitive, its class's prototype; a namespace has
// its two fixed names at level 0 and its prototype at level 1), and each
// further level is the delegate of the one before. A name met on a level
// is skipped when a nearer level has a property of that name, enumerable or
// not, dynamic or declared, so each name is visited once. That is decided
// when the walk reaches the name: a nearer property deleted during the walk
// no longer hides it (after `delete o.x` of an own x already visited, the
// x of a delegate is visited as well).
//
// To check that, HAS_NEXT_2 keeps the start object in its object register
// for the whole walk, and its index register says where the walk is:
//
//   bit 30 clear   level 0, position = the index (1 .. 2^30 - 1)
//   bit 30 set     level = bits 22..29 + 1 (1 .. 256),
//                  position = bits 0..21 (1 .. 2^22 - 1)
//
// so NEXT_NAME and NEXT_VALUE with the same two registers find the level
// again by walking the delegates. A level deeper than 256, or a delegate
// position that needs more than 22 bits, starts the walk over at that
// delegate (the object register becomes the delegate, level 0 again); only
// levels nearer than it then stop hiding names, which needs a chain deeper
// than any real program builds. When the walk ends the object register is
// null and the index 0.

#include "engine/operations/OperationErrors.h"
#include "engine/operations/Operations.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

namespace {

// A namespace enumerates its two fixed properties: 1 "uri", 2 "prefix".
constexpr int32_t kNamespaceProperties = 2;

constexpr uint32_t kDelegateFlag = 1u << 30;
constexpr uint32_t kLevelShift = 22;
constexpr uint32_t kLevelMask = 0xFF;
constexpr uint32_t kMaxLevel = kLevelMask + 1;
constexpr uint32_t kMaxDelegatePosition = (1u << kLevelShift) - 1;
constexpr uint32_t kMaxStartPosition = kDelegateFlag - 1;

// Where a walk stands: the level and the 1-based position on it (0 before
// its first name).
struct WalkPoint {
    uint32_t level;
    uint32_t position;
};

// Index words are non-negative here (the callers refuse negative ones).
WalkPoint decodeIndex(int32_t index) {
    uint32_t word = static_cast<uint32_t>(index);
    if ((word & kDelegateFlag) == 0) return {0, word};
    return {((word >> kLevelShift) & kLevelMask) + 1, word & kMaxDelegatePosition};
}

bool fitsIndex(WalkPoint at) {
    if (at.level == 0) return at.position <= kMaxStartPosition;
    return at.level <= kMaxLevel && at.position <= kMaxDelegatePosition;
}

int32_t encodeIndex(WalkPoint at) {
    if (at.level == 0) return static_cast<int32_t>(at.position);
    return static_cast<int32_t>(kDelegateFlag | ((at.level - 1) << kLevelShift) | at.position);
}

// The object whose own names make up `level` of a walk from `start`; null
// past the end of the chain and for level 0 of a namespace (whose names are
// its fixed ones).
ScriptInstance* enumerationLevel(Operations& ops, TaggedValue start, uint32_t level) {
    ScriptInstance* o;
    if (isObject(start)) {
        o = pointerOf<ScriptInstance>(start);
    } else if (isNamespace(start)) {
        if (level == 0) return nullptr;
        o = ops.prototypeOf(start);
        --level;
    } else {
        o = ops.prototypeOf(start);
    }
    for (; o && level > 0; --level)
        o = o->delegate();
    return o;
}

// True when a level nearer than `level` has a property called `name` (a
// name as NEXT_NAME gives it), so that the farther one is hidden. Only
// looks: no script runs.
bool enumerationNameHidden(Operations& ops, TaggedValue start, uint32_t level, TaggedValue name) {
    ObjectRuntime& rt = ops.runtime();
    String* text = nullptr;
    TaggedValue key = name;
    if (isString(name) || isDouble(name)) {
        text = toInternedString(rt, name);
        key = ScriptInstance::keyForName(text);
    } else if (!isInteger(name) && !isObject(name)) {
        return false;
    }
    if (isNamespace(start) && text &&
        (text == rt.constants().uri || text == rt.constants().prefix))
        return true;
    for (uint32_t nearer = 0; nearer < level; ++nearer) {
        ScriptInstance* o = enumerationLevel(ops, start, nearer);
        if (!o) continue;
        // An object key is a key only of object-keyed tables; other tables
        // would need its string, which could run script.
        if (isObject(name) && !o->type()->hasFlag(TypeDescriptor::kObjectKeys)) continue;
        if (o->hasOwnKey(key)) return true;
        if (text && o->type()->findBinding(text, rt.publicNs()) != 0) return true;
    }
    return false;
}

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
    WalkPoint at = decodeIndex(index);
    if (at.position == 0)
        return undefinedValue;
    if (at.level == 0 && isNamespace(object)) {
        if (at.position > kNamespaceProperties)
            return undefinedValue;
        return m_runtime.stringValue(at.position == 1 ? m_runtime.constants().uri : m_runtime.constants().prefix);
    }
    ScriptInstance* o = enumerationLevel(*this, object, at.level);
    return o ? o->nextNameAt(at.position) : undefinedValue;
}

TaggedValue Operations::nextValue(TaggedValue object, int32_t index) {
    if (index <= 0 || isNullOrUndefined(object))
        return undefinedValue;
    WalkPoint at = decodeIndex(index);
    if (at.position == 0)
        return undefinedValue;
    if (at.level == 0 && isNamespace(object)) {
        Namespace* ns = pointerOf<Namespace>(object);
        if (at.position == 1)
            return m_runtime.stringValue(ns->uri());
        return at.position == 2 ? ns->prefix() : undefinedValue;
    }
    ScriptInstance* o = enumerationLevel(*this, object, at.level);
    return o ? o->nextValueAt(at.position) : undefinedValue;
}

bool Operations::hasNext2(TaggedValue* object, int32_t* index) {
    if (*index < 0)
        return false;
    if (isNullOrUndefined(*object)) {
        *index = 0;
        return false;
    }
    TaggedValue start = *object;
    WalkPoint at = decodeIndex(*index);
    if (at.level == 0 && isNamespace(start)) {
        int32_t next = hasNext(start, static_cast<int32_t>(at.position));
        if (next != 0) {
            *index = next;
            return true;
        }
        at = {1, 0};
    }
    ScriptInstance* o = enumerationLevel(*this, start, at.level);
    while (o) {
        uint32_t next = o->nextIndex(at.position);
        if (next == 0) {
            o = o->delegate();
            at = {at.level + 1, 0};
            continue;
        }
        at.position = next;
        if (at.level > 0 && enumerationNameHidden(*this, start, at.level, o->nextNameAt(next)))
            continue;
        if (!fitsIndex(at)) {
            // Too deep or too far along for the index word: the walk goes on
            // from this delegate as its own start.
            start = o->asValue();
            at.level = 0;
            // Past 2^30 - 1 positions on one object (a vector of a
            // billion elements) the index word has no room left.
            if (!fitsIndex(at))
                raiseOperationError(m_runtime, ErrorClass::RangeError, 1125);
        }
        *object = start;
        *index = encodeIndex(at);
        return true;
    }
    *object = nullObjectValue;
    *index = 0;
    return false;
}

} // namespace korvex
