/*
 * Turns a name index from a unit's pool into the type descriptor it denotes. A plain name is
 * searched for in each namespace its query lists, while a parameterised name first finds its base
 * the same way, then resolves its parameter by recursion and joins the two into a vector type.
 * Results come back through an out pointer that is nulled on entry, and failures come back as a
 * LoadStatus. Success with a null result is a real answer meaning "any type", so callers must test
 * the status, not the pointer.
 */
#include "objects/TypeNames.h"

#include "objects/BytecodeUnit.h"
#include "objects/DomainContext.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <string>

namespace korvex {

namespace {

// The domain's class hides a type of the same name and namespace in the unit; the unit is asked
// only when there is no domain or the domain has no match.
TypeDescriptor* lookupOne(BytecodeUnit& unit, const String* name, const Namespace* ns) {
    if (TypeDescriptor* found = unit.domain() ? unit.domain()->findClass(name, ns) : nullptr) return found;
    return unit.findType(name, ns);
}

LoadStatus lookupPlain(BytecodeUnit& unit, const NameQuery& query, uint32_t index, TypeDescriptor** result) {
    *result = nullptr;
    // A name or namespace supplied at run time has no value to look up here, so it is refused
    // before the search.
    if (!query.name() || query.isRuntimeName() || query.isRuntimeNamespace() || query.isAttribute())
        return LoadStatus::verifyError(1014, "type name " + std::to_string(index) + " is not a plain name");
    TypeDescriptor* found = nullptr;
    uint32_t count = query.namespaceCount();
    for (uint32_t i = 0; i < count; ++i) {
        TypeDescriptor* candidate = lookupOne(unit, query.name(), query.namespaceAt(i));
        if (!candidate) continue;
        // The loop runs through all namespaces instead of stopping at the first hit, so that a
        // clash is noticed. Reaching the same descriptor through two namespaces is fine; two
        // different descriptors are ambiguous.
        if (found && found != candidate)
            return LoadStatus::failure(ErrorClass::TypeError, 1008,
                                       "type name " + query.toString() + " is ambiguous");
        found = candidate;
    }
    // A query with no namespaces also ends here, since the loop never runs.
    if (!found) return LoadStatus::verifyError(1014, "type " + query.toString() + " not found");
    *result = found;
    return LoadStatus::success();
}

} // namespace

// A null parameter means any type and selects VectorObject. Int, Uint and Number have vector types
// of their own, and any other parameter gets a specialised type.
LoadStatus applyVectorType(ObjectRuntime& runtime, TypeDescriptor* parameter, TypeDescriptor** result) {
    *result = nullptr;
    BuiltinType code = BuiltinType::VectorObject;
    if (parameter) {
        switch (parameter->builtin()) {
        case BuiltinType::Int:
            code = BuiltinType::VectorInt;
            break;
        case BuiltinType::Uint:
            code = BuiltinType::VectorUint;
            break;
        case BuiltinType::Number:
            code = BuiltinType::VectorDouble;
            break;
        default:
            // Marks that no ready-made vector type fits, which leads past the early return below.
            code = BuiltinType::NoBuiltin;
            break;
        }
    }
    if (code != BuiltinType::NoBuiltin) {
        *result = runtime.builtinType(code);
        if (!*result) return LoadStatus::verifyError(1014, "the builtin vector types are not loaded");
        return LoadStatus::success();
    }
    // The parameter is non-null from here on, because a null one kept VectorObject and has already
    // returned.
    TypeDescriptor* objectVector = runtime.builtinType(BuiltinType::VectorObject);
    if (!objectVector || !objectVector->unit() || !objectVector->unit()->domain())
        return LoadStatus::verifyError(1014, "the builtin vector types are not loaded");
    // "Vector.<" + the qualified name as class names print ("uri::name", or
    // the bare name in a namespace without a URI; a trailing "$" dropped) +
    // ">".
    std::string text = "Vector.<";
    std::string printable;
    Namespace* parameterNs = parameter->ns();
    // For example, URI "a.b" and name "Foo$" give "Vector.<a.b::Foo>".
    if (parameterNs && parameterNs->uri() && parameterNs->uri()->length() > 0)
        printable = parameterNs->uri()->toUtf8String() + "::";
    printable += parameter->name() ? parameter->name()->toUtf8String() : std::string("*");
    if (!printable.empty() && printable.back() == '$') printable.pop_back();
    text += printable;
    text += '>';
    String* name = runtime.strings().internUtf8(text.data(), text.size());
    Namespace* publicNs = runtime.publicNs();
    DomainContext* builtinDomain = objectVector->unit()->domain();
    // The registered type is keyed by name; a class of the same name from
    // another domain is another element type and gets a type of its own
    // (not registered, so it never stands in for the first).
    TypeDescriptor* existing = builtinDomain->findClass(name, publicNs);
    if (existing && existing->elementType() == parameter) {
        *result = existing;
        return LoadStatus::success();
    }
    // Derived from Vector$object without traits of its own: it inherits the
    // members, their method contexts and the constructor (the class object
    // that makes its instances shares Vector$object's initialiser context).
    TypeDescriptor* specialized = TypeDescriptor::create(runtime, objectVector->unit(), objectVector,
                                                         objectVector->nativeSize(), 0, TypeKind::Specialized);
    if (!specialized) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    specialized->setName(publicNs, name);
    specialized->setProtectedNamespace(objectVector->protectedNamespace());
    specialized->setRecordPosition(objectVector->recordPosition());
    specialized->setNativeInfo(objectVector->nativeInfo());
    // Only these two flags are inherited. Copying kResolved would mark the new type as resolved
    // while its own layout fields are still unset.
    specialized->addFlags(objectVector->flags() & (TypeDescriptor::kDynamic | TypeDescriptor::kFinal));
    // Must be set before the type is registered, since later calls compare it to decide whether
    // the registered type can be reused.
    specialized->setElementType(parameter);
    if (!existing) builtinDomain->addClass(name, publicNs, specialized);
    *result = specialized;
    return LoadStatus::success();
}

// For a vector of vectors of int, the inner call yields the VectorInt type; that is not Int, Uint
// or Number, so the outer call finds or creates a specialised type.
LoadStatus resolveTypeName(BytecodeUnit& unit, uint32_t nameIndex, TypeUse use, TypeDescriptor** result) {
    *result = nullptr;
    if (nameIndex == 0) return LoadStatus::success();
    // Index 0 was handled above, so with a pool count of 10 the indices 1 to 9 pass.
    if (nameIndex >= unit.poolCount(BytecodeUnit::Pool::Name))
        return LoadStatus::verifyError(1032,
                                       "type name index " + std::to_string(nameIndex) + " out of range");
    NameQuery query = unit.name(nameIndex);
    TypeDescriptor* type = nullptr;
    if (query.isParameterized()) {
        TypeDescriptor* base = nullptr;
        KORVEX_TRY(lookupPlain(unit, query, nameIndex, &base));
        // The test is on the builtin code, so another class that is merely named Vector is
        // refused.
        if (base->builtin() != BuiltinType::Vector)
            return LoadStatus::verifyError(1014, "only Vector takes a type parameter");
        TypeDescriptor* parameter = nullptr;
        // The parameter is resolved as Other whatever the outer use is, so void is refused as an
        // element type even in a return type.
        KORVEX_TRY(resolveTypeName(unit, query.typeParameter(), TypeUse::Other, &parameter));
        KORVEX_TRY(applyVectorType(unit.runtime(), parameter, &type));
    } else {
        KORVEX_TRY(lookupPlain(unit, query, nameIndex, &type));
    }
    // The type is non-null here, as both branches set it whenever they succeed.
    if (type->builtin() == BuiltinType::Void && use != TypeUse::Return)
        return LoadStatus::verifyError(1022, "void used as a value type");
    *result = type;
    return LoadStatus::success();
}

} // namespace korvex
