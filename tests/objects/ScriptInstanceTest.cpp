// Script objects on hand-built types: dynamic properties and their keys,
// sealed objects, enumeration, the default operations and their errors,
// class objects, function objects, method closures and the Object natives.
#include "tests/objects/ObjectModelTestSupport.h"

#include "objects/ObjectHooks.h"
#include "objects/ObjectNatives.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"

namespace korvex::test {
namespace {

// Fixture for script objects. The constructor loads one unit with two classes that both extend
// Object: Sealed, with flag 0x01, an int slot and valueOf and toString methods, and Dyn, with no
// flags and no members. Tests build instances through make and choose between the two classes to
// see how the same call behaves on a sealed and on a dynamic object.
class ScriptInstanceTest : public ObjectModelTest {
protected:
    // The methods are written first because the traits of Sealed need their indices. The indices
    // the writer hands out stay valid after loading, so the constructor can fetch the two method
    // descriptors by them and tests can compare those by pointer with what the invoker recorded.
    ScriptInstanceTest() {
        UnitWriter w;
        uint32_t pub = w.publicNamespace();
        uint32_t object = w.qname(pub, "Object");
        uint32_t valueOf = trivialMethod(w);
        uint32_t toStr = trivialMethod(w);
        sealedIndex = addClass(w, {.name = "Sealed",
                                   .baseName = object,
                                   .flags = 0x01,
                                   .traits = {Trait::slot(w.qname(pub, "declared"), 0, w.qname(pub, "int")),
                                              Trait::method(w.qname(pub, "valueOf"), 0, valueOf),
                                              Trait::method(w.qname(pub, "toString"), 0, toStr)}});
        dynamicIndex = addClass(w, {.name = "Dyn", .baseName = object});
        addScriptForClasses(w, {sealedIndex, dynamicIndex});
        unit = load(w.finish());
        valueOfMethod = unit->method(valueOf);
        toStringMethod = unit->method(toStr);
    }

    // Makes an instance whose delegate is chosen by the caller, not taken from a class object's
    // prototype. A null delegate becomes the Object prototype, so the chain of an object made here
    // ends there unless the test passes another one. The object is handed to keep before it is
    // returned, so callers need not do that themselves.
    ScriptInstance* make(uint32_t classIndex, ScriptInstance* delegate = nullptr) {
        ScriptInstance* o = ScriptInstance::create(tableFor(unit->instanceType(classIndex)),
                                                   delegate ? delegate : runtime.objectPrototype());
        keep(o);
        return o;
    }
    ScriptInstance* plain() { return make(dynamicIndex); }

    BytecodeUnit* unit = nullptr;
    uint32_t sealedIndex = 0;
    uint32_t dynamicIndex = 0;
    MethodDescriptor* valueOfMethod = nullptr;
    MethodDescriptor* toStringMethod = nullptr;
};

// The name "1" and the index 1 must reach one property. 11 is stored by name and read by index,
// then 12 is stored by index and read by name. If the two forms had separate keys, the second read
// would still give 11.
TEST_F(ScriptInstanceTest, NamesThatAreIndicesShareTheIntegerKey) {
    ScriptInstance* o = plain();
    o->setByName(publicName("a"), immediateInteger(10));
    o->setByName(publicName("1"), immediateInteger(11));
    EXPECT_EQ(o->getByIndex(1), immediateInteger(11));
    o->setByIndex(1, immediateInteger(12));
    EXPECT_EQ(o->getByName(publicName("1")), immediateInteger(12));
    EXPECT_EQ(o->getByKey(nameKey("a")), immediateInteger(10));
    EXPECT_TRUE(o->hasByIndex(1));
    EXPECT_TRUE(o->hasByName(publicName("a")));
    // On a dynamic object a name that is found nowhere reads as undefined. On a sealed one the
    // same miss raises 1069, as the next test shows.
    EXPECT_EQ(o->getByName(publicName("missing")), undefinedValue);
    // A large index uses the interned decimal string.
    o->setByIndex(4000000000u, trueValue);
    // 4000000000 fits a uint32_t, whose maximum is 4294967295, but not an int32_t, whose maximum
    // is 2147483647. Store by index and read by name must still agree on the key.
    EXPECT_EQ(o->getByName(publicName("4000000000")), trueValue);
    EXPECT_TRUE(o->deleteByIndex(1));
    EXPECT_FALSE(o->hasByIndex(1));
}

// The chain is sealed, then proto, then the Object prototype. Being sealed limits what an object
// can hold itself, not what it can read through its delegate.
TEST_F(ScriptInstanceTest, LookupsWalkTheDelegateChain) {
    ScriptInstance* proto = plain();
    proto->setByName(publicName("inherited"), immediateInteger(1));
    ScriptInstance* o = make(dynamicIndex, proto);
    EXPECT_EQ(o->getByName(publicName("inherited")), immediateInteger(1));
    // hasOwnKey looks at the object alone, so a property that was just read through the delegate
    // does not count.
    EXPECT_FALSE(o->hasOwnKey(nameKey("inherited")));
    ScriptInstance* sealed = make(sealedIndex, proto);
    EXPECT_EQ(sealed->getByName(publicName("inherited")), immediateInteger(1));
    // proto is dynamic and still the miss raises: the kind of the object that was asked decides
    // between undefined and an error, not the kind of the last object on the chain.
    EXPECT_SCRIPT_ERROR(sealed->getByName(publicName("absent")), ErrorClass::ReferenceError, 1069);
    EXPECT_SCRIPT_ERROR(sealed->getByIndex(3), ErrorClass::ReferenceError, 1069);
    // isPrototypeOf follows the whole chain: proto is one step from sealed and the Object
    // prototype is two. The reversed question is false, and a value without a chain, such as
    // undefined, gives false and no error.
    EXPECT_TRUE(object_natives::isPrototypeOf(runtime, proto->asValue(), sealed->asValue()));
    EXPECT_TRUE(
        object_natives::isPrototypeOf(runtime, runtime.objectPrototype()->asValue(), sealed->asValue()));
    EXPECT_FALSE(object_natives::isPrototypeOf(runtime, sealed->asValue(), proto->asValue()));
    EXPECT_FALSE(object_natives::isPrototypeOf(runtime, proto->asValue(), undefinedValue));
}

// Operations that would add or mark a property raise 1056 here, while questions and deletion
// answer quietly with false or 0. Callers may therefore probe a sealed object without handling
// errors.
TEST_F(ScriptInstanceTest, SealedObjectsRefuseNewProperties) {
    ScriptInstance* o = make(sealedIndex);
    // Null is the answer for a sealed object even where its type's layout reserves room for a
    // table, as a sealed type derived from Object does.
    EXPECT_EQ(o->dynamicTable(), nullptr);
    EXPECT_SCRIPT_ERROR(o->setByName(publicName("x"), trueValue), ErrorClass::ReferenceError, 1056);
    EXPECT_SCRIPT_ERROR(o->setByIndex(0, trueValue), ErrorClass::ReferenceError, 1056);
    // Hiding a property counts as a write, so it raises even though "x" does not exist and there
    // would be nothing to hide.
    EXPECT_SCRIPT_ERROR(o->setPropertyIsEnumerable(nameKey("x"), false), ErrorClass::ReferenceError, 1056);
    EXPECT_FALSE(o->propertyIsEnumerable(nameKey("x")));
    EXPECT_FALSE(o->deleteByName(publicName("x")));
    EXPECT_FALSE(o->hasByIndex(0));
    // 0 is both the cursor that starts an enumeration and the answer that ends it, so a sealed
    // object gives loops nothing to visit.
    EXPECT_EQ(o->nextIndex(0), 0u);
    // Name and namespace are ordinary here. The third argument, true, makes this another sort of
    // query, and a miss then raises 1081 where the plain name would raise 1069.
    EXPECT_SCRIPT_ERROR(o->getByName(NameQuery::qualified(interned("x"), publicNs(), true)),
                        ErrorClass::ReferenceError, 1081);
    // Declared public members count as own properties.
    EXPECT_TRUE(
        object_natives::hasOwnProperty(runtime, o->asValue(), withTag(interned("declared"), StringTag)));
    EXPECT_FALSE(object_natives::hasOwnProperty(runtime, o->asValue(), withTag(interned("x"), StringTag)));
    EXPECT_FALSE(object_natives::hasOwnProperty(runtime, undefinedValue, withTag(interned("x"), StringTag)));
    // The receiver may also be a primitive: the integer 1 has nowhere to keep the mark, so it is
    // refused with the same code as a sealed object.
    EXPECT_SCRIPT_ERROR(object_natives::setPropertyIsEnumerable(runtime, immediateInteger(1), 0, true),
                        ErrorClass::ReferenceError, 1056);
}

// Every value is the same interned string as its name, which lets the loop check that name and
// value at a cursor belong together. "b" is deleted and "c" hidden, so "a" and "d" remain.
TEST_F(ScriptInstanceTest, EnumerationSkipsDeletedAndHiddenEntries) {
    ScriptInstance* o = plain();
    for (const char* name : {"a", "b", "c", "d"})
        o->setByName(publicName(name), withTag(interned(name), StringTag));
    o->deleteByName(publicName("b"));
    o->setPropertyIsEnumerable(nameKey("c"), false);
    std::vector<std::string> seen;
    // The cursor starts at 0 and each answer is passed back in. The loop must end on 0, since
    // deleted and hidden entries are passed over and cursors need not be consecutive.
    for (uint32_t i = o->nextIndex(0); i != 0; i = o->nextIndex(i)) {
        TaggedValue key = o->nextNameAt(i);
        ASSERT_TRUE(isString(key));
        EXPECT_EQ(o->nextValueAt(i), key);
        seen.push_back(pointerOf<String>(key)->toUtf8String());
    }
    // Sorting keeps the check independent of the order in which the table yields its entries.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(o->getByName(publicName("c")), withTag(interned("c"), StringTag)) << "hidden, still readable";
    EXPECT_FALSE(o->propertyIsEnumerable(nameKey("c")));
    EXPECT_TRUE(o->propertyIsEnumerable(nameKey("a")));
    EXPECT_FALSE(
        object_natives::propertyIsEnumerable(runtime, o->asValue(), withTag(interned("c"), StringTag)));
    // A cursor far past the table is harmless: the name comes back as the null string and the
    // value as undefined.
    EXPECT_EQ(o->nextNameAt(100000), nullStringValue);
    EXPECT_EQ(o->nextValueAt(100000), undefinedValue);
}

TEST_F(ScriptInstanceTest, OrdinaryObjectsAreNotCallable) {
    ScriptInstance* o = plain();
    // Element 0 of an argument array is the receiver and the count leaves it out, so one argument
    // needs two elements. The calls and constructions in these tests follow the same layout.
    TaggedValue args[2] = {o->asValue(), immediateInteger(1)};
    EXPECT_SCRIPT_ERROR(o->call(1, args), ErrorClass::TypeError, 1006);
    EXPECT_SCRIPT_ERROR(o->construct(1, args), ErrorClass::TypeError, 1007);
    EXPECT_SCRIPT_ERROR(o->descendants(publicName("x")), ErrorClass::TypeError, 1016);
    EXPECT_SCRIPT_ERROR(o->applyTypeArguments(1, args), ErrorClass::TypeError, 1127);
    // The name is missing on a dynamic object, so the failure is that of calling a value that is
    // not a function, 1006, and not the 1069 of a failed lookup.
    EXPECT_SCRIPT_ERROR(o->callProperty(publicName("nothing"), 0, args), ErrorClass::TypeError, 1006);
    EXPECT_SCRIPT_ERROR(o->callWithReceiver(o->asValue()), ErrorClass::TypeError, 1006);
    EXPECT_FALSE(o->isXmlLike());
}

// Sealed is used because it declares both methods. The invoker tells them apart by descriptor, so
// a test can let one give an object and the other a primitive and then read the order of the calls
// from the record.
TEST_F(ScriptInstanceTest, DefaultValuesCallValueOfThenToString) {
    ScriptInstance* o = make(sealedIndex);
    TaggedValue objectResult = plain()->asValue();
    // valueOf gives an object, toString a string: the string is the answer.
    invoker.result = [&](MethodContext* c) {
        return c->method() == valueOfMethod ? objectResult : withTag(interned("text"), StringTag);
    };
    // The number form asks valueOf first. Its object is not a usable default value, so toString is
    // asked next, which makes two recorded calls in that order.
    EXPECT_EQ(o->defaultValueNumber(), withTag(interned("text"), StringTag));
    ASSERT_EQ(invoker.calls.size(), 2u);
    EXPECT_EQ(invoker.calls[0].context->method(), valueOfMethod);
    EXPECT_EQ(invoker.calls[0].receiver, o->asValue());
    EXPECT_EQ(invoker.calls[1].context->method(), toStringMethod);
    // Without clearing, the two calls from the number form would be counted with the single one
    // expected from the string form, which starts with toString.
    invoker.calls.clear();
    EXPECT_EQ(o->defaultValueString()->toUtf8String(), "text");
    ASSERT_EQ(invoker.calls.size(), 1u) << "toString answered first";
    // Both give objects: TypeError 1050.
    invoker.result = [&](MethodContext*) { return objectResult; };
    EXPECT_SCRIPT_ERROR(o->defaultValueNumber(), ErrorClass::TypeError, 1050);
    EXPECT_SCRIPT_ERROR(o->defaultValueString(), ErrorClass::TypeError, 1050);
}

// Follows one class object through construct and then call. Construct makes an instance, runs the
// initialiser on it and returns it. Call makes nothing: it converts its one argument.
TEST_F(ScriptInstanceTest, ClassObjectsConstructAndConvert) {
    ClassClosure* cls = classObject(unit, dynamicIndex);
    EXPECT_EQ(cls->prototypeValue(), undefinedValue) << "made on first need";
    // Element 0 holds the class object on entry, but the initialiser must see the new instance as
    // its receiver. The recorded receiver is therefore compared with the result and not with this
    // value.
    TaggedValue args[3] = {cls->asValue(), immediateInteger(1), immediateInteger(2)};
    // 99 is a recognisable wrong answer: if construct returned what the initialiser gives, the
    // isObject check would fail.
    invoker.result = [](MethodContext*) { return immediateInteger(99); };
    TaggedValue made = cls->construct(2, args);
    ASSERT_TRUE(isObject(made));
    ScriptInstance* instance = pointerOf<ScriptInstance>(made);
    EXPECT_EQ(instance->type(), unit->instanceType(dynamicIndex))
        << "the instance, whatever the initialiser returns";
    // Constructing has made the prototype that was still undefined above. The instance delegates
    // to it, and it delegates to the Object prototype because Dyn extends Object.
    EXPECT_EQ(instance->delegate(), cls->prototype());
    EXPECT_EQ(cls->prototype()->delegate(), runtime.objectPrototype());
    ASSERT_EQ(invoker.calls.size(), 1u);
    EXPECT_EQ(invoker.calls[0].receiver, made);
    EXPECT_EQ(invoker.calls[0].argc, 2u);
    EXPECT_EQ(invoker.calls[0].context->method(), unit->instanceType(dynamicIndex)->initializer());

    // Calling a class takes exactly one argument, so both two and none raise 1112. These failures
    // do not reach the invoker's coerce, which is why the count after the good call is 1.
    EXPECT_SCRIPT_ERROR(cls->call(2, args), ErrorClass::ArgumentError, 1112);
    EXPECT_SCRIPT_ERROR(cls->call(0, args), ErrorClass::ArgumentError, 1112);
    EXPECT_EQ(cls->call(1, args), immediateInteger(1));
    EXPECT_EQ(invoker.coercions, 1);

    EXPECT_EQ(object_natives::toString(runtime, cls->asValue())->toUtf8String(), "[class Dyn]");
    EXPECT_EQ(object_natives::toString(runtime, made)->toUtf8String(), "[object Dyn]");
    EXPECT_EQ(object_natives::toString(runtime, withTag(interned("s"), StringTag))->toUtf8String(),
              "[object String]");
}

// Adds function objects to the fixture. It inherits the Sealed and Dyn unit, and every call to
// function loads a further unit with a single method in its script.
class FunctionObjectTest : public ScriptInstanceTest {
protected:
    // A function object over a method whose body the invoker answers.
    FunctionObject* function(uint32_t params = 2) {
        // The method is declared as trait f of a script so that the script's dispatch table has a
        // method context for it. The binding of f gives the id under which that context is found.
        // The parameters are untyped, and their number is what length later reports.
        UnitWriter w;
        uint32_t m = trivialMethod(w, std::vector<uint32_t>(params, 0));
        addScriptForClasses(w, {}, {Trait::method(w.qname(w.publicNamespace(), "f"), 0, m)});
        BytecodeUnit* u = load(w.finish());
        TypeDescriptor* script = u->scriptType(0);
        DispatchTable* scriptTable = tableFor(script);
        BindingValue f = script->findBinding(interned("f"), publicNs());
        DispatchTable* functionTable = tableFor(builtin(BuiltinType::Function));
        // The call context sits on the dispatch table, so the function gets a table of its own
        // with the type and base of the builtin Function table. Setting the context on
        // functionTable itself would change a table that is not this function's alone.
        DispatchTable* own = nullptr;
        // An EXPECT is used because the ASSERT macros return without a value and so cannot stand
        // in a function that returns a pointer.
        EXPECT_TRUE(DispatchTable::create(functionTable->type(), functionTable->base(), nullptr, nullptr,
                                          nullptr, &own)
                        .ok());
        own->setCallContext(scriptTable->methodContext(bindingId(f)));
        keep(own);
        FunctionObject* fn = FunctionObject::create(own, runtime.objectPrototype());
        keep(fn);
        return fn;
    }
};

// Construct passes a new object as receiver and then looks at what the body returned. An object or
// null replaces the new object as the result, and a number or undefined is dropped in its favour.
TEST_F(FunctionObjectTest, ConstructYieldsObjectsAndNullButNotOtherValues) {
    FunctionObject* fn = function();
    EXPECT_EQ(fn->length(), 2u);
    ScriptInstance* other = plain();
    struct Case {
        const char* what;
        TaggedValue returned;
        bool yieldsReturned;
    };
    const Case cases[] = {{"an object", other->asValue(), true},
                          {"null", nullObjectValue, true},
                          {"a number", immediateInteger(7), false},
                          {"undefined", undefinedValue, false}};
    for (const Case& c : cases) {
        invoker.result = [&](MethodContext*) { return c.returned; };
        invoker.calls.clear();
        // Only the receiver's place is present, as the count is 0. It starts as undefined, and the
        // body sees the new object there.
        TaggedValue args[1] = {undefinedValue};
        TaggedValue result = fn->construct(0, args);
        ASSERT_EQ(invoker.calls.size(), 1u) << c.what;
        if (c.yieldsReturned) {
            EXPECT_EQ(result, c.returned) << c.what;
        } else {
            // The receiver recorded by the invoker is the only handle on the new object from
            // outside, so it serves as the expected result. prototypeValue is undefined on a
            // function that was never used, so construct must have supplied the prototype by now.
            EXPECT_EQ(result, invoker.calls[0].receiver) << c.what << ": the new object";
            ASSERT_TRUE(isObject(result));
            EXPECT_EQ(pointerOf<ScriptInstance>(result)->delegate(),
                      pointerOf<ScriptInstance>(fn->prototypeValue()));
        }
    }
}

// Checks that both ways of passing arguments end in the same layout for the invoker: receiver
// first, then the arguments in order. The array is an ordinary dynamic object with indexed
// properties and a length.
TEST_F(FunctionObjectTest, ArgumentsAreSpreadFromArraysAndSeparateValues) {
    FunctionObject* fn = function();
    ScriptInstance* receiver = plain();
    ScriptInstance* array = plain();
    const uint32_t count = 1000; // above the native-stack vector
    for (uint32_t i = 0; i < count; ++i)
        array->setByIndex(i, immediateInteger(static_cast<int32_t>(i)));
    // The length is an ordinary property here, and it decides how many elements are read. The case
    // with 70000 below changes only this value.
    array->setByName(publicName("length"), immediateInteger(count));
    uint32_t lastArgument = 0;
    invoker.result = [&](MethodContext*) { return immediateInteger(0); };
    // The recorder is asked here for the count and the receiver, so this wrapper notes the last
    // argument itself before passing the call on. With the receiver at args[0], the last of argc
    // arguments is at args[argc], not args[argc - 1].
    struct Spy final : public MethodInvoker {
        RecordingInvoker& inner;
        uint32_t& last;
        Spy(RecordingInvoker& i, uint32_t& l) : inner(i), last(l) {}
        TaggedValue invoke(MethodContext* c, uint32_t argc, TaggedValue* args) override {
            last = argc ? static_cast<uint32_t>(integerOf(args[argc])) : 0;
            return inner.invoke(c, argc, args);
        }
        TaggedValue coerce(TaggedValue v, TypeDescriptor* t) override { return inner.coerce(v, t); }
    } spy(invoker, lastArgument);
    runtime.setInvoker(&spy);
    fn->callWithArgumentArray(receiver->asValue(), array);
    ASSERT_EQ(invoker.calls.size(), 1u);
    EXPECT_EQ(invoker.calls[0].argc, count);
    EXPECT_EQ(invoker.calls[0].receiver, receiver->asValue());
    // The elements hold their own index, so 999 in the last place shows that the copy reached the
    // end without being shifted by the receiver.
    EXPECT_EQ(lastArgument, count - 1);
    // This array has no place for the receiver, unlike the one given to call: 7 is the first
    // argument already. The receiver is passed on its own and put in front.
    TaggedValue separate[3] = {immediateInteger(7), immediateInteger(8), immediateInteger(9)};
    fn->callWithArguments(receiver->asValue(), 3, separate);
    EXPECT_EQ(invoker.calls[1].argc, 3u);
    EXPECT_EQ(lastArgument, 9u);
    // The elements are still 1000, so the error comes from the length itself: 70000 arguments are
    // refused with 1000.
    array->setByName(publicName("length"), immediateInteger(70000));
    EXPECT_SCRIPT_ERROR(fn->callWithArgumentArray(receiver->asValue(), array), ErrorClass::Error, 1000);
    // spy lives on this stack frame, so the runtime must stop pointing at it before the test ends.
    runtime.setInvoker(&invoker);
}

TEST_F(FunctionObjectTest, ObjectsNeedATypeWithRoomForTheirFields) {
    // Object's native part is the plain header: no room for a function's
    // prototype field, so no function object of that type is made.
    EXPECT_EQ(FunctionObject::create(tableFor(runtime.objectType()), nullptr), nullptr);
    // The counterpart: a type derived from Function has the room, so the null above is due to the
    // type and not to creation in general.
    EXPECT_NE(function(), nullptr);
}

TEST_F(FunctionObjectTest, PrototypeAcceptsObjectsAndClears) {
    FunctionObject* fn = function();
    EXPECT_EQ(fn->prototypeValue(), undefinedValue);
    ScriptInstance* p = plain();
    fn->setPrototypeValue(p->asValue());
    EXPECT_EQ(fn->prototypeValue(), p->asValue());
    // The earlier prototype must survive a refused store, so the value is checked before the field
    // is touched.
    EXPECT_SCRIPT_ERROR(fn->setPrototypeValue(immediateInteger(3)), ErrorClass::TypeError, 1049);
    EXPECT_EQ(fn->prototypeValue(), p->asValue()) << "a failed store changes nothing";
    // Null is accepted and empties the field. It reads back as undefined, the same as a prototype
    // that was never set, so callers cannot tell the two states apart.
    fn->setPrototypeValue(nullObjectValue);
    EXPECT_EQ(fn->prototypeValue(), undefinedValue);
}

// The function object only lends its call context here. The closure pairs that context with a
// receiver of its own and takes its length, 3, from the method.
TEST_F(FunctionObjectTest, MethodClosuresCallWithTheirSavedReceiver) {
    FunctionObject* fn = function(3);
    ScriptInstance* receiver = plain();
    DispatchTable* closureTable = tableFor(builtin(BuiltinType::MethodClosure));
    MethodClosure* closure = MethodClosure::create(closureTable, runtime.objectPrototype(), fn->callContext(),
                                                   receiver->asValue());
    keep(closure);
    EXPECT_EQ(closure->length(), 3u);
    EXPECT_EQ(closure->savedThis(), receiver->asValue());
    // Element 0 is deliberately another object. The method must see the saved receiver instead of
    // it, or a method taken off its object would run on whatever the caller passed.
    TaggedValue args[2] = {plain()->asValue(), immediateInteger(5)};
    closure->call(1, args);
    ASSERT_EQ(invoker.calls.size(), 1u);
    EXPECT_EQ(invoker.calls[0].receiver, receiver->asValue());
    EXPECT_SCRIPT_ERROR(closure->construct(1, args), ErrorClass::TypeError, 1064);
}

// The object model's hooks with the XML parts answered trivially.
class TestHooks final : public ObjectHooks {
public:
    using ObjectHooks::ObjectHooks;
    bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return false; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    // Both output pointers are left as the caller set them, so a test that passes a qualified name
    // value through these hooks needs a fuller override.
    void qnameParts(TaggedValue, String**, Namespace**) override {}
};

// The runtime holds a plain pointer to the local hooks object. It is reset at the end of the test,
// before that object goes out of scope.
TEST_F(FunctionObjectTest, HooksAnswerTypeofAndTypeTests) {
    TestHooks hooks(runtime);
    runtime.setHooks(&hooks);
    FunctionObject* fn = function();
    ScriptInstance* o = make(sealedIndex);
    EXPECT_EQ(hooks.kindOf(fn->asValue()), ObjectModelHooks::ObjectKind::Function);
    EXPECT_EQ(hooks.kindOf(o->asValue()), ObjectModelHooks::ObjectKind::Plain);
    EXPECT_EQ(typeOf(runtime, fn->asValue())->toUtf8String(), "function");
    EXPECT_TRUE(isOfType(runtime, o->asValue(), unit->instanceType(sealedIndex)));
    EXPECT_TRUE(isOfType(runtime, o->asValue(), runtime.objectType()));
    EXPECT_FALSE(isOfType(runtime, o->asValue(), unit->instanceType(dynamicIndex)));
    EXPECT_TRUE(isOfType(runtime, immediateInteger(3), builtin(BuiltinType::Int)));
    EXPECT_EQ(hooks.builtinTypeOf(builtin(BuiltinType::String)), BuiltinType::String);
    // Conversions reach the object's default value through the hooks.
    invoker.result = [](MethodContext*) { return immediateInteger(42); };
    // The sealed instance declares valueOf and toString, and the invoker answers 42 for any
    // method, so the first one asked already gives a primitive.
    EXPECT_EQ(toNumber(runtime, o->asValue()), 42.0);
    runtime.setHooks(nullptr);
}

// Counts the references of the stored value around one property: one more after the store, back to
// the start after finalize. finalize is called by hand so that the result does not depend on when
// a collection runs, and the object is not used afterwards.
TEST_F(ScriptInstanceTest, FinalizingReleasesTheCountedValues) {
    ScriptInstance* o = plain();
    ScriptInstance* value = plain();
    uint32_t before = value->refCount();
    o->setByName(publicName("held"), value->asValue());
    EXPECT_EQ(value->refCount(), before + 1);
    o->finalize();
    EXPECT_EQ(value->refCount(), before);
}

// Native sizes by class index, for a chain whose derived native part is the
// larger one.
class SizedNatives final : public NativeTables {
public:
    explicit SizedNatives(std::vector<uint32_t> sizes) {
        // Only the size differs between entries, and the position in the list is the class index.
        // The order of the sizes must therefore match the order in which a test adds its classes.
        for (uint32_t size : sizes)
            m_classes.push_back(NativeClassEntry{size, 0, nullptr, nullptr});
    }
    const NativeMethodEntry* method(uint32_t) const override { return nullptr; }
    const NativeClassEntry* classEntry(uint32_t index) const override {
        // The address points into the vector. The vector is filled in the constructor and not
        // changed again, so the address holds for as long as this object lives.
        return index < m_classes.size() ? &m_classes[index] : nullptr;
    }
    const NativeScriptEntry* scriptEntry(uint32_t) const override { return nullptr; }

private:
    std::vector<NativeClassEntry> m_classes;
};

// A native subclass with more native fields than its base moves the base's
// slots behind its own native part, and a new object's initial slot values
// land in those moved slots, never in the native fields.
TEST_F(ScriptInstanceTest, InitialValuesOfInheritedSlotsMissTheNativeFieldsOfASubclass) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t base = addClass(
        w, {.name = "NativeBase",
            .baseName = w.qname(pub, "Object"),
            .flags = 0x01,
            .traits = {Trait::slot(w.qname(pub, "count"), 1, w.qname(pub, "int"), w.integer(7), kvb::ValueKind::Int),
                       Trait::slot(w.qname(pub, "ratio"), 2, w.qname(pub, "Number"), w.number(2.5),
                                   kvb::ValueKind::Double)}});
    uint32_t derived = addClass(
        w, {.name = "NativeDerived",
            .baseName = w.instance(base).name,
            .flags = 0x01,
            .traits = {Trait::slot(w.qname(pub, "own"), 3, w.qname(pub, "int"), w.integer(9), kvb::ValueKind::Int)}});
    addScriptForClasses(w, {base, derived});
    // NativeBase is class 0 and NativeDerived class 1, so the list below gives them 48 and 80
    // bytes. Slots that could start at 48 in the base must start at 80 or later in the subclass,
    // because bytes 48 to 79 belong to its native part.
    constexpr uint32_t kBaseNative = 48, kDerivedNative = 80;
    SizedNatives natives({kBaseNative, kDerivedNative});
    ParseOptions options;
    options.natives = &natives;
    BytecodeUnit* loaded = load(w.finish(), options);
    ASSERT_NE(loaded, nullptr);
    TypeDescriptor* type = loaded->instanceType(derived);
    LoadStatus resolved = type->resolve();
    ASSERT_TRUE(resolved.ok()) << resolved.code() << " " << resolved.detail();
    ASSERT_EQ(type->slotCount(), 3u);

    ScriptInstance* o = ScriptInstance::create(tableFor(type), runtime.objectPrototype());
    keep(o);
    ASSERT_NE(o, nullptr);
    // These 32 bytes are where the base's slots could lie in a base instance. If the initial 7 or
    // 2.5 were written at the base's offsets, it would show up here.
    for (uint32_t at = kBaseNative; at < kDerivedNative; ++at)
        ASSERT_EQ(o->slotAddress(at)[0], 0) << "native byte " << at << " was written";
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_GE(slotOffset(type->slotWord(i)), kDerivedNative) << "slot " << i;
    int32_t count = 0, own = 0;
    double ratio = 0;
    // The offsets are taken from the derived type, as those of the base would point into the
    // native part. Copying the bytes reads each value without treating raw memory as a typed
    // object.
    std::memcpy(&count, o->slotAddress(slotOffset(type->slotWord(0))), sizeof count);
    std::memcpy(&ratio, o->slotAddress(slotOffset(type->slotWord(1))), sizeof ratio);
    std::memcpy(&own, o->slotAddress(slotOffset(type->slotWord(2))), sizeof own);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(ratio, 2.5);
    EXPECT_EQ(own, 9);
    // ratio is a double of 8 bytes, so the instance must reach at least that far past its moved
    // offset.
    EXPECT_GE(type->instanceSize(), slotOffset(type->slotWord(1)) + 8);
}

} // namespace
} // namespace korvex::test
