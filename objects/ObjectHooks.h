// ObjectHooks: the object model's part of the value layer's hooks.
//
// The conversions and comparisons of values/ reach script objects through
// ObjectModelHooks. This class answers what the object model knows: the
// kind of an object for typeof (function objects and method closures are
// functions), the default-value operations (slots 22 and 23 of the object),
// a namespace's URI, and the type tests behind isOfType (an object's type is
// the type or derives from it or implements it; a builtin type code through
// the runtime's builtin type table). The XML and QName operations stay
// abstract: the library's XML classes derive from this class, answer them,
// and extend kindOf for their objects. Install the most derived hooks on
// the ValueRuntime with setHooks().
#pragma once

#include "values/ObjectModelHooks.h"

namespace korvex {

class ObjectRuntime;

class ObjectHooks : public ObjectModelHooks {
public:
    explicit ObjectHooks(ObjectRuntime& runtime) : m_runtime(runtime) {}

    ObjectKind kindOf(TaggedValue object) override;
    TaggedValue defaultValueNumber(TaggedValue object) override;
    String* defaultValueString(TaggedValue object) override;
    String* namespaceUri(TaggedValue ns) override;
    BuiltinType builtinTypeOf(const TypeDescriptor* type) override;
    bool objectIsOfType(TaggedValue object, const TypeDescriptor* type) override;
    bool builtinIsOfType(BuiltinType builtin, const TypeDescriptor* type) override;

protected:
    ObjectRuntime& runtime() const { return m_runtime; }

private:
    ObjectRuntime& m_runtime;
};

} // namespace korvex
