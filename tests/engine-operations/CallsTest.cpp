/*
 * Exercises the call, construct and scope-making operations straight through ops, with the table
 * invoker answering in place of method bodies. A test gives a method index a behaviour, makes the
 * call, then checks the value that comes back, the call the invoker recorded or the number of the
 * error raised. Argument arrays hold the receiver at index 0 and argc leaves it out, so argc 2
 * goes with three entries. Behaviours live in the fixture, so one set early in a test still
 * answers later calls there.
 */
#include "engine/operations/PackedArguments.h"
#include "objects/CapturedScopes.h"
#include "tests/engine-operations/OperationsTestSupport.h"

#include <cstring>

namespace korvex::test {
namespace {

class CallsTest : public OperationsTest {
protected:
    // The binding gives a kind and an id, and the id picks the context in the type's table, so the
    // name must be that of a public method. The check is an EXPECT because ASSERT cannot leave a
    // function that returns a value.
    MethodContext* contextOf(TypeDescriptor* type, const char* methodName) {
        BindingValue binding = type->findBinding(interned(methodName), publicNs());
        EXPECT_EQ(bindingKind(binding), BindingKind::Method) << methodName;
        return tableFor(type)->methodContext(bindingId(binding));
    }
};

TEST_F(CallsTest, ArgumentCountOutsideTheMethodsRangeIsArgumentError1063) {
    MethodContext* m = contextOf(pointType, "m"); // m(a:int, b = 0)
    MethodContext* v = contextOf(pointType, "v"); // v(...rest)
    TaggedValue point = newOf(pointType)->asValue();
    // m declares two parameters and one default, so it takes 2 - 1 = 1 up to 2 arguments and
    // refuses 0 and 3. v has no declared parameters and collects the rest, so both 0 and 5 pass.
    struct Case {
        MethodContext* context;
        uint32_t argc;
        bool accepted;
    } cases[] = {{m, 0, false}, {m, 1, true}, {m, 2, true}, {m, 3, false}, {v, 0, true}, {v, 5, true}};
    for (const Case& c : cases) {
        // Six entries are the receiver and the five arguments of the longest case. The array is
        // built anew in each round, so nothing one call writes into it reaches the next case.
        TaggedValue args[6] = {point, immediateInteger(1), immediateInteger(2), immediateInteger(3),
                               immediateInteger(4), immediateInteger(5)};
        if (c.accepted)
            expectNoError([&] { ops.callMethod(c.context, c.argc, args); });
        else
            expectError([&] { ops.callMethod(c.context, c.argc, args); }, ErrorType::ArgumentError, 1063);
    }
}

TEST_F(CallsTest, DeclaredParametersAreCoercedAndSurplusArgumentsStay) {
    MethodContext* m = contextOf(pointType, "m");
    TaggedValue point = newOf(pointType)->asValue();
    TaggedValue args[3] = {point, str("41"), str("extra")};
    // Answering with a[1] makes the result show the first argument as the method receives it, here
    // the int 41 and not the string.
    invoker.behaviours[methodM] = [](uint32_t, TaggedValue* a) { return a[1]; };
    EXPECT_EQ(describe(ops.callProperty(point, name("m"), 2, args)), "int:41");
    ASSERT_EQ(invoker.lastArgs.size(), 3u);
    EXPECT_EQ(invoker.lastArgs[0], point);
    EXPECT_EQ(describe(invoker.lastArgs[2]), "string:extra"); // untyped: unchanged
    // An object converts to int through its valueOf, which runs first.
    invoker.behaviours[valueOfMethod] = [](uint32_t, TaggedValue*) { return immediateInteger(9); };
    // Two behaviours work together here: valueOf answers 9 for the Num object, and m, still
    // answering with its first argument, hands that 9 back.
    TaggedValue withObject[2] = {point, newOf(numType)->asValue()};
    EXPECT_EQ(describe(ops.callMethod(m, 1, withObject)), "int:9");
    // One without valueOf or toString cannot be converted: TypeError 1050.
    TaggedValue bad[2] = {point, newPlain()->asValue()};
    expectError([&] { ops.callMethod(m, 1, bad); }, ErrorType::TypeError, 1050);
}

TEST_F(CallsTest, CallsAndConstructionOfValuesThatCannot) {
    TaggedValue args[2] = {undefinedValue, immediateInteger(1)};
    expectError([&] { ops.callValue(immediateInteger(3), 1, args); }, ErrorType::TypeError, 1006);
    expectError([&] { ops.callValue(newPlain()->asValue(), 1, args); }, ErrorType::TypeError, 1006);
    expectError([&] { ops.constructValue(str("f"), 1, args); }, ErrorType::TypeError, 1007);
    TaggedValue point = newOf(pointType)->asValue();
    TaggedValue onPoint[1] = {point};
    // m is found on the point, but a method is not a constructor, which has its own number, 1064.
    // The slot below holds an ordinary number and gives 1115 instead.
    expectError([&] { ops.constructProperty(name("m"), 0, onPoint); }, ErrorType::TypeError, 1064);
    ops.setProperty(point, name("any"), immediateInteger(1));
    expectError([&] { ops.constructProperty(name("any"), 0, onPoint); }, ErrorType::TypeError, 1115);
    expectError([&] { ops.callProperty(point, name("any"), 0, onPoint); }, ErrorType::TypeError, 1006);
    // The object parameter decides the receiver, not the array: onPoint was filled with a point
    // that has m, and the null passed beside it still gives 1009.
    expectError([&] { ops.callProperty(nullObjectValue, name("m"), 0, onPoint); }, ErrorType::TypeError, 1009);
    expectError([&] { ops.callProperty(str("s"), name("nothing"), 0, onPoint); }, ErrorType::ReferenceError, 1069);
}

TEST_F(CallsTest, PropertyCallsReachMethodsSlotsAndGetters) {
    TaggedValue point = newOf(pointType)->asValue();
    invoker.behaviours[methodM] = [](uint32_t, TaggedValue*) { return immediateInteger(1); };
    // Entry 0 starts as undefined and callProperty writes the receiver into it, so a caller has to
    // reserve the place but need not fill it.
    TaggedValue args[2] = {undefinedValue, immediateInteger(0)};
    EXPECT_EQ(describe(ops.callProperty(point, name("m"), 1, args)), "int:1");
    EXPECT_EQ(args[0], point);
    // A getter whose result is a method closure: the call goes through it.
    TaggedValue closure = ops.getProperty(point, name("m"));
    // The lambda captures the closure by value and m keeps its behaviour from above, so the call
    // of gs yields 1 only if the closure that the getter returns is itself invoked.
    invoker.behaviours[getGs] = [closure](uint32_t, TaggedValue*) { return closure; };
    invoker.calls = 0;
    EXPECT_EQ(describe(ops.callProperty(point, name("gs"), 1, args)), "int:1");
    EXPECT_EQ(invoker.calls, 2); // the getter, then m
    EXPECT_EQ(invoker.lastMethod, methodM);
    // A slot holding a closure is called with the receiver kept.
    ops.setProperty(point, name("any"), closure);
    EXPECT_EQ(describe(ops.callProperty(point, name("any"), 1, args)), "int:1");
}

TEST_F(CallsTest, StaticAndInterfaceCallsCheckTheReceiver) {
    MethodContext* m = contextOf(pointType, "m");
    // callStatic is handed the method context directly, so the receiver has to be checked against
    // the method's class: a plain object is no Point and gives 1058, undefined gives 1010, and a
    // Sub passes because it extends Point.
    TaggedValue args[2] = {newPlain()->asValue(), immediateInteger(1)};
    expectError([&] { ops.callStatic(m, 1, args); }, ErrorType::VerifyError, 1058);
    args[0] = undefinedValue;
    expectError([&] { ops.callStatic(m, 1, args); }, ErrorType::TypeError, 1010);
    args[0] = newOf(subType)->asValue();
    expectNoError([&] { ops.callStatic(m, 1, args); });
    // m belongs to the class Point and not to an interface, so the interface call is refused
    // although the Sub in args[0] inherits m.
    expectError([&] { ops.callInterface(m->method(), 1, args); }, ErrorType::TypeError, 1034);
}

TEST_F(CallsTest, RestArraysAndArgumentsObjects) {
    MethodContext* v = contextOf(pointType, "v");
    TaggedValue args[4] = {undefinedValue, immediateInteger(1), immediateInteger(2), immediateInteger(3)};
    TaggedValue rest = ops.restArray(v->method(), 3, args);
    EXPECT_EQ(arrays.lastCount, 3u);
    EXPECT_EQ(describe(ops.getIndexed(rest, 2)), "int:3");
    MethodContext* m = contextOf(pointType, "m");
    ASSERT_TRUE(m->method()->resolveSignature().ok());
    ops.restArray(m->method(), 3, args);
    EXPECT_EQ(arrays.lastCount, 1u); // beyond the two declared parameters
    TaggedValue callee = newPlain()->asValue();
    TaggedValue arguments = ops.argumentsObject(3, args, callee);
    EXPECT_EQ(describe(ops.getIndexed(arguments, 0)), "int:1");
    EXPECT_EQ(ops.getProperty(arguments, name("callee")), callee);
    // callee is not enumerable: only the three indexes are visited.
    TaggedValue current = arguments;
    int32_t index = 0;
    int visited = 0;
    // hasNext2 gets the addresses of the object and the index and may change both. Comparing
    // current with arguments ends the loop once the walk has gone on to another object, so only
    // the object's own names are counted.
    while (ops.hasNext2(&current, &index) && current == arguments)
        ++visited;
    EXPECT_EQ(visited, 3);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

TEST_F(CallsTest, PackedArgumentsTakeTheNativeFormOfEachDeclaredType) {
    MethodContext* typed = contextOf(pointType, "typed");
    MethodDescriptor* method = typed->method();
    ASSERT_TRUE(method->resolveSignature().ok());
    ScriptInstance* point = newOf(pointType);
    // Arguments 1 to 6 match the declared Number, Boolean, String, uint, Point and Object in turn,
    // and the seventh goes beyond them. With the receiver that makes eight entries, which is why
    // out has eight as well.
    TaggedValue args[8] = {point->asValue(), str("2.5"), str(""), immediateInteger(7), num(-1),
                           newOf(subType)->asValue(), undefinedValue, str("surplus")};
    uint64_t out[8] = {};
    PackedArguments::pack(ops, method, 7, args, out);
    EXPECT_EQ(out[0], reinterpret_cast<uint64_t>(point)); // the receiver, stripped of its tag
    double number;
    // out[1] holds the bits of a native double and not a tagged value, so they are copied into a
    // double; a numeric cast of the integer would give another number.
    std::memcpy(&number, &out[1], sizeof number);
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(out[2], 0u); // "" is false
    ASSERT_NE(out[3], 0u);
    EXPECT_EQ(reinterpret_cast<String*>(out[3])->toUtf8String(), "7");
    // -1 as an unsigned 32-bit value is 2^32 - 1 = 4294967295, kept without a tag.
    EXPECT_EQ(out[4], 4294967295u);
    EXPECT_EQ(out[5], reinterpret_cast<uint64_t>(pointerOf<ScriptInstance>(args[5])));
    EXPECT_EQ(out[6], nullObjectValue); // Object: undefined becomes null
    EXPECT_EQ(out[7], args[7]);         // surplus: as it is
    // A value that is not of a declared class type fails to pack.
    TaggedValue wrong[7] = {point->asValue(), immediateInteger(1), trueValue, str("s"), immediateInteger(1),
                            newPlain()->asValue(), nullObjectValue};
    expectError([&] { PackedArguments::pack(ops, method, 6, wrong, out); }, ErrorType::TypeError, 1034);
    double half = 0.5;
    uint64_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    // The declared return type picks the form: typed returns Number, so the raw bits become a
    // double value, while m declares no return type and its result passes through unchanged below.
    EXPECT_EQ(describe(PackedArguments::boxResult(ops, method, bits)), "double:0.5");
    MethodDescriptor* untyped = contextOf(pointType, "m")->method();
    ASSERT_TRUE(untyped->resolveSignature().ok());
    EXPECT_EQ(PackedArguments::boxResult(ops, untyped, str("r")), str("r"));
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

TEST_F(CallsTest, CatchScopesAndActivations) {
    TaggedValue plain = ops.newCatchScope(nullptr);
    ASSERT_TRUE(isObject(plain));
    EXPECT_EQ(pointerOf<ScriptInstance>(plain)->type(), runtime.objectType());
    EXPECT_EQ(pointerOf<ScriptInstance>(plain)->delegate(), runtime.objectPrototype());
    EXPECT_EQ(pointerOf<ScriptInstance>(ops.newCatchScope(runtime.objectType()))->type(), runtime.objectType());
    TaggedValue typed = ops.newCatchScope(pointType);
    TaggedValue typedAgain = ops.newCatchScope(pointType);
    EXPECT_EQ(pointerOf<ScriptInstance>(typed)->type(), pointType);
    // Two catch scopes of one type share one dispatch table, so entering a handler again does not
    // make another.
    EXPECT_EQ(pointerOf<ScriptInstance>(typed)->table(), pointerOf<ScriptInstance>(typedAgain)->table());
    ops.setProperty(typed, name("x"), str("3"));
    EXPECT_EQ(describe(ops.getProperty(typed, name("x"))), "int:3");
    expectError([&] { ops.newActivation(contextOf(pointType, "m")); }, ErrorType::VerifyError, 1113);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

TEST_F(CallsTest, FunctionObjectsCloseOverTheScopeAndOwnAPrototype) {
    MethodDescriptor* body = unit->method(functionBody);
    ScriptInstance* global = newPlain();
    TaggedValue scopes[1] = {global->asValue()};
    TaggedValue f = ops.newFunction(body, scopes, 1, nullNamespaceValue, tableFor(pointType));
    TaggedValue g = ops.newFunction(body, scopes, 1, nullNamespaceValue, tableFor(pointType));
    keep(pointerOf<ScriptInstance>(f));
    keep(pointerOf<ScriptInstance>(g));
    ASSERT_TRUE(isObject(f));
    EXPECT_NE(f, g);
    EXPECT_EQ(ops.typeOfString(f)->toUtf8String(), "function");
    auto* function = pointerOf<FunctionObject>(f);
    EXPECT_EQ(function->table()->scope()->count(), 1u);
    EXPECT_EQ(function->table()->scope()->scope(0), global->asValue());
    TaggedValue prototype = function->prototypeValue();
    ASSERT_TRUE(isObject(prototype));
    EXPECT_EQ(ops.getProperty(prototype, name("constructor")), f);
    EXPECT_EQ(ops.hasNext(prototype, 0), 0); // constructor is not enumerable
    // Calling it runs the body with the argument, and construction makes an
    // object whose delegate is the prototype.
    invoker.behaviours[functionBody] = [](uint32_t argc, TaggedValue* args) {
        return argc == 1 ? args[1] : undefinedValue;
    };
    TaggedValue args[2] = {undefinedValue, immediateInteger(5)};
    EXPECT_EQ(describe(ops.callValue(f, 1, args)), "int:5");
    EXPECT_EQ(invoker.lastMethod, functionBody);
    // The behaviour answers 5 here too, which is not an object, yet the construction yields an
    // object that is an instance of f; a primitive result does not replace it.
    TaggedValue made = ops.constructValue(f, 1, args);
    ASSERT_TRUE(isObject(made));
    EXPECT_TRUE(ops.instanceOf(made, f));
    // A method bound to a class cannot become a function body.
    expectError([&] { ops.newFunction(contextOf(pointType, "m")->method(), scopes, 1, nullNamespaceValue, nullptr); },
                ErrorType::VerifyError, 1071);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

TEST_F(CallsTest, InterfaceCallsReachTheImplementationOfTheReceiversClass) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t run = w.method({});
    uint32_t iface = addClass(w, {.name = "Runner", .flags = 0x04, .traits = {Trait::method(w.qname(pub, "run"), 0, run)}});
    uint32_t implementation = trivialMethod(w);
    uint32_t impl = addClass(w, {.name = "Impl",
                                 .baseName = w.qname(pub, "Object"),
                                 .traits = {Trait::method(w.qname(pub, "run"), 0, implementation)},
                                 .interfaces = {w.instance(iface).name}});
    // SubImpl declares neither run nor the interface, so both have to reach it through Impl.
    uint32_t sub = addClass(w, {.name = "SubImpl", .baseName = w.instance(impl).name});
    addScriptForClasses(w, {iface, impl, sub});
    BytecodeUnit* runners = load(w.finish());
    ASSERT_NE(runners, nullptr);
    invoker.behaviours[implementation] = [](uint32_t, TaggedValue* args) { return args[0]; };
    TaggedValue receiver = newOf(runners->instanceType(sub))->asValue();
    TaggedValue args[1] = {receiver};
    // The behaviour table is keyed by method index, which this unit's own
    // numbering decides; the answer is the receiver.
    EXPECT_EQ(ops.callInterface(runners->method(run), 0, args), receiver);
    // The call names the interface's method, and what runs is the method that the receiver's class
    // has for it.
    EXPECT_EQ(invoker.lastMethod, implementation);
    EXPECT_TRUE(ops.isType(receiver, runners->instanceType(iface)));
    TaggedValue other[1] = {newOf(pointType)->asValue()};
    expectError([&] { ops.callInterface(runners->method(run), 0, other); }, ErrorType::TypeError, 1034);
    TaggedValue none[1] = {nullObjectValue};
    expectError([&] { ops.callInterface(runners->method(run), 0, none); }, ErrorType::TypeError, 1009);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

TEST_F(CallsTest, ANewClassNeedsExactlyItsDeclaredBase) {
    ClassClosure* point = classObject(unit, 0);
    ClassClosure* sub = classObject(unit, 1);
    expectNoError([&] { ops.checkClassBase(subType, point->asValue()); });
    // The base has to be the class object of Point itself: Sub's own class and a plain object are
    // both refused with 1108, while null is caught as a TypeError instead.
    expectError([&] { ops.checkClassBase(subType, sub->asValue()); }, ErrorType::VerifyError, 1108);
    expectError([&] { ops.checkClassBase(subType, newPlain()->asValue()); }, ErrorType::VerifyError, 1108);
    expectError([&] { ops.checkClassBase(subType, nullObjectValue); }, ErrorType::TypeError, 1009);
    // Object itself declares no base: only null is right for it.
    TypeDescriptor* object = runtime.objectType();
    expectNoError([&] { ops.checkClassBase(object, nullObjectValue); });
    expectError([&] { ops.checkClassBase(object, point->asValue()); }, ErrorType::VerifyError, 1108);
}

} // namespace
} // namespace korvex::test
