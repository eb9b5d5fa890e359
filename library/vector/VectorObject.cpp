/*
 * Implements the script-visible behaviour of vectors on top of a few storage primitives that each
 * element kind supplies as virtual methods. A value comes in through convertToElement, which packs
 * it into one word, and reaches its slot through storeElement; it goes out again through element.
 * Keyed and indexed access ends in getElementChecked and setElementChecked, which hold the bounds
 * rules. Growth has a set order: ensureCapacity first, then the new length, then the store. As a
 * conversion can run script that alters this same vector, the length is read again after each
 * conversion before a slot is written.
 */
#include "library/vector/VectorObject.h"

#include "library/array/ArrayObject.h"
#include "objects/NameQuery.h"
#include "values/Conversions.h"
#include "values/String.h"
#include "values/ValueRuntime.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace korvex {

VectorObject* VectorObject::asVector(TaggedValue value) {
    if (!isObject(value)) return nullptr;
    return dynamic_cast<VectorObject*>(pointerOf<ScriptInstance>(value));
}

void VectorObject::raiseFixed() const {
    raise(ErrorClass::RangeError, kFixedLength);
}

// ---- length and storage -------------------------------------------------------------------

void VectorObject::ensureCapacity(uint64_t n, bool exact) {
    // Capacity is not given back here: a request that already fits returns at once, so shrinking a
    // vector keeps its block.
    if (n <= m_capacity) return;
    if (n > kMaxLength) raise(ErrorClass::Error, 1000);
    // The quarter is integer division, so small sizes get no spare room: n = 3 gives 3, n = 4
    // gives 5 and n = 100 gives 125. The sum is capped at kMaxLength, which still covers n because
    // of the check above.
    uint64_t grown = exact ? n : std::min<uint64_t>(n + n / 4, kMaxLength);
    // m_capacity changes only after reallocate has succeeded, so a failed allocation leaves the
    // recorded capacity matching the old block.
    if (!reallocate(static_cast<uint32_t>(grown))) raise(ErrorClass::Error, 1000);
    m_capacity = static_cast<uint32_t>(grown);
}

void VectorObject::resizeWithinCapacity(uint32_t length) {
    // The vacated slots are zeroed while m_length still has the old value. Skipping this would let
    // a later growth within the capacity expose old elements.
    if (length < m_length) clearElements(length, m_length - length);
    m_length = length;
}

void VectorObject::setLengthChecked(uint32_t length) {
    // Setting the current length again is accepted even on a fixed vector, so this test has to
    // precede the fixed check.
    if (length == m_length) return;
    if (m_fixed) raiseFixed();
    ensureCapacity(length, true);
    resizeWithinCapacity(length);
}

// ---- methods --------------------------------------------------------------------------------

uint32_t VectorObject::push(const TaggedValue* values, uint32_t count) {
    if (m_fixed) raiseFixed();
    // Room for the whole batch is made up front: length 8 with 3 values asks for 11 and gets 13
    // slots. A batch that is too large therefore fails before any value is converted.
    ensureCapacity(uint64_t{m_length} + count, false);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t word = convertToElement(values[i]);
        // The conversion may have run script that changed the vector.
        if (m_fixed) raiseFixed();
        // Normally a no-op after the reservation above; it matters when script run by the
        // conversion has added elements and used up that room. The end position is likewise read
        // only now, so the value lands at the current end.
        ensureCapacity(uint64_t{m_length} + 1, false);
        uint32_t at = m_length;
        resizeWithinCapacity(at + 1);
        storeElement(at, word);
    }
    return m_length;
}

uint32_t VectorObject::unshift(const TaggedValue* values, uint32_t count) {
    if (count == 0) return m_length;
    if (m_fixed) raiseFixed();
    ensureCapacity(uint64_t{m_length} + count, false);
    uint32_t old = m_length;
    // Moves the old elements up before the length grows. With [1, 2] and two new values the slots
    // become [1, 2, 1, 2], then [0, 0, 1, 2] after the clear, and the loop fills the front in
    // argument order.
    moveElements(0, count, old);
    m_length = old + count;
    // The moved-from front holds stale copies until each is overwritten;
    // clear it first so a failing conversion leaves zero elements, not
    // duplicates.
    clearElements(0, count);
    for (uint32_t i = 0; i < count && i < m_length; ++i) {
        uint64_t word = convertToElement(values[i]);
        // The conversion may have run script that shrank the vector: a slot
        // past the length must stay zero.
        if (i < m_length) storeElement(i, word);
    }
    return m_length;
}

TaggedValue VectorObject::emptyValue() const {
    return m_kind == Kind::Object ? undefinedValue : immediateInteger(0);
}

TaggedValue VectorObject::pop() {
    if (m_fixed) raiseFixed();
    if (m_length == 0) return emptyValue();
    // The element is read out before the resize, which zeroes its slot.
    TaggedValue last = element(m_length - 1);
    resizeWithinCapacity(m_length - 1);
    return last;
}

TaggedValue VectorObject::shift() {
    if (m_fixed) raiseFixed();
    if (m_length == 0) return undefinedValue;
    TaggedValue first = element(0);
    // Shifting [7, 8, 9] leaves [8, 9, 9]; the resize that follows drops the length to 2 and
    // zeroes the leftover last slot.
    moveElements(1, 0, m_length - 1);
    resizeWithinCapacity(m_length - 1);
    return first;
}

void VectorObject::reverse() {
    if (m_length > 1) reverseElements();
}

// Works in three phases: clamp and validate, move the tail and set the new length, then fill the
// gap. With length 5, insertPoint 1, insertCount 3 and deleteCount 2 the new length is 6, and the
// tail of 2 elements moves from slot 3 to slot 4, leaving slots 1 to 3 to be filled.
void VectorObject::spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, TaggedValue source,
                                uint32_t offset) {
    uint64_t length = m_length;
    if (insertPoint > length) insertPoint = static_cast<uint32_t>(length);
    // A count reaching past the end is cut to what is there: length 5, insertPoint 4 and
    // deleteCount 10 delete one element. This also keeps the subtractions below from going under
    // zero.
    if (uint64_t{insertPoint} + deleteCount > length) deleteCount = static_cast<uint32_t>(length - insertPoint);
    uint64_t newLength = length + insertCount - deleteCount;
    // Checked before anything moves: a fixed vector is left as it was.
    if (newLength != length && m_fixed) raiseFixed();
    if (newLength > kMaxLength) raise(ErrorClass::Error, 1000);
    ScriptInstance* sourceObject = isObject(source) ? pointerOf<ScriptInstance>(source) : nullptr;
    // A source is needed only when something is inserted, so a pure deletion may pass any value.
    // The test comes before the tail moves.
    if (insertCount > 0 && !sourceObject) raise(ErrorClass::TypeError, 1009);
    ensureCapacity(newLength, false);
    uint32_t tail = static_cast<uint32_t>(length - insertPoint - deleteCount);
    moveElements(insertPoint + deleteCount, insertPoint + insertCount, tail);
    // When the vector shrinks, the moved tail leaves old copies between the new and old ends, and
    // slots past the length have to be zero.
    if (newLength < length) clearElements(static_cast<uint32_t>(newLength), static_cast<uint32_t>(length - newLength));
    m_length = static_cast<uint32_t>(newLength);
    if (insertCount == 0) return;
    // The inserted range holds stale elements until overwritten.
    clearElements(insertPoint, insertCount);
    VectorObject* vector = asVector(source);
    // Raw words may be copied only between vectors of one class, as their element form is then the
    // same and no conversion is needed. The range test is done in 64 bits so that offset +
    // insertCount cannot wrap.
    if (vector && sameClassAs(vector) && vector != this && uint64_t{offset} + insertCount <= vector->length()) {
        for (uint32_t i = 0; i < insertCount; ++i)
            storeElement(insertPoint + i, vector->elementWord(offset + i));
        return;
    }
    for (uint32_t i = 0; i < insertCount; ++i) {
        TaggedValue value = sourceObject->getByIndex(offset + i);
        uint64_t word = convertToElement(value);
        // Reading or converting the value may have run script that shortened the vector; a
        // position now past the end is skipped.
        if (insertPoint + i < m_length) storeElement(insertPoint + i, word);
    }
}

VectorObject* VectorObject::newLike(uint32_t length) {
    // Reusing this vector's dispatch table and delegate gives the result the same type and
    // prototype. A failed creation and an object that is not a vector both end in Error 1000.
    ScriptInstance* made = createInstance(table(), delegate());
    VectorObject* vector = made ? dynamic_cast<VectorObject*>(made) : nullptr;
    if (!vector) raise(ErrorClass::Error, 1000);
    vector->ensureCapacity(length, true);
    vector->resizeWithinCapacity(length);
    return vector;
}

// Copies raw words with no conversion, so source must be of the same class. The range is not
// checked against the source here: the caller keeps `to` within its length.
void VectorObject::appendRange(VectorObject* source, uint32_t from, uint32_t to) {
    if (to <= from) return;
    uint32_t count = to - from;
    if (m_fixed) raiseFixed();
    ensureCapacity(uint64_t{m_length} + count, false);
    uint32_t at = m_length;
    resizeWithinCapacity(at + count);
    for (uint32_t i = 0; i < count; ++i)
        storeElement(at + i, source->elementWord(from + i));
}

int32_t VectorObject::indexOf(TaggedValue search, uint32_t from) {
    ValueRuntime& rt = runtime();
    for (uint32_t i = from; i < m_length; ++i) {
        if (strictEquals(rt, element(i), search) == trueValue) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t VectorObject::lastIndexOf(TaggedValue search, uint32_t from) {
    if (m_length == 0) return -1;
    ValueRuntime& rt = runtime();
    // A start past the end is clamped to the last element. The counter is signed and 64 bits wide
    // so that it can step below 0 and end the loop.
    int64_t start = from >= m_length ? int64_t{m_length} - 1 : int64_t{from};
    for (int64_t i = start; i >= 0; --i) {
        if (i >= m_length) continue;
        if (strictEquals(rt, element(static_cast<uint32_t>(i)), search) == trueValue) return static_cast<int32_t>(i);
    }
    return -1;
}

// The count is taken once, before the first read. Elements are appended one at a time through
// setElementChecked, so they land after whatever the vector already holds, and a fixed vector
// raises RangeError 1125 on the first one.
void VectorObject::fillFrom(ScriptInstance* source) {
    ObjectRuntime& rt = runtime();
    uint32_t count = 0;
    if (VectorObject* vector = asVector(source->asValue()))
        count = vector->length();
    else if (ArrayObject* array = ArrayObject::asAnyArray(source->asValue()))
        count = array->length();
    else
        count = toUint32(rt, source->getByName(NameQuery::qualified(rt.constants().length, rt.publicNs())));
    for (uint32_t i = 0; i < count; ++i) {
        TaggedValue value = source->getByIndex(i);
        setElementChecked(m_length, value);
    }
}

// ---- index rules ------------------------------------------------------------------------------

VectorObject::KeyKind VectorObject::classifyKey(TaggedValue key, int64_t* index) const {
    // Only an Index result writes *index. Integer keys count as Index even when negative; the
    // bounds are left to the caller.
    if (isInteger(key)) {
        *index = integerOf(key);
        return KeyKind::Index;
    }
    if (!isString(key)) return KeyKind::Other;
    String* name = pointerOf<String>(key);
    uint32_t n = name->length();
    if (n == 0) return KeyKind::Other;
    const char16_t* units = name->flatChars();
    uint32_t first = units[0] == u'-' ? 1 : 0;
    // Only names starting with a digit, or a minus and a digit, go on to the number conversion. So
    // "-" and ".5" are Other, "7" and "-3" are Index, and "1.5" and "3000000000" are NumericName;
    // "12ab" passes this test but converts to NaN and is Other.
    if (first >= n || units[first] < u'0' || units[first] > u'9') return KeyKind::Other;
    double number = toNumber(const_cast<VectorObject*>(this)->runtime(), key);
    if (std::isnan(number)) return KeyKind::Other;
    if (number != std::trunc(number) || number < -2147483648.0 || number > 2147483647.0)
        return KeyKind::NumericName;
    *index = static_cast<int64_t>(number);
    return KeyKind::Index;
}

// The signed 64-bit index holds both a negative key and the whole uint32 range, so one comparison
// pair serves the keyed and the indexed callers.
TaggedValue VectorObject::getElementChecked(int64_t index) {
    if (index < 0 || index >= m_length) raise(ErrorClass::RangeError, kIndexOutOfRange);
    return element(static_cast<uint32_t>(index));
}

void VectorObject::setElementChecked(int64_t index, TaggedValue value) {
    uint64_t word = convertToElement(value);
    if (index >= 0 && index < m_length) {
        storeElement(static_cast<uint32_t>(index), word);
        return;
    }
    // A negative index never equals the length, so it fails here too. A refused append on a fixed
    // vector reports the index error 1125, not the fixed-length error 1126.
    if (index != m_length || m_fixed) raise(ErrorClass::RangeError, kIndexOutOfRange);
    ensureCapacity(uint64_t{m_length} + 1, false);
    uint32_t at = m_length;
    resizeWithinCapacity(at + 1);
    storeElement(at, word);
}

bool VectorObject::isLengthName(const NameQuery& name) const {
    ObjectRuntime& rt = runtime();
    return name.addressesDynamicProperty(rt.publicNs()) &&
           name.dynamicKey() == withTag(rt.constants().length, StringTag);
}

TaggedValue VectorObject::getByName(const NameQuery& name) {
    if (isLengthName(name)) return runtime().uintToValue(m_length);
    return ScriptInstance::getByName(name);
}

void VectorObject::setByName(const NameQuery& name, TaggedValue value) {
    if (isLengthName(name)) {
        // ToUint32 runs before setLengthChecked looks at the vector, so script run by the
        // conversion is already done. It wraps as well: -1 asks for 4294967295 elements.
        setLengthChecked(toUint32(runtime(), value));
        return;
    }
    ScriptInstance::setByName(name, value);
}

TaggedValue VectorObject::getByKey(TaggedValue key) {
    int64_t index = 0;
    switch (classifyKey(key, &index)) {
    case KeyKind::Index:
        return getElementChecked(index);
    case KeyKind::NumericName:
        raise(ErrorClass::ReferenceError, 1069);
    case KeyKind::Other:
        break;
    }
    // Only names that are not numeric get this far; the lookup starts at the delegate.
    return getByKeyFromDelegates(key, delegate(), type());
}

void VectorObject::setByKey(TaggedValue key, TaggedValue value) {
    int64_t index = 0;
    if (classifyKey(key, &index) != KeyKind::Index) raise(ErrorClass::ReferenceError, 1056);
    setElementChecked(index, value);
}

bool VectorObject::deleteByKey(TaggedValue) {
    return false;
}

bool VectorObject::hasOwnKey(TaggedValue key) {
    int64_t index = 0;
    return classifyKey(key, &index) == KeyKind::Index && index >= 0 && index < m_length;
}

bool VectorObject::propertyIsEnumerable(TaggedValue key) {
    return hasOwnKey(key);
}

void VectorObject::setPropertyIsEnumerable(TaggedValue, bool) {
    raise(ErrorClass::ReferenceError, 1056);
}

TaggedValue VectorObject::getByIndex(uint32_t index) {
    return getElementChecked(index);
}

void VectorObject::setByIndex(uint32_t index, TaggedValue value) {
    setElementChecked(index, value);
}

bool VectorObject::deleteByIndex(uint32_t) {
    return false;
}

bool VectorObject::hasByIndex(uint32_t index) {
    return index < m_length;
}

// Enumeration positions are one more than element indices, since 0 means start or finished. For
// length 3, nextIndex goes 0, 1, 2, 3 and back to 0, while the names given are 0, 1 and 2.
TaggedValue VectorObject::nextNameAt(uint32_t index) {
    if (index == 0 || index > m_length) return undefinedValue;
    return runtime().uintToValue(index - 1);
}

TaggedValue VectorObject::nextValueAt(uint32_t index) {
    if (index == 0 || index > m_length) return undefinedValue;
    return element(index - 1);
}

uint32_t VectorObject::nextIndex(uint32_t index) {
    return index < m_length ? index + 1 : 0;
}

} // namespace korvex
