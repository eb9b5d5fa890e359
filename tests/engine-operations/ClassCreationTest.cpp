// Class creation (NEW_CLASS) on a unit of two classes, Base and Derived
// extends Base: the tables and the scope chains they capture, the
// prototype, the one run of the class initialiser, the base check and the
// refusal of types that are not the two halves of one class.

#include "engine/exceptions/ErrorCodes.h"
#include "objects/CapturedScopes.h"
#include "tests/engine-operations/OperationsTestSupport.h"

namespace korvex::test {
namespace {

// Holds a loaded unit, with Base at index 0 and Derived at index 1, from which make builds class
// objects. countInitialiserRuns has to be called for an index before make, because the initialiser
// runs while the class is being created, and a run without that behaviour leaves no trace in
// initRuns or receivers.
class ClassCreationTest : public OperationsTest {
protected:
    ClassCreationTest() {
        UnitWriter w;
        uint32_t pub = w.publicNamespace();
        instanceMethod = trivialMethod(w);
        staticMethod = trivialMethod(w);
        derivedMethod = trivialMethod(w);
        uint32_t base = addClass(w, {.name = "Base",
                                     .baseName = w.qname(pub, "Object"),
                                     .traits = {Trait::method(w.qname(pub, "im"), 1, instanceMethod)},
                                     .staticTraits = {Trait::method(w.qname(pub, "sm"), 1, staticMethod),
                                                      Trait::slot(w.qname(pub, "count"), 1)}});
        // dm takes number 2 because im already has 1 on the instance side; sm can use 1 as well,
        // being on the class side with a table of its own.
        uint32_t derived = addClass(w, {.name = "Derived",
                                        .baseName = w.qname(pub, "Base"),
                                        .traits = {Trait::method(w.qname(pub, "dm"), 2, derivedMethod)}});
        addScriptForClasses(w, {base, derived});
        classes = load(w.finish());
        // A constructor cannot use the fatal ASSERT, so a failed load is recorded here and classes
        // stays null.
        EXPECT_NE(classes, nullptr);
        global = newPlain();
        objectClass = classObject(roots.builtinUnit, 0);
    }

    // NEW_CLASS of class index i with the scope chain given.
    ClassClosure* make(uint32_t index, TaggedValue base, std::vector<TaggedValue> scopes) {
        // Both halves are taken from the same index, which newClass demands. The count comes from
        // the vector, so the chain has as many scopes as the test lists, outermost first.
        TaggedValue made = ops.newClass(classes->instanceType(index), classes->classType(index), base, scopes.data(),
                                        static_cast<uint32_t>(scopes.size()), nullNamespaceValue, tableFor(pointType));
        EXPECT_TRUE(isObject(made));
        auto* closure = dynamic_cast<ClassClosure*>(pointerOf<ScriptInstance>(made));
        keep(closure);
        return closure;
    }
    int runsOf(TypeDescriptor* classType) {
        uint32_t init = classType->initializer()->index();
        // Indexing the map adds a zero for a type not counted so far, so the answer is then 0. The
        // count is kept by initialiser, not by class object, and grows with every class made from
        // the same type.
        return initRuns[init];
    }
    void countInitialiserRuns(uint32_t index) {
        uint32_t init = classes->classType(index)->initializer()->index();
        // Replaces the answer for this one method index. init is captured by value because the
        // behaviour outlives this function, and args[0] is the receiver, so receivers lists the
        // class objects in the order in which they were initialised.
        invoker.behaviours[init] = [this, init](uint32_t argc, TaggedValue* args) {
            ++initRuns[init];
            receivers.push_back(args[0]);
            return undefinedValue;
        };
    }
    // Starts from a given table rather than a type, since another run of newClass makes another
    // instance table and the type alone does not say which one is meant.
    MethodContext* methodOf(DispatchTable* table, const char* methodName) {
        BindingValue binding = table->type()->findBinding(interned(methodName), publicNs());
        EXPECT_EQ(bindingKind(binding), BindingKind::Method) << methodName;
        return table->methodContext(bindingId(binding));
    }

    BytecodeUnit* classes = nullptr;
    ScriptInstance* global = nullptr;
    ClassClosure* objectClass = nullptr;
    uint32_t instanceMethod = 0, staticMethod = 0, derivedMethod = 0;
    std::map<uint32_t, int> initRuns;
    std::vector<TaggedValue> receivers;
};

TEST_F(ClassCreationTest, AClassClosesOverTheChainAndItsInstancesOverTheClass) {
    countInitialiserRuns(0);
    ClassClosure* base = make(0, objectClass->asValue(), {global->asValue()});
    ASSERT_NE(base, nullptr);
    DispatchTable* classTable = base->table();
    DispatchTable* instances = base->instanceTable();
    EXPECT_EQ(classTable->type(), classes->classType(0));
    EXPECT_EQ(instances->type(), classes->instanceType(0));
    EXPECT_TRUE(classTable->isLinked());
    EXPECT_TRUE(instances->isLinked());
    EXPECT_EQ(instances->base(), objectClass->instanceTable());

    // Class side: the chain as it was; the static method's calls get the
    // class object as receiver through the class table.
    ASSERT_NE(classTable->scope(), nullptr);
    EXPECT_EQ(classTable->scope()->count(), 1u);
    EXPECT_EQ(classTable->scope()->scope(0), global->asValue());
    // The context leads back to the class table, whose scope is the chain checked above; that is
    // how a static method finds its scopes.
    EXPECT_EQ(methodOf(classTable, "sm")->table(), classTable);
    // Instance side: the same chain with the class object innermost, seen by
    // the instance methods through their table.
    CapturedScopes* inner = methodOf(instances, "im")->table()->scope();
    ASSERT_NE(inner, nullptr);
    // One scope given plus the class object makes 2. The check is fatal because scope(1) is read
    // next.
    ASSERT_EQ(inner->count(), 2u);
    EXPECT_EQ(inner->scope(0), global->asValue());
    EXPECT_EQ(inner->scope(1), base->asValue());

    // The initialiser ran once, on the class object.
    EXPECT_EQ(runsOf(classes->classType(0)), 1);
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ(receivers[0], base->asValue());

    // The prototype delegates to Object's and names the class as its
    // constructor without enumerating it; instances delegate to it.
    ScriptInstance* prototype = base->prototype();
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->delegate(), objectClass->ensurePrototype());
    EXPECT_EQ(ops.getProperty(prototype->asValue(), name("constructor")), base->asValue());
    EXPECT_EQ(ops.hasNext(prototype->asValue(), 0), 0);
    TaggedValue args[1] = {undefinedValue};
    TaggedValue made = ops.constructValue(base->asValue(), 0, args);
    ASSERT_TRUE(isObject(made));
    EXPECT_EQ(pointerOf<ScriptInstance>(made)->delegate(), prototype);
    EXPECT_TRUE(ops.instanceOf(made, base->asValue()));

    // Running NEW_CLASS again makes another class object, initialised once.
    ClassClosure* again = make(0, objectClass->asValue(), {global->asValue()});
    EXPECT_NE(again, base);
    // The second class object comes from the same types, so the count by initialiser is 1 + 1 = 2,
    // and the last receiver tells that the new object was the one initialised.
    EXPECT_EQ(runsOf(classes->classType(0)), 2);
    EXPECT_EQ(receivers.back(), again->asValue());
    EXPECT_NE(again->instanceTable(), instances);
}

TEST_F(ClassCreationTest, ADerivedClassBuildsOnItsBase) {
    countInitialiserRuns(0);
    countInitialiserRuns(1);
    ClassClosure* base = make(0, objectClass->asValue(), {global->asValue()});
    // Derived's chain has the class object of Base inside the global object. Base has to be made
    // first, as its class object is also the base value passed here.
    ClassClosure* derived = make(1, base->asValue(), {global->asValue(), base->asValue()});
    ASSERT_TRUE(base && derived);
    DispatchTable* instances = derived->instanceTable();
    EXPECT_EQ(instances->base(), base->instanceTable());
    // The inherited method shares the base's context (and so its scope);
    // the derived class's own method sees the derived class innermost.
    EXPECT_EQ(methodOf(instances, "im"), methodOf(base->instanceTable(), "im"));
    CapturedScopes* inner = methodOf(instances, "dm")->table()->scope();
    // Two scopes given and the class itself make 3 on the instance side; on the class side the
    // chain stays at 2.
    ASSERT_EQ(inner->count(), 3u);
    EXPECT_EQ(inner->scope(1), base->asValue());
    EXPECT_EQ(inner->scope(2), derived->asValue());
    EXPECT_EQ(derived->table()->scope()->count(), 2u);
    // Making Derived does not run Base's initialiser again, so both counts stand at 1.
    EXPECT_EQ(runsOf(classes->classType(0)), 1);
    EXPECT_EQ(runsOf(classes->classType(1)), 1);

    ASSERT_NE(derived->prototype(), nullptr);
    EXPECT_EQ(derived->prototype()->delegate(), base->prototype());
    TaggedValue args[1] = {undefinedValue};
    TaggedValue made = ops.constructValue(derived->asValue(), 0, args);
    EXPECT_TRUE(ops.instanceOf(made, derived->asValue()));
    EXPECT_TRUE(ops.instanceOf(made, base->asValue()));
    EXPECT_TRUE(ops.isType(made, classes->instanceType(0)));
}

TEST_F(ClassCreationTest, AWrongBaseOrAMismatchedTypeMakesNoClass) {
    countInitialiserRuns(0);
    countInitialiserRuns(1);
    // Both classes are first made properly, to serve as base values in the table and to bring the
    // count of each initialiser to 1 before the refusals.
    ClassClosure* base = make(0, objectClass->asValue(), {global->asValue()});
    ClassClosure* derived = make(1, base->asValue(), {global->asValue(), base->asValue()});
    TypeDescriptor* derivedInstance = classes->instanceType(1);
    TypeDescriptor* derivedClass = classes->classType(1);
    TaggedValue scope[1] = {global->asValue()};
    TypeDescriptor* functionType = TypeDescriptor::createFunctionType(runtime, unit->method(functionBody));
    struct Case {
        const char* what;
        TypeDescriptor* instanceType;
        TypeDescriptor* classType;
        TaggedValue base;
        ErrorType type;
        int code;
    };
    // The rows with a bad base use matching types and expect 1009, 1010 or 1108. The rows with bad
    // types pass Base, which is the right base for Derived, so 1071 has to come from the types.
    const Case cases[] = {
        {"null base for a class that declares one", derivedInstance, derivedClass, nullObjectValue,
         ErrorType::TypeError, 1009},
        {"undefined base", derivedInstance, derivedClass, undefinedValue, ErrorType::TypeError, 1010},
        {"its own class as base", derivedInstance, derivedClass, derived->asValue(), ErrorType::VerifyError, 1108},
        {"Object instead of the declared base", derivedInstance, derivedClass, objectClass->asValue(),
         ErrorType::VerifyError, 1108},
        {"a plain object as base", derivedInstance, derivedClass, newPlain()->asValue(), ErrorType::VerifyError, 1108},
        {"the class type of another class", derivedInstance, classes->classType(0), base->asValue(),
         ErrorType::VerifyError, 1071},
        {"the halves swapped", derivedClass, derivedInstance, base->asValue(), ErrorType::VerifyError, 1071},
        {"a function type as class", derivedInstance, functionType, base->asValue(), ErrorType::VerifyError, 1071},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectError([&] { ops.newClass(c.instanceType, c.classType, c.base, scope, 1, nullNamespaceValue, nullptr); },
                    c.type, c.code);
    }
    // No initialiser ran for the refused ones.
    EXPECT_EQ(runsOf(classes->classType(0)), 1);
    // The 1 is the run from make above; a refusal that came after the initialiser would show as a
    // higher count.
    EXPECT_EQ(runsOf(classes->classType(1)), 1);
}

TEST_F(ClassCreationTest, BuiltinClassesShareTheRuntimesPrototypes) {
    BytecodeUnit* builtins = roots.builtinUnit;
    // The indexes 0 and 4 are used as fixed numbers below, so a change of order in the builtin
    // unit ends the test here.
    ASSERT_EQ(builtins->instanceType(0), runtime.objectType());
    ASSERT_EQ(builtins->instanceType(4)->builtin(), BuiltinType::Array);
    // Cleared so that newClass finds no Array prototype and has to make one. Object keeps the
    // prototype it has, so the test covers both the reuse of a prototype and the making of one.
    runtime.setBuiltinPrototype(BuiltinType::Array, nullptr);
    ScriptInstance* classPrototype = newPlain();
    // A class object is itself an object and delegates to the prototype recorded for Class; a
    // fresh one is put there so the check further down can recognise it.
    runtime.setBuiltinPrototype(BuiltinType::Class, classPrototype);
    TaggedValue scope[1] = {global->asValue()};
    TaggedValue object =
        ops.newClass(builtins->instanceType(0), builtins->classType(0), nullObjectValue, scope, 1, nullNamespaceValue,
                     nullptr);
    auto* objectClosure = pointerOf<ClassClosure>(object);
    keep(objectClosure);
    // Object.prototype is the object plain objects already delegate to.
    EXPECT_EQ(objectClosure->prototype(), runtime.objectPrototype());
    EXPECT_EQ(objectClosure->delegate(), classPrototype);
    EXPECT_EQ(ops.getProperty(runtime.objectPrototype()->asValue(), name("constructor")), object);
    // Array had none yet: its new prototype is recorded for array values.
    TaggedValue array = ops.newClass(builtins->instanceType(4), builtins->classType(4), object, scope, 1,
                                     nullNamespaceValue, nullptr);
    auto* arrayClosure = pointerOf<ClassClosure>(array);
    keep(arrayClosure);
    ASSERT_NE(arrayClosure->prototype(), nullptr);
    EXPECT_EQ(runtime.builtinPrototype(BuiltinType::Array), arrayClosure->prototype());
    EXPECT_EQ(arrayClosure->prototype()->delegate(), runtime.objectPrototype());
}

TEST_F(ClassCreationTest, ObjectModelErrorClassesAreTheBuiltinErrorClasses) {
    // The loop turns one index into an ErrorClass and expects the mapped type to have the same
    // name, so both enumerations must have the same count; otherwise part of one would go
    // unchecked.
    ASSERT_EQ(kErrorClassCount, kErrorTypeCount);
    for (uint32_t i = 0; i < kErrorClassCount; ++i) {
        auto errorClass = static_cast<ErrorClass>(i);
        ErrorType type = errorTypeOf(errorClass);
        EXPECT_STREQ(errorTypeName(type), errorClassName(errorClass));
    }
}

} // namespace
} // namespace korvex::test
