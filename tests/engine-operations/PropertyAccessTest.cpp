/*
 * Checks how ops resolves names on objects and primitives: reads, writes, calls, deletion, the in
 * operator, super access, enumeration and object literals. Most tests create instances of the
 * fixture's Point and Sub types, act on them by name or index, then read back through ops to see
 * what was stored. Failures are checked by error class and code, since the same name can fail
 * differently for a read, a write or a call. The bound method tests also depend on garbage
 * collection, so it matters there which objects are still held.
 */
#include "tests/engine-operations/OperationsTestSupport.h"

#include "objects/NamespaceSet.h"

#include <algorithm>

namespace korvex::test {
namespace {

class PropertyAccessTest : public OperationsTest {};

TEST_F(PropertyAccessTest, SlotsCoerceToTheirDeclaredTypesAndReadBack) {
    TaggedValue point = newOf(pointType)->asValue();
    // Conversion happens on the write: the string is stored as the integer 12, and reading gives
    // the slot's type back.
    ops.setProperty(point, name("x"), str("12"));
    EXPECT_EQ(describe(ops.getProperty(point, name("x"))), "int:12");
    // 3000000000 - 4294967296 = -1294967296. That is below the immediate integer range, so it
    // reads back as a double although the slot holds an int.
    ops.setProperty(point, name("x"), num(3e9)); // ToInt32 wraps
    EXPECT_EQ(describe(ops.getProperty(point, name("x"))), "double:-1294967296");
    ops.setProperty(point, name("s"), immediateInteger(5));
    EXPECT_EQ(describe(ops.getProperty(point, name("s"))), "string:5");
    // A String slot stores undefined as the null string, not as the text "undefined".
    ops.setProperty(point, name("s"), undefinedValue);
    EXPECT_EQ(describe(ops.getProperty(point, name("s"))), "null-string");
    TaggedValue object = newPlain()->asValue();
    ops.setProperty(point, name("any"), object);
    EXPECT_EQ(ops.getProperty(point, name("any")), object);
    collectWithoutStackCopies(); // the slot keeps the object alive and counted
    EXPECT_EQ(ops.getProperty(point, name("any")), object);
}

TEST_F(PropertyAccessTest, ConstantsAreWritableOnlyFromAnInitializerOfTheirType) {
    ScriptInstance* sub = newOf(subType);
    TaggedValue value = sub->asValue();
    // Plain assignment to a constant fails whoever runs it. initProperty is also given the running
    // method, and that decides whether the write is allowed; here it is the initializer of an
    // unrelated type.
    expectError([&] { ops.setProperty(value, name("k"), immediateInteger(1)); }, ErrorType::ReferenceError, 1074);
    expectError([&] { ops.initProperty(value, name("k"), immediateInteger(1), numType->initializer()); },
                ErrorType::ReferenceError, 1074);
    // Point's constructor sets its constant on an instance of the subclass.
    expectNoError([&] { ops.initProperty(value, name("k"), immediateInteger(9), pointType->initializer()); });
    EXPECT_EQ(describe(ops.getProperty(value, name("k"))), "int:9");
    // The subclass initializer is accepted too, and it replaces the 9 already stored. Permission
    // depends on the initializer and not on whether the constant has been set before.
    expectNoError([&] { ops.initProperty(value, name("k"), immediateInteger(8), subType->initializer()); });
    EXPECT_EQ(describe(ops.getProperty(value, name("k"))), "int:8");
}

TEST_F(PropertyAccessTest, AccessorsCallTheirMethodsAndMissingHalvesRaise) {
    TaggedValue point = newOf(pointType)->asValue();
    // argc does not count the receiver, which travels in args[0]. A getter therefore sees argc 0
    // with one value in args, and a setter leaves two values in lastArgs: the receiver, then the
    // new value.
    invoker.behaviours[getGs] = [](uint32_t argc, TaggedValue* args) {
        return argc == 0 ? immediateInteger(77) : undefinedValue;
    };
    EXPECT_EQ(describe(ops.getProperty(point, name("gs"))), "int:77");
    EXPECT_EQ(invoker.lastArgs[0], point);
    ops.setProperty(point, name("gs"), immediateInteger(5));
    EXPECT_EQ(invoker.lastMethod, setGs);
    ASSERT_EQ(invoker.lastArgs.size(), 2u);
    EXPECT_EQ(invoker.lastArgs[0], point);
    EXPECT_EQ(invoker.lastArgs[1], immediateInteger(5));
    // An accessor with one half missing reports the half that was needed: writing without a setter
    // is 1074, reading without a getter is 1077. Calling has to read the function first, so it
    // fails like a read. Assigning to a method has its own code, 1037.
    expectError([&] { ops.setProperty(point, name("ro"), immediateInteger(1)); }, ErrorType::ReferenceError, 1074);
    expectError([&] { ops.getProperty(point, name("wo")); }, ErrorType::ReferenceError, 1077);
    expectError([&] { ops.callProperty(point, name("wo"), 0, &point); }, ErrorType::ReferenceError, 1077);
    expectError([&] { ops.setProperty(point, name("m"), immediateInteger(1)); }, ErrorType::ReferenceError, 1037);
}

TEST_F(PropertyAccessTest, MethodReadsGiveOneClosurePerReceiverWhileItLives) {
    TaggedValue a = newOf(pointType)->asValue();
    TaggedValue b = newOf(pointType)->asValue();
    TaggedValue first = ops.getProperty(a, name("m"));
    ASSERT_TRUE(isObject(first));
    EXPECT_NE(dynamic_cast<MethodClosure*>(pointerOf<ScriptInstance>(first)), nullptr);
    // Reading a method twice must give the identical closure, so that script code can compare the
    // two. The cache key needs both parts: another receiver (b) or another method (v) gives a
    // different closure.
    EXPECT_EQ(ops.getProperty(a, name("m")), first);
    EXPECT_NE(ops.getProperty(b, name("m")), first);
    EXPECT_NE(ops.getProperty(a, name("v")), first);
    // The closure remembers the object it was read from, so it can be called later without naming
    // the receiver.
    EXPECT_EQ(pointerOf<MethodClosure>(first)->savedThis(), a);
    // Many receivers: the table grows and keeps every live closure.
    std::vector<TaggedValue> closures;
    std::vector<ScriptInstance*> receivers;
    for (int i = 0; i < 100; ++i) {
        receivers.push_back(newOf(pointType));
        closures.push_back(ops.getProperty(receivers.back()->asValue(), name("m")));
        // The closures are kept so that a mismatch in the second loop points to the table and not
        // to a closure that was collected in between.
        keep(pointerOf<ScriptInstance>(closures.back()));
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ops.getProperty(receivers[i]->asValue(), name("m")), closures[i]) << i;
    // The very first closure must still be found after a hundred more entries have gone into the
    // table.
    EXPECT_EQ(ops.getProperty(a, name("m")), first);
}

TEST_F(PropertyAccessTest, AClosureThatDiedIsMadeAgain) {
    ScriptInstance* receiver = newOf(pointType);
    // Wrapped at once and never read again, so that the test itself doesn't hold on to the closure
    // as an ordinary pointer.
    Hidden dropped(pointerOf<ScriptInstance>(ops.getProperty(receiver->asValue(), name("v"))));
    collectWithoutStackCopies();
    // If the closure was collected, its table entry must not be handed out. The checks look at the
    // receiver and at repeated reads, and not at the address, because a new closure may land where
    // the old one was.
    TaggedValue again = ops.getProperty(receiver->asValue(), name("v"));
    ASSERT_TRUE(isObject(again));
    EXPECT_EQ(pointerOf<MethodClosure>(again)->savedThis(), receiver->asValue());
    EXPECT_EQ(ops.getProperty(receiver->asValue(), name("v")), again);
}

TEST_F(PropertyAccessTest, DynamicPropertiesPrimitivesAndDeletion) {
    TaggedValue plain = newPlain()->asValue();
    ops.setProperty(plain, name("p"), immediateInteger(1));
    EXPECT_EQ(describe(ops.getProperty(plain, name("p"))), "int:1");
    // A missing name on a dynamic object reads as undefined. The same read on a primitive raises
    // 1069, and adding a name to a sealed instance or a primitive raises 1056.
    EXPECT_EQ(ops.getProperty(plain, name("absent")), undefinedValue);
    // A sealed instance cannot grow; a primitive has no dynamic properties.
    TaggedValue point = newOf(pointType)->asValue();
    expectError([&] { ops.setProperty(point, name("p"), immediateInteger(1)); }, ErrorType::ReferenceError, 1056);
    expectError([&] { ops.getProperty(str("abc"), name("foo")); }, ErrorType::ReferenceError, 1069);
    expectError([&] { ops.setProperty(str("abc"), name("foo"), immediateInteger(1)); }, ErrorType::ReferenceError,
                1056);
    expectError([&] { ops.getProperty(nullObjectValue, name("p")); }, ErrorType::TypeError, 1009);
    expectError([&] { ops.setProperty(undefinedValue, name("p"), trueValue); }, ErrorType::TypeError, 1010);
    // Properties of a primitive's class prototype are found.
    ScriptInstance* stringPrototype = newPlain();
    // Installed after the failing read of "foo" above; from here on, a read on a string also
    // searches this prototype.
    runtime.setBuiltinPrototype(BuiltinType::String, stringPrototype);
    stringPrototype->setByKey(nameKey("shared"), immediateInteger(3));
    EXPECT_EQ(describe(ops.getProperty(str("abc"), name("shared"))), "int:3");

    // The stamp must move by exactly one for a deletion that removes something, and stay put for
    // one that is refused. Deleting a declared slot is refused with false and not with an error.
    uint64_t stamp = ops.definitionsStamp();
    EXPECT_EQ(ops.deleteProperty(point, name("x")), falseValue); // declared: kept
    EXPECT_EQ(ops.definitionsStamp(), stamp);
    EXPECT_EQ(ops.deleteProperty(plain, name("p")), trueValue);
    EXPECT_EQ(ops.definitionsStamp(), stamp + 1);
    EXPECT_EQ(ops.getProperty(plain, name("p")), undefinedValue);
    // Deleting from a primitive is an error, unlike deleting a declared slot of an object.
    expectError([&] { ops.deleteProperty(str("abc"), name("length")); }, ErrorType::ReferenceError, 1120);
    expectError([&] { ops.deleteProperty(nullObjectValue, name("p")); }, ErrorType::TypeError, 1009);
}

TEST_F(PropertyAccessTest, RuntimeNamesBecomeIndexesKeysOrStrings) {
    TaggedValue plain = newPlain()->asValue();
    // Shows which runtime names become indexes. An integral double does, even above 32 bits
    // (4294967296) or below zero (-2), while a negative immediate integer becomes the name "-1".
    // Fractions, strings and booleans become names through their text.
    struct Case {
        TaggedValue runtimeName;
        bool isIndex;
        // A double, because indexes such as 4294967296 do not fit in 32 bits.
        double index;
        const char* name; // the filled local name when not an index
    } cases[] = {
        {immediateInteger(3), true, 3, nullptr},
        {num(4294967296.0), true, 4294967296.0, nullptr},
        {boxed(-2.0), true, -2, nullptr},
        {immediateInteger(-1), false, 0, "-1"},
        {num(1.5), false, 0, "1.5"},
        {str("abc"), false, 0, "abc"},
        {trueValue, false, 0, "true"},
    };
    for (const Case& c : cases) {
        // completeName writes the finished name into the query, so each case needs a fresh one. An
        // index is returned in the result instead, which is why the two branches below look in
        // different places.
        NameQuery query = NameQuery::withFlags(NameQuery::kRuntimeName, nullptr, publicNs(), nullptr);
        Operations::CompletedName completed = ops.completeName(query, c.runtimeName, 0, plain);
        EXPECT_EQ(completed.isIndex, c.isIndex) << describe(c.runtimeName);
        if (c.isIndex)
            EXPECT_EQ(completed.index, c.index);
        else
            EXPECT_EQ(query.name()->toUtf8String(), c.name);
    }
    // The E4X forms: "@a" is the attribute a, "*" any name, null rejected.
    NameQuery xml = NameQuery::withFlags(NameQuery::kRuntimeName, nullptr, publicNs(), nullptr);
    ops.completeName(xml, str("@id"), 0, plain, Operations::NameUse::Xml);
    EXPECT_TRUE(xml.isAttribute());
    EXPECT_EQ(xml.name()->toUtf8String(), "id");
    NameQuery any = NameQuery::withFlags(NameQuery::kRuntimeName, nullptr, publicNs(), nullptr);
    ops.completeName(any, str("*"), 0, plain, Operations::NameUse::Xml);
    EXPECT_TRUE(any.isAnyName());
    EXPECT_FALSE(any.isAttribute());
    NameQuery plainForm = NameQuery::withFlags(NameQuery::kRuntimeName, nullptr, publicNs(), nullptr);
    // Without NameUse::Xml the "@" has no special meaning and stays part of the name.
    ops.completeName(plainForm, str("@id"), 0, plain);
    EXPECT_FALSE(plainForm.isAttribute());
    EXPECT_EQ(plainForm.name()->toUtf8String(), "@id");
    NameQuery nullName = NameQuery::withFlags(NameQuery::kRuntimeName, nullptr, publicNs(), nullptr);
    expectError([&] { ops.completeName(nullName, nullObjectValue, 0, plain, Operations::NameUse::Xml); },
                ErrorType::TypeError, 1010);

    // Here the name is fixed and the namespace comes at run time, as the third argument. It has to
    // be a namespace object; a string holding the URI is rejected with 1080.
    NameQuery rtns = NameQuery::withFlags(NameQuery::kRuntimeNamespace, interned("x"), nullptr, nullptr);
    expectError([&] { ops.completeName(rtns, 0, str("urn:x"), plain); }, ErrorType::TypeError, 1080);

    // Index access on objects, with negative and fractional indexes as names.
    ops.setIndexed(plain, 2, immediateInteger(20));
    // The value stored at index -1 is found under the name "-1" below, so a negative index and its
    // text address the same property.
    ops.setIndexed(plain, -1, immediateInteger(-10));
    EXPECT_EQ(describe(ops.getIndexed(plain, 2)), "int:20");
    EXPECT_EQ(describe(ops.getProperty(plain, name("-1"))), "int:-10");
    EXPECT_EQ(ops.deleteIndexed(plain, 2), trueValue);
    EXPECT_EQ(ops.getIndexed(plain, 2), undefinedValue);
    expectError([&] { ops.setIndexed(str("abc"), 0, immediateInteger(1)); }, ErrorType::ReferenceError, 1056);
}

TEST_F(PropertyAccessTest, InOperatorChecksBindingsThenTheDelegateChain) {
    TaggedValue point = newOf(pointType)->asValue();
    // Declared members count as present, a slot (x) as well as a method (m).
    EXPECT_TRUE(ops.inOperator(str("x"), point));
    EXPECT_TRUE(ops.inOperator(str("m"), point));
    EXPECT_FALSE(ops.inOperator(str("nothing"), point));
    ScriptInstance* base = newPlain();
    base->setByKey(nameKey("inherited"), trueValue);
    // Stored under the text "7" and looked up below with the integer 7, so both forms must lead to
    // the same key.
    base->setByKey(nameKey("7"), trueValue);
    // Has no properties of its own, so a match can come only from its delegate.
    ScriptInstance* derived = ScriptInstance::create(runtime.objectTable(), base);
    keep(derived);
    EXPECT_TRUE(ops.inOperator(str("inherited"), derived->asValue()));
    EXPECT_TRUE(ops.inOperator(immediateInteger(7), derived->asValue()));
    EXPECT_FALSE(ops.inOperator(str("8"), derived->asValue()));
    expectError([&] { ops.inOperator(str("x"), nullObjectValue); }, ErrorType::TypeError, 1009);
    expectError([&] { ops.inOperator(str("x"), undefinedValue); }, ErrorType::TypeError, 1010);
}

TEST_F(PropertyAccessTest, ANameBoundInTwoNamespacesOfItsSetIsAmbiguous) {
    TaggedValue point = newOf(pointType)->asValue();
    Namespace* a = runtime.namespaces().intern(runtime, interned("urn:a"), NamespaceKind::Public);
    Namespace* b = runtime.namespaces().intern(runtime, interned("urn:b"), NamespaceKind::Public);
    const Namespace* both[] = {a, b};
    // The public namespace has no binding for dup, so searching this set finds just the one in b.
    // A set with several namespaces is fine as long as one of them matches.
    const Namespace* onlyB[] = {publicNs(), b};
    NamespaceSet* ambiguous = NamespaceSet::create(gc, both, 2);
    NamespaceSet* single = NamespaceSet::create(gc, onlyB, 2);
    keep(ambiguous);
    keep(single);
    NameQuery inBoth = NameQuery::multiname(interned("dup"), ambiguous);
    NameQuery inB = NameQuery::multiname(interned("dup"), single);
    // Two matches in one set raise 1008 on reads and on writes alike; neither binding is picked.
    expectError([&] { ops.getProperty(point, inBoth); }, ErrorType::ReferenceError, 1008);
    expectError([&] { ops.setProperty(point, inBoth, trueValue); }, ErrorType::ReferenceError, 1008);
    // The write must reach b's property alone: the qualified read in b gives 2, and the one in a
    // still gives undefined.
    ops.setProperty(point, inB, immediateInteger(2));
    EXPECT_EQ(describe(ops.getProperty(point, NameQuery::qualified(interned("dup"), b))), "int:2");
    EXPECT_EQ(ops.getProperty(point, NameQuery::qualified(interned("dup"), a)), undefinedValue);
}

TEST_F(PropertyAccessTest, SuperAccessUsesTheBaseBindingAndChecksTheReceiver) {
    // A method declared by Sub: its base is Point.
    DispatchTable* subTable = tableFor(subType);
    // Names the method taken to be running and the type that declares it. Super access starts from
    // the base of that declaring type, not from the receiver's own class.
    MethodContext running(subTable, subType->initializer(), subType);
    TaggedValue sub = newOf(subType)->asValue();
    ops.setProperty(sub, name("x"), immediateInteger(4));
    // Sub inherits the slot, so super access and ordinary access reach the same storage. The
    // setSuper that follows also coerces, storing "6" as the integer 6.
    EXPECT_EQ(describe(ops.getSuper(sub, name("x"), &running)), "int:4");
    ops.setSuper(sub, name("x"), str("6"), &running);
    EXPECT_EQ(describe(ops.getProperty(sub, name("x"))), "int:6");
    expectError([&] { ops.getSuper(sub, name("nothing"), &running); }, ErrorType::ReferenceError, 1069);
    expectError([&] { ops.setSuper(sub, name("m"), trueValue, &running); }, ErrorType::ReferenceError, 1037);
    // The running method is Sub's initializer, yet the constant is still refused: setSuper does
    // not give the permission that initProperty gives. A name that is missing raises 1069 on a
    // read and 1070 on a call.
    expectError([&] { ops.setSuper(sub, name("k"), trueValue, &running); }, ErrorType::ReferenceError, 1074);
    TaggedValue args[1] = {sub};
    expectError([&] { ops.callSuper(name("nothing"), 0, args, &running); }, ErrorType::ReferenceError, 1070);
    // A receiver that is not of the declaring type must not reach Point's slots.
    TaggedValue point = newOf(pointType)->asValue();
    // The point does have a slot x, but it is not a Sub, the type that declares the running
    // method. The receiver is checked against that type, and a mismatch is a VerifyError; null is
    // reported separately with 1009.
    expectError([&] { ops.getSuper(point, name("x"), &running); }, ErrorType::VerifyError, 1058);
    expectError([&] { ops.getSuper(newPlain()->asValue(), name("x"), &running); }, ErrorType::VerifyError, 1058);
    expectError([&] { ops.getSuper(nullObjectValue, name("x"), &running); }, ErrorType::TypeError, 1009);
    TaggedValue wrong[1] = {point};
    expectError([&] { ops.constructSuper(0, wrong, &running); }, ErrorType::VerifyError, 1058);
    // The same call with a Sub as receiver succeeds, so the error above came from the receiver
    // alone.
    expectNoError([&] { ops.constructSuper(0, args, &running); });
}

TEST_F(PropertyAccessTest, EnumerationVisitsTheDelegateChainAndEndsWithNull) {
    ScriptInstance* base = newPlain();
    base->setByKey(nameKey("b1"), immediateInteger(1));
    base->setByKey(nameKey("b2"), immediateInteger(2));
    ScriptInstance* object = ScriptInstance::create(runtime.objectTable(), base);
    keep(object);
    object->setByKey(nameKey("own"), immediateInteger(0));
    // hasNext2 updates both variables: when the object's own properties run out, current moves on
    // to the delegate. nextName and nextValue must therefore be given current and not the object
    // the loop began with.
    TaggedValue current = object->asValue();
    int32_t index = 0;
    std::vector<std::string> seen;
    while (ops.hasNext2(&current, &index)) {
        ASSERT_GT(index, 0);
        seen.push_back(describe(ops.nextName(current, index)) + "=" + describe(ops.nextValue(current, index)));
        // Three properties are expected, so this limit ends the test if the enumeration never
        // finishes.
        ASSERT_LT(seen.size(), 10u);
    }
    // The object's own properties first, then its delegate's (in table order).
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "string:own=int:0");
    // The order within the delegate's table is not fixed, so just the entries after the first are
    // sorted; the object's own property must come first without help.
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen[1], "string:b1=int:1");
    EXPECT_EQ(seen[2], "string:b2=int:2");
    // The end of the enumeration resets both variables, to null and 0.
    EXPECT_EQ(current, nullObjectValue);
    EXPECT_EQ(index, 0);
    // The one-register form stays on the object itself.
    int32_t i = ops.hasNext(object->asValue(), 0);
    EXPECT_GT(i, 0);
    // The object has one property of its own, so the second step ends with 0 although the delegate
    // has two more.
    EXPECT_EQ(ops.hasNext(object->asValue(), i), 0);
    EXPECT_EQ(ops.hasNext(nullObjectValue, 0), 0);
    EXPECT_EQ(ops.hasNext(object->asValue(), -1), 0);
    // 0 means the start or the end and is not a position, so it has no name and no value.
    EXPECT_EQ(ops.nextName(object->asValue(), 0), nullStringValue);
    EXPECT_EQ(ops.nextValue(object->asValue(), 0), undefinedValue);
    TaggedValue none = undefinedValue;
    // Starts above 0 to show that an enumeration over undefined not only ends at once but also
    // resets the index.
    int32_t at = 5;
    EXPECT_FALSE(ops.hasNext2(&none, &at));
    EXPECT_EQ(at, 0);
}

TEST_F(PropertyAccessTest, ObjectLiteralKeepsTheFirstValueOfARepeatedName) {
    // Stack order: deepest first, as NEW_OBJECT sees it.
    TaggedValue pairs[] = {str("a"), immediateInteger(1), str("b"), immediateInteger(2), str("a"), immediateInteger(3),
                           immediateInteger(5), trueValue};
    // The count is in pairs, so 4 covers eight values. The name a occurs twice, with 1 and then 3,
    // and the 1 nearer the bottom of the stack must win.
    TaggedValue object = ops.newObject(pairs, 4);
    EXPECT_EQ(describe(ops.getProperty(object, name("a"))), "int:1");
    EXPECT_EQ(describe(ops.getProperty(object, name("b"))), "int:2");
    // The last pair has the number 5 as its name, so it must be reachable as an index.
    EXPECT_EQ(describe(ops.getIndexed(object, 5)), "true");
}

} // namespace
} // namespace korvex::test
