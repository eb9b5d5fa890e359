/*
 * Gives script objects their default behaviour: release, property access, calls, conversion to a
 * primitive, enumeration and instance creation. Names and indices are first turned into one kind
 * of key, and the ByKey operations then work on the inline dynamic table and, for reads, the
 * delegate chain. A null dynamicTable() marks a sealed object, on which stores raise and deletes
 * answer false. Calls meet in call(), with the receiver at index 0 and the arguments after it.
 * Failures leave through raise(), which does not return, so code after a check can rely on it.
 */
#include "objects/ScriptInstance.h"

#include "memory/WriteBarrier.h"
#include "objects/DispatchTable.h"
#include "objects/MethodContext.h"
#include "objects/MethodInvoker.h"
#include "objects/NativeCreators.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <typeinfo>

namespace korvex {

ScriptInstance::ScriptInstance(DispatchTable* table, ScriptInstance* delegate)
    : m_table(table), m_delegate(delegate) {}

ScriptInstance::~ScriptInstance() {
    // finalize() may have run already; the slots it cleared are zero and are skipped here.
    releaseSlots();
}

ScriptInstance* ScriptInstance::create(DispatchTable* table, ScriptInstance* delegate, uint32_t capacity) {
    return allocate<ScriptInstance>(table, delegate, capacity);
}

bool ScriptInstance::isDynamic() const {
    return type()->isDynamic();
}

void ScriptInstance::initializeDynamicTable(uint32_t capacity) {
    TypeDescriptor* t = type();
    // Offset 0 is the dispatch pointer, so it can stand for no table. A dynamic type with that
    // offset gets none, and its objects then behave as sealed.
    if (!t->isDynamic() || t->dynamicTableOffset() == 0) return;
    auto* table = new (slotAddress(t->dynamicTableOffset())) PropertyHashtable();
    table->initialize(capacity,
                      t->hasFlag(TypeDescriptor::kObjectKeys) ? PropertyHashtable::kObjectKeysFlag : 0);
}

void ScriptInstance::raise(ErrorClass errorClass, int code) const {
    if (ScriptErrorSink* sink = runtime().errorSink()) sink->raise(errorClass, code);
    // Without an engine there is nowhere to unwind to: stop rather than go
    // on with a wrong result.
    std::fprintf(stderr, "korvex: %s %d raised with no error sink installed\n", errorClassName(errorClass),
                 code);
    std::abort();
}

void ScriptInstance::releaseSlots() {
    // Dying in a sweep, the type and the table's arrays may have died in the
    // same sweep and be gone already: release nothing. The counts this
    // object held then stay too high on the survivors, which only means
    // tracing rather than counting frees them.
    Collector* gc = Collector::owning(this);
    if (!gc || gc->isCollecting()) return;
    TypeDescriptor* t = m_table.get() ? m_table->type() : nullptr;
    if (!t) return;
    const uint64_t* map = t->pointerMap();
    // Rounds the size up to whole words: 52 bytes give (52 + 7) / 8 = 7. The loop starts at word
    // 4, after the 32-byte header, so m_table and m_delegate are not touched here.
    uint32_t words = (t->instanceSize() + 7) / 8;
    if (map) {
        for (uint32_t w = TypeDescriptor::kPlainObjectSize / 8; w < words; ++w) {
            // One bit per word, 64 words to a map entry: word 70 is bit 6 of map[1], at byte
            // offset 560.
            if (map[w / 64] & (uint64_t(1) << (w % 64))) {
                // Tagged slots hold tagged values; typed pointer slots hold
                // plain 8-aligned pointers (low bits 0) to counted objects.
                auto* field = reinterpret_cast<uintptr_t*>(slotAddress(w * 8));
                if ((*field & kTagMask) != 0)
                    WriteBarrier::releaseTagged(field);
                else if (*field != 0)
                    WriteBarrier::storeCounted(reinterpret_cast<RCObject**>(field), nullptr);
                *field = 0;
            }
        }
    }
    // When the destructor gets here, this virtual call runs ScriptInstance's own version, because
    // the subclass part is already destroyed.
    if (PropertyHashtable* table = dynamicTable()) table->releaseAll(t->runtime().collector());
}

void ScriptInstance::destroy(bool freeMemory) {
    finalize();
    if (freeMemory) runtime().collector().free(this);
}

void ScriptInstance::finalize() {
    releaseSlots();
}

PropertyHashtable* ScriptInstance::dynamicTable() const {
    TypeDescriptor* t = type();
    if (!t->isDynamic() || t->dynamicTableOffset() == 0) return nullptr;
    return reinterpret_cast<PropertyHashtable*>(
        reinterpret_cast<uint8_t*>(const_cast<ScriptInstance*>(this)) + t->dynamicTableOffset());
}

TaggedValue ScriptInstance::descendants(const NameQuery&) {
    raise(ErrorClass::TypeError, 1016);
}

TaggedValue ScriptInstance::callProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) {
    // The lookup and the check come before args[0] is overwritten, so a failed lookup leaves the
    // caller's vector as it was. args needs argc + 1 words, index 0 being kept for the receiver.
    TaggedValue function = getByName(name);
    if (!isObject(function)) raise(ErrorClass::TypeError, 1006);
    args[0] = asValue();
    return pointerOf<ScriptInstance>(function)->call(argc, args);
}

TaggedValue ScriptInstance::constructProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) {
    TaggedValue function = getByName(name);
    if (!isObject(function)) raise(ErrorClass::TypeError, 1007);
    return pointerOf<ScriptInstance>(function)->construct(argc, args);
}

namespace {

// Objects of exactly this class keep every keyed property in their dynamic
// table; subclasses may keep some elsewhere (an array's dense elements, a
// vector's or byte array's storage, XML children).
bool keepsKeysInTable(const ScriptInstance* object) {
    return typeid(*object) == typeid(ScriptInstance);
}

// A key that names an element index: the integer key, or an index string
// beyond the integer-keyed range.
bool indexOfKey(TaggedValue key, uint32_t* index) {
    if (isInteger(key)) {
        int32_t value = integerOf(key);
        // A negative integer such as -1 is an ordinary key, not an element index.
        if (value < 0) return false;
        *index = static_cast<uint32_t>(value);
        return true;
    }
    return isString(key) && pointerOf<String>(key)->isArrayIndex(index);
}

} // namespace

// The nearest delegate with the key wins. *value is written only on success, so callers can preset
// it to undefined.
bool ScriptInstance::findInDelegates(TaggedValue key, ScriptInstance* first, TaggedValue* value) {
    for (ScriptInstance* d = first; d; d = d->delegate()) {
        if (PropertyHashtable* table = d->dynamicTable()) {
            if (const TaggedValue* found = table->find(key)) {
                *value = *found;
                return true;
            }
        }
        // A plain delegate has been searched in full by the table lookup; others are asked whether
        // they keep the key elsewhere.
        if (keepsKeysInTable(d) || !d->hasOwnKey(key)) continue;
        // The delegate holds the key in storage of its own: ask it the way
        // it answers for itself (elements by index, XML names by name).
        uint32_t index = 0;
        if (indexOfKey(key, &index)) {
            *value = d->getByIndex(index);
        } else if (d->isXmlLike() && isString(key)) {
            *value = d->getByName(NameQuery::qualified(pointerOf<String>(key), d->runtime().publicNs()));
        } else {
            *value = d->getByKey(key);
        }
        return true;
    }
    return false;
}

TaggedValue ScriptInstance::getByKey(TaggedValue key) {
    PropertyHashtable* own = dynamicTable();
    if (!own) return getByKeyFromDelegates(key, delegate(), type());
    if (const TaggedValue* value = own->find(key)) return *value;
    // findInDelegates() leaves this value alone on a miss, so an absent key reads as undefined
    // without an error.
    TaggedValue value = undefinedValue;
    findInDelegates(key, delegate(), &value);
    return value;
}

TaggedValue ScriptInstance::getByKeyFromDelegates(TaggedValue key, ScriptInstance* first, TypeDescriptor*) {
    TaggedValue value = undefinedValue;
    if (!findInDelegates(key, first, &value)) raise(ErrorClass::ReferenceError, 1069);
    return value;
}

void ScriptInstance::setByKey(TaggedValue key, TaggedValue value) {
    PropertyHashtable* own = dynamicTable();
    if (!own) raise(ErrorClass::ReferenceError, 1056);
    own->put(runtime().collector(), key, value);
}

bool ScriptInstance::deleteByKey(TaggedValue key) {
    PropertyHashtable* own = dynamicTable();
    if (!own) return false;
    // The outcome of the removal is not looked at: deleting an absent key from a dynamic object
    // also answers true.
    own->remove(key);
    return true;
}

bool ScriptInstance::hasOwnKey(TaggedValue key) {
    PropertyHashtable* own = dynamicTable();
    return own && own->contains(key);
}

bool ScriptInstance::propertyIsEnumerable(TaggedValue key) {
    PropertyHashtable* own = dynamicTable();
    return own && own->contains(key) && own->isEnumerable(key);
}

void ScriptInstance::setPropertyIsEnumerable(TaggedValue key, bool enumerable) {
    PropertyHashtable* own = dynamicTable();
    if (!own) raise(ErrorClass::ReferenceError, 1056);
    own->setEnumerable(key, enumerable);
}

TaggedValue ScriptInstance::getByName(const NameQuery& name) {
    // dynamicKey() is taken only from a name that passes this test; the other ByName operations
    // keep the same order.
    if (name.addressesDynamicProperty(runtime().publicNs())) return getByKey(name.dynamicKey());
    raise(ErrorClass::ReferenceError, name.isAttribute() ? 1081 : 1069);
}

void ScriptInstance::setByName(const NameQuery& name, TaggedValue value) {
    if (!name.addressesDynamicProperty(runtime().publicNs())) raise(ErrorClass::ReferenceError, 1056);
    setByKey(name.dynamicKey(), value);
}

bool ScriptInstance::deleteByName(const NameQuery& name) {
    return name.addressesDynamicProperty(runtime().publicNs()) && deleteByKey(name.dynamicKey());
}

bool ScriptInstance::hasByName(const NameQuery& name) {
    return name.addressesDynamicProperty(runtime().publicNs()) && hasOwnKey(name.dynamicKey());
}

TaggedValue ScriptInstance::keyForName(String* internedName) {
    uint32_t index = 0;
    // This is the same integer key that keyForIndex() builds: a name "7" with cached index 7 and
    // element 7 meet in one table entry.
    if (internedName->cachedIndex(&index)) return immediateInteger(static_cast<int32_t>(index));
    return withTag(internedName, StringTag);
}

TaggedValue ScriptInstance::keyForIndex(uint32_t index) const {
    if (index <= String::kMaxCachedIndex) return immediateInteger(static_cast<int32_t>(index));
    ObjectRuntime& rt = runtime();
    // Past the integer range, 300000000 for example, the key is the decimal text. It has to be
    // interned, because string keys in the tables are interned strings and keyForName() is given
    // an interned one too.
    String* text = String::fromUint(rt.collector(), index);
    if (!text) raise(ErrorClass::Error, 1000);
    return withTag(rt.strings().intern(text), StringTag);
}

TaggedValue ScriptInstance::getByIndex(uint32_t index) {
    // The delegates' tables hold the index under the same key as any other
    // table does (the integer key in its range), so a sealed object searches
    // its chain with that key too.
    if (!dynamicTable()) return getByKeyFromDelegates(keyForIndex(index), delegate(), type());
    return getByKey(keyForIndex(index));
}

void ScriptInstance::setByIndex(uint32_t index, TaggedValue value) {
    // Checked before the key is built, so a store that must fail does not intern a string for a
    // large index.
    if (!dynamicTable()) raise(ErrorClass::ReferenceError, 1056);
    setByKey(keyForIndex(index), value);
}

bool ScriptInstance::deleteByIndex(uint32_t index) {
    return dynamicTable() && deleteByKey(keyForIndex(index));
}
bool ScriptInstance::hasByIndex(uint32_t index) {
    return dynamicTable() && hasOwnKey(keyForIndex(index));
}

bool ScriptInstance::callPublic(String* name, TaggedValue* result) {
    ObjectRuntime& rt = runtime();
    TaggedValue args[1] = {asValue()};
    // A method declared by the type wins over a dynamic property of the same name. A binding of
    // another kind is passed over, and the search goes on in the tables.
    BindingValue binding = type()->findBinding(name, rt.publicNs());
    if (bindingKind(binding) == BindingKind::Method) {
        MethodContext* context = table()->methodContext(bindingId(binding));
        MethodInvoker* invoker = rt.invoker();
        if (!context || !invoker) raise(ErrorClass::Error, 1000); // FIXME: no engine to run method bodies yet
        *result = invoker->invoke(context, 0, args);
        return true;
    }
    TaggedValue key = keyForName(name);
    TaggedValue function = undefinedValue;
    if (PropertyHashtable* own = dynamicTable(); own && own->contains(key)) {
        function = own->get(key);
    } else {
        // Reads only the delegates' dynamic tables, not their element storage. The first one with
        // the key ends the search, even when it holds no object and the answer is false.
        for (ScriptInstance* d = delegate(); d; d = d->delegate()) {
            PropertyHashtable* table = d->dynamicTable();
            if (table && table->contains(key)) {
                function = table->get(key);
                break;
            }
        }
    }
    if (!isObject(function)) return false;
    *result = pointerOf<ScriptInstance>(function)->call(0, args);
    return true;
}

TaggedValue ScriptInstance::defaultValueNumber() {
    const ConstantStrings& names = runtime().constants();
    TaggedValue result = 0;
    // An object result does not count: valueOf returning 5 ends here, valueOf returning the object
    // itself goes on to toString. The result is tested only after callPublic() has answered true
    // and set it.
    if (callPublic(names.valueOf, &result) && !isObject(result)) return result;
    if (callPublic(names.toString, &result) && !isObject(result)) return result;
    raise(ErrorClass::TypeError, 1050);
}

String* ScriptInstance::defaultValueString() {
    const ConstantStrings& names = runtime().constants();
    TaggedValue result = 0;
    // Makes the two calls of defaultValueNumber() in the opposite order. The inner condition runs
    // only when toString is missing or gives an object, and on success leaves its own primitive in
    // result for the conversion.
    if (!(callPublic(names.toString, &result) && !isObject(result))) {
        if (!(callPublic(names.valueOf, &result) && !isObject(result))) raise(ErrorClass::TypeError, 1050);
    }
    return korvex::toString(runtime(), result);
}

TaggedValue ScriptInstance::callWithReceiver(TaggedValue receiver) {
    TaggedValue args[1] = {receiver};
    return call(0, args);
}

namespace {

// Argument vectors up to this size live on the native stack (where the
// conservative scan sees them); larger ones in a collected array.
constexpr uint32_t kStackArgumentWords = 4000 / sizeof(TaggedValue);
// The most arguments a call may spread from an array (Function.apply).
constexpr uint32_t kMaxSpreadArguments = 65535;

// FIXME: the runtime's scratch stack is where large argument vectors belong;
// until it exists they come from the collector. No C++ object with a
// destructor may live across the call, which can unwind by longjmp.
TaggedValue* largeArgumentVector(const ScriptInstance& object, uint32_t words) {
    auto* vector = static_cast<TaggedValue*>(
        object.runtime().collector().allocateArray(sizeof(TaggedValue), words, kAllocPointers | kAllocZero));
    if (!vector) object.raise(ErrorClass::Error, 1000);
    return vector;
}

} // namespace

TaggedValue ScriptInstance::callWithArguments(TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    TaggedValue local[kStackArgumentWords];
    // Widened to 64 bits before the receiver's word is added: an argc of 4294967295 would wrap to
    // 0 in 32 bits and pass the limit below.
    uint64_t words = static_cast<uint64_t>(argc) + 1;
    if (words > kMaxSpreadArguments + 1) raise(ErrorClass::Error, 1000);
    // With 8-byte values the local vector holds 4000 / 8 = 500 words, so 499 arguments and the
    // receiver fit, while 500 arguments take the collected array.
    TaggedValue* all =
        words <= kStackArgumentWords ? local : largeArgumentVector(*this, static_cast<uint32_t>(words));
    all[0] = receiver;
    for (uint32_t i = 0; i < argc; ++i)
        all[i + 1] = args[i];
    return call(argc, all);
}

TaggedValue ScriptInstance::callWithArgumentArray(TaggedValue receiver, ScriptInstance* array) {
    // Null stands for an empty argument list.
    if (!array) return callWithReceiver(receiver);
    ObjectRuntime& rt = runtime();
    uint32_t length = toUint32(rt, array->getByKey(keyForName(rt.constants().length)));
    // Tested before the receiver's word is added: 65535 passes and gives 65536 words, 65536 raises
    // before a vector is allocated.
    if (length > kMaxSpreadArguments) raise(ErrorClass::Error, 1000);
    TaggedValue local[kStackArgumentWords];
    uint32_t words = length + 1;
    TaggedValue* all = words <= kStackArgumentWords ? local : largeArgumentVector(*this, words);
    all[0] = receiver;
    for (uint32_t i = 0; i < length; ++i)
        all[i + 1] = array->getByIndex(i);
    return call(length, all);
}

TaggedValue ScriptInstance::call(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1006);
}
TaggedValue ScriptInstance::construct(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1007);
}

TaggedValue ScriptInstance::nextNameAt(uint32_t index) {
    PropertyHashtable* own = dynamicTable();
    return own ? own->keyAt(index) : nullStringValue;
}

TaggedValue ScriptInstance::nextValueAt(uint32_t index) {
    PropertyHashtable* own = dynamicTable();
    return own ? own->valueAt(index) : undefinedValue;
}

uint32_t ScriptInstance::nextIndex(uint32_t index) {
    PropertyHashtable* own = dynamicTable();
    // Positions start at 1, so the 0 from a sealed object names no entry.
    return own ? own->nextIndex(index) : 0;
}

TaggedValue ScriptInstance::applyTypeArguments(uint32_t, TaggedValue*) {
    raise(ErrorClass::TypeError, 1127);
}

void ScriptInstance::writeInitialSlots() {
    // Walks from the object's own type up to the root. Types without defaults leave their slots at
    // the allocation's zeros.
    for (TypeDescriptor* t = type(); t; t = t->base())
        if (t->hasSlotDefaults()) t->writeSlotDefaults(this);
}

NativeInstanceCreator nativeInstanceCreatorOf(const TypeDescriptor* type) {
    // The nearest type with native info decides, so a class that has none itself is made by the
    // creator of its closest base that does. Null when the whole chain has none.
    for (; type; type = type->base())
        if (type->nativeInfo())
            return reinterpret_cast<NativeInstanceCreator>(const_cast<void*>(type->nativeInfo()));
    return nullptr;
}

ScriptInstance* ScriptInstance::createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) {
    NativeInstanceCreator creator = nativeInstanceCreatorOf(instanceTable->type());
    // The creator may come from a base type, but it is handed the instance's own table, so the
    // object gets the derived type and not the base's.
    ScriptInstance* object = creator ? creator(instanceTable, prototype) : create(instanceTable, prototype);
    // From create(), null means either that the collector could not allocate or that the type's
    // native size is smaller than the C++ object.
    if (!object) raise(ErrorClass::Error, 1000);
    return object;
}

} // namespace korvex
