/*
 * Builds a script object that describes the type of a value: its name, flags, bases, interfaces,
 * members, constructor parameters and metadata, as far as the flag bits ask for them.
 * TypeDescription::describe finds the type and hands it to a Builder, which resolves layouts and
 * signatures before reading them. Members are first merged from the binding tables of the whole
 * base chain into one sorted array, then turned into entries one by one. Metadata is read straight
 * from the bytecode unit at positions held by types and traits. Failed loads and failed
 * allocations checked here are raised through the runtime's error sink.
 */
#include "library/describe/TypeDescription.h"

#include "library/array/ArrayObject.h"
#include "objects/BindingLayout.h"
#include "objects/ClassClosure.h"
#include "objects/BytecodeUnit.h"
#include "objects/MethodDescriptor.h"
#include "objects/Namespace.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "objects/TraitRecord.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvex {

namespace {

// The property names and fixed values, each interned once per call. The
// struct lives in the builder's frame, which the collector scans.
#define KORVEX_DESCRIBE_KEYS(X)                                                                                     \
    X(access, "access")                                                                                             \
    X(accessors, "accessors")                                                                                       \
    X(any, "*")                                                                                                     \
    X(bases, "bases")                                                                                               \
    X(constructor, "constructor")                                                                                   \
    X(declaredBy, "declaredBy")                                                                                     \
    X(empty, "")                                                                                                    \
    X(interfaces, "interfaces")                                                                                     \
    X(isDynamic, "isDynamic")                                                                                       \
    X(isFinal, "isFinal")                                                                                           \
    X(isStatic, "isStatic")                                                                                         \
    X(key, "key")                                                                                                   \
    X(metadata, "metadata")                                                                                         \
    X(methods, "methods")                                                                                           \
    X(name, "name")                                                                                                 \
    X(native, "native")                                                                                             \
    X(optional, "optional")                                                                                         \
    X(parameters, "parameters")                                                                                     \
    X(readonly, "readonly")                                                                                         \
    X(readwrite, "readwrite")                                                                                       \
    X(returnType, "returnType")                                                                                     \
    X(traits, "traits")                                                                                             \
    X(type, "type")                                                                                                 \
    X(uri, "uri")                                                                                                   \
    X(value, "value")                                                                                               \
    X(variables, "variables")                                                                                       \
    X(version, "Version")                                                                                           \
    X(writeonly, "writeonly")

// The key list is expanded twice, here into fields and in Builder's constructor into the calls
// that fill them, so a new key needs just one line in the list.
struct Keys {
#define KORVEX_KEY_FIELD(field, text) String* field = nullptr;
    KORVEX_DESCRIBE_KEYS(KORVEX_KEY_FIELD)
#undef KORVEX_KEY_FIELD
};

// One (name, namespace) key of the members table and what it is bound to;
// owner is the type whose own binding table supplied the binding.
struct Member {
    String* name;
    Namespace* ns;
    // 0, together with a null owner, marks a key that must produce no entry.
    BindingValue binding;
    TypeDescriptor* owner;
};

// Serves one description and lives in the frame of TypeDescription::describe. Its fields do not
// change after construction; partial results travel as arguments, and a null array or object
// stands for a part that has nothing in it.
class Builder {
public:
    Builder(ObjectRuntime& runtime, uint32_t flags) : m_runtime(runtime), m_flags(flags) {
#define KORVEX_KEY_INIT(field, text) m_keys.field = intern(text);
        KORVEX_DESCRIBE_KEYS(KORVEX_KEY_INIT)
#undef KORVEX_KEY_INIT
    }

    // nameType names the result: the type itself, or for a class object
    // whose instances are of a specialised type (Vector.<T> shares the
    // class type of Vector.<*>) that instance type.
    TaggedValue describe(TypeDescriptor* type, TypeDescriptor* nameType);

private:
    // With several bits in flag this is true when at least one of them is set, which describe uses
    // to decide whether members are needed at all.
    bool has(uint32_t flag) const { return (m_flags & flag) != 0; }
    [[noreturn]] void raise(ErrorClass errorClass, int code) {
        m_runtime.errorSink()->raise(errorClass, code);
        // Keeps the noreturn promise should the sink's raise ever come back.
        std::abort();
    }
    [[noreturn]] void raise(const LoadStatus& status) { raise(status.errorClass(), status.code()); }
    [[noreturn]] void outOfMemory() { raise(ErrorClass::Error, 1000); }

    String* intern(const char* text) {
        String* s = m_runtime.strings().internLatin1(text, std::strlen(text));
        if (!s) outOfMemory();
        return s;
    }
    // A missing string becomes the null value rather than a string tag on a null pointer.
    TaggedValue str(String* s) const { return s ? withTag(s, StringTag) : nullObjectValue; }
    // A null type stands for the untyped case and is written "*".
    TaggedValue typeNameValue(TypeDescriptor* type) {
        return type ? str(TypeDescription::typeName(m_runtime, type)) : str(m_keys.any);
    }

    ScriptInstance* newObject() {
        ScriptInstance* object = ScriptInstance::create(m_runtime.objectTable(), m_runtime.objectPrototype());
        if (!object) outOfMemory();
        return object;
    }
    static void set(ScriptInstance* object, String* key, TaggedValue value) {
        object->setByKey(ScriptInstance::keyForName(key), value);
    }
    ArrayObject* newArray() { return ArrayObject::createDefault(m_runtime); }
    static void push(ArrayObject* array, TaggedValue value) { array->appendDense(&value, 1); }
    static TaggedValue valueOf(ScriptInstance* object) { return object ? object->asValue() : nullObjectValue; }

    // Resolves the type before asking for its layout, since the layout belongs to a resolved type.
    // The result is not null: a failed resolve or a missing layout raises.
    BindingLayout* layoutOf(TypeDescriptor* type) {
        LoadStatus status = type->resolve();
        if (!status.ok()) raise(status);
        BindingLayout* layout = type->layout();
        if (!layout) outOfMemory();
        return layout;
    }
    // Must run before a method's parameters or return type are read. Repeated calls are cheap,
    // because a decoded signature returns at once.
    void resolveSignature(MethodDescriptor* method) {
        if (method->signatureDecoded()) return;
        LoadStatus status = method->resolveSignature();
        if (!status.ok()) raise(status);
    }

    ArrayObject* bases(TypeDescriptor* type);
    ArrayObject* interfaces(TypeDescriptor* type);
    void addInterfacesOf(TypeDescriptor* type, ArrayObject* list, TypeDescriptor** seen, uint32_t* seenCount,
                         uint32_t capacity);
    void describeMembers(TypeDescriptor* type, ScriptInstance* traits);
    Member* collectMembers(TypeDescriptor* type, uint32_t* count);
    Namespace** hiddenNamespaces(TypeDescriptor* type, uint32_t* count);
    ScriptInstance* methodEntry(MethodDescriptor* method);
    ScriptInstance* variableEntry(TypeDescriptor* type, const Member& member);
    ScriptInstance* accessorEntry(TypeDescriptor* type, const Member& member);
    ArrayObject* parameters(MethodDescriptor* method);

    // Metadata: the records listed at a trait (or a class trait), read into
    // list (made on the first record that is kept).
    void appendMetadata(BytecodeUnit* unit, uint32_t countPosition, ArrayObject** list);
    void appendMetadataIndices(BytecodeUnit* unit, uint32_t count, uint32_t firstIndexPosition, ArrayObject** list);
    TaggedValue metadataRecord(BytecodeUnit* unit, uint32_t index);
    String* poolString(BytecodeUnit* unit, uint32_t index) {
        // Index 0 and an index past the end of the pool both give the empty string, so callers can
        // use an index from the bytecode unchecked.
        String* s = index != 0 && index < unit->poolCount(BytecodeUnit::Pool::String) ? unit->stringAt(index) : nullptr;
        return s ? s : m_keys.empty;
    }
    // The metadata of the trait of owner that matches, appended to list.
    template <class Match>
    void traitMetadata(TypeDescriptor* owner, Match match, ArrayObject** list);

    ObjectRuntime& m_runtime;
    uint32_t m_flags;
    Keys m_keys;
};

TaggedValue Builder::describe(TypeDescriptor* type, TypeDescriptor* nameType) {
    ScriptInstance* result = newObject();
    set(result, m_keys.name, typeNameValue(nameType));
    set(result, m_keys.isDynamic, booleanValue(type->isDynamic()));
    set(result, m_keys.isFinal, booleanValue(type->isFinal()));
    set(result, m_keys.isStatic, booleanValue(type->kind() == TypeKind::Class));
    // Without this flag the type is not resolved at all; the four properties set here are the
    // whole description.
    if (!has(TypeDescription::kIncludeTraits)) {
        set(result, m_keys.traits, nullObjectValue);
        return result->asValue();
    }
    ScriptInstance* traits = newObject();
    // Every part is set in its fixed order first (null) and filled below,
    // which keeps the properties in the order of the description.
    String* order[] = {m_keys.bases,   m_keys.interfaces, m_keys.metadata,   m_keys.accessors,
                       m_keys.methods, m_keys.variables,  m_keys.constructor};
    for (String* key : order)
        set(traits, key, nullObjectValue);
    set(result, m_keys.traits, traits->asValue());
    // The layout itself is not used here. The call makes sure the type is resolved, or raises,
    // before any of the parts below read it.
    layoutOf(type);

    if (has(TypeDescription::kIncludeBases)) {
        // Type metadata depends on kIncludeBases; kIncludeMetadata governs just the metadata of
        // members. The array is made up front, so a type without metadata shows an empty array,
        // not null.
        ArrayObject* metadata = newArray();
        set(traits, m_keys.metadata, metadata->asValue());
        // The metadata of a class is stored with its instance type, so a class type goes through
        // its link; without a link the array stays empty.
        if (TypeDescriptor* instance = type->kind() == TypeKind::Class ? type->linkedType() : type) {
            if (instance->classMetadataPosition() != 0)
                appendMetadata(instance->unit(), instance->classMetadataPosition(), &metadata);
        }
        set(traits, m_keys.bases, bases(type)->asValue());
    }
    if (has(TypeDescription::kIncludeInterfaces)) set(traits, m_keys.interfaces, interfaces(type)->asValue());
    if (has(TypeDescription::kIncludeVariables | TypeDescription::kIncludeAccessors | TypeDescription::kIncludeMethods))
        describeMembers(type, traits);
    if (has(TypeDescription::kIncludeConstructor)) {
        // The constructor part stays null both when there is no initializer and when it takes no
        // parameters. The signature has to be resolved before the parameter count can be trusted
        // to exist.
        MethodDescriptor* init = type->initializer();
        if (init) resolveSignature(init);
        if (init && init->paramCount() > 0) set(traits, m_keys.constructor, parameters(init)->asValue());
    }
    return result->asValue();
}

// Lists the nearest base first and leaves out the type itself: for C extending B extending A the
// result is B, A.
ArrayObject* Builder::bases(TypeDescriptor* type) {
    ArrayObject* list = newArray();
    for (TypeDescriptor* base = type->base(); base; base = base->base())
        push(list, typeNameValue(base));
    return list;
}

ArrayObject* Builder::interfaces(TypeDescriptor* type) {
    // Interfaces already listed: at most every position of every table on
    // the chain.
    uint32_t capacity = 0;
    // Adding up the table sizes of the whole chain gives an upper bound, so the seen array needs
    // no growing.
    for (TypeDescriptor* t = type; t; t = t->base())
        capacity += layoutOf(t)->interfaceCapacity();
    auto* seen = static_cast<TypeDescriptor**>(
        m_runtime.collector().allocateArray(sizeof(TypeDescriptor*), capacity + 1, kAllocZero | kAllocPointers));
    if (!seen) outOfMemory();
    uint32_t seenCount = 0;
    ArrayObject* list = newArray();
    // Goes from the type to its root, so an interface that a base also implements is listed once,
    // at the most derived type that has it.
    for (TypeDescriptor* t = type; t; t = t->base())
        addInterfacesOf(t, list, seen, &seenCount, capacity);
    return list;
}

// The namespace URI breaks ties between equal names, which keeps the order independent of where
// the types lie in memory. Equal pairs give false, as std::sort requires.
bool byName(TypeDescriptor* a, TypeDescriptor* b) {
    int order = String::compare(a->name(), b->name());
    if (order != 0) return order < 0;
    return String::compare(a->ns()->uri(), b->ns()->uri()) < 0;
}

void Builder::addInterfacesOf(TypeDescriptor* type, ArrayObject* list, TypeDescriptor** seen, uint32_t* seenCount,
                              uint32_t capacity) {
    BindingLayout* layout = layoutOf(type);
    // Everything before this index came from more derived types and has been pushed already; only
    // what is added from here on gets sorted and pushed.
    uint32_t first = *seenCount;
    for (uint32_t p = 0; p < layout->interfaceCapacity(); ++p) {
        TypeDescriptor* entry = layout->interfaceAt(p);
        // The table can hold empty positions and types that are not interfaces; hiddenNamespaces
        // uses the latter.
        if (!entry || !entry->isInterface()) continue;
        // Searches the whole array, including what earlier types on the chain added, to drop
        // duplicates.
        if (std::find(seen, seen + *seenCount, entry) != seen + *seenCount) continue;
        if (*seenCount < capacity) seen[(*seenCount)++] = entry;
    }
    // The table is ordered by address; list each type's new interfaces by name.
    std::sort(seen + first, seen + *seenCount, byName);
    for (uint32_t i = first; i < *seenCount; ++i)
        push(list, typeNameValue(seen[i]));
}

// Returns one Member for each distinct pair of name and namespace, sorted by name and then URI.
// The array is as large as all tables together, so the linear search in put costs time but the
// array cannot run out of room.
Member* Builder::collectMembers(TypeDescriptor* type, uint32_t* countOut) {
    BindingLayout* own = layoutOf(type);
    // The chain from the root down (the layouts are kept alive by own's
    // base links), and the room every key could need.
    uint32_t depth = 0;
    size_t capacity = 0;
    for (BindingLayout* l = own; l; l = l->base()) {
        ++depth;
        capacity += l->table().count();
    }
    // Room for the interface keys as well, since the alias pass below may add keys that the chain
    // does not have.
    for (uint32_t p = 0; p < own->interfaceCapacity(); ++p) {
        TypeDescriptor* entry = own->interfaceAt(p);
        if (entry && entry->isInterface()) capacity += layoutOf(entry)->table().count();
    }
    auto* members = static_cast<Member*>(
        m_runtime.collector().allocateArray(sizeof(Member), capacity + 1, kAllocZero | kAllocPointers));
    if (!members) outOfMemory();
    uint32_t count = 0;
    // The last call for a key wins: it replaces binding and owner in place. Both passes below
    // depend on this, so their order matters.
    auto put = [&](String* name, Namespace* ns, BindingValue binding, TypeDescriptor* owner) {
        for (uint32_t i = 0; i < count; ++i) {
            // Compares pointers, which relies on equal names being one interned string and equal
            // namespaces being one object.
            if (members[i].name == name && members[i].ns == ns) {
                members[i].binding = binding;
                members[i].owner = owner;
                return;
            }
        }
        if (count < capacity) members[count++] = Member{name, ns, binding, owner};
    };
    // Layouts link only towards the base, so each level is reached by walking from own. With a
    // depth of 3, level 2 takes two steps to the root, then come level 1 and own itself; a derived
    // binding thus overwrites the one it overrides.
    for (uint32_t level = depth; level-- > 0;) {
        BindingLayout* l = own;
        for (uint32_t k = 0; k < level; ++k)
            l = l->base();
        // The layout without a base is the root's. If the described type is itself the root, its
        // own members are left out too.
        if (has(TypeDescription::kHideObject) && !l->base()) continue;
        const BindingTable& table = l->table();
        // Index 0 is both the start value and the end mark of the iteration, so it does not name
        // an entry.
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i))
            put(table.nameAt(i), table.namespaceAt(i), table.valueAt(i), l->owner());
    }
    // The implementations entered under the interfaces' names are aliases:
    // their keys produce no entry.
    for (uint32_t p = 0; p < own->interfaceCapacity(); ++p) {
        // Has to run after the chain pass: put overwrites the real binding with 0, and in the
        // reverse order the chain would put it back.
        TypeDescriptor* entry = own->interfaceAt(p);
        if (!entry || !entry->isInterface()) continue;
        const BindingTable& table = layoutOf(entry)->table();
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i))
            put(table.nameAt(i), table.namespaceAt(i), 0, nullptr);
    }
    // Sorting here gives every list in the description a stable order that does not depend on
    // table layout.
    std::sort(members, members + count, [](const Member& a, const Member& b) {
        int order = String::compare(a.name, b.name);
        if (order != 0) return order < 0;
        return String::compare(a.ns->uri(), b.ns->uri()) < 0;
    });
    *countOut = count;
    return members;
}

// Collects the namespaces under which the non-interface types in the interface table bind
// something. describeMembers uses them to leave out members when kHideNsUriMethods is set.
Namespace** Builder::hiddenNamespaces(TypeDescriptor* type, uint32_t* countOut) {
    BindingLayout* own = layoutOf(type);
    size_t capacity = 0;
    for (uint32_t p = 0; p < own->interfaceCapacity(); ++p) {
        TypeDescriptor* entry = own->interfaceAt(p);
        if (entry && !entry->isInterface()) capacity += layoutOf(entry)->table().count();
    }
    auto* list = static_cast<Namespace**>(
        m_runtime.collector().allocateArray(sizeof(Namespace*), capacity + 1, kAllocZero | kAllocPointers));
    if (!list) outOfMemory();
    uint32_t count = 0;
    for (uint32_t p = 0; p < own->interfaceCapacity(); ++p) {
        TypeDescriptor* entry = own->interfaceAt(p);
        if (!entry || entry->isInterface()) continue;
        const BindingTable& table = layoutOf(entry)->table();
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i)) {
            Namespace* ns = table.namespaceAt(i);
            // Namespaces with an empty URI are not collected, otherwise ordinary members without a
            // namespace URI could be hidden along with them. A binding of 0 binds nothing and does
            // not count.
            if (!ns || ns->uri()->isEmpty() || table.valueAt(i) == 0) continue;
            if (std::find(list, list + count, ns) == list + count && count < capacity) list[count++] = ns;
        }
    }
    *countOut = count;
    return list;
}

// Turns the merged members into entries and sorts them into three lists. A list is made with its
// first entry, so a kind without members, or one that was not asked for, stays null in traits.
void Builder::describeMembers(TypeDescriptor* type, ScriptInstance* traits) {
    uint32_t count = 0;
    Member* members = collectMembers(type, &count);
    uint32_t hiddenCount = 0;
    Namespace** hidden = has(TypeDescription::kHideNsUriMethods) ? hiddenNamespaces(type, &hiddenCount) : nullptr;
    ArrayObject* methods = nullptr;
    ArrayObject* variables = nullptr;
    ArrayObject* accessors = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const Member& member = members[i];
        if (!member.ns || member.ns->kind() != NamespaceKind::Public) continue;
        // Comes before the kind is looked at, so it hides variables and accessors in these
        // namespaces as well as methods.
        if (hidden && std::find(hidden, hidden + hiddenCount, member.ns) != hidden + hiddenCount) continue;
        BindingKind kind = bindingKind(member.binding);
        ScriptInstance* entry = nullptr;
        ArrayObject** list = nullptr;
        if (kind == BindingKind::Method && has(TypeDescription::kIncludeMethods)) {
            // The id is looked up on the described type, not on the member's owner; the entry's
            // declaredBy then comes from the method found.
            entry = methodEntry(type->methodAt(bindingId(member.binding)));
            list = &methods;
        } else if (isSlotBinding(member.binding) && has(TypeDescription::kIncludeVariables)) {
            entry = variableEntry(type, member);
            list = &variables;
        } else if (isAccessorBinding(member.binding) && has(TypeDescription::kIncludeAccessors)) {
            entry = accessorEntry(type, member);
            list = &accessors;
        }
        // Reached with null for a kind that was not asked for and for the alias keys, whose
        // binding is 0.
        if (!entry) continue;
        set(entry, m_keys.name, str(member.name));
        set(entry, m_keys.uri, member.ns->uri()->isEmpty() ? nullObjectValue : str(member.ns->uri()));
        if (!*list) {
            *list = newArray();
            set(traits, list == &methods ? m_keys.methods : list == &variables ? m_keys.variables : m_keys.accessors,
                (*list)->asValue());
        }
        push(*list, entry->asValue());
    }
}

// Leaves name and uri null for describeMembers to fill in. Setting them here, ahead of metadata,
// fixes their place among the properties.
ScriptInstance* Builder::methodEntry(MethodDescriptor* method) {
    resolveSignature(method);
    ScriptInstance* entry = newObject();
    set(entry, m_keys.declaredBy, typeNameValue(method->declaringType()));
    set(entry, m_keys.returnType, typeNameValue(method->returnType()));
    set(entry, m_keys.parameters, parameters(method)->asValue());
    ArrayObject* metadata = nullptr;
    if (has(TypeDescription::kIncludeMetadata)) {
        uint32_t index = method->index();
        // An inherited method's trait is stored with the type that declared it, so the search goes
        // there and identifies the trait by method index instead of by name.
        traitMetadata(
            method->declaringType(),
            [index](const TraitRecord& t, const NameQuery&) { return t.isMethodLike() && t.index == index; },
            &metadata);
    }
    set(entry, m_keys.name, nullObjectValue);
    set(entry, m_keys.uri, nullObjectValue);
    set(entry, m_keys.metadata, valueOf(metadata));
    return entry;
}

ScriptInstance* Builder::variableEntry(TypeDescriptor* type, const Member& member) {
    uint32_t slot = bindingId(member.binding);
    ScriptInstance* entry = newObject();
    set(entry, m_keys.access,
        str(bindingKind(member.binding) == BindingKind::Constant ? m_keys.readonly : m_keys.readwrite));
    set(entry, m_keys.type, typeNameValue(type->slotType(slot)));
    ArrayObject* metadata = nullptr;
    // The trait is sought in the type whose table supplied the binding, because an inherited
    // variable has no trait in the described type.
    if (has(TypeDescription::kIncludeMetadata) && member.owner) {
        String* name = member.name;
        Namespace* ns = member.ns;
        traitMetadata(
            member.owner,
            [name, ns](const TraitRecord& t, const NameQuery& q) {
                // A slot trait is matched by name and namespace, both by pointer, and the trait's
                // name must have that single namespace.
                return t.isSlotLike() && q.name() == name && q.singleNamespace() == ns;
            },
            &metadata);
    }
    set(entry, m_keys.name, nullObjectValue);
    set(entry, m_keys.uri, nullObjectValue);
    set(entry, m_keys.metadata, valueOf(metadata));
    return entry;
}

// Handles getter-only, setter-only and paired accessors as one entry; at least one of the two
// methods must exist, as the lines below use whichever is there.
ScriptInstance* Builder::accessorEntry(TypeDescriptor* type, const Member& member) {
    BindingKind kind = bindingKind(member.binding);
    uint32_t id = bindingId(member.binding);
    // The two methods sit side by side: with id 6 the getter is method 6 and the setter is method
    // 7, even when there is no getter.
    MethodDescriptor* getter = kind == BindingKind::Setter ? nullptr : type->methodAt(id);
    MethodDescriptor* setter = kind == BindingKind::Getter ? nullptr : type->methodAt(id + 1);
    if (getter) resolveSignature(getter);
    if (setter) resolveSignature(setter);
    ScriptInstance* entry = newObject();
    set(entry, m_keys.declaredBy, typeNameValue((getter ? getter : setter)->declaringType()));
    set(entry, m_keys.access,
        str(kind == BindingKind::Getter   ? m_keys.readonly
            : kind == BindingKind::Setter ? m_keys.writeonly
                                          : m_keys.readwrite));
    // The getter's return type takes precedence over the setter's first parameter. A setter
    // without parameters leaves this null, which is written "*".
    TypeDescriptor* valueType = getter                      ? getter->returnType()
                                : setter->paramCount() > 0 ? setter->paramType(0)
                                                           : nullptr;
    set(entry, m_keys.type, typeNameValue(valueType));
    ArrayObject* metadata = nullptr;
    if (has(TypeDescription::kIncludeMetadata)) {
        // Getter and setter each have a trait of their own; the records of both end up in one
        // list, the getter's first.
        for (MethodDescriptor* m : {getter, setter}) {
            if (!m) continue;
            uint32_t index = m->index();
            traitMetadata(
                m->declaringType(),
                [index](const TraitRecord& t, const NameQuery&) { return t.isMethodLike() && t.index == index; },
                &metadata);
        }
    }
    set(entry, m_keys.name, nullObjectValue);
    set(entry, m_keys.uri, nullObjectValue);
    set(entry, m_keys.metadata, valueOf(metadata));
    return entry;
}

ArrayObject* Builder::parameters(MethodDescriptor* method) {
    resolveSignature(method);
    ArrayObject* list = newArray();
    uint32_t count = method->paramCount();
    // Optional parameters come last: with 3 parameters of which 1 is optional this is 2, so only
    // index 2 is marked optional.
    uint32_t firstOptional = count - method->optionalCount();
    for (uint32_t i = 0; i < count; ++i) {
        ScriptInstance* parameter = newObject();
        set(parameter, m_keys.type, typeNameValue(method->paramType(i)));
        set(parameter, m_keys.optional, booleanValue(i >= firstOptional));
        push(list, parameter->asValue());
    }
    return list;
}

template <class Match>
void Builder::traitMetadata(TypeDescriptor* owner, Match match, ArrayObject** list) {
    // Position 0 means the type has no traits in a unit, and it is tested before the unit is used.
    if (!owner || owner->traitsPosition() == 0) return;
    BytecodeUnit* unit = owner->unit();
    kvb::ByteReader reader(unit->bytes(), owner->traitsPosition(), unit->bytes().size());
    uint32_t count = reader.readU30();
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        TraitRecord trait;
        // Each record starts where the previous one ended, so after an unreadable one the rest
        // cannot be located.
        if (!readTrait(reader, trait)) return;
        // Traits without metadata are passed over before matching, which saves looking up their
        // names.
        if (!trait.hasMetadata() || trait.metadataCount == 0) continue;
        if (!match(trait, unit->name(trait.name))) continue;
        appendMetadataIndices(unit, trait.metadataCount, trait.metadataPosition, list);
        // Stops at the first match that has metadata; later traits are not read.
        return;
    }
}

// Reads the count at the given position and passes on the position right after it, where the
// indices begin. Trait records already hold both numbers and skip this step.
void Builder::appendMetadata(BytecodeUnit* unit, uint32_t countPosition, ArrayObject** list) {
    kvb::ByteReader reader(unit->bytes(), countPosition, unit->bytes().size());
    uint32_t count = reader.readU30();
    if (reader.ok()) appendMetadataIndices(unit, count, static_cast<uint32_t>(reader.position()), list);
}

void Builder::appendMetadataIndices(BytecodeUnit* unit, uint32_t count, uint32_t firstIndexPosition,
                                    ArrayObject** list) {
    kvb::ByteReader reader(unit->bytes(), firstIndexPosition, unit->bytes().size());
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t index = reader.readU30();
        // A failed read or an index out of range ends the list; records appended before it are
        // kept.
        if (reader.failed() || index >= unit->metadataCount()) return;
        TaggedValue record = metadataRecord(unit, index);
        // A null record is one that metadataRecord withholds. It is skipped before the list is
        // made, so a member with nothing but such records still shows null.
        if (record == nullObjectValue) continue;
        if (!*list) *list = newArray();
        push(*list, record);
    }
}

TaggedValue Builder::metadataRecord(BytecodeUnit* unit, uint32_t index) {
    kvb::ByteReader reader(unit->bytes(), unit->metadataPosition(index), unit->bytes().size());
    String* name = poolString(unit, reader.readU30());
    // Units with native tables use these two names for records that the description leaves out; in
    // other units records of the same names are kept.
    if (unit->nativeTablesSupplied() && (String::equals(name, m_keys.native) || String::equals(name, m_keys.version)))
        return nullObjectValue;
    uint32_t items = reader.readU30();
    ScriptInstance* record = newObject();
    set(record, m_keys.name, str(name));
    ArrayObject* values = newArray();
    set(record, m_keys.value, values->asValue());
    // Items are stored as (key, value) pairs.
    for (uint32_t k = 0; k < items && reader.ok(); ++k) {
        String* key = poolString(unit, reader.readU30());
        String* value = poolString(unit, reader.readU30());
        // Drops a pair that was cut off halfway but keeps the complete pairs before it.
        if (reader.failed()) break;
        ScriptInstance* item = newObject();
        set(item, m_keys.key, str(key));
        set(item, m_keys.value, str(value));
        push(values, item->asValue());
    }
    return record->asValue();
}

} // namespace

TypeDescriptor* TypeDescription::typeOfValue(ObjectRuntime& runtime, TaggedValue value) {
    // Has to come before the next test, which also accepts undefined; the two cases raise
    // different codes, 1010 for undefined and 1009 for null.
    if (value == undefinedValue) runtime.errorSink()->raise(ErrorClass::TypeError, 1010);
    if (isNullOrUndefined(value)) runtime.errorSink()->raise(ErrorClass::TypeError, 1009);
    switch (tagOf(value)) {
    case ObjectTag:
        return pointerOf<ScriptInstance>(value)->type();
    case StringTag:
        return runtime.builtinType(BuiltinType::String);
    case NamespaceTag:
        return runtime.builtinType(BuiltinType::Namespace);
    case BooleanTag:
        return runtime.builtinType(BuiltinType::Boolean);
    // Every tag not listed above is described as Number.
    default:
        return runtime.builtinType(BuiltinType::Number);
    }
}

// Gives "uri::name", or just the name when the URI is empty, without one trailing "$". For URI
// "a.b" and name "C$" the prefix is 5 and the total 7; cutting the "$" leaves 6 units, "a.b::C".
String* TypeDescription::typeName(ObjectRuntime& runtime, TypeDescriptor* type) {
    String* name = type->name();
    Namespace* ns = type->ns();
    String* uri = ns ? ns->uri() : nullptr;
    uint32_t nameLength = name ? name->length() : 0;
    uint32_t uriLength = uri ? uri->length() : 0;
    size_t prefix = uriLength > 0 ? size_t{uriLength} + 2 : 0;
    size_t total = prefix + nameLength;
    char16_t* units = nullptr;
    // Serves as a scratch buffer; the caller gets the interned string made from it, so a shorter
    // total needs no second copy here.
    String* text = String::createUninitialized(runtime.collector(), static_cast<uint32_t>(total), &units);
    if (!text) runtime.errorSink()->raise(ErrorClass::Error, 1000);
    if (uriLength > 0) {
        uri->copyUnits(units);
        units[uriLength] = u':';
        units[uriLength + 1] = u':';
    }
    if (name) name->copyUnits(units + prefix);
    // The comparison with prefix confines the cut to the name and also keeps an empty result from
    // reading before the buffer.
    if (total > prefix && units[total - 1] == u'$') --total;
    String* interned = runtime.strings().intern(units, total);
    if (!interned) runtime.errorSink()->raise(ErrorClass::Error, 1000);
    return interned;
}

TaggedValue TypeDescription::describe(ObjectRuntime& runtime, TaggedValue value, uint32_t flags) {
    TypeDescriptor* type = typeOfValue(runtime, value);
    // The instances' type of a class object: its own instance table's, which
    // for a specialised vector class is not the shared class type's link.
    TypeDescriptor* instanceType = type->kind() == TypeKind::Class ? type->linkedType() : nullptr;
    if (instanceType && isObject(value)) {
        // A closure without an instance table keeps the linked type found above.
        if (auto* closure = dynamic_cast<ClassClosure*>(pointerOf<ScriptInstance>(value)))
            if (closure->instanceTable()) instanceType = closure->instanceType();
    }
    Builder builder(runtime, flags);
    if (flags & kUseItraits) {
        // The instance side exists only for class values, so asking for it on anything else gives
        // null, not an error.
        if (!instanceType) return nullObjectValue;
        return builder.describe(instanceType, instanceType);
    }
    // A class object is described by its class type but carries the name of its instances' type;
    // another value uses its own type for both.
    return builder.describe(type, instanceType ? instanceType : type);
}

} // namespace korvex
