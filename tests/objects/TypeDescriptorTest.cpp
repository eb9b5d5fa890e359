// Type descriptors: slot layout on 64 bits, slot ids, the override and
// interface rules with their errors, slot defaults and the generated
// initialiser, signatures, and the lazily rebuilt layouts with their caches.
#include "tests/loader/LoaderTestSupport.h"

#include "format/ByteReader.h"
#include "memory/WeakRef.h"
#include "objects/BindingLayout.h"
#include "objects/TypeNames.h"
#include "objects/UnitBuffer.h"

#include <cmath>
#include <functional>

namespace korvex::test {
namespace {

using kvb::ValueKind;

// Fixture for loading a unit and resolving one of its types. Resolving is a separate step after
// loading, so the rules for slots, overrides and interfaces report through the status that resolve
// returns.
class TypeDescriptorTest : public LoaderTest {
protected:
    // Loads the unit, then resolves the named type.
    LoadStatus resolveIn(const kvb::Bytes& bytes, std::string_view type, BytecodeUnit** unitOut = nullptr) {
        BytecodeUnit* unit = load(bytes);
        if (unitOut) *unitOut = unit;
        // The code -1 marks a failure before resolve was reached. It has the same error class as a
        // broken rule, so the code is what keeps a bad unit from passing as an expected rule
        // error.
        if (!unit) return LoadStatus::verifyError(-1, "parse failed");
        TypeDescriptor* t = typeNamed(unit, type);
        if (!t) return LoadStatus::verifyError(-1, "no such type");
        return t->resolve();
    }
    static uint32_t q(UnitWriter& w, std::string_view name) { return w.qname(w.publicNamespace(), name); }
};

TEST_F(TypeDescriptorTest, SlotsAreLaidOutWithGapsFilled) {
    // int x, Number y, int z from an 8-aligned start s: x at s, y at s + 8, z
    // at s + 4 (the gap y left); then a tagged value and a String pointer at
    // 8-aligned offsets.
    UnitWriter w;
    // All slots have id 0, which leaves the numbering to the type: they are numbered in the order
    // of declaration. Offsets follow another order, since z may go back into the gap that y left.
    uint32_t c = addClass(
        w,
        {.name = "P",
         .baseName = q(w, "Object"),
         .flags = 0x01,
         .traits = {Trait::slot(q(w, "x"), 0, q(w, "int")), Trait::slot(q(w, "y"), 0, q(w, "Number")),
                    Trait::slot(q(w, "z"), 0, q(w, "int")), Trait::slot(q(w, "any"), 0),
                    Trait::slot(q(w, "s"), 0, q(w, "String")), Trait::slot(q(w, "b"), 0, q(w, "Boolean"))}});
    addScriptForClasses(w, {c});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "P", &unit).ok());
    TypeDescriptor* t = typeNamed(unit, "P");
    ASSERT_EQ(t->slotCount(), 6u);
    uint32_t s = TypeDescriptor::kPlainObjectSize;
    struct Expect {
        uint32_t offset;
        SlotKind kind;
    };
    // Listed by slot number, not by offset: the third entry, z, lies before the second. any is at
    // s + 16 because x, z and y fill the first 16 bytes.
    const Expect expected[] = {{s, SlotKind::Int},         {s + 8, SlotKind::Number},
                               {s + 4, SlotKind::Int},     {s + 16, SlotKind::Tagged},
                               {s + 24, SlotKind::String}, {s + 32, SlotKind::Boolean}};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(slotOffset(t->slotWord(i)), expected[i].offset) << "slot " << i;
        EXPECT_EQ(slotKind(t->slotWord(i)), expected[i].kind) << "slot " << i;
    }
    // Sealed, but its base (Object) has an inline table, so it has one too.
    EXPECT_FALSE(t->isDynamic());
    // The Boolean starts at s + 32 and does not fill its 8 bytes. The table needs an aligned
    // start, so it moves up to s + 40.
    EXPECT_EQ(t->dynamicTableOffset(), s + 40);
    EXPECT_EQ(t->instanceSize(), s + 40 + TypeDescriptor::kDynamicTableSize);
    // The pointer map marks exactly the words of the tagged and String slots.
    EXPECT_EQ(t->pointerMap()[0], (uint64_t(1) << ((s + 16) / 8)) | (uint64_t(1) << ((s + 24) / 8)));

    BindingValue x = t->findBinding(interned("x"), publicNs());
    EXPECT_EQ(bindingKind(x), BindingKind::Variable);
    EXPECT_EQ(bindingId(x), 0u);
}

// The inline table comes after the last slot, so its place depends on the type: s + 8 in A, but s
// + 16 in B, whose own Number takes s + 8. Code that reaches for the table must use the offset of
// the object's actual type and not that of a base.
TEST_F(TypeDescriptorTest, DerivedSlotsFollowTheBaseAndDynamicTypesGetATable) {
    UnitWriter w;
    uint32_t a = addClass(
        w, {.name = "A", .baseName = q(w, "Object"), .traits = {Trait::slot(q(w, "a"), 1, q(w, "int"))}});
    uint32_t b = addClass(
        w,
        {.name = "B", .baseName = w.instance(a).name, .traits = {Trait::slot(q(w, "b"), 2, q(w, "Number"))}});
    addScriptForClasses(w, {a, b});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "B", &unit).ok());
    TypeDescriptor* tb = typeNamed(unit, "B");
    TypeDescriptor* ta = typeNamed(unit, "A");
    uint32_t s = TypeDescriptor::kPlainObjectSize;
    ASSERT_EQ(tb->slotCount(), 2u);
    // Code written for A reads slot a at A's offset, so a subclass may add slots only behind those
    // it inherits.
    EXPECT_EQ(slotOffset(tb->slotWord(0)), s) << "inherited slot keeps its offset";
    EXPECT_EQ(slotOffset(tb->slotWord(1)), s + 8);
    // The trait declares slot id 1 and the binding says 0: ids in the unit count from 1, with 0
    // for none, and binding ids count from 0.
    EXPECT_EQ(bindingId(tb->findBinding(interned("a"), publicNs())), 0u) << "found through the base";
    // The int ends at s + 4, and the table start is rounded up to the next multiple of 8.
    EXPECT_EQ(ta->dynamicTableOffset(), s + 8);
    EXPECT_EQ(ta->instanceSize(), s + 8 + TypeDescriptor::kDynamicTableSize);
    EXPECT_EQ(tb->dynamicTableOffset(), s + 16);
    EXPECT_TRUE(tb->isSubtypeOf(ta));
    EXPECT_TRUE(tb->isSubtypeOf(runtime.objectType()));
    EXPECT_FALSE(ta->isSubtypeOf(tb));
    EXPECT_FALSE(ta->isSubtypeOf(nullptr));
}

// ---- rules with their errors, as a table -------------------------------------------------------------

struct RuleCase {
    // Becomes part of the generated test name, so it must be unique in the table and contain only
    // letters, digits or underscores.
    const char* name;
    // A nonzero code is expected together with the VerifyError class. A rule that raises another
    // class needs a test of its own.
    int code; // 0: resolves
    // Builds class "T" (and whatever it needs) into the writer.
    std::function<void(UnitWriter&)> build;
};

// Does the same as the fixture's q, but as a free function, because the builders in the table
// below run without a fixture object.
uint32_t qn(UnitWriter& w, std::string_view name) {
    return w.qname(w.publicNamespace(), name);
}

// Base class "B" with a method m, a getter g, a setter s and a slot v.
uint32_t baseWithMembers(UnitWriter& w) {
    // The single slot v takes id 1, so the slots of a class derived from B begin at 2. The cases
    // on slot ids below count from there. B also has a getter without a setter and a setter
    // without a getter, so that a subclass can add the missing half.
    return addClass(
        w, {.name = "B",
            .baseName = qn(w, "Object"),
            .traits = {Trait::method(qn(w, "m"), 0, trivialMethod(w)),
                       Trait::getter(qn(w, "g"), 0, trivialMethod(w)),
                       Trait::setter(qn(w, "s"), 0, trivialMethod(w, {0})), Trait::slot(qn(w, "v"), 1)}});
}

// Writes class T with the given traits on top of B, or on top of another class. A base of 0 means
// that none was given, so class index 0 cannot be passed as one. The base goes into the script's
// list before T.
void derived(UnitWriter& w, std::vector<Trait> traits, uint32_t base = 0) {
    uint32_t b = base ? base : baseWithMembers(w);
    uint32_t t = addClass(w, {.name = "T", .baseName = w.instance(b).name, .traits = std::move(traits)});
    addScriptForClasses(w, {b, t});
}

// Each row writes a unit in which T breaks one rule or just keeps it. Cases come in near pairs,
// such as an override with and without its attribute, so that a changed check shows up on the side
// it moved to.
const RuleCase kRuleCases[] = {
    {"OverrideWithTheAttribute", 0,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "m"), 0, trivialMethod(w)).override()}); }},
    {"OverrideWithoutTheAttribute", 1053,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "m"), 0, trivialMethod(w))}); }},
    {"OverrideOfNothing", 1053,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "fresh"), 0, trivialMethod(w)).override()}); }},
    {"MethodOverASlot", 1053,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "v"), 0, trivialMethod(w)).override()}); }},
    {"MethodOverAGetter", 1053,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "g"), 0, trivialMethod(w)).override()}); }},
    {"SetterBesideAnInheritedGetter", 0,
     [](UnitWriter& w) { derived(w, {Trait::setter(qn(w, "g"), 0, trivialMethod(w, {0}))}); }},
    {"GetterOverrideWithoutTheAttribute", 1053,
     [](UnitWriter& w) { derived(w, {Trait::getter(qn(w, "g"), 0, trivialMethod(w))}); }},
    {"OverrideWithAnotherSignature", 1053,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "m"), 0, trivialMethod(w, {0})).override()}); }},
    {"NameBoundTwice", 1107,
     [](UnitWriter& w) {
         // Neither slot asks for an id, so there is no quarrel over numbers. The shared name alone
         // makes this fail.
         derived(w, {Trait::slot(qn(w, "d"), 0), Trait::slot(qn(w, "d"), 0)});
     }},
    {"SlotIdInsideTheBase", 1053, [](UnitWriter& w) { derived(w, {Trait::slot(qn(w, "d"), 1)}); }},
    {"SlotIdAboveTheCount", 1107, [](UnitWriter& w) { derived(w, {Trait::slot(qn(w, "d"), 3)}); }},
    {"SlotIdUsedTwice", 1107,
     [](UnitWriter& w) {
         // Two slots on top of B make 2 and 3 the valid ids. 2 is in range for both, and the
         // failure is that it is claimed twice.
         derived(w, {Trait::slot(qn(w, "d"), 2), Trait::slot(qn(w, "e"), 2)});
     }},
    {"SlotIdLeavesAHole", 1107,
     [](UnitWriter& w) {
         // 3 is within the count of three slots, but nothing claims 2. A slot without an id does
         // not fill the hole, so declared and automatic numbering cannot be combined this way.
         derived(w, {Trait::slot(qn(w, "d"), 3), Trait::slot(qn(w, "e"), 0)});
     }},
    {"DeclaredSlotIds", 0,
     [](UnitWriter& w) {
         // The ids 3 and 2 cover the range behind B completely. Their order of declaration does
         // not matter.
         derived(w, {Trait::slot(qn(w, "e"), 3), Trait::slot(qn(w, "d"), 2)});
     }},
    {"SlotTypeUnknown", 1014,
     [](UnitWriter& w) { derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "Nowhere"))}); }},
    {"SlotTypeVoid", 1022, [](UnitWriter& w) { derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "void"))}); }},
    {"IntDefaultOfOneAndAHalf", 1102,
     [](UnitWriter& w) {
         // Defaults are not converted to the slot's type: 1.5 is refused rather than cut to 1.
         derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "int"), w.number(1.5), ValueKind::Double)});
     }},
    {"UintDefaultNegative", 1102,
     [](UnitWriter& w) {
         // -1 is a valid int constant but lies outside the range of uint. It is refused and not
         // wrapped round to 4294967295.
         derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "uint"), w.integer(-1), ValueKind::Int)});
     }},
    {"BooleanDefaultString", 1102,
     [](UnitWriter& w) {
         derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "Boolean"), w.string("x"), ValueKind::Utf8)});
     }},
    {"ObjectDefaultUndefined", 1102,
     [](UnitWriter& w) {
         // An Object slot does not take undefined as its default, whereas the untyped parameter in
         // SignaturesResolveTypesAndDefaults does.
         derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "Object"), 1, ValueKind::Undefined)});
     }},
    {"ClassTypedDefaultNotNull", 1102,
     [](UnitWriter& w) {
         // The constant itself is valid. It fails because a slot typed with a class such as Array
         // has no use for a number as its starting value.
         derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "Array"), w.integer(1), ValueKind::Int)});
     }},
    {"DefaultIndexOutOfRange", 1032,
     [](UnitWriter& w) { derived(w, {Trait::slot(qn(w, "d"), 0, qn(w, "int"), 900, ValueKind::Int)}); }},
    {"InterfaceWithASlot", 1057,
     [](UnitWriter& w) {
         // Here T is the interface itself, so no base class is written and derived is not used.
         uint32_t i = addClass(w, {.name = "T", .flags = 0x04, .traits = {Trait::slot(qn(w, "d"), 0)}});
         addScriptForClasses(w, {i});
     }},
    {"InterfaceImplemented", 0,
     [](UnitWriter& w) {
         // Flag 0x04 makes this an interface. Its method is written with a signature and no body,
         // unlike the methods from trivialMethod.
         uint32_t iface = addClass(
             w, {.name = "I", .flags = 0x04, .traits = {Trait::method(qn(w, "run"), 0, w.method({}))}});
         // The implementing method has no override attribute. Meeting an interface is not
         // overriding, so the attribute that a base class method demands is not needed here.
         uint32_t t = addClass(w, {.name = "T",
                                   .baseName = qn(w, "Object"),
                                   .traits = {Trait::method(qn(w, "run"), 0, trivialMethod(w))},
                                   .interfaces = {w.instance(iface).name}});
         addScriptForClasses(w, {iface, t});
     }},
    {"InterfaceMethodMissing", 1053,
     [](UnitWriter& w) {
         uint32_t iface = addClass(
             w, {.name = "I", .flags = 0x04, .traits = {Trait::method(qn(w, "run"), 0, w.method({}))}});
         // T names the interface and declares no traits, so nothing it has or inherits can stand
         // for run.
         uint32_t t =
             addClass(w, {.name = "T", .baseName = qn(w, "Object"), .interfaces = {w.instance(iface).name}});
         addScriptForClasses(w, {iface, t});
     }},
    {"InterfaceMethodWithAnotherSignature", 1053,
     [](UnitWriter& w) {
         uint32_t iface = addClass(
             w, {.name = "I", .flags = 0x04, .traits = {Trait::method(qn(w, "run"), 0, w.method({}))}});
         // The name matches, but the interface's run takes nothing and this one takes an int.
         // Callers through the interface would pass the wrong arguments, so a match by name is not
         // enough.
         uint32_t t =
             addClass(w, {.name = "T",
                          .baseName = qn(w, "Object"),
                          .traits = {Trait::method(qn(w, "run"), 0, trivialMethod(w, {qn(w, "int")}))},
                          .interfaces = {w.instance(iface).name}});
         addScriptForClasses(w, {iface, t});
     }},
    {"InterfaceGetterImplementedBySlot", 1053,
     [](UnitWriter& w) {
         uint32_t iface = addClass(
             w, {.name = "I", .flags = 0x04, .traits = {Trait::getter(qn(w, "p"), 0, w.method({}))}});
         // Reading p would look alike in script, but an interface call goes through a method id,
         // and a slot has none.
         uint32_t t = addClass(w, {.name = "T",
                                   .baseName = qn(w, "Object"),
                                   .traits = {Trait::slot(qn(w, "p"), 0)},
                                   .interfaces = {w.instance(iface).name}});
         addScriptForClasses(w, {iface, t});
     }},
    {"ParameterTypeVoid", 1022,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "f"), 0, trivialMethod(w, {qn(w, "void")}))}); }},
    {"ReturnTypeVoid", 0,
     [](UnitWriter& w) { derived(w, {Trait::method(qn(w, "f"), 0, trivialMethod(w, {}, qn(w, "void")))}); }},
    {"OptionalDefaultThatDoesNotFit", 1102,
     [](UnitWriter& w) {
         // The class itself is in order: the fault is in a parameter default of one of its
         // methods. It surfaces when T is resolved, without the method being called.
         kvb::MethodSignature sig;
         sig.paramTypes = {qn(w, "int")};
         sig.optionals = {{w.string("no"), ValueKind::Utf8}};
         uint32_t m = w.method(sig);
         w.body(m).op(Opcode::RETURN_VOID);
         derived(w, {Trait::method(qn(w, "f"), 0, m)});
     }},
};

// Runs the table above through the fixture, one generated test for each row.
class TypeRuleTest : public TypeDescriptorTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TypeRuleTest, ResolvesOrFailsWithItsCode) {
    UnitWriter w;
    GetParam().build(w);
    LoadStatus status = resolveIn(w.finish(), "T");
    if (GetParam().code == 0) {
        EXPECT_TRUE(status.ok()) << status.describe();
    } else {
        // The code is compared first because the helper's own failures are VerifyErrors too. A
        // unit that does not parse gives -1 and is caught here.
        EXPECT_EQ(status.code(), GetParam().code) << status.describe();
        EXPECT_EQ(status.errorClass(), ErrorClass::VerifyError);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TypeRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

// T overrides m, adds the missing setter to the inherited getter g and declares a new method n.
// Callers compiled against B use B's ids, so the first two must keep their numbers, and only n may
// get a new one.
TEST_F(TypeDescriptorTest, OverridesKeepTheirIdsAndAccessorsMerge) {
    UnitWriter w;
    uint32_t b = baseWithMembers(w);
    uint32_t setter = trivialMethod(w, {0});
    uint32_t over = trivialMethod(w);
    uint32_t t = addClass(
        w, {.name = "T",
            .baseName = w.instance(b).name,
            .traits = {Trait::method(qn(w, "m"), 0, over).override(), Trait::setter(qn(w, "g"), 0, setter),
                       Trait::method(qn(w, "n"), 0, trivialMethod(w))}});
    addScriptForClasses(w, {b, t});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "T", &unit).ok());
    TypeDescriptor* base = typeNamed(unit, "B");
    TypeDescriptor* type = typeNamed(unit, "T");
    BindingValue baseM = base->findBinding(interned("m"), publicNs());
    BindingValue m = type->findBinding(interned("m"), publicNs());
    EXPECT_EQ(bindingKind(m), BindingKind::Method);
    EXPECT_EQ(bindingId(m), bindingId(baseM)) << "an override takes the inherited id";
    // The id is the same as in B, and what it leads to is T's method. That is how a call through a
    // fixed id reaches the override.
    EXPECT_EQ(type->methodAt(bindingId(m)), unit->method(over));
    EXPECT_EQ(base->methodAt(bindingId(m)), base->methodAt(bindingId(baseM)));
    BindingValue g = type->findBinding(interned("g"), publicNs());
    EXPECT_EQ(bindingKind(g), BindingKind::GetterSetter);
    EXPECT_EQ(bindingId(g), bindingId(base->findBinding(interned("g"), publicNs())));
    // A getter and its setter have neighbouring ids, getter first. The getter keeps B's id, so the
    // id behind a lone getter has to stay free for a setter that a subclass adds later.
    EXPECT_EQ(type->methodAt(bindingId(g) + 1), unit->method(setter));
    // Ids run from 0, so B's method count is the first number free for T. The setter for g has not
    // used it up, because it went into the pair of g.
    EXPECT_EQ(bindingId(type->findBinding(interned("n"), publicNs())), base->methodCount())
        << "new ids follow the base";
}

TEST_F(TypeDescriptorTest, OverridesOfObjectMethodsAreMarked) {
    // Object gets a method here: a builtin unit of its own.
    ObjectRuntime rt(gc);
    // A fresh runtime and a domain without a parent keep this Object apart from the one the
    // fixture already has.
    DomainContext* domain = DomainContext::create(rt, nullptr);
    UnitWriter w;
    // The argument is built before the class is added, so the toString of Object is the first
    // method written and has index 0. The last check below relies on that.
    uint32_t object =
        addClass(w, {.name = "Object", .traits = {Trait::method(qn(w, "toString"), 0, trivialMethod(w))}});
    uint32_t over = trivialMethod(w);
    uint32_t t = addClass(w, {.name = "T",
                              .baseName = qn(w, "Object"),
                              .traits = {Trait::method(qn(w, "toString"), 0, over).override()}});
    addScriptForClasses(w, {object, t});
    ParseOptions options;
    // There is no Object to look up elsewhere, because this unit brings its own.
    options.hasToplevel = false;
    ParseResult result = UnitParser::parse(rt, w.finish(), domain, options);
    ASSERT_TRUE(result.ok()) << result.status.describe();
    ASSERT_TRUE(typeNamed(result.unit, "T")->resolve().ok());
    EXPECT_TRUE(result.unit->method(over)->hasFlag(MethodDescriptor::kOverridesObjectMethod));
    // The mark goes on the overriding method and not on the one in Object, so it tells whether the
    // usual behaviour has been replaced.
    EXPECT_FALSE(result.unit->method(0)->hasFlag(MethodDescriptor::kOverridesObjectMethod));
}

// The interface's methods are named in a namespace of its own, while the class declares public
// ones. Resolving T must join the two, both for lookups by name and for calls by method
// descriptor.
TEST_F(TypeDescriptorTest, InterfacesAreInTheTableAndItsMethodEntries) {
    UnitWriter w;
    uint32_t ifaceNs = w.namespaceEntry(kvb::NamespaceKind::Namespace, "I");
    uint32_t run = w.method({});
    uint32_t stop = w.method({});
    uint32_t iface = addClass(w, {.name = "I",
                                  .flags = 0x04,
                                  .traits = {Trait::method(w.qname(ifaceNs, "run"), 0, run),
                                             Trait::method(w.qname(ifaceNs, "stop"), 0, stop)}});
    uint32_t runImpl = trivialMethod(w);
    uint32_t stopImpl = trivialMethod(w);
    // Public methods implement the interface's names.
    uint32_t t = addClass(
        w, {.name = "T",
            .baseName = qn(w, "Object"),
            .traits = {Trait::method(qn(w, "run"), 0, runImpl), Trait::method(qn(w, "stop"), 0, stopImpl)},
            .interfaces = {w.instance(iface).name}});
    addScriptForClasses(w, {iface, t});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "T", &unit).ok());
    TypeDescriptor* type = typeNamed(unit, "T");
    TypeDescriptor* i = typeNamed(unit, "I");
    EXPECT_TRUE(type->isSubtypeOf(i));
    EXPECT_FALSE(i->isSubtypeOf(type));
    Namespace* ns = unit->namespaceAt(ifaceNs);
    // Equal bindings mean that both names lead to one method id. An override in a subclass then
    // takes effect under the public name and under the interface's name together.
    EXPECT_EQ(type->findBinding(interned("run"), ns), type->findBinding(interned("run"), publicNs()))
        << "the public binding is entered under the interface's name";
    // interfaceMethodId turns the interface's descriptor into an id in T's own method table. Two
    // methods are checked so that a mapping that always gives the first entry, or swaps them, is
    // noticed.
    for (uint32_t m : {run, stop}) {
        uint32_t id = 0;
        // Must succeed before the id is used, since otherwise it would still be the 0 set above,
        // which can be a valid method id.
        ASSERT_TRUE(type->interfaceMethodId(unit->method(m), &id));
        EXPECT_EQ(type->methodAt(id), unit->method(m == run ? runImpl : stopImpl));
    }
}

TEST_F(TypeDescriptorTest, DefaultsBecomeAnInitialiserPrologue) {
    UnitWriter w;
    // Of these six slots three need a write: the first for 3, the fifth for NaN and the sixth for
    // -0. An int 0, an int without a default and a Boolean without one already match the zeroed
    // memory of a new object. A Number without a default does not, because it must start as NaN.
    uint32_t c = addClass(
        w, {.name = "D",
            .baseName = qn(w, "Object"),
            .traits = {
                Trait::slot(qn(w, "three"), 0, qn(w, "int"), w.integer(3), ValueKind::Int),
                Trait::slot(qn(w, "zero"), 0, qn(w, "int"), w.integer(0), ValueKind::Int),
                Trait::slot(qn(w, "plain"), 0, qn(w, "int")), Trait::slot(qn(w, "off"), 0, qn(w, "Boolean")),
                Trait::slot(qn(w, "nan"), 0, qn(w, "Number")),
                Trait::slot(qn(w, "minusZero"), 0, qn(w, "Number"), w.number(-0.0), ValueKind::Double)}});
    addScriptForClasses(w, {c});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "D", &unit).ok());
    TypeDescriptor* type = typeNamed(unit, "D");
    UnitBuffer* prologue = type->initializer()->initPrologue();
    ASSERT_NE(prologue, nullptr);
    // The class has an initialiser of its own. The prologue is put in front of it, so the method
    // does not count as synthetic.
    EXPECT_FALSE(type->initializer()->isSyntheticInitializer());
    std::vector<uint8_t> code(prologue->data(), prologue->data() + prologue->length());
    MethodDescriptor::BodyHeader header = type->initializer()->bodyHeader();
    std::vector<uint8_t> expected = {
        0xD0, 0x2D, static_cast<uint8_t>(unit->poolCount(BytecodeUnit::Pool::Int) - 2),
        0x6D, 1,    0xD0,
        0x28, 0x6D, 5, // NaN for the Number slot without a default
        0xD0, 0x2F, 1,
        0x6D, 6}; // -0 is written, +0 would not be
    // The int constants: 3 was added before 0, so its index is count - 2.
    ASSERT_GE(code.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + static_cast<ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(code[expected.size()], 0xEE) << "then a jump into the method's own code";
    // Reading starts after the jump byte, where two numbers of variable length give the position
    // and length of the method's own code. The prologue refers to that code and does not copy it,
    // so both must agree with the body header.
    kvb::ByteReader reader(std::span<const uint8_t>(code), expected.size() + 1, code.size());
    EXPECT_EQ(reader.readVu32(), header.codePosition);
    EXPECT_EQ(reader.readU30(), header.codeLength);
}

// The slot belongs to the method's activation object and not to a class. Such a type has no
// initialiser in the unit to put a prologue in front of, so resolving it must create one to hold
// the default.
TEST_F(TypeDescriptorTest, ActivationDefaultsGetASyntheticInitialiser) {
    UnitWriter w;
    kvb::MethodSignature sig;
    uint32_t m = w.method(sig);
    kvb::BodyBuilder& body = w.body(m);
    body.op(Opcode::RETURN_VOID);
    body.traits = {Trait::slot(qn(w, "local"), 1, qn(w, "int"), w.integer(7), ValueKind::Int)};
    addScriptForClasses(w, {}, {Trait::method(qn(w, "f"), 0, m)});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* activation = unit->method(m)->activationType();
    ASSERT_NE(activation, nullptr);
    ASSERT_TRUE(activation->resolve().ok());
    MethodDescriptor* init = activation->initializer();
    ASSERT_NE(init, nullptr);
    EXPECT_TRUE(init->isSyntheticInitializer());
    // The link back to the type is needed because no class in the unit declares this method.
    EXPECT_EQ(init->declaringType(), activation);
    UnitBuffer* code = init->initPrologue();
    // Guards the next line, which reads the last byte. A synthetic initialiser has no code of its
    // own to continue with, so it must end by returning instead of with a jump.
    ASSERT_GT(code->length(), 0u);
    EXPECT_EQ(code->data()[code->length() - 1], 0x47) << "ends in RETURN_VOID";
    // There is no signature in the unit for this method, and asking for it must still work for
    // callers that treat all methods alike.
    EXPECT_TRUE(init->resolveSignature().ok());
}

TEST_F(TypeDescriptorTest, SignaturesResolveTypesAndDefaults) {
    UnitWriter w;
    kvb::MethodSignature sig;
    sig.returnType = qn(w, "String");
    sig.paramTypes = {qn(w, "int"), qn(w, "Number"), 0};
    // Optional values belong to the last parameters: with three parameters and two values, 2.5
    // goes to the Number and undefined to the untyped one, while the int stays required.
    sig.optionals = {{w.number(2.5), ValueKind::Double}, {0, ValueKind::Undefined}};
    uint32_t m = w.method(sig);
    w.body(m).op(Opcode::RETURN_VOID);
    uint32_t vec = w.typeName(qn(w, "Vector"), {qn(w, "int")});
    uint32_t k =
        addClass(w, {.name = "K", .baseName = qn(w, "Object"), .traits = {Trait::method(qn(w, "f"), 0, m)}});
    // Written after class K because it needs K's name. Vector.<int> above needs no class from this
    // unit.
    uint32_t vecK = w.typeName(qn(w, "Vector"), {w.instance(k).name});
    addScriptForClasses(w, {k});
    BytecodeUnit* unit = nullptr;
    ASSERT_TRUE(resolveIn(w.finish(), "K", &unit).ok());
    MethodDescriptor* method = unit->method(m);
    // Nothing here asked for the signature. Resolving K has decoded those of its methods on the
    // way.
    ASSERT_TRUE(method->signatureDecoded());
    EXPECT_EQ(method->returnType(), builtin(BuiltinType::String));
    EXPECT_EQ(method->paramType(0), builtin(BuiltinType::Int));
    EXPECT_EQ(method->paramType(1), builtin(BuiltinType::Number));
    // A null type means untyped, which is different from a parameter typed as Object.
    EXPECT_EQ(method->paramType(2), nullptr);
    EXPECT_EQ(method->receiverType(), typeNamed(unit, "K"));
    // Four places of 8 bytes: the receiver and three parameters. The int takes a full place too.
    EXPECT_EQ(method->argumentAreaSize(), 32u);
    // Counted from the first optional parameter, not from the first parameter: entry 0 is the
    // default of parameter 1.
    EXPECT_EQ(boxedDouble(method->optionalDefault(0)), 2.5);
    EXPECT_EQ(method->optionalDefault(1), undefinedValue) << "untyped, no value: undefined";

    TypeDescriptor* t = nullptr;
    ASSERT_TRUE(resolveTypeName(*unit, vec, TypeUse::Other, &t).ok());
    // Vector.<int> has a builtin type of its own, so no specialised type is made for it, in
    // contrast to the vector of K below.
    EXPECT_EQ(t, builtin(BuiltinType::VectorInt));
    TypeDescriptor* first = nullptr;
    TypeDescriptor* second = nullptr;
    ASSERT_TRUE(resolveTypeName(*unit, vecK, TypeUse::Other, &first).ok());
    ASSERT_TRUE(resolveTypeName(*unit, vecK, TypeUse::Other, &second).ok());
    // Types are compared by pointer, so a second object for the same element type would make two
    // equal vectors count as different types.
    EXPECT_EQ(first, second) << "one specialised type per element type";
    EXPECT_EQ(first->kind(), TypeKind::Specialized);
    EXPECT_EQ(first->elementType(), typeNamed(unit, "K"));
    EXPECT_EQ(first->name(), interned("Vector.<K>"));
    EXPECT_EQ(resolveTypeName(*unit, 5000, TypeUse::Other, &t).code(), 1032);
}

// A function type adds nothing to the builtin Function: slot and method counts equal those of its
// base. It is linked to Object, is dynamic, so functions can take properties, and is final.
TEST_F(TypeDescriptorTest, FunctionTypesHaveNoSlotsOfTheirOwn) {
    TypeDescriptor* function = builtin(BuiltinType::Function);
    TypeDescriptor* type = TypeDescriptor::createFunctionType(runtime, nullptr);
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(type->resolve().ok());
    EXPECT_EQ(type->kind(), TypeKind::Function);
    EXPECT_EQ(type->base(), function);
    EXPECT_EQ(type->linkedType(), runtime.objectType());
    EXPECT_TRUE(type->isDynamic() && type->isFinal());
    EXPECT_EQ(type->slotCount(), function->slotCount());
    EXPECT_EQ(type->methodCount(), function->methodCount());
    EXPECT_TRUE(type->isSubtypeOf(function));
    EXPECT_EQ(type->slotType(99), nullptr) << "out-of-range queries answer nothing";
    EXPECT_EQ(type->methodAt(99), nullptr);
}

// A catch scope has at most one slot, for the variable of the handler. Creating one does not fail.
// A bad name or type is reported when the scope is resolved, with the code of the name lookup.
TEST_F(TypeDescriptorTest, CatchScopesHoldTheHandlersVariable) {
    UnitWriter w;
    uint32_t variable = q(w, "e");
    uint32_t errorType = q(w, "Error");
    uint32_t unknown = q(w, "NoSuchError");
    // The namespace of such a name is supplied at run time, so it cannot serve as a fixed variable
    // name. That gives 1033 below, distinct from 1032 for an index outside the pool.
    uint32_t late = w.rtqname("x");
    addScriptForClasses(w, {});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* scope = TypeDescriptor::createCatchScopeType(runtime, unit, variable, errorType);
    ASSERT_TRUE(scope->resolve().ok());
    EXPECT_EQ(scope->kind(), TypeKind::CatchScope);
    EXPECT_TRUE(scope->isFinal());
    EXPECT_FALSE(scope->isDynamic());
    ASSERT_EQ(scope->slotCount(), 1u);
    EXPECT_EQ(scope->slotType(0), builtin(BuiltinType::Error));
    EXPECT_EQ(slotKind(scope->slotWord(0)), SlotKind::Object);
    EXPECT_EQ(bindingKind(scope->findBinding(interned("e"), publicNs())), BindingKind::Variable);
    // Index 0 for the variable means that the handler has none. The scope type still exists but
    // has no slot.
    EXPECT_EQ(TypeDescriptor::createCatchScopeType(runtime, unit, 0, 0)->slotCount(), 0u);
    // The variable is valid here, so 1014 comes from the error type that cannot be found.
    EXPECT_EQ(TypeDescriptor::createCatchScopeType(runtime, unit, variable, unknown)->resolve().code(), 1014);
    EXPECT_EQ(TypeDescriptor::createCatchScopeType(runtime, unit, late, 0)->resolve().code(), 1033);
    EXPECT_EQ(TypeDescriptor::createCatchScopeType(runtime, unit, 5000, 0)->resolve().code(), 1032);
}

// Two classes named X live in packages a and b, and the name looked up allows both namespaces.
// Choosing either would make the result depend on load order, so the lookup fails. The class is
// TypeError, unlike the VerifyError of the rule table.
TEST_F(TypeDescriptorTest, AmbiguousTypeNamesAreTypeError1008) {
    UnitWriter w;
    uint32_t a = w.packageNamespace("a");
    uint32_t b = w.packageNamespace("b");
    uint32_t ca = addClass(w, {.name = "X"});
    // The class was added with a bare name. Replacing it with a name in the package's namespace is
    // what keeps the two classes from clashing when the unit is loaded.
    w.instance(ca).name = w.qname(a, "X");
    w.instance(ca).baseName = qn(w, "Object");
    uint32_t cb = addClass(w, {.name = "X"});
    w.instance(cb).name = w.qname(b, "X");
    w.instance(cb).baseName = qn(w, "Object");
    uint32_t ambiguous = w.multiname("X", w.namespaceSet({a, b}));
    addScriptForClasses(w, {ca, cb});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* t = nullptr;
    LoadStatus status = resolveTypeName(*unit, ambiguous, TypeUse::Other, &t);
    EXPECT_EQ(status.code(), 1008);
    EXPECT_EQ(status.errorClass(), ErrorClass::TypeError);
}

// With room for one layout, resolving B pushes out that of A. Being pushed out does not destroy a
// layout: it stays reachable from its type until a collection, and the next query after that
// builds it again.
TEST_F(TypeDescriptorTest, LayoutsAreDroppedAndRebuiltThroughTheBoundedCache) {
    runtime.setCacheCapacities(1, 1);
    UnitWriter w;
    uint32_t a = addClass(w, {.name = "A",
                              .baseName = qn(w, "Object"),
                              .traits = {Trait::slot(qn(w, "x"), 0, qn(w, "int")),
                                         Trait::method(qn(w, "m"), 0, trivialMethod(w))}});
    uint32_t b =
        addClass(w, {.name = "B", .baseName = qn(w, "Object"), .traits = {Trait::slot(qn(w, "y"), 0)}});
    addScriptForClasses(w, {a, b});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    // Holds the type over the collection in place of an ordinary pointer. The pointer used before
    // the collection is confined to the block below, and a new one is fetched afterwards.
    Hidden hiddenA(typeNamed(unit, "A"));
    {
        TypeDescriptor* ta = typeNamed(unit, "A");
        ASSERT_TRUE(ta->resolve().ok());
        EXPECT_TRUE(runtime.bindingsCache().contains(ta->layout()));
        ASSERT_TRUE(typeNamed(unit, "B")->resolve().ok());
        EXPECT_FALSE(runtime.bindingsCache().contains(ta->layoutIfPresent()))
            << "the second layout displaced the first";
        EXPECT_EQ(runtime.bindingsCache().size(), 1u);
    }
    collectWithoutStackCopies();
    TypeDescriptor* ta = hiddenA.get<TypeDescriptor>();
    EXPECT_EQ(ta->layoutIfPresent(), nullptr) << "the collector reclaimed the uncached layout";
    // An ordinary lookup is enough to bring the layout back: callers need not check for it or call
    // resolve again.
    BindingValue x = ta->findBinding(interned("x"), publicNs());
    EXPECT_EQ(bindingKind(x), BindingKind::Variable);
    // Objects made before the collection keep their memory as it was, so a rebuilt layout must
    // give every slot the same offset.
    EXPECT_EQ(slotOffset(ta->slotWord(0)), TypeDescriptor::kPlainObjectSize);
    EXPECT_EQ(bindingKind(ta->findBinding(interned("m"), publicNs())), BindingKind::Method);
    EXPECT_TRUE(runtime.bindingsCache().contains(ta->layoutIfPresent())) << "the rebuilt layout is cached";
}

// B and D each have a protected namespace of their own. A member that D inherits must also be
// found under D's namespace, and an override there must be matched with the method that B declared
// under another one.
TEST_F(TypeDescriptorTest, ProtectedMembersAreSeenUnderEachTypesProtectedNamespace) {
    UnitWriter w;
    uint32_t baseProtected = w.namespaceEntry(kvb::NamespaceKind::Protected, "B");
    uint32_t ownProtected = w.namespaceEntry(kvb::NamespaceKind::Protected, "D");
    uint32_t pm = trivialMethod(w);
    uint32_t over = trivialMethod(w);
    uint32_t b = addClass(w, {.name = "B",
                              .baseName = q(w, "Object"),
                              .traits = {Trait::method(w.qname(baseProtected, "pm"), 0, pm),
                                         Trait::slot(w.qname(baseProtected, "ps"), 0)},
                              .protectedNs = baseProtected});
    // The two names pm differ in their namespace. A comparison by full name would find nothing to
    // override and refuse the class, so success here already shows that the protected namespaces
    // are matched.
    uint32_t d = addClass(w, {.name = "D",
                              .baseName = w.instance(b).name,
                              .traits = {Trait::method(w.qname(ownProtected, "pm"), 0, over).override()},
                              .protectedNs = ownProtected});
    addScriptForClasses(w, {b, d});
    BytecodeUnit* unit = nullptr;
    LoadStatus status = resolveIn(w.finish(), "D", &unit);
    ASSERT_TRUE(status.ok()) << status.describe();
    TypeDescriptor* type = typeNamed(unit, "D");
    Namespace* dp = unit->namespaceAt(ownProtected);
    BindingValue ps = type->findBinding(interned("ps"), dp);
    // ps has no declaration in D, so the binding can only be B's, entered a second time under D's
    // namespace with the same slot id.
    EXPECT_EQ(ps, typeNamed(unit, "B")->findBinding(interned("ps"), unit->namespaceAt(baseProtected)))
        << "the base's protected slot, under D's protected namespace";
    BindingValue m = type->findBinding(interned("pm"), dp);
    EXPECT_EQ(bindingKind(m), BindingKind::Method);
    EXPECT_EQ(type->methodAt(bindingId(m)), unit->method(over))
        << "the override replaced the protected method";
}

TEST_F(TypeDescriptorTest, RebuiltLayoutsMatchTheFirstOnes) {
    // A hierarchy of ten classes, each with slots of mixed sizes, methods,
    // overrides and accessors; with one-entry caches every layout but the
    // last is reclaimed by a collection and then rebuilt from the bytes.
    runtime.setCacheCapacities(1, 1);
    UnitWriter w;
    std::vector<uint32_t> classes;
    uint32_t base = q(w, "Object");
    for (int c = 0; c < 10; ++c) {
        std::string n = std::to_string(c);
        std::vector<Trait> traits = {
            Trait::slot(q(w, "i" + n), 0, q(w, "int")), Trait::slot(q(w, "d" + n), 0, q(w, "Number")),
            Trait::slot(q(w, "a" + n), 0), Trait::getter(q(w, "g" + n), 0, trivialMethod(w)),
            Trait::method(q(w, "m" + n), 0, trivialMethod(w))};
        // Every class below the first overrides m0, so one method id leads to a different method
        // in each of the ten. A rebuild that took the base's method instead would be noticed.
        if (c > 0) traits.push_back(Trait::method(q(w, "m0"), 0, trivialMethod(w)).override());
        classes.push_back(addClass(w, {.name = "C" + n, .baseName = base, .traits = traits}));
        // The next class extends the one just added, which makes a single chain from C0 to C9.
        base = w.instance(classes.back()).name;
    }
    uint32_t other = addClass(w, {.name = "Other", .baseName = q(w, "Object")});
    // Other has to be in the script's list with the rest, but it is taken out again afterwards, so
    // the loops below see just the ten classes of the chain.
    classes.push_back(other);
    addScriptForClasses(w, classes);
    classes.pop_back();
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    // Types and methods are compared by address. A collection followed by a rebuild may replace
    // the layout, but must lead to the same type and method descriptors as before.
    struct Snapshot {
        std::vector<uint32_t> slotWords;
        std::vector<const void*> slotTypes;
        std::vector<const void*> methods;
        std::vector<BindingValue> bindings;
        bool operator==(const Snapshot&) const = default;
    };
    auto snapshot = [&](TypeDescriptor* t) {
        Snapshot s;
        for (uint32_t i = 0; i < t->slotCount(); ++i) {
            s.slotWords.push_back(t->slotWord(i));
            s.slotTypes.push_back(t->slotType(i));
        }
        for (uint32_t id = 0; id < t->methodCount(); ++id)
            s.methods.push_back(t->methodAt(id));
        // All 50 names are asked of every class, including those that only a later class declares.
        // For C3, i7 is a miss, and the misses must stay the same too.
        for (int c = 0; c < 10; ++c) {
            std::string n = std::to_string(c);
            for (const std::string& name : {"i" + n, "d" + n, "a" + n, "g" + n, "m" + n})
                s.bindings.push_back(t->findBinding(interned(name), publicNs()));
        }
        return s;
    };
    std::vector<Snapshot> before;
    std::vector<Hidden> types;
    // The snapshots are taken while the layouts are first built. Types are kept as Hidden values
    // and not as pointers, as in the smaller cache test above.
    for (uint32_t c : classes) {
        ASSERT_TRUE(unit->instanceType(c)->resolve().ok());
        before.push_back(snapshot(unit->instanceType(c)));
        types.emplace_back(unit->instanceType(c));
    }
    // The cache now holds an unrelated layout; a derived layout keeps its
    // bases' alive, so this is what lets the whole hierarchy go.
    ASSERT_TRUE(unit->instanceType(other)->resolve().ok());
    collectWithoutStackCopies();
    int rebuilt = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        TypeDescriptor* t = types[i].get<TypeDescriptor>();
        // Must come before the snapshot, whose queries rebuild the layout and would leave nothing
        // to count.
        rebuilt += t->layoutIfPresent() == nullptr;
        EXPECT_EQ(snapshot(t), before[i]) << "class " << i;
    }
    // Without this the comparison could pass by reading the original layouts again. It asks for
    // more than none and not for all ten, since one rebuild is enough to show that the path was
    // taken.
    EXPECT_GT(rebuilt, 0) << "some layouts were reclaimed";
}

} // namespace
} // namespace korvex::test
