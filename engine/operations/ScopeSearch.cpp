// The scope search that finds the object holding a free name, the domain's
// definitions, and the cached global lookups.

#include "engine/operations/DefinitionResolver.h"
#include "engine/operations/OperationHooks.h"
#include "engine/operations/OperationErrors.h"
#include "engine/operations/Operations.h"
#include "engine/verifier/ScopeDescription.h"
#include "objects/NameQuery.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "values/ObjectModelHooks.h"

namespace korvex {

// A result of 0 means no definition: either there is no resolver or the resolver does not know the
// name. With required set, that case raises instead, so only callers passing false, as
// searchScopes does, need to test for 0.
TaggedValue Operations::findDefinition(const NameQuery& name, bool required) {
    TaggedValue global = m_resolver ? m_resolver->findDefinition(name) : 0;
    if (!global && required)
        raise(ErrorClass::ReferenceError, 1065);
    return global;
}

// With-scopes and the global object: the type's binding, the object's own
// dynamic properties, then its delegate chain. A primitive (with ("text"))
// is searched as its class sees it: the class's bindings, then its
// prototype and the prototype's delegates.
bool Operations::holdsDynamically(TaggedValue scope, const NameQuery& name) {
    // Null and undefined must leave here, because typeOfValue and prototypeOf below raise on them.
    if (isNullOrUndefined(scope))
        return false;
    ScriptInstance* object = isObject(scope) ? pointerOf<ScriptInstance>(scope) : nullptr;
    if (lookupBinding(object ? object->type() : typeOfValue(scope), name) != 0)
        return true;
    // The walk starts at the object itself, so its own dynamic properties count before those of
    // its delegates. A primitive has none of its own and starts at its prototype.
    for (ScriptInstance* o = object ? object : prototypeOf(scope); o; o = o->delegate()) {
        if (o->hasByName(name))
            return true;
    }
    return false;
}

// Other scopes: a binding in the prescribed type, else in the value's own.
bool Operations::holdsByType(TaggedValue scope, const TypeDescriptor* prescribed, const NameQuery& name) {
    // A prescribed type settles the answer without looking at the scope value. With no prescribed
    // type, a primitive scope holds nothing. Dynamic properties are not consulted here, unlike in
    // holdsDynamically.
    TypeDescriptor* type = const_cast<TypeDescriptor*>(prescribed);
    if (!type) {
        if (!isObject(scope))
            return false;
        type = pointerOf<ScriptInstance>(scope)->type();
    }
    return lookupBinding(type, name) != 0;
}

// Searches from the innermost scope outwards and returns the first holder. The own scopes come
// first, then the outer ones from last to first, and the global object with the domain's
// definitions is left to the end. atGlobal becomes true once the search gets past the inner
// scopes, even if the holder then comes from the domain or a strict miss raises.
TaggedValue Operations::searchScopes(const ScopeChainView& chain, const NameQuery& name, bool strict,
                                     bool* atGlobal) {
    *atGlobal = false;
    int32_t top = static_cast<int32_t>(chain.ownDepth) - 1;
    int32_t i = top;
    // Own scopes from withBase up are with-scopes. With ownDepth 4 and withBase 2, slots 3 and 2
    // are searched dynamically, the next loop takes slot 1 by type, and slot 0 is handled
    // separately.
    if (chain.withBase >= 0) {
        for (; i >= chain.withBase; --i) {
            if (holdsDynamically(chain.own[i], name))
                return chain.own[i];
        }
    }
    for (; i >= 1; --i) {
        if (holdsByType(chain.own[i], nullptr, name))
            return chain.own[i];
    }
    // Slot 0 is an ordinary scope only when outer scopes exist; otherwise it is the global object,
    // chosen further down. A withBase of 0 means the first loop has already covered it.
    if (chain.outerCount > 0 && chain.ownDepth > 0 && (chain.withBase < 0 || chain.withBase > 0)) {
        if (holdsByType(chain.own[0], chain.ownBaseType, name))
            return chain.own[0];
    }
    // The loop stops at 1 because outer[0] is the global object. Without entries, each scope is
    // searched by its value's own type.
    for (int32_t k = static_cast<int32_t>(chain.outerCount) - 1; k >= 1; --k) {
        const ScopeEntry* entry = chain.outerEntries ? &chain.outerEntries[k] : nullptr;
        bool found = entry && entry->isWith ? holdsDynamically(chain.outer[k], name)
                                            : holdsByType(chain.outer[k], entry ? entry->type : nullptr, name);
        if (found)
            return chain.outer[k];
    }
    *atGlobal = true;
    TaggedValue global = chain.outerCount > 0 ? chain.outer[0] : chain.ownDepth > 0 ? chain.own[0] : undefinedValue;
    // The script's own definitions come before the domain's (a later script
    // defining a name again keeps its own; the domain keeps the first).
    const TypeDescriptor* globalType = chain.outerCount > 0 && chain.outerEntries ? chain.outerEntries[0].type
                                                                                  : nullptr;
    // Attribute names skip both the typed bindings and the domain, so only the dynamic search
    // below can find them.
    if (!name.isAttribute() && holdsByType(global, globalType, name))
        return global;
    if (!name.isAttribute()) {
        TaggedValue defining = findDefinition(name, false);
        if (defining)
            return defining;
    }
    // This runs after the domain lookup, so a domain definition wins over a dynamic property of
    // the same name on the global object.
    if (holdsDynamically(global, name))
        return global;
    if (strict)
        raise(ErrorClass::ReferenceError, 1065);
    // A miss that is not strict still names a holder, the global object, except for attributes,
    // which give undefined.
    return name.isAttribute() ? undefinedValue : global;
}

TaggedValue Operations::findProperty(const ScopeChainView& chain, const NameQuery& name, bool strict) {
    bool atGlobal = false;
    return searchScopes(chain, name, strict, &atGlobal);
}

// The entry is compared by stamp and generation only, not by name or chain, so each entry must
// serve a single name in one scope layout. Any change of stamp or generation makes the next call
// search again and refill it.
TaggedValue Operations::findPropertyCached(GlobalLookupCacheEntry& entry, const ScopeChainView& chain,
                                           const NameQuery& name, bool strict) {
    // One with-scope, own or outer, rules out caching, since its dynamic properties can change
    // which object holds the name without moving the stamp or generation.
    bool cacheable = chain.withBase < 0;
    for (uint32_t k = 0; cacheable && chain.outerEntries && k < chain.outerCount; ++k)
        cacheable = !chain.outerEntries[k].isWith;
    // The generation is read before the search. If the search itself moves it, the entry keeps the
    // older number and the next call misses instead of trusting a stale holder.
    uint64_t generation = m_runtime.definitionGeneration();
    if (cacheable && entry.holder && entry.stamp == m_definitionsStamp && entry.generation == generation)
        return entry.holder;
    bool atGlobal = false;
    TaggedValue holder = searchScopes(chain, name, strict, &atGlobal);
    // Holders found in inner scopes are not stored, because they belong to this particular chain.
    // A holder of 0 marks an empty entry.
    if (cacheable && atGlobal && isObject(holder)) {
        entry.generation = generation;
        entry.stamp = m_definitionsStamp;
        entry.holder = holder;
    }
    return holder;
}

// ---- XML seams and type application ---------------------------------------------------------------

TaggedValue Operations::descendants(TaggedValue value, const NameQuery& name) {
    if (!isObject(value))
        raise(ErrorClass::TypeError, 1016);
    return pointerOf<ScriptInstance>(value)->descendants(name);
}

void Operations::checkFilter(TaggedValue value) {
    if (isObject(value)) {
        // The kind is asked only of objects; primitives go straight to the error.
        ObjectModelHooks::ObjectKind kind = m_runtime.hooks()->kindOf(value);
        if (kind == ObjectModelHooks::ObjectKind::XML || kind == ObjectModelHooks::ObjectKind::XMLList)
            return;
    }
    raise(ErrorClass::TypeError, 1123);
}

TaggedValue Operations::escapeXml(TaggedValue value, bool attribute) {
    // Missing hooks and a hook result of 0 end in the same error, so callers always receive a text
    // value.
    TaggedValue text = m_hooks ? m_hooks->escapeXml(value, attribute) : 0;
    if (!text)
        raise(ErrorClass::Error, 1000);
    return text;
}

TaggedValue Operations::defaultXmlNamespace(TaggedValue current) {
    if (!isNamespace(current))
        raise(ErrorClass::TypeError, 1082);
    return current;
}

TaggedValue Operations::applyType(TaggedValue factory, uint32_t argc, TaggedValue* args) {
    if (!isObject(factory))
        raise(ErrorClass::TypeError, 1127);
    return pointerOf<ScriptInstance>(factory)->applyTypeArguments(argc, args);
}

} // namespace korvex
