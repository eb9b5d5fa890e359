/*
 * Keeps an array's elements in two stores: an unbroken run from index 0 in m_dense, and elements
 * beyond a gap as keys in the dynamic property table. m_length is separate, since positions may be
 * empty, and m_lowSparseIndex names the smallest index in the table, with 0 for none. A write at
 * the end of the run extends it and lets migrate pull adjoining table entries over; deletes and
 * shorter lengths split or cut it. Access by key is sorted into index, length or other and passed
 * to the indexed methods or the base class. Without a dynamic table there are no element rules,
 * and element access is left to ScriptInstance.
 */
#include "library/array/ArrayObject.h"

#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/ConstantStrings.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"

#include <cstdlib>

namespace korvex {

ArrayObject::ArrayObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

ArrayObject::~ArrayObject() {
    m_dense.release();
}

ArrayObject* ArrayObject::create(DispatchTable* table, ScriptInstance* prototype, uint32_t denseHint) {
    ArrayObject* array = allocate<ArrayObject>(table, prototype, kPlainCapacity);
    // The sparse store lives in the dynamic table, so the rules hold only when there is one; the
    // element methods test this flag and then use the table without a null check.
    if (array) array->m_elementRules = array->dynamicTable() != nullptr;
    if (array && denseHint > 0 && array->hasElementRules()) {
        // A failed hint only means growing later.
        (void)array->m_dense.reserve(array->runtime().collector(), array, denseHint);
    }
    // Null here means the allocation failed; createDefault and createInstance turn it into a
    // script error.
    return array;
}

ArrayObject* ArrayObject::createDefault(ObjectRuntime& runtime, uint32_t denseHint) {
    ScriptInstance* prototype = runtime.builtinPrototype(BuiltinType::Array);
    // Array's instance table when its class object recorded one; otherwise
    // (hosts that build Array.prototype as an array) the prototype's own.
    DispatchTable* table = runtime.builtinInstanceTable(BuiltinType::Array);
    if (!table && prototype) table = prototype->table();
    // A table that does not link counts as missing and ends in the same error as a failed
    // allocation.
    if (table && !table->link().ok()) table = nullptr;
    ArrayObject* array = prototype && table ? create(table, prototype, denseHint) : nullptr;
    if (!array) {
        if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(ErrorClass::Error, 1000);
        std::abort();
    }
    return array;
}

void ArrayObject::finalize() {
    m_dense.release();
    ScriptInstance::finalize();
}

ScriptInstance* ArrayObject::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    ArrayObject* array = create(instanceTable, prototype);
    if (!array) raise(ErrorClass::Error, 1000);
    return array;
}

// ---- keys ---------------------------------------------------------------------------

bool ArrayObject::keyIndex(TaggedValue key, uint32_t* index) {
    if (isInteger(key)) {
        int32_t n = integerOf(key);
        // A negative integer is no element, so -1 is handled as an ordinary property. Strings
        // qualify by their text, so the string 7 and the integer 7 reach the same element.
        if (n < 0) return false;
        *index = static_cast<uint32_t>(n);
        return true;
    }
    if (isString(key)) return pointerOf<String>(key)->isArrayIndex(index);
    return false;
}

ArrayObject::KeyKind ArrayObject::classify(TaggedValue key, uint32_t* index) const {
    if (keyIndex(key, index)) return KeyKind::Index;
    // Compared by pointer, so only the runtime's own constant string for the name is recognized,
    // not another string with equal text.
    if (isString(key) && pointerOf<String>(key) == runtime().constants().length) return KeyKind::Length;
    return KeyKind::Other;
}

TaggedValue ArrayObject::getByKey(TaggedValue key) {
    if (!hasElementRules()) return ScriptInstance::getByKey(key);
    uint32_t index = 0;
    switch (classify(key, &index)) {
    case KeyKind::Index:
        return getByIndex(index);
    case KeyKind::Length:
        return runtime().uintToValue(m_length);
    case KeyKind::Other:
        break;
    }
    return ScriptInstance::getByKey(key);
}

void ArrayObject::setByKey(TaggedValue key, TaggedValue value) {
    if (!hasElementRules()) return ScriptInstance::setByKey(key, value);
    uint32_t index = 0;
    switch (classify(key, &index)) {
    case KeyKind::Index:
        return setByIndex(index, value);
    case KeyKind::Length:
        return setLength(toUint32(runtime(), value));
    case KeyKind::Other:
        break;
    }
    ScriptInstance::setByKey(key, value);
}

bool ArrayObject::deleteByKey(TaggedValue key) {
    if (!hasElementRules()) return ScriptInstance::deleteByKey(key);
    uint32_t index = 0;
    switch (classify(key, &index)) {
    case KeyKind::Index:
        return deleteByIndex(index);
    case KeyKind::Length:
        return false; // the length is not a deletable property
    case KeyKind::Other:
        break;
    }
    return ScriptInstance::deleteByKey(key);
}

bool ArrayObject::hasOwnKey(TaggedValue key) {
    uint32_t index = 0;
    if (hasElementRules() && keyIndex(key, &index)) return hasByIndex(index);
    return ScriptInstance::hasOwnKey(key);
}

bool ArrayObject::propertyIsEnumerable(TaggedValue key) {
    uint32_t index = 0;
    if (hasElementRules() && keyIndex(key, &index)) {
        // Dense elements have no table entry that could carry a flag, so they are always
        // enumerable.
        if (index < m_dense.count()) return true;
        return ScriptInstance::propertyIsEnumerable(keyForIndex(index));
    }
    return ScriptInstance::propertyIsEnumerable(key);
}

// ---- elements -----------------------------------------------------------------------

TaggedValue ArrayObject::getByIndex(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::getByIndex(index);
    if (index < m_dense.count()) return m_dense.get(index);
    TaggedValue key = keyForIndex(index);
    PropertyHashtable* own = dynamicTable();
    // Asking contains first lets an own element that holds undefined end the search, instead of
    // showing the prototype's value.
    if (own->contains(key)) return own->get(key);
    TaggedValue value = undefinedValue;
    findInChain(delegate(), index, key, &value);
    return value;
}

bool ArrayObject::findInChain(ScriptInstance* first, uint32_t index, TaggedValue key, TaggedValue* value) {
    for (ScriptInstance* d = first; d; d = d->delegate()) {
        // An object on the chain may itself be an array, whose dense elements are not in its
        // table, so both stores are searched at each step.
        ArrayObject* array = asArray(d->asValue());
        if (array && index < array->m_dense.count()) {
            *value = array->m_dense.get(index);
            return true;
        }
        PropertyHashtable* table = d->dynamicTable();
        if (table && table->contains(key)) {
            *value = table->get(key);
            return true;
        }
    }
    return false;
}

TaggedValue ArrayObject::getByKeyFromDelegates(TaggedValue key, ScriptInstance* first, TypeDescriptor* type) {
    uint32_t index = 0;
    if (!keyIndex(key, &index)) return ScriptInstance::getByKeyFromDelegates(key, first, type);
    TaggedValue value = undefinedValue;
    // A miss is an error on this path, whereas getByIndex answers undefined.
    if (!findInChain(first, index, keyForIndex(index), &value)) raise(ErrorClass::ReferenceError, 1069);
    return value;
}

bool ArrayObject::hasByIndex(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::hasByIndex(index);
    if (index < m_dense.count()) return true;
    return ScriptInstance::hasOwnKey(keyForIndex(index));
}

void ArrayObject::setByIndex(uint32_t index, TaggedValue value) {
    if (!hasElementRules()) return ScriptInstance::setByIndex(index, value);
    Collector& gc = runtime().collector();
    uint32_t d = m_dense.count();
    if (index < d) {
        m_dense.set(index, value);
        return;
    }
    if (index == d && (d > 0 || index == 0)) {
        if (!m_dense.add(gc, this, value)) raise(ErrorClass::Error, 1000);
        if (m_length < d + 1) {
            m_length = d + 1;
            // A fresh top element: nothing can be waiting above it.
            if (m_lowSparseIndex == 0) return;
        }
        // The new element may have closed the gap to waiting ones: with 0 and 1 dense and 3 in the
        // table, writing 2 makes the count 3, equal to m_lowSparseIndex, and 3 moves over.
        migrate();
        return;
    }
    if (index > kMaxIndex) {
        // 4294967295 is an ordinary property name, not an element.
        ScriptInstance::setByKey(keyForIndex(index), value);
        return;
    }
    ScriptInstance::setByKey(keyForIndex(index), value);
    // The index is at most kMaxIndex here, so adding 1 cannot wrap. Writing index 7 to an empty
    // array gives length 8 with an empty dense run.
    if (index >= m_length) m_length = index + 1;
    // 0 can stand for none because index 0 is never sparse: with an empty run, a write to it is a
    // dense append.
    if (m_lowSparseIndex == 0 || index < m_lowSparseIndex) m_lowSparseIndex = index;
}

void ArrayObject::migrate() {
    PropertyHashtable* table = dynamicTable();
    Collector& gc = runtime().collector();
    bool moved = false;
    // Moves entries while the smallest sparse index touches the run. With 3 dense, 3, 4 and 7 in
    // the table and length 8, it takes 3 and 4, then the scan finds 7, which differs from the
    // count of 5, and the loop ends.
    while (m_lowSparseIndex != 0 && m_dense.count() == m_lowSparseIndex) {
        TaggedValue key = keyForIndex(m_lowSparseIndex);
        if (!table->contains(key)) {
            // Never expected with the invariant kept; find the real smallest.
            recomputeLowSparseIndex();
            continue;
        }
        TaggedValue value = table->get(key);
        // Added before it is removed from the table, so a failed add leaves the element where it
        // was.
        if (!m_dense.add(gc, this, value)) raise(ErrorClass::Error, 1000);
        table->remove(key);
        moved = true;
        uint64_t next = uint64_t(m_lowSparseIndex) + 1;
        // Reaching the length shows that no element lies above, which saves a scan of the table.
        if (next == m_length) {
            m_lowSparseIndex = 0;
        } else if (next <= kMaxIndex && table->contains(keyForIndex(static_cast<uint32_t>(next)))) {
            m_lowSparseIndex = static_cast<uint32_t>(next);
        } else {
            recomputeLowSparseIndex();
        }
    }
    if (moved && table->capacity() > 0) {
        uint32_t entries = table->capacity();
        for (uint32_t position = 1; position <= entries; ++position) {
            // One live key of any kind, an ordinary property included, keeps the table as it is.
            if (table->keyAt(position) != nullStringValue) return;
        }
        // Only deleted entries are left: give the storage back.
        table->releaseAll(gc);
        table->initialize(kPlainCapacity);
    }
}

void ArrayObject::recomputeLowSparseIndex() {
    PropertyHashtable* table = dynamicTable();
    // The start value lies above every uint32, so it marks that no index was found, which is
    // stored as 0.
    uint64_t lowest = UINT64_MAX;
    // Walk the live positions directly: non-enumerable keys count too.
    uint32_t entries = table->capacity();
    for (uint32_t position = 1; position <= entries; ++position) {
        TaggedValue key = table->keyAt(position);
        uint32_t index = 0;
        if (key != nullStringValue && keyIndex(key, &index) && index < lowest) lowest = index;
    }
    m_lowSparseIndex = lowest == UINT64_MAX ? 0 : static_cast<uint32_t>(lowest);
}

bool ArrayObject::deleteByIndex(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::deleteByIndex(index);
    uint32_t d = m_dense.count();
    if (index < d) {
        // Removing the top of the run moves nothing, and m_length stays, so the position becomes a
        // hole.
        if (index + 1 == d) {
            m_dense.removeLast();
            return true;
        }
        // The elements after the hole become sparse.
        Collector& gc = runtime().collector();
        PropertyHashtable* table = dynamicTable();
        // The tail is copied to the table before truncate discards it. Deleting 1 from a run of
        // four moves 2 and 3, leaves one dense element and sets m_lowSparseIndex to 2; the length
        // stays 4.
        for (uint32_t k = index + 1; k < d; ++k)
            table->put(gc, keyForIndex(k), m_dense.get(k));
        m_dense.truncate(index);
        m_lowSparseIndex = index + 1;
        return true;
    }
    bool removed = ScriptInstance::deleteByKey(keyForIndex(index));
    // Only the loss of the smallest sparse index calls for a new search.
    if (index == m_lowSparseIndex && m_lowSparseIndex != 0) recomputeLowSparseIndex();
    return removed;
}

void ArrayObject::setLength(uint32_t length) {
    if (!hasElementRules()) {
        // A sealed subclass keeps its elements as ordinary properties; only
        // the recorded length changes.
        m_length = length;
        return;
    }
    // Growing skips this block and only records the number, so the added positions are holes.
    if (length < m_length) {
        if (length < m_dense.count()) m_dense.truncate(length);
        if (m_lowSparseIndex != 0) {
            // Walk the stored keys, not the indices up to the old length.
            PropertyHashtable* table = dynamicTable();
            uint32_t entries = table->capacity();
            // The cost follows the table size: cutting a length of 4000000000 to 10 with three
            // stored keys visits only the table's positions.
            for (uint32_t position = 1; position <= entries; ++position) {
                TaggedValue key = table->keyAt(position);
                uint32_t index = 0;
                if (key != nullStringValue && keyIndex(key, &index) && index >= length) table->remove(key);
            }
            recomputeLowSparseIndex();
        }
    }
    m_length = length;
}

// ---- dense fast paths ---------------------------------------------------------------

void ArrayObject::appendDense(const TaggedValue* values, uint32_t n) {
    // Summed in 64 bits, because a 32-bit sum could wrap and pass the test.
    if (uint64_t(m_length) + n > kMaxLength) raise(ErrorClass::RangeError, 1005);
    bool added = n == 1 ? m_dense.add(runtime().collector(), this, values[0])
                        : m_dense.addAll(runtime().collector(), this, values, n);
    if (!added) raise(ErrorClass::Error, 1000);
    // Correct only if the array was fully dense before the call; otherwise sparse elements would
    // end up outside the length. The same holds for the other dense operations below.
    m_length = m_dense.count();
}

void ArrayObject::insertDenseAtFront(const TaggedValue* values, uint32_t n) {
    if (uint64_t(m_length) + n > kMaxLength) raise(ErrorClass::RangeError, 1005);
    if (!m_dense.insert(runtime().collector(), this, 0, values, n)) raise(ErrorClass::Error, 1000);
    m_length = m_dense.count();
}

void ArrayObject::replaceDense(uint32_t index, uint32_t removeCount, const TaggedValue* values, uint32_t n) {
    // Needs removeCount to be at most the length minus index. Replacing two of four elements with
    // one gives 3.
    if (uint64_t(m_length) - removeCount + n > kMaxLength) raise(ErrorClass::RangeError, 1005);
    if (!m_dense.replace(runtime().collector(), this, index, removeCount, values, n))
        raise(ErrorClass::Error, 1000);
    m_length = m_dense.count();
}

TaggedValue ArrayObject::removeFirstDense() {
    // Read before the range is removed; the array must not be empty, which shift checks first.
    TaggedValue value = m_dense.get(0);
    m_dense.removeRange(0, 1);
    m_length = m_dense.count();
    return value;
}

TaggedValue ArrayObject::removeLastDense() {
    TaggedValue value = m_dense.removeLast();
    m_length = m_dense.count();
    return value;
}

// ---- enumeration --------------------------------------------------------------------

uint32_t ArrayObject::nextIndex(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::nextIndex(index);
    uint32_t d = m_dense.count();
    // Positions 1 to d stand for the dense elements and higher ones for table positions shifted by
    // d; 0 starts the walk and also ends it. With d = 3, the table's position 1 is reported as 4.
    if (index < d) return index + 1;
    uint32_t next = dynamicTable()->nextIndex(index - d);
    // A shifted position that does not fit 32 bits ends the walk instead of wrapping to an earlier
    // one.
    if (next == 0 || uint64_t(next) + d > UINT32_MAX) return 0;
    return next + d;
}

TaggedValue ArrayObject::nextNameAt(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::nextNameAt(index);
    uint32_t d = m_dense.count();
    // Positions are one above the index, so position 1 has the name 0.
    if (index >= 1 && index <= d) return runtime().uintToValue(index - 1);
    return dynamicTable()->keyAt(index - d);
}

TaggedValue ArrayObject::nextValueAt(uint32_t index) {
    if (!hasElementRules()) return ScriptInstance::nextValueAt(index);
    uint32_t d = m_dense.count();
    if (index >= 1 && index <= d) return m_dense.get(index - 1);
    // The same split as in nextNameAt pairs each value with its name, as long as the dense count
    // does not change between the calls.
    return dynamicTable()->valueAt(index - d);
}

} // namespace korvex
