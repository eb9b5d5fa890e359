// Dispatch tables and method contexts: sharing with the base table,
// interface slots with and without conflicts, activation tables, and the
// check that a method belongs to its table's type, the late scope of class
// creation, and the names of the error classes.
#include "objects/CapturedScopes.h"
#include "tests/objects/ObjectModelTestSupport.h"

#include <string>

namespace korvex::test {
namespace {

// Most tests here follow one path: a UnitWriter describes classes, load() turns the finished bytes
// into a unit, and tableFor() from the base fixture builds and links one dispatch table per type.
// The checks then compare context and table pointers, so they rely on tableFor() returning the
// same table each time it is asked about a type.
class DispatchTableTest : public ObjectModelTest {
protected:
    // The result is an index obtained from w, so it has to be used with that same writer.
    static uint32_t q(UnitWriter& w, std::string_view name) { return w.qname(w.publicNamespace(), name); }
};

// A declares three methods and B overrides only "two", so B should reuse A's contexts for "one"
// and "three" and get a new context for its override.
TEST_F(DispatchTableTest, InheritedMethodsShareTheBaseContexts) {
    UnitWriter w;
    uint32_t a = addClass(w, {.name = "A",
                              .baseName = q(w, "Object"),
                              .traits = {Trait::method(q(w, "one"), 0, trivialMethod(w)),
                                         Trait::method(q(w, "two"), 0, trivialMethod(w)),
                                         Trait::method(q(w, "three"), 0, trivialMethod(w))}});
    uint32_t b = addClass(w, {.name = "B",
                              .baseName = w.instance(a).name,
                              .traits = {Trait::method(q(w, "two"), 0, trivialMethod(w)).override()}});
    addScriptForClasses(w, {a, b});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    // Building B's table later looks up this same cached table as its base, which is what makes
    // the pointer comparison in the loop meaningful.
    DispatchTable* ta = tableFor(unit->instanceType(a));
    DispatchTable* tb = tableFor(unit->instanceType(b));
    ASSERT_TRUE(tb->isLinked());
    ASSERT_EQ(tb->methodCount(), ta->methodCount());
    int shared = 0, own = 0;
    for (uint32_t id = 0; id < tb->methodCount(); ++id) {
        // An id may have no context in B. Without this skip, two null contexts would compare equal
        // and be counted as shared.
        if (!tb->methodContext(id)) continue;
        if (tb->methodContext(id) == ta->methodContext(id)) {
            ++shared;
        } else {
            ++own;
            EXPECT_EQ(tb->methodContext(id)->table(), tb);
            EXPECT_EQ(tb->methodContext(id)->declaringType(), unit->instanceType(b));
        }
    }
    // "one" and "three" are shared, and the overridden "two" is B's own: 2 + 1.
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(own, 1);
    ASSERT_NE(tb->initContext(), nullptr);
    // The initializer is not inherited like a method: B's table must hold B's own initializer,
    // although B declares none explicitly here.
    EXPECT_EQ(tb->initContext()->method(), unit->instanceType(b)->initializer());
    // tableFor() has already linked this table, so this is a second call and must still report
    // success.
    EXPECT_TRUE(tb->link().ok()) << "linking again changes nothing";
}

TEST_F(DispatchTableTest, InterfaceSlotsReachTheImplementations) {
    // Eight interface methods in seven buckets: at least one conflict, and
    // every method still reaches its own implementation.
    UnitWriter w;
    // Entry i of each vector belongs to the method named "m" plus i. The method indexes are kept
    // so that interface method and implementation can be paired again once the unit is loaded.
    std::vector<Trait> ifaceTraits, implTraits;
    std::vector<uint32_t> ifaceMethods, implMethods;
    for (int i = 0; i < 8; ++i) {
        std::string name = "m" + std::to_string(i);
        // The interface method gets only a signature, while the class method below is a trivial
        // one that can stand as an implementation.
        ifaceMethods.push_back(w.method({}));
        ifaceTraits.push_back(Trait::method(q(w, name), 0, ifaceMethods.back()));
        implMethods.push_back(trivialMethod(w));
        implTraits.push_back(Trait::method(q(w, name), 0, implMethods.back()));
    }
    uint32_t iface = addClass(w, {.name = "I", .flags = 0x04, .traits = ifaceTraits});
    uint32_t impl = addClass(w, {.name = "C",
                                 .baseName = q(w, "Object"),
                                 .traits = implTraits,
                                 .interfaces = {w.instance(iface).name}});
    // D adds no traits and lists no interfaces, so whatever its interface slots hold must come
    // from C.
    uint32_t sub = addClass(w, {.name = "D", .baseName = w.instance(impl).name});
    addScriptForClasses(w, {iface, impl, sub});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    DispatchTable* table = tableFor(unit->instanceType(impl));
    DispatchTable* subTable = tableFor(unit->instanceType(sub));
    int conflicts = 0;
    for (uint32_t k = 0; k < TypeDescriptor::kInterfaceMethodEntries; ++k) {
        // Bit 4 of a slot value marks a conflict, meaning that several interface methods fell into
        // this bucket. Only such slots are compared between the two tables here; the remaining
        // ones are covered by the lookups below.
        if (table->interfaceSlot(k) & 4) {
            ++conflicts;
            EXPECT_EQ(subTable->interfaceSlot(k), table->interfaceSlot(k))
                << "an unchanged conflict is shared";
        }
    }
    // Only a lower bound is checked, because the number of conflicts depends on how the methods
    // spread over the buckets.
    EXPECT_GE(conflicts, 1);
    for (int i = 0; i < 8; ++i) {
        // The lookup key is the method declared by the interface, and the context that comes back
        // must carry the class's method. The same index i in both vectors ties the two together.
        MethodContext* context = table->interfaceMethodContext(unit->method(ifaceMethods[i]));
        ASSERT_NE(context, nullptr) << i;
        EXPECT_EQ(context->method(), unit->method(implMethods[i])) << i;
        // D must return the very same context object as C, not merely one for the same method.
        EXPECT_EQ(subTable->interfaceMethodContext(unit->method(ifaceMethods[i])), context) << i;
    }
}

// The counterpart of the previous test: a single interface method cannot collide with another, so
// no slot may carry the conflict bit.
TEST_F(DispatchTableTest, DistinctBucketsNeedNoStub) {
    UnitWriter w;
    uint32_t run = w.method({});
    uint32_t iface =
        addClass(w, {.name = "I", .flags = 0x04, .traits = {Trait::method(q(w, "run"), 0, run)}});
    uint32_t impl = addClass(w, {.name = "C",
                                 .baseName = q(w, "Object"),
                                 .traits = {Trait::method(q(w, "run"), 0, trivialMethod(w))},
                                 .interfaces = {w.instance(iface).name}});
    addScriptForClasses(w, {iface, impl});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    DispatchTable* table = tableFor(unit->instanceType(impl));
    int used = 0;
    for (uint32_t k = 0; k < TypeDescriptor::kInterfaceMethodEntries; ++k) {
        EXPECT_EQ(table->interfaceSlot(k) & 4, 0u);
        // The comparison adds 1 for a filled slot and 0 for an empty one, so the total is the
        // number of buckets in use.
        used += table->interfaceSlot(k) != 0;
    }
    EXPECT_EQ(used, 1);
    EXPECT_EQ(table->interfaceMethodContext(unit->method(run))->table(), table);
}

// m is a method of A, and B is a sibling that also derives from Object, so B does not inherit it.
// Pairing m with B's table must fail.
TEST_F(DispatchTableTest, AContextForAMethodOfAnotherTypeIs1107) {
    UnitWriter w;
    uint32_t m = trivialMethod(w);
    uint32_t a =
        addClass(w, {.name = "A", .baseName = q(w, "Object"), .traits = {Trait::method(q(w, "f"), 0, m)}});
    uint32_t b = addClass(w, {.name = "B", .baseName = q(w, "Object")});
    addScriptForClasses(w, {a, b});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodContext* context = nullptr;
    LoadStatus status = MethodContext::create(unit->method(m), tableFor(unit->instanceType(b)), &context);
    EXPECT_EQ(status.code(), 1107);
    // context started as null, so this shows that a failed create() hands no object out.
    EXPECT_EQ(context, nullptr);
}

TEST_F(DispatchTableTest, MethodsNeedingAnActivationGetALinkedActivationTable) {
    UnitWriter w;
    kvb::MethodSignature sig;
    sig.flags = kvb::method_flags::kNeedActivation;
    uint32_t m = w.method(sig);
    kvb::BodyBuilder& body = w.body(m);
    body.op(Opcode::RETURN_VOID);
    // The trait is put on the method body, not on the class, so it ends up as the single slot of
    // the activation type checked at the end.
    body.traits = {Trait::slot(q(w, "captured"), 1, q(w, "int"))};
    uint32_t a =
        addClass(w, {.name = "A", .baseName = q(w, "Object"), .traits = {Trait::method(q(w, "f"), 0, m)}});
    addScriptForClasses(w, {a});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    DispatchTable* table = tableFor(unit->instanceType(a));
    // The context is reached the way a caller would find it: name and namespace give a binding,
    // and the id inside that binding indexes the table's method contexts.
    BindingValue f = unit->instanceType(a)->findBinding(interned("f"), publicNs());
    MethodContext* context = table->methodContext(bindingId(f));
    ASSERT_NE(context->activationTable(), nullptr);
    // tableFor() was asked only for the class, so the activation table must have been created and
    // linked along with the class table.
    EXPECT_TRUE(context->activationTable()->isLinked());
    EXPECT_EQ(context->activationTable()->type(), unit->method(m)->activationType());
    EXPECT_EQ(context->activationTable()->type()->slotCount(), 1u);
}

// Covers when closeScope() accepts a scope: once, not null, before link(), and only on a table
// that was created without one. The accepted scope must then show up in the activation table as
// well.
TEST_F(DispatchTableTest, ALateScopeIsTakenOnceBeforeLinkingAndReachesActivations) {
    UnitWriter w;
    kvb::MethodSignature sig;
    sig.flags = kvb::method_flags::kNeedActivation;
    uint32_t m = w.method(sig);
    kvb::BodyBuilder& body = w.body(m);
    body.op(Opcode::RETURN_VOID);
    body.traits = {Trait::slot(q(w, "captured"), 1)};
    uint32_t a =
        addClass(w, {.name = "A", .baseName = q(w, "Object"), .traits = {Trait::method(q(w, "f"), 0, m)}});
    addScriptForClasses(w, {a});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* type = unit->instanceType(a);
    TaggedValue values[2] = {nameKey("outer"), nameKey("inner")};
    // The two scopes differ in length and are separate objects, so the pointer checks below can
    // tell which one a table kept.
    CapturedScopes* first = CapturedScopes::create(gc, nullNamespaceValue, values, 2);
    CapturedScopes* second = CapturedScopes::create(gc, nullNamespaceValue, values, 1);
    keep(first);
    keep(second);
    DispatchTable* late = nullptr;
    // The table is made directly because tableFor() would link it at once, leaving no moment in
    // which a scope could still be set. The third argument, null here, is the scope.
    ASSERT_TRUE(DispatchTable::create(type, tableFor(runtime.objectType()), nullptr, nullptr, nullptr, &late).ok());
    keep(late);
    // A null scope is refused and does not use up the one chance: the next call still succeeds.
    EXPECT_FALSE(late->closeScope(nullptr));
    EXPECT_TRUE(late->closeScope(first));
    // Refused although the table is not linked yet, because first is already in place.
    EXPECT_FALSE(late->closeScope(second));
    EXPECT_EQ(late->scope(), first);
    // Linking comes after the scope is set, since the activation table checked below has to carry
    // that scope.
    ASSERT_TRUE(late->link().ok());
    BindingValue f = type->findBinding(interned("f"), publicNs());
    ASSERT_NE(late->methodContext(bindingId(f))->activationTable(), nullptr);
    EXPECT_EQ(late->methodContext(bindingId(f))->activationTable()->scope(), first);

    // A linked table, or one made with a scope, keeps the one it has.
    DispatchTable* linked = tableFor(type);
    // This table has no scope either, but tableFor() has linked it, and that alone is enough for
    // the refusal.
    EXPECT_FALSE(linked->closeScope(first));
    EXPECT_EQ(linked->scope(), nullptr);
    DispatchTable* scoped = nullptr;
    ASSERT_TRUE(DispatchTable::create(type, tableFor(runtime.objectType()), second, nullptr, nullptr, &scoped).ok());
    keep(scoped);
    // This table is not linked, so the refusal here comes from the scope it was given at creation.
    EXPECT_FALSE(scoped->closeScope(first));
    EXPECT_EQ(scoped->scope(), second);
}

// A plain TEST, as the names need no runtime or collector. The expected list must follow the
// numeric order of ErrorClass, because the loop casts the index to the enum.
TEST(ErrorClassTest, EveryBuiltinErrorClassHasItsName) {
    const char* const expected[] = {"Error",          "DefinitionError", "EvalError",     "RangeError",
                                    "ReferenceError", "SecurityError",   "SyntaxError",   "TypeError",
                                    "URIError",       "VerifyError",     "UninitializedError", "ArgumentError"};
    // An ASSERT, so that an enum that has grown stops the test before the loop reads past the end
    // of expected.
    ASSERT_EQ(kErrorClassCount, sizeof expected / sizeof expected[0]);
    for (uint32_t i = 0; i < kErrorClassCount; ++i)
        EXPECT_STREQ(errorClassName(static_cast<ErrorClass>(i)), expected[i]);
    EXPECT_STREQ(errorClassName(ErrorClass::URIError), "URIError");
    // The count itself is one past the last valid value (12 with the list above), and such a value
    // falls back to "Error".
    EXPECT_STREQ(errorClassName(static_cast<ErrorClass>(kErrorClassCount)), "Error");
    // rfind() with position 0 can match only at the start, so this is a prefix test that leaves
    // the rest of the description open.
    EXPECT_EQ(LoadStatus::failure(ErrorClass::EvalError, 1066, "").describe().rfind("EvalError 1066", 0), 0u);
}

} // namespace
} // namespace korvex::test
