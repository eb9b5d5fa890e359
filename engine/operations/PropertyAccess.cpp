// Property access by name, index and key: bindings first (slots, methods,
// accessors), then the objects' own dynamic behaviour or, for primitives,
// the governing class's prototype chain. Super access and slot storage.

#include "engine/operations/OperationErrors.h"
#include "engine/operations/Operations.h"
#include "memory/WeakRef.h"
#include "memory/WriteBarrier.h"
#include "objects/ClassClosure.h"
#include "objects/MethodClosure.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "values/BindingTable.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"

#include <cmath>
#include <cstring>

namespace korvex {

// ---- names --------------------------------------------------------------------------------------

BindingValue Operations::lookupBinding(TypeDescriptor* type, const NameQuery& name) {
    // Returns 0 for "no binding". Names that cannot match a declared member stop here: attributes,
    // names with a runtime part still open, names without a local part and names without a
    // namespace. An ambiguous match raises an error, so callers never see that marker.
    if (!type || name.isAttribute() || name.isRuntimeName() || name.isRuntimeNamespace() || !name.name() ||
        (!name.singleNamespace() && !name.hasNamespaceSet()))
        return 0;
    BindingValue binding = type->findBinding(name);
    if (binding == BindingTable::kAmbiguous)
        raise(ErrorClass::ReferenceError, 1008);
    return binding;
}

// Fills the runtime parts of a name from operand values. The outcome is one of three: an index, a
// raw key, or the name itself completed in place. The caller must test isIndex and isKey first,
// because in those two cases the name's runtime part is left unfilled.
Operations::CompletedName Operations::completeName(NameQuery& name, TaggedValue runtimeName,
                                                   TaggedValue runtimeNamespace, TaggedValue receiver, NameUse use) {
    CompletedName completed;
    // Read before the namespace is filled in, because the object-key test further down needs to
    // know how the name arrived.
    bool hadRuntimeNamespace = name.isRuntimeNamespace();
    if (hadRuntimeNamespace) {
        if (!isNamespace(runtimeNamespace))
            raise(ErrorClass::TypeError, 1080);
        name.fillRuntimeNamespace(runtimeNamespace);
    }
    if (!name.isRuntimeName())
        return completed;
    if (use == NameUse::Xml && isNullOrUndefined(runtimeName))
        raise(ErrorClass::TypeError, 1010);
    // An XMLList is refused as the name to delete, before it could be turned into text.
    if (use == NameUse::Delete && isObject(runtimeName) &&
        m_runtime.hooks()->kindOf(runtimeName) == ObjectModelHooks::ObjectKind::XMLList)
        raise(ErrorClass::TypeError, 1119);
    // A QName fills the name from the object itself. It is tested before the key case, so even a
    // receiver with object keys treats a QName as a name.
    if (isObject(runtimeName) && m_runtime.hooks()->kindOf(runtimeName) == ObjectModelHooks::ObjectKind::QName) {
        name.fillRuntimeName(m_runtime, runtimeName);
        return completed;
    }
    // 7 becomes index 7, while -1 is no index here and goes on to the key or text cases.
    if (isInteger(runtimeName) && integerOf(runtimeName) >= 0) {
        completed.isIndex = true;
        completed.index = integerOf(runtimeName);
        return completed;
    }
    if (isDouble(runtimeName)) {
        double x = boxedDouble(runtimeName);
        // Whole doubles are indices too, so 3000000000 takes this path and 1.5 does not. The sign
        // is not tested: a negative whole double also becomes an index, and getIndexed and its
        // siblings turn it into a text key. Infinity and NaN fail isfinite and go on as keys or
        // names.
        if (std::isfinite(x) && x == std::trunc(x)) {
            completed.isIndex = true;
            completed.index = x;
            return completed;
        }
    }
    // On types with object keys the value itself is the key, without conversion to text. A runtime
    // namespace rules this out, since the caller then asked for a qualified name.
    if (!hadRuntimeNamespace && isObject(receiver) &&
        pointerOf<ScriptInstance>(receiver)->type()->hasFlag(TypeDescriptor::kObjectKeys)) {
        completed.isKey = true;
        completed.key = runtimeName;
        return completed;
    }
    name.fillRuntimeName(m_runtime, runtimeName);
    if (use == NameUse::Xml) {
        String* text = name.name();
        uint32_t flags = name.flags();
        // A lone * becomes a name with a null local part, which lookupBinding never matches, so it
        // can reach only the object's own lookup. Flags and namespaces are carried over.
        if (text->length() == 1 && text->charAt(0) == u'*') {
            name = NameQuery::withFlags(flags, nullptr, name.singleNamespace(), name.namespaceSet());
        } else if (text->length() >= 1 && text->charAt(0) == u'@') {
            // For "@id" this takes "id", interns it and marks the name as an attribute, so the @
            // is not part of the stored name.
            String* rest = text->substring(m_runtime.collector(), 1, text->length() - 1);
            String* local = rest ? m_runtime.strings().intern(rest) : nullptr;
            if (!local)
                raise(ErrorClass::Error, 1000);
            name = NameQuery::withFlags(flags | NameQuery::kAttribute, local, name.singleNamespace(),
                                        name.namespaceSet());
        }
    }
    return completed;
}

// ---- slots --------------------------------------------------------------------------------------

TaggedValue Operations::getSlot(ScriptInstance* object, uint32_t index) {
    TypeDescriptor* type = object->type();
    // The index must be below the type's slot count, because the address below is computed from
    // the slot word without another check.
    if (index >= type->slotCount())
        raise(ErrorClass::VerifyError, 1026);
    uint32_t word = type->slotWord(index);
    uint8_t* field = object->slotAddress(slotOffset(word));
    switch (slotKind(word)) {
    case SlotKind::Tagged: {
        TaggedValue value;
        std::memcpy(&value, field, sizeof value);
        // An all-zero word is not a proper value; it marks a slot that holds nothing yet and reads
        // as undefined.
        return value == 0 ? undefinedValue : value;
    }
    case SlotKind::String:
    case SlotKind::Namespace:
    case SlotKind::Object: {
        void* pointer;
        std::memcpy(&pointer, field, sizeof pointer);
        ValueTag tag = slotKind(word) == SlotKind::String      ? StringTag
                       : slotKind(word) == SlotKind::Namespace ? NamespaceTag
                                                               : ObjectTag;
        // These slots hold a plain pointer, so the tag is put back from the slot kind. A null
        // pointer gives the bare tag, which is the null of that kind.
        return pointer ? withTag(pointer, tag) : static_cast<TaggedValue>(tag);
    }
    case SlotKind::Int: {
        int32_t n;
        std::memcpy(&n, field, sizeof n);
        return m_runtime.intToValue(n);
    }
    case SlotKind::Uint: {
        uint32_t n;
        std::memcpy(&n, field, sizeof n);
        return m_runtime.uintToValue(n);
    }
    case SlotKind::Boolean: {
        // A Boolean slot is four bytes wide, and setSlot writes it at the same width; the two must
        // stay matched.
        uint32_t b;
        std::memcpy(&b, field, sizeof b);
        return booleanValue(b != 0);
    }
    case SlotKind::Number: {
        double x;
        std::memcpy(&x, field, sizeof x);
        return m_runtime.doubleToValue(x);
    }
    }
    return undefinedValue;
}

// The write counterpart of getSlot: coerces to the slot's declared type, then stores in the raw
// form getSlot expects for that kind.
void Operations::setSlot(ScriptInstance* object, uint32_t index, TaggedValue value) {
    TypeDescriptor* type = object->type();
    if (index >= type->slotCount())
        raise(ErrorClass::VerifyError, 1026);
    // The coercion comes before the store, so if it throws the slot keeps its old value.
    value = coerceToType(value, type->slotType(index));
    uint32_t word = type->slotWord(index);
    uint8_t* field = object->slotAddress(slotOffset(word));
    switch (slotKind(word)) {
    case SlotKind::Tagged:
        // Stores that may hold a reference go through the write barrier with the owning object, so
        // the collector learns of them. A plain memcpy is enough only for the numeric and Boolean
        // kinds.
        WriteBarrier::storeTagged(object, reinterpret_cast<uintptr_t*>(field), value);
        return;
    case SlotKind::String:
    case SlotKind::Namespace:
    case SlotKind::Object: {
        // Both null and undefined are stored as a null pointer, so undefined written to such a
        // slot reads back as null.
        RCObject* target = isNull(value) || isUndefined(value) ? nullptr : pointerOf<RCObject>(value);
        WriteBarrier::storeCounted(object, reinterpret_cast<RCObject**>(field), target);
        return;
    }
    case SlotKind::Int: {
        int32_t n = toInt32(m_runtime, value);
        std::memcpy(field, &n, sizeof n);
        return;
    }
    case SlotKind::Uint: {
        uint32_t n = toUint32(m_runtime, value);
        std::memcpy(field, &n, sizeof n);
        return;
    }
    case SlotKind::Boolean: {
        uint32_t b = toBoolean(value) ? 1 : 0;
        std::memcpy(field, &b, sizeof b);
        return;
    }
    case SlotKind::Number: {
        double x = toNumber(m_runtime, value);
        std::memcpy(field, &x, sizeof x);
        return;
    }
    }
}

// ---- method closures ------------------------------------------------------------------------------

namespace {
// Mixes both addresses into a table position. The mask must be the table size minus one and the
// size a power of two, which the rebuild in methodClosure ensures by doubling from 16.
size_t closureHash(const void* receiver, const void* context, size_t mask) {
    uintptr_t h = (reinterpret_cast<uintptr_t>(receiver) >> 3) * 0x9E3779B97F4A7C15ull;
    h ^= (reinterpret_cast<uintptr_t>(context) >> 3) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h >> 17) & mask;
}
} // namespace

// Returns the closure that binds a method to its receiver. For objects it is cached per receiver
// and context, so reading the same method twice gives the same closure while the first is alive.
// The cache holds weak references and keeps neither the receiver nor the closure alive.
TaggedValue Operations::methodClosure(TaggedValue receiver, MethodContext* context) {
    if (!m_tables.closureTable) {
        // Made on first use, like the other builtin tables.
        TypeDescriptor* type = m_runtime.builtinType(BuiltinType::MethodClosure);
        if (!type)
            raise(ErrorClass::Error, 1000);
        m_tables.closureTable = chainTable(type, context->table());
    }
    ScriptInstance* delegate = m_runtime.builtinPrototype(BuiltinType::Function);
    if (!isObject(receiver)) {
        // Primitives have no identity to key the cache on.
        MethodClosure* closure = MethodClosure::create(m_tables.closureTable, delegate, context, receiver);
        if (!closure)
            raise(ErrorClass::Error, 1000);
        return closure->asValue();
    }
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    if (!m_closures.empty()) {
        size_t mask = m_closures.size() - 1;
        // Linear probing ends at an empty entry, and one always exists because the table is at
        // most half full. Dead entries keep their place until a rebuild, since emptying one would
        // cut off entries that were placed after it.
        for (size_t i = closureHash(object, context, mask);; i = (i + 1) & mask) {
            ClosureEntry& e = m_closures[i];
            if (!e.receiver)
                break;
            // A dead receiver's reference no longer yields the object, so a new object at a reused
            // address does not match an old entry.
            if (e.context == context && e.receiver->get() == object) {
                if (void* live = e.closure->get())
                    return static_cast<MethodClosure*>(live)->asValue();
                break; // the closure died: make a new one below
            }
        }
    }
    MethodClosure* closure = MethodClosure::create(m_tables.closureTable, delegate, context, receiver);
    if (!closure)
        raise(ErrorClass::Error, 1000);
    Collector& gc = m_runtime.collector();
    WeakRef* receiverRef = gc.weakRef(object);
    WeakRef* closureRef = gc.weakRef(closure);
    if (!receiverRef || !closureRef)
        raise(ErrorClass::Error, 1000);
    // Keep the table at most half full; growing drops the dead entries.
    if ((m_liveClosures + 1) * 2 > m_closures.size()) {
        std::vector<ClosureEntry> old;
        old.swap(m_closures);
        size_t live = 0;
        for (const ClosureEntry& e : old)
            live += e.receiver && e.receiver->get() && e.closure->get() ? 1 : 0;
        size_t size = 16;
        // Leaves the rebuilt table at most a quarter full. With 8 survivors the size goes to 64,
        // as 9 * 4 is 36; with 3 survivors it stays 16 and only the dead entries go.
        while (size < (live + 1) * 4)
            size *= 2;
        m_closures.assign(size, ClosureEntry{nullptr, nullptr, nullptr});
        m_liveClosures = 0;
        for (const ClosureEntry& e : old) {
            if (!e.receiver || !e.receiver->get() || !e.closure->get())
                continue;
            size_t mask = size - 1;
            size_t i = closureHash(e.receiver->get(), e.context, mask);
            while (m_closures[i].receiver)
                i = (i + 1) & mask;
            m_closures[i] = e;
            ++m_liveClosures;
        }
        // The rebuild gave the vector a new buffer, so the root must be moved to the new address
        // and byte size.
        m_closuresRoot.reset(m_closures.data(), m_closures.size() * sizeof(ClosureEntry));
    }
    size_t mask = m_closures.size() - 1;
    size_t i = closureHash(object, context, mask);
    // The position is computed again because a rebuild may have changed the size. The probe stops
    // at an empty entry or at the same pair, whose closure has died; that entry is overwritten and
    // not counted twice.
    while (m_closures[i].receiver &&
           !(m_closures[i].context == context && m_closures[i].receiver->get() == object))
        i = (i + 1) & mask;
    if (!m_closures[i].receiver)
        ++m_liveClosures;
    m_closures[i] = ClosureEntry{receiverRef, context, closureRef};
    return closure->asValue();
}

// ---- reads and writes through bindings ------------------------------------------------------------

TaggedValue Operations::callGetter(TaggedValue receiver, DispatchTable* table, BindingValue binding) {
    // The binding's id is the getter's method index, resolved in the table passed in. That is how
    // super access gets the base's getter and not an override.
    MethodContext* getter = table ? table->methodContext(bindingId(binding)) : nullptr;
    if (!getter)
        raise(ErrorClass::Error, 1000);
    // The receiver sits in args[0] and is not counted in argc, hence 0.
    TaggedValue args[1] = {receiver};
    return callMethod(getter, 0, args);
}

// Turns a binding into a value by its kind. The table decides which implementation of a method or
// getter is used, so it may differ from the receiver's own table, as in getSuper.
TaggedValue Operations::readBinding(TaggedValue receiver, TypeDescriptor*, DispatchTable* table,
                                    BindingValue binding, const NameQuery& name) {
    ScriptInstance* object = isObject(receiver) ? pointerOf<ScriptInstance>(receiver) : nullptr;
    switch (bindingKind(binding)) {
    case BindingKind::Variable:
    case BindingKind::Constant:
        // Slots exist only on objects; a variable or constant binding read on a primitive gives
        // undefined.
        return object ? getSlot(object, bindingId(binding)) : undefinedValue;
    case BindingKind::Getter:
    case BindingKind::GetterSetter:
        return callGetter(receiver, table, binding);
    case BindingKind::Setter:
        raise(ErrorClass::ReferenceError, 1077);
    case BindingKind::Method: {
        // On XML-like objects a name in the builtin namespace goes to the object's own lookup, so
        // a method does not hide an XML property of the same name.
        if (object && object->isXmlLike() && m_builtinNamespace && name.containsNamespace(m_builtinNamespace))
            return object->getByName(name);
        MethodContext* context = table ? table->methodContext(bindingId(binding)) : nullptr;
        if (!context)
            raise(ErrorClass::Error, 1000);
        return methodClosure(receiver, context);
    }
    default:
        return undefinedValue;
    }
}

void Operations::writeBinding(TaggedValue receiver, DispatchTable* table, BindingValue binding, TaggedValue value,
                              bool constantWritable) {
    ScriptInstance* object = isObject(receiver) ? pointerOf<ScriptInstance>(receiver) : nullptr;
    switch (bindingKind(binding)) {
    // A writable constant shares the variable path. raise does not return, so the fallthrough is
    // reached only when constantWritable is set.
    case BindingKind::Constant:
        if (!constantWritable)
            raise(ErrorClass::ReferenceError, 1074);
        [[fallthrough]];
    case BindingKind::Variable:
        if (!object)
            raise(ErrorClass::ReferenceError, 1056);
        setSlot(object, bindingId(binding), value);
        return;
    case BindingKind::Getter:
        raise(ErrorClass::ReferenceError, 1074);
    case BindingKind::Setter:
    case BindingKind::GetterSetter: {
        // Getter and setter are neighbours in the method table: with binding id 12 the getter is
        // method 12 and the setter method 13. A binding with only a setter uses the same layout.
        MethodContext* setter = table ? table->methodContext(bindingId(binding) + 1) : nullptr;
        if (!setter)
            raise(ErrorClass::Error, 1000);
        TaggedValue args[2] = {receiver, value};
        callMethod(setter, 1, args);
        return;
    }
    case BindingKind::Method:
        raise(ErrorClass::ReferenceError, 1037);
    default:
        return;
    }
}

TaggedValue Operations::primitiveLookup(TaggedValue receiver, TaggedValue key) {
    for (ScriptInstance* p = prototypeOf(receiver); p; p = p->delegate()) {
        PropertyHashtable* table = p->dynamicTable();
        // contains is asked first so that a property holding undefined still counts as found and
        // ends the walk. The nearest prototype wins; a key found nowhere raises an error.
        if (table && table->contains(key))
            return table->get(key);
    }
    raise(ErrorClass::ReferenceError, 1069);
}

namespace {
// Names the case where an XML-like object handles a name itself although a method binding exists.
// initProperty and deleteProperty use it; readBinding makes the same test inline, and the three
// must agree.
bool isXmlMethodName(ScriptInstance* object, const Namespace* builtinNs, const NameQuery& name) {
    return object && object->isXmlLike() && builtinNs && name.containsNamespace(builtinNs);
}
} // namespace

// Declared members win over dynamic ones. An object without a binding for the name looks it up
// itself, while a primitive goes to its prototypes.
TaggedValue Operations::getProperty(TaggedValue receiver, const NameQuery& name) {
    ScriptInstance* object = objectOrRaise(receiver);
    TypeDescriptor* type = object ? object->type() : typeOfValue(receiver);
    BindingValue binding = lookupBinding(type, name);
    if (binding != 0)
        return readBinding(receiver, type, object ? object->table() : dispatchTableOf(receiver), binding, name);
    if (object)
        return object->getByName(name);
    // Prototype properties of a primitive are reachable only by names that can address a dynamic
    // property in the public namespace; others fail before the search.
    if (!name.addressesDynamicProperty(m_runtime.publicNs()))
        raise(ErrorClass::ReferenceError, 1069);
    return primitiveLookup(receiver, name.dynamicKey());
}

void Operations::setProperty(TaggedValue receiver, const NameQuery& name, TaggedValue value) {
    // Passing no running method means that constants are never writable on this path.
    initProperty(receiver, name, value, nullptr);
}

void Operations::initProperty(TaggedValue receiver, const NameQuery& name, TaggedValue value,
                              const MethodDescriptor* running) {
    ScriptInstance* object = objectOrRaise(receiver);
    TypeDescriptor* type = object ? object->type() : typeOfValue(receiver);
    BindingValue binding = lookupBinding(type, name);
    // Without a declared member the write is dynamic, which only objects can take.
    if (binding == 0) {
        if (!object)
            raise(ErrorClass::ReferenceError, 1056);
        object->setByName(name, value);
        return;
    }
    if (bindingKind(binding) == BindingKind::Method && isXmlMethodName(object, m_builtinNamespace, name)) {
        object->setByName(name, value);
        return;
    }
    // A constant is writable from the initializer of a type on the
    // receiver's chain that sees the same binding (its own constants and
    // those it inherits), so a base class's constructor can set the
    // constants it declares on an instance of a subclass.
    bool constantWritable = false;
    if (running && bindingKind(binding) == BindingKind::Constant) {
        for (TypeDescriptor* t = type; t; t = t->base()) {
            if (t->initializer() == running) {
                // The walk stops at the first type that owns the running initializer, whatever the
                // comparison says. If a subclass binds the name to another slot, the two bindings
                // differ and the base's initializer may not write the subclass's constant.
                constantWritable = t->findBinding(name) == binding;
                break;
            }
        }
    }
    writeBinding(receiver, object ? object->table() : dispatchTableOf(receiver), binding, value, constantWritable);
}

TaggedValue Operations::deleteProperty(TaggedValue receiver, const NameQuery& name) {
    checkNotNullOrUndefined(m_runtime, receiver);
    if (!isObject(receiver))
        raise(ErrorClass::ReferenceError, 1120);
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    BindingValue binding = lookupBinding(object->type(), name);
    // Declared members cannot be deleted and simply give false. XML method names are the exception
    // and go to the object, as they do for reads and writes.
    if (binding != 0 &&
        !(bindingKind(binding) == BindingKind::Method && isXmlMethodName(object, m_builtinNamespace, name)))
        return falseValue;
    bool deleted = object->deleteByName(name);
    // The stamp advances only when something was really removed. deleteIndexed and deleteKeyed
    // follow the same rule, so another path that deletes properties must do it too.
    if (deleted)
        advanceDefinitionsStamp();
    return booleanValue(deleted);
}

// ---- index and key names -----------------------------------------------------------------------------

namespace {
bool exactUint32(double x, uint32_t* out) {
    // Written as a negated range so that NaN fails as well. The range is tested before the cast,
    // which is undefined for values that do not fit. 4294967295 passes; -1, 1.5 and 4294967296 do
    // not, and then the output stays untouched.
    if (!(x >= 0 && x <= 4294967295.0) || x != std::trunc(x))
        return false;
    *out = static_cast<uint32_t>(x);
    return true;
}
} // namespace

// Gives the key for a number that cannot be used as an integer index: 1.5 becomes the key of the
// name "1.5", the same key an access by that name would use.
TaggedValue Operations::indexKey(double index) {
    String* text = toInternedString(m_runtime, m_runtime.doubleToValue(index));
    return ScriptInstance::keyForName(text);
}

TaggedValue Operations::getIndexed(TaggedValue receiver, double index) {
    ScriptInstance* object = objectOrRaise(receiver);
    uint32_t u = 0;
    if (object)
        return exactUint32(index, &u) ? object->getByIndex(u) : object->getByKey(indexKey(index));
    // Primitives have no indexed storage of their own, so even a whole index such as 3 is looked
    // up by its text on the prototype chain.
    return primitiveLookup(receiver, indexKey(index));
}

void Operations::setIndexed(TaggedValue receiver, double index, TaggedValue value) {
    ScriptInstance* object = objectOrRaise(receiver);
    if (!object)
        raise(ErrorClass::ReferenceError, 1056);
    uint32_t u = 0;
    // The same split as in getIndexed and deleteIndexed. If the three differed, a value written
    // under one form would not be found or deleted under the other.
    if (exactUint32(index, &u))
        object->setByIndex(u, value);
    else
        object->setByKey(indexKey(index), value);
}

TaggedValue Operations::deleteIndexed(TaggedValue receiver, double index) {
    checkNotNullOrUndefined(m_runtime, receiver);
    if (!isObject(receiver))
        raise(ErrorClass::ReferenceError, 1120);
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    uint32_t u = 0;
    bool deleted = exactUint32(index, &u) ? object->deleteByIndex(u) : object->deleteByKey(indexKey(index));
    if (deleted)
        advanceDefinitionsStamp();
    return booleanValue(deleted);
}

TaggedValue Operations::deleteKeyed(TaggedValue receiver, TaggedValue key) {
    checkNotNullOrUndefined(m_runtime, receiver);
    if (!isObject(receiver))
        raise(ErrorClass::ReferenceError, 1120);
    // The key goes to the object as it is, with no lookup of declared members, unlike
    // deleteProperty.
    bool deleted = pointerOf<ScriptInstance>(receiver)->deleteByKey(key);
    if (deleted)
        advanceDefinitionsStamp();
    return booleanValue(deleted);
}

TaggedValue Operations::getKeyed(TaggedValue receiver, TaggedValue key) {
    ScriptInstance* object = objectOrRaise(receiver);
    // The key is passed on unconverted in both cases; for a primitive it is compared directly with
    // the keys in the prototypes' tables.
    return object ? object->getByKey(key) : primitiveLookup(receiver, key);
}

void Operations::setKeyed(TaggedValue receiver, TaggedValue key, TaggedValue value) {
    ScriptInstance* object = objectOrRaise(receiver);
    if (!object)
        raise(ErrorClass::ReferenceError, 1056);
    object->setByKey(key, value);
}

// ---- super access ------------------------------------------------------------------------------------

ScriptInstance* Operations::checkSuperReceiver(TaggedValue receiver, MethodContext* running) {
    // Every super operation starts here. On return the running method has a declaring type with a
    // base, and the object is an instance of that type, so baseTableFor may follow those pointers
    // without testing them.
    ScriptInstance* object = objectOrRaise(receiver);
    TypeDescriptor* declaring = running ? running->declaringType() : nullptr;
    if (!declaring)
        raise(ErrorClass::VerifyError, 1035);
    // Without this check a base class's slots could be read or written on an
    // object of any type.
    if (!object || !object->type()->isSubtypeOf(declaring))
        raise(ErrorClass::VerifyError, 1058);
    if (!declaring->base())
        raise(ErrorClass::VerifyError, 1035);
    return object;
}

// Finds the base's table by starting from the object's own. The base is that of the class
// declaring the running method, not of the object's class: if C extends B and B extends A, a
// method of B running on a C walks past C and B and returns A's table.
DispatchTable* Operations::baseTableFor(ScriptInstance* object, MethodContext* running) {
    TypeDescriptor* base = running->declaringType()->base();
    for (DispatchTable* t = object->table(); t; t = t->base()) {
        if (t->type() == base)
            return t;
    }
    raise(ErrorClass::VerifyError, 1058);
}

TaggedValue Operations::getSuper(TaggedValue receiver, const NameQuery& name, MethodContext* running) {
    ScriptInstance* object = checkSuperReceiver(receiver, running);
    DispatchTable* table = baseTableFor(object, running);
    BindingValue binding = lookupBinding(table->type(), name);
    if (binding == 0)
        raise(ErrorClass::ReferenceError, 1069);
    // Passing the base's table makes methods and getters resolve to the base's versions, while
    // slots are still read from the object itself.
    return readBinding(receiver, table->type(), table, binding, name);
}

void Operations::setSuper(TaggedValue receiver, const NameQuery& name, TaggedValue value, MethodContext* running) {
    ScriptInstance* object = checkSuperReceiver(receiver, running);
    DispatchTable* table = baseTableFor(object, running);
    BindingValue binding = lookupBinding(table->type(), name);
    if (binding == 0)
        raise(ErrorClass::ReferenceError, 1056);
    // Constants are never writable through super, not even from an initializer; only initProperty
    // can allow that.
    writeBinding(receiver, table, binding, value, false);
}

// args[0] is the receiver and argc counts only the arguments after it; both are passed on
// unchanged to the member that is found.
TaggedValue Operations::callSuper(const NameQuery& name, uint32_t argc, TaggedValue* args, MethodContext* running) {
    ScriptInstance* object = checkSuperReceiver(args[0], running);
    DispatchTable* table = baseTableFor(object, running);
    BindingValue binding = lookupBinding(table->type(), name);
    switch (bindingKind(binding)) {
    case BindingKind::None:
        raise(ErrorClass::ReferenceError, 1070);
    case BindingKind::Method: {
        // The method comes from the base's table, so an override in the object's class is
        // bypassed.
        MethodContext* context = table->methodContext(bindingId(binding));
        if (!context)
            raise(ErrorClass::Error, 1000);
        return callMethod(context, argc, args);
    }
    case BindingKind::Variable:
    case BindingKind::Constant:
        // A variable or constant is not a method: its current value is read from the object's slot
        // and called.
        return callValue(getSlot(object, bindingId(binding)), argc, args);
    case BindingKind::Getter:
    case BindingKind::GetterSetter:
        // The getter runs first, with the receiver alone, and the value it returns is then called
        // with the full arguments.
        return callValue(callGetter(args[0], table, binding), argc, args);
    case BindingKind::Setter:
        raise(ErrorClass::ReferenceError, 1077);
    default:
        return undefinedValue;
    }
}

void Operations::constructSuper(uint32_t argc, TaggedValue* args, MethodContext* running) {
    ScriptInstance* object = checkSuperReceiver(args[0], running);
    DispatchTable* table = baseTableFor(object, running);
    // Runs the base's initializer on the same object, so nothing new is allocated, and its return
    // value is dropped.
    MethodContext* init = table->initContext();
    if (!init)
        raise(ErrorClass::Error, 1000);
    callMethod(init, argc, args);
}

} // namespace korvex
