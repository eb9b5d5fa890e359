#include "library/array/ArraySortHost.h"

#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"
#include "library/sort/ArraySorter.h"
#include "library/string/StringSearch.h"
#include "memory/AllocFlags.h"
#include "objects/ClassClosure.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"
#include "objects/NameQuery.h"
#include "objects/ObjectNatives.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"
#include "values/String.h"

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <string_view>

namespace korvex {
namespace {

// The collector of the sort in progress (the engine default-constructs the
// value store). Sorts never nest across collectors on the script thread.
thread_local Collector* tStoreCollector = nullptr;

class CollectedValueStore {
public:
    bool allocate(size_t count) {
        m_values = static_cast<TaggedValue*>(
            tStoreCollector->allocateArray(sizeof(TaggedValue), count, kAllocPointers | kAllocZero));
        return m_values != nullptr;
    }
    TaggedValue& operator[](size_t index) { return m_values[index]; }

private:
    TaggedValue* m_values = nullptr;
};

// The sort engine's scratch buffers in collected memory: a script error
// unwinding out of a comparator or a getter skips the buffers' destructors,
// and the collector then reclaims them (the native frames and the scanned
// buffers are what keep them alive while the sort runs). Buffers of numbers
// and code units are not scanned; the others (fields, texts) are.
template <class T>
struct CollectedAllocator {
    using value_type = T;

    CollectedAllocator() = default;
    template <class U>
    CollectedAllocator(const CollectedAllocator<U>&) {}

    T* allocate(size_t n) {
        uint32_t flags = std::is_arithmetic_v<T> ? 0u : uint32_t{kAllocPointers | kAllocZero};
        void* p = tStoreCollector ? tStoreCollector->allocateArray(sizeof(T), n, flags) : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { tStoreCollector->free(p); }

    template <class U>
    bool operator==(const CollectedAllocator<U>&) const { return true; }
};

using CollectedText = std::basic_string<char16_t, std::char_traits<char16_t>, CollectedAllocator<char16_t>>;

// String(value), optionally lower-cased, as its own copy of the code units:
// it stays valid whatever the collector does to the string, which is what
// lets the engine keep the texts of primitive values for a whole sort.
class SortText {
public:
    SortText(String* string, bool lowerCase) : m_text(string->flatChars(), string->length()) {
        if (lowerCase) {
            for (char16_t& c : m_text)
                c = lower(c);
        }
    }
    operator std::u16string_view() const { return m_text; }

private:
    // The same per-unit mapping as String's toLowerCase.
    static char16_t lower(char16_t c) { return StringSearch::toLower(c); }

    CollectedText m_text;
};

class ScriptSortHost {
public:
    using Value = TaggedValue;
    using Name = String*;
    using ValueStore = CollectedValueStore;
    template <class T>
    using Allocator = CollectedAllocator<T>;
    // SortText owns its units, so texts may be kept for the whole sort.
    static constexpr bool kCacheTextKeys = true;

    ScriptSortHost(ObjectRuntime& rt, TaggedValue receiver, array_natives::DeclaredFieldReader readDeclared = nullptr)
        : m_rt(rt), m_receiver(receiver), m_readDeclared(readDeclared) {}

    bool receiverIsObject() const { return korvex::isObject(m_receiver); }
    ScriptInstance* object() const { return pointerOf<ScriptInstance>(m_receiver); }
    uint32_t length() { return array_natives::lengthOf(m_rt, object()); }
    TaggedValue getElement(uint32_t index) { return parkValue(object()->getByIndex(index)); }
    bool hasElement(uint32_t index) { return object()->hasByIndex(index); }
    void setElement(uint32_t index, TaggedValue value) { object()->setByIndex(index, value); }
    void deleteElement(uint32_t index) { object()->deleteByIndex(index); }

    bool isUndefined(TaggedValue v) const { return korvex::isUndefined(v); }
    bool isObject(TaggedValue v) const { return korvex::isObject(v); }
    bool isFunction(TaggedValue v) const {
        if (!korvex::isObject(v)) return false;
        if (TypeDescriptor* function = m_rt.builtinType(BuiltinType::Function))
            return isOfType(m_rt, v, function);
        ScriptInstance* o = pointerOf<ScriptInstance>(v);
        return dynamic_cast<FunctionObject*>(o) || dynamic_cast<MethodClosure*>(o);
    }
    bool isNumber(TaggedValue v) const { return korvex::isNumber(v); }
    bool isString(TaggedValue v) const { return korvex::isString(v); }
    bool isArray(TaggedValue v) const {
        return korvex::isObject(v) && dynamic_cast<ArrayObject*>(pointerOf<ScriptInstance>(v));
    }
    bool isInt(TaggedValue v) const { return isInteger(v); }
    int32_t intValue(TaggedValue v) const { return integerOf(v); }
    double toNumber(TaggedValue v) { return korvex::toNumber(m_rt, v); }
    uint32_t toUint32(TaggedValue v) { return korvex::toUint32(m_rt, v); }
    SortText toText(TaggedValue v, bool lowerCase) { return SortText(korvex::toString(m_rt, v), lowerCase); }

    TaggedValue callCompare(TaggedValue function, TaggedValue a, TaggedValue b) {
        TaggedValue args[2] = {a, b};
        return pointerOf<ScriptInstance>(function)->callWithArguments(m_receiver, 2, args);
    }

    uint32_t arrayLength(TaggedValue array) {
        return array_natives::lengthOf(m_rt, pointerOf<ScriptInstance>(array));
    }
    TaggedValue arrayElement(TaggedValue array, uint32_t index) {
        return pointerOf<ScriptInstance>(array)->getByIndex(index);
    }
    String* internName(TaggedValue v) {
        String* name = toInternedString(m_rt, v);
        park(withTag(name, StringTag));
        return name;
    }
    // The public property of that name: a declared one through the
    // engine's read; else the object's own lookup when it is dynamic or
    // answers names itself (XML reads children); else, for a sealed
    // object, a dynamic property of its prototype chain or undefined
    // (never the missing-property error of a sealed object).
    TaggedValue getField(TaggedValue v, String* name) {
        ScriptInstance* object = pointerOf<ScriptInstance>(v);
        if (object->type()->findBinding(name, m_rt.publicNs()) != 0)
            return parkValue(m_readDeclared ? m_readDeclared(m_rt, v, name) : undefinedValue);
        ObjectModelHooks::ObjectKind kind = m_rt.hooks() ? m_rt.hooks()->kindOf(v) : ObjectModelHooks::ObjectKind::Plain;
        if (object->dynamicTable() || kind == ObjectModelHooks::ObjectKind::XML ||
            kind == ObjectModelHooks::ObjectKind::XMLList)
            return parkValue(object->getByName(NameQuery::qualified(name, m_rt.publicNs())));
        TaggedValue key = ScriptInstance::keyForName(name);
        for (ScriptInstance* d = object->delegate(); d; d = d->delegate()) {
            if (d->hasOwnKey(key)) return parkValue(d->getByKey(key));
        }
        return undefinedValue;
    }
    // Owning is having the property as a dynamic one or declaring it (a
    // declared variable holding undefined owns it too).
    bool hasOwnField(TaggedValue v, String* name) {
        return object_natives::hasOwnProperty(m_rt, v, withTag(name, StringTag));
    }

    // Holds field names and every value the engine snapshots in a list the
    // collector sees through the write barrier and that counts them (the
    // list itself is reached from the frame through this host). Both matter:
    // the engine's own snapshot stores are plain assignments, and the
    // write-back overwrites the elements one by one, so a value whose only
    // counted reference was the element it moves away from would otherwise
    // sit at count zero, where a reap frees it before it reaches its new
    // place.
    void park(TaggedValue value) {
        if (!m_parked) m_parked = ArrayObject::createDefault(m_rt);
        m_parked->appendDense(&value, 1);
    }
    TaggedValue parkValue(TaggedValue value) {
        ValueTag tag = tagOf(value);
        bool pointer = (tag == ObjectTag || tag == StringTag || tag == NamespaceTag || tag == DoubleTag) && value > 7;
        if (pointer) park(value);
        return value;
    }

private:
    ObjectRuntime& m_rt;
    TaggedValue m_receiver;
    array_natives::DeclaredFieldReader m_readDeclared;
    ArrayObject* m_parked = nullptr;
};

static_assert(SortHost<ScriptSortHost>);
static_assert(SortHostCachesText<ScriptSortHost>);

using Sorter = ArraySorter<ScriptSortHost>;

TaggedValue finish(ObjectRuntime& rt, TaggedValue receiver, const Sorter::SortResult& result) {
    using SortResult = Sorter::SortResult;
    switch (result.kind) {
    case SortResult::Kind::Undefined:
        return undefinedValue;
    case SortResult::Kind::Receiver:
        return receiver;
    case SortResult::Kind::Zero:
        return immediateInteger(0);
    case SortResult::Kind::IndexArray: {
        ArrayObject* indices = ArrayObject::createDefault(rt, static_cast<uint32_t>(result.indices.size()));
        for (uint32_t index : result.indices) {
            TaggedValue value = rt.uintToValue(index);
            indices->appendDense(&value, 1);
        }
        return indices->asValue();
    }
    case SortResult::Kind::Error:
        break;
    }
    ErrorClass errorClass = result.errorCode == SortResult::kTypeError ? ErrorClass::TypeError : ErrorClass::Error;
    if (ScriptErrorSink* sink = rt.errorSink()) sink->raise(errorClass, result.errorCode);
    std::abort();
}

} // namespace

namespace array_natives {

TaggedValue sort(ObjectRuntime& rt, TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    tStoreCollector = &rt.collector();
    ScriptSortHost host(rt, receiver);
    Sorter::SortResult result = Sorter::sort(host, std::span<const TaggedValue>(args, argc));
    return finish(rt, receiver, result);
}

TaggedValue sortOn(ObjectRuntime& rt, TaggedValue receiver, TaggedValue names, TaggedValue options,
                   DeclaredFieldReader readDeclared) {
    tStoreCollector = &rt.collector();
    ScriptSortHost host(rt, receiver, readDeclared);
    Sorter::SortResult result = Sorter::sortOn(host, names, options);
    return finish(rt, receiver, result);
}

} // namespace array_natives
} // namespace korvex
