// ScriptInstance: the base of every script-visible object.
//
// Layout (64 bits; the type's instance size in total):
//   +0   dispatch pointer (the C++ vtable: the virtual operations below)
//   +8   reference word (RCObject)
//   +16  the object's DispatchTable, which names its TypeDescriptor
//   +24  the delegate (prototype) object, counted, or null
//   +32  native fields of subclasses (up to the type's native size)
//        the fixed slots laid out by the type (slot words give offsets)
//        for types with one: the inline PropertyHashtable header at the
//        type's dynamic table offset
//
// Objects are allocated zeroed, scanned, finalized and reference-counted,
// and start in the zero-count table. Dynamic-property keys are tagged
// values: interned strings, except that a name carrying a cached array index
// and every index below 2^28 use the integer key; larger indices use the
// interned decimal string; types with the object-keys flag use objects as
// keys directly.
//
// Every virtual operation is declared here, in slot order, with its default
// behaviour; subclasses replace what they need and keep the error codes for
// the cases they do not handle. Operations that fail raise a script error
// through the runtime's ScriptErrorSink and do not return; those that run
// script go through the runtime's MethodInvoker. Any of them may allocate.
#pragma once

#include "memory/Collector.h"
#include "memory/GCMember.h"
#include "memory/RCMember.h"
#include "memory/RCObject.h"
#include "objects/DispatchTable.h"
#include "objects/ErrorClass.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <utility>

namespace korvex {

class DispatchTable;
class NameQuery;
class ObjectRuntime;
class PropertyHashtable;
class String;

class ScriptInstance : public RCObject {
public:
    static constexpr uint32_t kPlainCapacity = 8;

    // A plain object of the table's type (instance size from the type).
    static ScriptInstance* create(DispatchTable* table, ScriptInstance* delegate,
                                  uint32_t capacity = kPlainCapacity);

    DispatchTable* table() const { return m_table.get(); }
    TypeDescriptor* type() const { return m_table->type(); }
    ObjectRuntime& runtime() const { return m_table->type()->runtime(); }
    ScriptInstance* delegate() const { return m_delegate.get(); }
    void setDelegate(ScriptInstance* delegate) { m_delegate = delegate; }
    bool isDynamic() const;

    // Raw slot storage (offset from a slot word).
    uint8_t* slotAddress(uint32_t offset) { return reinterpret_cast<uint8_t*>(this) + offset; }

    // ---- the virtual operations, in slot order ----------------------------------------
    // 0: releases what the object counts, then frees it when asked.
    virtual void destroy(bool freeMemory);
    // 1: releases without freeing (the collector and the zero-count table).
    // In a sweep nothing but the object's own fields is touched.
    virtual void finalize();
    // 2
    virtual TaggedValue asValue() const { return withTag(this, ObjectTag); }
    // 3: the inline table, or null for a sealed object.
    virtual PropertyHashtable* dynamicTable() const;
    // 4: TypeError 1016.
    virtual TaggedValue descendants(const NameQuery& name);
    // 5: get the property and call it with this object as receiver (1006
    // when it is not a function).
    virtual TaggedValue callProperty(const NameQuery& name, uint32_t argc, TaggedValue* args);
    // 6: get the property and construct it.
    virtual TaggedValue constructProperty(const NameQuery& name, uint32_t argc, TaggedValue* args);
    // 7: own table, then the delegates'; absent: undefined. Sealed: slot 8.
    virtual TaggedValue getByKey(TaggedValue key);
    // 8: the delegate chain from `first`; absent: ReferenceError 1069.
    virtual TaggedValue getByKeyFromDelegates(TaggedValue key, ScriptInstance* first, TypeDescriptor* type);
    // 9: dynamic: store; sealed: ReferenceError 1056.
    virtual void setByKey(TaggedValue key, TaggedValue value);
    // 10: dynamic: remove, true; sealed: false.
    virtual bool deleteByKey(TaggedValue key);
    // 11
    virtual bool hasOwnKey(TaggedValue key);
    // 12
    virtual bool propertyIsEnumerable(TaggedValue key);
    // 13: sealed: ReferenceError 1056.
    virtual void setPropertyIsEnumerable(TaggedValue key, bool enumerable);
    // 14-17: dynamic-property names go to 7, 9, 10, 11; otherwise get is
    // ReferenceError 1081 (attribute) or 1069, set is 1056, delete and has
    // are false.
    virtual TaggedValue getByName(const NameQuery& name);
    virtual void setByName(const NameQuery& name, TaggedValue value);
    virtual bool deleteByName(const NameQuery& name);
    virtual bool hasByName(const NameQuery& name);
    // 18-21: index keys.
    virtual TaggedValue getByIndex(uint32_t index);
    virtual void setByIndex(uint32_t index, TaggedValue value);
    virtual bool deleteByIndex(uint32_t index);
    virtual bool hasByIndex(uint32_t index);
    // 22: valueOf, then toString; TypeError 1050 without a primitive.
    virtual TaggedValue defaultValueNumber();
    // 23: toString, then valueOf; the answer converted to a string.
    virtual String* defaultValueString();
    // 24-26: forward to 27 with the receiver at index 0 (the argument
    // vector on the native stack up to 4000 bytes; at most 65535 arguments,
    // else Error 1000).
    virtual TaggedValue callWithReceiver(TaggedValue receiver);
    virtual TaggedValue callWithArguments(TaggedValue receiver, uint32_t argc, const TaggedValue* args);
    virtual TaggedValue callWithArgumentArray(TaggedValue receiver, ScriptInstance* array);
    // 27: TypeError 1006.
    virtual TaggedValue call(uint32_t argc, TaggedValue* args);
    // 28: TypeError 1007.
    virtual TaggedValue construct(uint32_t argc, TaggedValue* args);
    // 29-31: enumeration over the own table by 1-based positions.
    virtual TaggedValue nextNameAt(uint32_t index);
    virtual TaggedValue nextValueAt(uint32_t index);
    virtual uint32_t nextIndex(uint32_t index);
    // 32: TypeError 1127.
    virtual TaggedValue applyTypeArguments(uint32_t argc, TaggedValue* args);
    // 33: the type query that ordinary objects answer false (XML-like
    // objects answer true).
    virtual bool isXmlLike() const { return false; }
    // 34: a new plain object of that table with that delegate.
    virtual ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype);

    // ---- keys -----------------------------------------------------------------------
    // The key of an interned name (the integer key for a cached index).
    static TaggedValue keyForName(String* internedName);
    TaggedValue keyForIndex(uint32_t index) const;

    // Raises the error through the runtime's sink; never returns.
    [[noreturn]] void raise(ErrorClass errorClass, int code) const;

    explicit ScriptInstance(DispatchTable* table, ScriptInstance* delegate);
    ~ScriptInstance() override;

protected:
    // Allocates a T of the table's instance size and sets up the dynamic
    // table; null when the collector cannot allocate.
    template <class T, class... Args>
    static T* allocate(DispatchTable* table, ScriptInstance* delegate, uint32_t capacity, Args&&... args);
    void initializeDynamicTable(uint32_t capacity);
    // The initial values of the slots of the type and its bases, before any
    // initialiser runs.
    void writeInitialSlots();
    // The key along the delegate chain from `first`: each delegate's own
    // keyed property, wherever that delegate stores it (its dynamic table,
    // or its own element storage). False when no delegate has it.
    static bool findInDelegates(TaggedValue key, ScriptInstance* first, TaggedValue* value);
    // Calls the public method or function-valued property `name` with no
    // arguments; false when there is none.
    bool callPublic(String* name, TaggedValue* result);

private:
    void releaseSlots();

    GCMember<DispatchTable> m_table;
    RCMember<ScriptInstance> m_delegate;
};

static_assert(sizeof(ScriptInstance) == TypeDescriptor::kPlainObjectSize, "the plain object header size");

template <class T, class... Args>
T* ScriptInstance::allocate(DispatchTable* table, ScriptInstance* delegate, uint32_t capacity,
                            Args&&... args) {
    TypeDescriptor* type = table->type();
    // The type's slots and dynamic table start at its native size: a native
    // part smaller than T would put them over T's fields. The native tables
    // give the builtin classes their sizes; without one, refuse.
    if (type->nativeSize() < sizeof(T)) return nullptr;
    size_t size = type->instanceSize() > sizeof(T) ? type->instanceSize() : sizeof(T);
    T* object = type->runtime().collector().template allocWithExtra<T>(
        size - sizeof(T), kAllocZero | kAllocPointers, table, delegate, std::forward<Args>(args)...);
    if (object) {
        object->initializeDynamicTable(capacity);
        object->writeInitialSlots();
    }
    return object;
}

} // namespace korvex
