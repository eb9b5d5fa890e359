// DictionaryObject: the instances of nimbra.utils.Dictionary, a dynamic
// object whose object keys are compared by identity.
//
// Layout: the ScriptInstance header, then the weakKeys flag and the
// dictionary's own key table (a PropertyHashtable made with room for 8
// entries, object-keyed, and weak-keyed when asked), then the type's slots
// and its dynamic-property table.
//
// A key that is a non-null object lives in the own table: by identity, and
// with weak keys through the object's WeakRef, so the entry does not keep
// the key alive and reads as absent once the collector has reclaimed it.
// Every other key (strings, numbers, booleans, null, undefined) is an
// ordinary dynamic-property name, so "1" and 1 name the same property.
// The Dictionary type has the object-keys flag (set by its class creator),
// so the engine hands object keys to the key operations unconverted.
//
// Enumeration: positions 1 .. D walk the dynamic-property table (D its
// entry count), later positions walk the own table; an own entry whose weak
// key is gone is deleted when the walk meets it (so the value it held can be
// collected) and passed over.
#pragma once

#include "objects/ClassClosure.h"
#include "objects/ScriptInstance.h"
#include "values/PropertyHashtable.h"

#include <cstdint>

namespace korvex {

class DictionaryObject final : public ScriptInstance {
public:
    // The native creators named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);
    static ClassClosure* createClass(DispatchTable* classTable, DispatchTable* instanceTable, ScriptInstance* delegate);

    // The constructor's native: records the flag and installs a fresh table.
    void init(bool weakKeys);
    bool weakKeys() const { return m_weakKeys; }
    // Live object-keyed entries (a weak key that is gone is not counted).
    uint32_t objectKeyCount() const;

    TaggedValue getByKey(TaggedValue key) override;
    void setByKey(TaggedValue key, TaggedValue value) override;
    bool deleteByKey(TaggedValue key) override;
    bool hasOwnKey(TaggedValue key) override;
    bool propertyIsEnumerable(TaggedValue key) override;
    TaggedValue nextNameAt(uint32_t index) override;
    TaggedValue nextValueAt(uint32_t index) override;
    uint32_t nextIndex(uint32_t index) override;
    void finalize() override;

    DictionaryObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
    ~DictionaryObject() override;

private:
    static bool isObjectKey(TaggedValue key) { return isObject(key); }
    // The dynamic-property key of a key that is not an object.
    TaggedValue propertyKey(TaggedValue key);
    // Entries of the dynamic-property table (the positions before the own table's).
    uint32_t dynamicPositions() const;
    void releaseKeys();

    PropertyHashtable m_keys;
    bool m_weakKeys = false;
};

} // namespace korvex
