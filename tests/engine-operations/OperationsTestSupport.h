// The fixture of the operation tests: the engine fixture with an Operations
// object, an invoker that answers each method call from a table keyed by
// the unit's method index (recording the arguments), array and XML hooks
// that make plain objects, and a small unit:
//
//   class Point (sealed):  var x:int (slot 1), var s:String (2),
//                          const k (3), var any (4), urn:a::dup (5), urn:b::dup (6),
//                          get gs / set gs, get ro, set wo,
//                          function m(a:int, b = 0), function v(...rest),
//                          function typed(Number, Boolean, String, uint, Point, Object): Number
//   class Sub extends Point
//   class Num (sealed):    valueOf(), toString()
//   one method bound to no type (a function body, one untyped parameter)
#pragma once

#include "engine/operations/OperationHooks.h"
#include "engine/operations/Operations.h"
#include "objects/NameQuery.h"
#include "tests/engine-exceptions/EngineTestSupport.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace korvex::test {

// The table knows a method by its index alone, so methods of two loaded units that share an index
// share a behaviour as well. lastMethod, lastArgs and calls are updated before the behaviour runs,
// so they tell of the call that started last, nested ones included.
class TableInvoker final : public MethodInvoker {
public:
    using Behaviour = std::function<TaggedValue(uint32_t argc, TaggedValue* args)>;
    TaggedValue invoke(MethodContext* context, uint32_t argc, TaggedValue* args) override {
        uint32_t index = context->method()->index();
        lastMethod = index;
        // argc does not count the receiver, so argc 2 copies 3 entries; args must have at least
        // argc + 1.
        lastArgs.assign(args, args + argc + 1);
        ++calls;
        auto found = behaviours.find(index);
        return found == behaviours.end() ? undefinedValue : found->second(argc, args);
    }
    TaggedValue coerce(TaggedValue value, TypeDescriptor* type) override { return ops->coerceToType(value, type); }

    Operations* ops = nullptr;
    std::map<uint32_t, Behaviour> behaviours;
    uint32_t lastMethod = ~0u;
    std::vector<TaggedValue> lastArgs;
    int calls = 0;
};

// Arrays are plain dynamic objects with index keys here.
class PlainArrayHooks final : public OperationHooks {
public:
    explicit PlainArrayHooks(ObjectRuntime& runtime) : m_runtime(runtime) {}
    TaggedValue createArray(const TaggedValue* values, uint32_t count) override {
        ScriptInstance* array = ScriptInstance::create(m_runtime.objectTable(), m_runtime.objectPrototype());
        for (uint32_t i = 0; i < count; ++i)
            array->setByIndex(i, values[i]);
        // Kept for tests that ask how many values went into the array, such as the rest arguments
        // beyond the declared parameters.
        lastCount = count;
        return array->asValue();
    }
    TaggedValue concatXml(TaggedValue a, TaggedValue b) override {
        concatenated = {a, b};
        return immediateInteger(-77); // a marker: the list itself belongs to the XML classes
    }
    uint32_t lastCount = 0;
    std::pair<TaggedValue, TaggedValue> concatenated{0, 0};

private:
    ObjectRuntime& m_runtime;
};

class OperationsTest : public EngineTest {
protected:
    // Connects the parts before the unit is loaded: hooks, invoker and the tables for method
    // closures and functions. Plain addresses of members are handed out here, so the hooks and the
    // invoker have to live as long as ops and the runtime use them.
    OperationsTest() : arrays(runtime) {
        ops.setHooks(&arrays);
        invoker.ops = &ops;
        runtime.setInvoker(&invoker);
        ops.setClosureTable(tableFor(builtin(BuiltinType::MethodClosure)));
        ops.setFunctionTable(tableFor(builtin(BuiltinType::Function)));
        buildUnit();
    }

    // A separate function without a result because ASSERT needs one; a constructor cannot use it.
    // A failed load thus leaves the type pointers null.
    void buildUnit() {
        UnitWriter w;
        uint32_t pub = w.publicNamespace();
        uint32_t object = w.qname(pub, "Object");
        uint32_t intType = w.qname(pub, "int");
        uint32_t stringType = w.qname(pub, "String");
        // Makes a method whose body only returns; the behaviours of the invoker supply what it
        // answers. A 0 among the parameter types means no declared type, and optionals says how
        // many defaults, int 0 apiece, are added: {int, 0} with 1 gives a required int and an
        // untyped parameter that may be left out.
        auto method = [&](std::vector<uint32_t> params, uint8_t flags = 0, uint32_t optionals = 0) {
            kvb::MethodSignature sig;
            sig.paramTypes = std::move(params);
            sig.flags = flags;
            for (uint32_t i = 0; i < optionals; ++i)
                sig.optionals.push_back({w.integer(0), kvb::ValueKind::Int});
            uint32_t m = w.method(sig);
            w.body(m).op(Opcode::RETURN_VOID);
            return m;
        };
        getGs = method({});
        setGs = method({0});
        getRo = method({});
        setWo = method({0});
        methodM = method({intType, 0}, 0x08, 1);
        methodV = method({}, 0x04);
        {
            // Written out because the helper above sets no return type, and boxing a native result
            // depends on one.
            kvb::MethodSignature sig;
            sig.paramTypes = {w.qname(pub, "Number"), w.qname(pub, "Boolean"), stringType, w.qname(pub, "uint"),
                              w.qname(pub, "Point"), object};
            sig.returnType = w.qname(pub, "Number");
            methodTyped = w.method(sig);
            w.body(methodTyped).op(Opcode::RETURN_VOID);
        }
        // Slots count from 1 to 6 and accessors and methods from 1 to 7, two separate rows of
        // numbers. A getter and a setter of one name take a number each, as gs does with 1 and 2.
        std::vector<Trait> traits = {
            Trait::slot(w.qname(pub, "x"), 1, intType),
            Trait::slot(w.qname(pub, "s"), 2, stringType),
            Trait::constant(w.qname(pub, "k"), 3, 0, w.integer(7), kvb::ValueKind::Int),
            Trait::slot(w.qname(pub, "any"), 4),
            Trait::slot(w.qname(w.packageNamespace("urn:a"), "dup"), 5),
            Trait::slot(w.qname(w.packageNamespace("urn:b"), "dup"), 6),
            Trait::getter(w.qname(pub, "gs"), 1, getGs),
            Trait::setter(w.qname(pub, "gs"), 2, setGs),
            Trait::getter(w.qname(pub, "ro"), 3, getRo),
            Trait::setter(w.qname(pub, "wo"), 4, setWo),
            Trait::method(w.qname(pub, "m"), 5, methodM),
            Trait::method(w.qname(pub, "v"), 6, methodV),
            Trait::method(w.qname(pub, "typed"), 7, methodTyped),
        };
        uint32_t point = addClass(w, {.name = "Point", .baseName = object, .flags = 0x01, .traits = traits});
        // Sub adds nothing of its own, so whatever a test finds on it is inherited.
        uint32_t sub = addClass(w, {.name = "Sub", .baseName = w.qname(pub, "Point"), .flags = 0x01});
        functionBody = method({0});
        valueOfMethod = method({});
        toStringMethod = method({});
        uint32_t num = addClass(w, {.name = "Num",
                                    .baseName = object,
                                    .flags = 0x01,
                                    .traits = {Trait::method(w.qname(pub, "valueOf"), 1, valueOfMethod),
                                               Trait::method(w.qname(pub, "toString"), 2, toStringMethod)}});
        addScriptForClasses(w, {point, sub, num});
        unit = load(w.finish());
        ASSERT_NE(unit, nullptr);
        pointType = typeNamed(unit, "Point");
        subType = typeNamed(unit, "Sub");
        numType = typeNamed(unit, "Num");
        ASSERT_TRUE(pointType && subType && numType);
    }

    ScriptInstance* newOf(TypeDescriptor* type) {
        // The delegate is Object's prototype whatever the type, so an instance made here is not
        // linked to the prototype of its own class object.
        ScriptInstance* object = ScriptInstance::create(tableFor(type), runtime.objectPrototype());
        keep(object);
        return object;
    }
    ScriptInstance* newPlain() {
        ScriptInstance* object = ScriptInstance::create(runtime.objectTable(), runtime.objectPrototype());
        keep(object);
        return object;
    }
    TaggedValue str(std::string_view text) { return runtime.stringValue(interned(text)); }
    TaggedValue num(double x) { return runtime.doubleToValue(x); }
    TaggedValue boxed(double x) { return runtime.boxDouble(x); }

    // "int:7", "double:3.5", "double:-0", "NaN", "string:ab", "true", ...
    std::string describe(TaggedValue v) {
        // The order matters: null is tested before the type tests because a null still carries a
        // tag, and that tag tells a null String from a null object.
        if (v == undefinedValue)
            return "undefined";
        if (isNull(v))
            return tagOf(v) == StringTag ? "null-string" : "null";
        if (isBoolean(v))
            return booleanOf(v) ? "true" : "false";
        if (isInteger(v))
            return "int:" + std::to_string(integerOf(v));
        if (isDouble(v)) {
            // NaN and the infinities are sorted out by hand, then zero: 0 == -0 holds, so the sign
            // bit is what separates them. Other numbers use the engine's own toString, so 2.5
            // reads double:2.5, and an int stays apart by its prefix.
            double x = boxedDouble(v);
            if (std::isnan(x))
                return "NaN";
            if (std::isinf(x))
                return x > 0 ? "Infinity" : "-Infinity";
            if (x == 0)
                return std::signbit(x) ? "double:-0" : "double:0";
            return "double:" + toString(runtime, v)->toUtf8String();
        }
        if (isString(v))
            return "string:" + pointerOf<String>(v)->toUtf8String();
        if (isNamespace(v))
            return "namespace";
        return "object";
    }

    NameQuery name(std::string_view text) { return publicName(text); }

    Operations ops{runtime};
    PlainArrayHooks arrays;
    TableInvoker invoker;
    BytecodeUnit* unit = nullptr;
    TypeDescriptor* pointType = nullptr;
    TypeDescriptor* subType = nullptr;
    TypeDescriptor* numType = nullptr;
    // Method indexes filled in by buildUnit; tests use them as keys of invoker.behaviours and
    // compare them with lastMethod.
    uint32_t getGs = 0, setGs = 0, getRo = 0, setWo = 0, methodM = 0, methodV = 0, methodTyped = 0;
    uint32_t valueOfMethod = 0, toStringMethod = 0;
    uint32_t functionBody = 0; // bound to no type: the body of function objects
};

} // namespace korvex::test
