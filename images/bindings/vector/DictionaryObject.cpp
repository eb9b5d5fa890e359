#include "images/bindings/vector/DictionaryObject.h"

#include "memory/Collector.h"
#include "objects/DispatchTable.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

namespace {
constexpr uint32_t kKeyTableHint = 8;
}

ScriptInstance* DictionaryObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    DictionaryObject* made = allocate<DictionaryObject>(instanceTable, prototype, kPlainCapacity);
    if (made) made->m_keys.initialize(kKeyTableHint, PropertyHashtable::kObjectKeysFlag);
    return made;
}

ClassClosure* DictionaryObject::createClass(DispatchTable* classTable, DispatchTable* instanceTable,
                                            ScriptInstance* delegate) {
    // Before any instance exists: object keys reach the key operations as
    // they are (subclass tables inherit the flag when they link).
    instanceTable->type()->addFlags(TypeDescriptor::kObjectKeys);
    return ClassClosure::create(classTable, instanceTable, delegate);
}

DictionaryObject::~DictionaryObject() {
    releaseKeys();
}

void DictionaryObject::finalize() {
    releaseKeys();
    ScriptInstance::finalize();
}

void DictionaryObject::releaseKeys() {
    // In a sweep the array may already be gone with this object.
    Collector* collector = Collector::owning(this);
    if (!collector || collector->isCollecting()) return;
    m_keys.releaseAll(*collector);
}

void DictionaryObject::init(bool weakKeys) {
    releaseKeys();
    m_weakKeys = weakKeys;
    m_keys.initialize(kKeyTableHint,
                      PropertyHashtable::kObjectKeysFlag | (weakKeys ? PropertyHashtable::kWeakKeysFlag : 0));
}

uint32_t DictionaryObject::objectKeyCount() const {
    uint32_t count = 0;
    for (uint32_t i = m_keys.nextIndex(0); i != 0; i = m_keys.nextIndex(i)) {
        if (isObject(m_keys.keyAt(i))) ++count;
    }
    return count;
}

TaggedValue DictionaryObject::propertyKey(TaggedValue key) {
    // The engine hands every key of an object-keyed type over as it is: a
    // string, number or other primitive becomes the key of its text, so "1"
    // and 1 name the same property.
    if (isInteger(key) && integerOf(key) >= 0) return key;
    if (isString(key) && pointerOf<String>(key)->isInterned()) return keyForName(pointerOf<String>(key));
    String* text = toInternedString(runtime(), key);
    if (!text) raise(ErrorClass::Error, 1000);
    return keyForName(text);
}

TaggedValue DictionaryObject::getByKey(TaggedValue key) {
    if (isObjectKey(key)) {
        if (m_keys.contains(key)) return m_keys.get(key);
        return undefinedValue;
    }
    return ScriptInstance::getByKey(propertyKey(key));
}

void DictionaryObject::setByKey(TaggedValue key, TaggedValue value) {
    if (isObjectKey(key)) {
        m_keys.put(runtime().collector(), key, value);
        return;
    }
    ScriptInstance::setByKey(propertyKey(key), value);
}

bool DictionaryObject::deleteByKey(TaggedValue key) {
    if (isObjectKey(key)) {
        if (!m_keys.contains(key)) return true;
        m_keys.remove(key);
        return true;
    }
    return ScriptInstance::deleteByKey(propertyKey(key));
}

bool DictionaryObject::hasOwnKey(TaggedValue key) {
    if (isObjectKey(key)) return m_keys.contains(key);
    return ScriptInstance::hasOwnKey(propertyKey(key));
}

bool DictionaryObject::propertyIsEnumerable(TaggedValue key) {
    if (isObjectKey(key)) return m_keys.contains(key);
    return ScriptInstance::propertyIsEnumerable(propertyKey(key));
}

uint32_t DictionaryObject::dynamicPositions() const {
    PropertyHashtable* own = const_cast<DictionaryObject*>(this)->dynamicTable();
    return own ? own->capacity() : 0;
}

uint32_t DictionaryObject::nextIndex(uint32_t index) {
    uint32_t dynamic = dynamicPositions();
    if (index < dynamic) {
        uint32_t next = ScriptInstance::nextIndex(index);
        if (next != 0) return next;
        index = dynamic;
    }
    for (uint32_t i = m_keys.nextIndex(index - dynamic); i != 0; i = m_keys.nextIndex(i)) {
        if (isObject(m_keys.keyAt(i))) return dynamic + i;
        // A weak key whose object is gone: its entry (and with it the
        // value it still holds) is deleted, and the walk goes on. Deletion
        // leaves every other entry where it is.
        m_keys.dropDeadWeakKeys();
    }
    return 0;
}

TaggedValue DictionaryObject::nextNameAt(uint32_t index) {
    uint32_t dynamic = dynamicPositions();
    if (index <= dynamic) return ScriptInstance::nextNameAt(index);
    return m_keys.keyAt(index - dynamic);
}

TaggedValue DictionaryObject::nextValueAt(uint32_t index) {
    uint32_t dynamic = dynamicPositions();
    if (index <= dynamic) return ScriptInstance::nextValueAt(index);
    return m_keys.valueAt(index - dynamic);
}

} // namespace korvex
