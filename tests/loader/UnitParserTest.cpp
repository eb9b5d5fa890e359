// The unit parser: what a valid unit turns into, and one broken unit for
// every failure rule, each ending in its VerifyError code.
#include "tests/loader/LoaderTestSupport.h"

#include "format/ByteReader.h"
#include "format/UnitDecoder.h"
#include "loader/NativeTables.h"
#include "objects/NamespaceSet.h"

#include <cmath>
#include <functional>
#include <map>

namespace korvex::test {
namespace {

using kvb::Bytes;
using kvb::NameEntry;
using kvb::NameKind;
using kvb::Pool;
using kvb::Section;

// Natives for every method index below `count`, classes with a native size.
class TestNatives final : public NativeTables {
public:
    // A count of 0 still supplies class entries, which suits a unit that has no native methods but
    // needs native sizes.
    explicit TestNatives(uint32_t count) : m_count(count) {}
    // All indices share one entry, whose handler and thunk are null, so these natives can be bound
    // but not called.
    const NativeMethodEntry* method(uint32_t index) const override {
        return index < m_count ? &m_entry : nullptr;
    }
    const NativeClassEntry* classEntry(uint32_t) const override { return &m_class; }
    const NativeScriptEntry* scriptEntry(uint32_t) const override { return nullptr; }

    // The last value is the flag word that NativeMethodsComeFromTheTables expects to find on the
    // bound method.
    NativeMethodEntry m_entry{nullptr, nullptr, 0x00480000};
    // The 48 is the native size from which the slot offsets in the native size test are worked
    // out.
    NativeClassEntry m_class{48, 0, nullptr, nullptr};

private:
    uint32_t m_count;
};

class UnitParserTest : public LoaderTest {};

TEST_F(UnitParserTest, PoolsAreDecodedEagerlyAndNamesOnUse) {
    UnitWriter w;
    uint32_t i = w.integer(-7);
    // Above 2147483647, the largest int, so reading it as signed would give a negative number.
    uint32_t u = w.unsignedInteger(4000000000u);
    uint32_t d = w.number(2.5);
    uint32_t s = w.string("hello");
    uint32_t pkg = w.packageNamespace("a.b");
    uint32_t internal = w.namespaceEntry(kvb::NamespaceKind::PackageInternal, "a.b");
    // Two entries with the same name, to show that private namespaces are told apart by their
    // entry and not by their name.
    uint32_t priv1 = w.privateNamespace("p");
    uint32_t priv2 = w.privateNamespace("p");
    // Name index 0 stands for no name; the namespace then gets the URI "undefined".
    uint32_t noName = w.namespaceEntry(kvb::NamespaceEntry{kvb::NamespaceKind::Package, 0});
    uint32_t set = w.namespaceSet({pkg, internal});
    uint32_t q = w.qname(pkg, "x");
    uint32_t qa = w.qnameAttribute(pkg, "x");
    uint32_t rt = w.rtqname("y");
    uint32_t rtl = w.rtqnameLate();
    uint32_t mn = w.multiname("z", set);
    uint32_t mnl = w.multinameLateAttribute(set);
    addScriptForClasses(w, {});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);

    EXPECT_EQ(unit->intAt(i), -7);
    EXPECT_EQ(unit->uintAt(u), 4000000000u);
    EXPECT_EQ(boxedDouble(unit->doubleAt(d)), 2.5);
    // Index 0 has no entry in the unit and reads as NaN in the double pool.
    EXPECT_TRUE(std::isnan(boxedDouble(unit->doubleAt(0))));
    EXPECT_EQ(unit->stringAt(s), interned("hello"));
    EXPECT_TRUE(unit->stringAt(s)->isSticky()) << "pool strings are permanent";
    EXPECT_EQ(unit->namespaceAt(pkg)->kind(), NamespaceKind::Public);
    EXPECT_EQ(unit->namespaceAt(internal)->kind(), NamespaceKind::PackageInternal);
    // find() looks in the runtime's own table, so equal pointers show that the unit uses the
    // shared namespace and not a private copy.
    EXPECT_EQ(unit->namespaceAt(pkg), runtime.namespaces().find(interned("a.b"), NamespaceKind::Public));
    EXPECT_NE(unit->namespaceAt(priv1), unit->namespaceAt(priv2)) << "private namespaces are never shared";
    EXPECT_TRUE(unit->namespaceAt(priv1)->isPrivate());
    EXPECT_EQ(unit->namespaceAt(noName)->uri(), interned("undefined"));
    EXPECT_EQ(unit->namespaceSetAt(set)->count(), 2u);

    struct NameCase {
        uint32_t index;
        uint32_t flags;
        const char* name;
    };
    // The flags say what the name leaves open until run time. The late kinds have no name in the
    // pool and are expected to give null; the attribute forms differ from the plain ones by one
    // flag.
    const NameCase names[] = {
        {q, NameQuery::kQualified, "x"},
        {qa, NameQuery::kQualified | NameQuery::kAttribute, "x"},
        {rt, NameQuery::kQualified | NameQuery::kRuntimeNamespace, "y"},
        {rtl, NameQuery::kQualified | NameQuery::kRuntimeNamespace | NameQuery::kRuntimeName, nullptr},
        {mn, NameQuery::kNamespaceSet, "z"},
        {mnl, NameQuery::kNamespaceSet | NameQuery::kRuntimeName | NameQuery::kAttribute, nullptr},
    };
    for (const NameCase& c : names) {
        NameQuery query = unit->name(c.index);
        EXPECT_EQ(query.flags(), c.flags) << "name " << c.index;
        EXPECT_EQ(query.name(), c.name ? interned(c.name) : nullptr) << "name " << c.index;
    }
    EXPECT_EQ(unit->name(q).singleNamespace(), unit->namespaceAt(pkg));
    EXPECT_EQ(unit->name(mn).namespaceSet(), unit->namespaceSetAt(set));
}

TEST_F(UnitParserTest, EmptyPoolsAreValid) {
    UnitWriter w;
    // The count includes the implied entry 0, so a count of 1 followed by no entries is an empty
    // pool, and poolCount() below is 1 as well.
    for (Section s : {Section::IntPool, Section::UintPool, Section::DoublePool, Section::StringPool,
                      Section::NamespacePool, Section::NamespaceSetPool, Section::NamePool})
        w.overrideCount(s, 1);
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->poolCount(BytecodeUnit::Pool::String), 1u);
    EXPECT_EQ(unit->methodCount(), 0u);
}

TEST_F(UnitParserTest, ClassesBecomeTypesBoundToTheirMethods) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t object = w.qname(pub, "Object");
    uint32_t protectedNs = w.namespaceEntry(kvb::NamespaceKind::Protected, "A");
    uint32_t method = trivialMethod(w);
    // Flag 0x02 makes the class final and 0x01 takes away its being dynamic. B below has no flags
    // and is therefore dynamic.
    uint32_t a = addClass(w, {.name = "A",
                              .baseName = object,
                              .flags = 0x02 | 0x01,
                              .traits = {Trait::method(w.qname(pub, "f"), 0, method).final()},
                              .protectedNs = protectedNs});
    uint32_t b = addClass(w, {.name = "B", .baseName = object});
    addScriptForClasses(w, {a, b});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);

    TypeDescriptor* typeA = unit->instanceType(a);
    ASSERT_NE(typeA, nullptr);
    EXPECT_EQ(typeA->name(), interned("A"));
    EXPECT_EQ(typeA->ns(), publicNs());
    EXPECT_EQ(typeA->base(), runtime.objectType());
    EXPECT_EQ(typeA->kind(), TypeKind::Instance);
    EXPECT_TRUE(typeA->isFinal());
    EXPECT_FALSE(typeA->isDynamic());
    EXPECT_EQ(typeA->protectedNamespace()->kind(), NamespaceKind::Protected);
    EXPECT_TRUE(unit->instanceType(b)->isDynamic());

    // Each class gives two types. The class side is named after the instance type with "$" added,
    // is linked to it and derives from Class, whatever the base of the instance type.
    TypeDescriptor* classA = unit->classType(a);
    EXPECT_EQ(classA->name(), interned("A$"));
    EXPECT_EQ(classA->kind(), TypeKind::Class);
    EXPECT_EQ(classA->linkedType(), typeA);
    EXPECT_EQ(classA->base(), builtin(BuiltinType::Class));
    EXPECT_TRUE(classA->isDynamic() && classA->isFinal());

    MethodDescriptor* f = unit->method(method);
    EXPECT_EQ(f->declaringType(), typeA);
    EXPECT_TRUE(f->hasFlag(MethodDescriptor::kFinal | MethodDescriptor::kBound));
    EXPECT_TRUE(f->hasBody());
    EXPECT_EQ(typeA->initializer()->declaringType(), typeA);
    // In the default run mode the class initialiser is marked to be interpreted, while an ordinary
    // method such as f is not.
    EXPECT_TRUE(classA->initializer()->hasFlag(MethodDescriptor::kAlwaysInterpreted));
    EXPECT_FALSE(f->hasFlag(MethodDescriptor::kAlwaysInterpreted));

    TypeDescriptor* script = unit->scriptType(0);
    EXPECT_EQ(script->kind(), TypeKind::Script);
    EXPECT_EQ(script->base(), runtime.objectType());
    // One public class trait fills two tables of the domain: findScript gives the script that
    // defines the name, findClass the instance type.
    EXPECT_EQ(roots.userDomain->findScript(interned("A"), publicNs()), script);
    EXPECT_EQ(roots.userDomain->findClass(interned("A"), publicNs()), typeA);
    // The unit does not define int, so the lookup goes on to the builtin definitions.
    EXPECT_EQ(roots.userDomain->findClass(interned("int"), publicNs()), builtin(BuiltinType::Int));
}

TEST_F(UnitParserTest, InitialisersOfJitAlwaysRunsMayBeCompiled) {
    UnitWriter w;
    addScriptForClasses(w, {});
    ParseOptions options;
    // The only change from a default load is the run mode, so it alone accounts for the missing
    // flag.
    options.runMode = RunMode::JitAlways;
    BytecodeUnit* unit = load(w.finish(), options);
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->scriptInitializer(0)->hasFlag(MethodDescriptor::kAlwaysInterpreted));
}

TEST_F(UnitParserTest, BuiltinTableIsFilledFromTheFirstImage) {
    // The mapping holds both ways: the table finds the type by its code, and the type reports the
    // same code back.
    for (BuiltinType code : {BuiltinType::Object, BuiltinType::Class, BuiltinType::Int, BuiltinType::String,
                             BuiltinType::VectorObject}) {
        ASSERT_NE(builtin(code), nullptr);
        EXPECT_EQ(builtin(code)->builtin(), code);
    }
    EXPECT_TRUE(builtin(BuiltinType::Int)->hasFlag(TypeDescriptor::kConstructedByClass));
    EXPECT_FALSE(builtin(BuiltinType::Error)->hasFlag(TypeDescriptor::kConstructedByClass));
    // void has no class behind it in the image, so the loader makes a pseudo type for it and
    // registers it in the builtin domain under its name.
    TypeDescriptor* voidType = builtin(BuiltinType::Void);
    ASSERT_NE(voidType, nullptr);
    EXPECT_EQ(voidType->kind(), TypeKind::Pseudo);
    EXPECT_EQ(roots.builtinDomain->findClass(interned("void"), publicNs()), voidType);
    EXPECT_EQ(builtin(BuiltinType::Null)->name(), interned("null"));
    EXPECT_EQ(builtin(BuiltinType::XML), nullptr) << "types the image lacks stay empty";
    using ClassType = ObjectRuntime::ClassType;
    // The expected names end in "$" because these entries are class sides and not instance types.
    for (auto [which, name] : {std::pair{ClassType::Math, "Math$"}, std::pair{ClassType::Number, "Number$"},
                               std::pair{ClassType::Int, "int$"}, std::pair{ClassType::String, "String$"},
                               std::pair{ClassType::Vector, "Vector$"}}) {
        ASSERT_NE(runtime.classType(which), nullptr) << name;
        EXPECT_EQ(runtime.classType(which)->name(), interned(name));
        EXPECT_EQ(runtime.classType(which)->kind(), TypeKind::Class);
    }
}

TEST_F(UnitParserTest, TraitAttributesAndMetadataSetMethodFlags) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    // The entry's name alone matters: a method trait that carries it gets kNeedsDxns, while the
    // entry named Other leaves the flags alone.
    uint32_t dxns = w.metadata({w.string("NeedsDxns"), {}});
    uint32_t other = w.metadata({w.string("Other"), {{w.string("key"), w.string("value")}}});
    uint32_t base = trivialMethod(w);
    uint32_t over = trivialMethod(w);
    uint32_t plainMethod = trivialMethod(w);
    uint32_t b = addClass(w, {.name = "B",
                              .baseName = w.qname(pub, "Object"),
                              .traits = {Trait::method(w.qname(pub, "m"), 0, base).withMetadata({dxns})}});
    uint32_t d =
        addClass(w, {.name = "D",
                     .baseName = w.instance(b).name,
                     .traits = {Trait::method(w.qname(pub, "m"), 0, over).override().final(),
                                Trait::method(w.qname(pub, "p"), 0, plainMethod).withMetadata({other})}});
    // Built by hand so that the trait of B can carry metadata while that of D has none.
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    script.traits = {Trait::classTrait(w.instance(b).name, 1, b).withMetadata({other}),
                     Trait::classTrait(w.instance(d).name, 2, d)};
    w.addScript(script);
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->method(base)->hasFlag(MethodDescriptor::kNeedsDxns));
    EXPECT_FALSE(unit->method(base)->hasFlag(MethodDescriptor::kOverride));
    EXPECT_TRUE(unit->method(over)->hasFlag(MethodDescriptor::kOverride | MethodDescriptor::kFinal));
    EXPECT_FALSE(unit->method(over)->hasFlag(MethodDescriptor::kNeedsDxns));
    EXPECT_FALSE(unit->method(plainMethod)->hasFlag(MethodDescriptor::kNeedsDxns));
    EXPECT_EQ(unit->metadataCount(), 2u);
    // The value is a position in the unit's bytes, with 0 meaning that there is no metadata.
    EXPECT_NE(unit->instanceType(b)->classMetadataPosition(), 0u) << "the class trait's metadata is recorded";
    EXPECT_EQ(unit->instanceType(d)->classMetadataPosition(), 0u);

    // The metadata table: per method id the position of its trait's list.
    TypeDescriptor* type = unit->instanceType(d);
    ASSERT_TRUE(type->resolve().ok());
    uint32_t slots = 0, methods = 0;
    // The table has the entries of the slots first and those of the methods after them, so the
    // entry of a method is at slots + its binding id.
    const uint32_t* table = type->metadataTable(&slots, &methods);
    ASSERT_NE(table, nullptr);
    uint32_t pId = bindingId(type->findBinding(interned("p"), publicNs()));
    uint32_t mId = bindingId(type->findBinding(interned("m"), publicNs()));
    ASSERT_NE(table[slots + pId], 0u);
    // The table stores a byte position, and the list is read in place from the unit's own bytes.
    kvb::ByteReader reader(unit->bytes(), table[slots + pId], unit->bytes().size());
    EXPECT_EQ(reader.readU30(), other) << "the list holds the metadata index";
    // The m of B carries metadata, but the override in D does not, and the entry is not inherited
    // from the base.
    EXPECT_EQ(table[slots + mId], 0u) << "the override carries none";
}

TEST_F(UnitParserTest, NativeSizesComeFromTheTablesAndAreInherited) {
    UnitWriter natives;
    uint32_t pub = natives.publicNamespace();
    uint32_t n =
        addClass(natives, {.name = "N",
                           .baseName = natives.qname(pub, "Object"),
                           .traits = {Trait::slot(natives.qname(pub, "s"), 0, natives.qname(pub, "int"))}});
    addScriptForClasses(natives, {n});
    // No native methods are needed here, only the class entry with its size of 48.
    TestNatives tables(0);
    ParseOptions options;
    options.natives = &tables;
    BytecodeUnit* nativeUnit = load(natives.finish(), options);
    ASSERT_NE(nativeUnit, nullptr);
    TypeDescriptor* nativeType = nativeUnit->instanceType(n);
    EXPECT_EQ(nativeType->nativeSize(), 48u);

    UnitWriter w;
    // M is loaded without tables and finds N in the domain, so its native size can only come from
    // its base.
    uint32_t m = addClass(w, {.name = "M",
                              .baseName = w.qname(w.publicNamespace(), "N"),
                              .traits = {Trait::slot(w.qname(w.publicNamespace(), "t"), 0,
                                                     w.qname(w.publicNamespace(), "int"))}});
    addScriptForClasses(w, {m});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* derived = unit->instanceType(m);
    EXPECT_EQ(derived->nativeSize(), 48u) << "the nearest base with a native part decides";
    ASSERT_TRUE(derived->resolve().ok());
    // The layout is the native part at 0 to 47, then the inherited int s at 48 to 51, then M's own
    // int t at 48 + 4 = 52.
    EXPECT_EQ(slotOffset(derived->slotWord(0)), 48u) << "the base's slot follows the native part";
    EXPECT_EQ(slotOffset(derived->slotWord(1)), 52u) << "an int fills the next 4 bytes";
}

TEST_F(UnitParserTest, DuplicateNamesKeepTheFirstDefinition) {
    // Two classes named C in one unit: both types exist, the unit's table
    // and the domain keep the first.
    UnitWriter w;
    uint32_t object = w.qname(w.publicNamespace(), "Object");
    uint32_t first = addClass(w, {.name = "C", .baseName = object});
    uint32_t second = addClass(w, {.name = "C", .baseName = object});
    addScriptForClasses(w, {first, second});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    // The later class is not dropped: its type is still reachable by class index, but a lookup by
    // name does not lead to it.
    ASSERT_NE(unit->instanceType(first), unit->instanceType(second));
    EXPECT_EQ(unit->findType(interned("C"), publicNs()), unit->instanceType(first));
    EXPECT_EQ(roots.userDomain->findClass(interned("C"), publicNs()), unit->instanceType(first));

    // A later unit defining C again does not replace the domain's entry.
    UnitWriter again;
    uint32_t third =
        addClass(again, {.name = "C", .baseName = again.qname(again.publicNamespace(), "Object")});
    addScriptForClasses(again, {third});
    BytecodeUnit* later = load(again.finish());
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(roots.userDomain->findClass(interned("C"), publicNs()), unit->instanceType(first));
    // The script table follows the same rule, so the class and the script found under one name
    // come from the same unit.
    EXPECT_EQ(roots.userDomain->findScript(interned("C"), publicNs()), unit->scriptType(0));
}

TEST_F(UnitParserTest, PrivateScriptNamesStayInTheUnit) {
    UnitWriter w;
    uint32_t priv = w.privateNamespace();
    addScriptForClasses(w, {}, {Trait::slot(w.qname(priv, "hidden"), 1)});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    Namespace* ns = unit->namespaceAt(priv);
    // The name is kept in a table of the unit, where code of that unit can find it, and the
    // domain's table does not get it.
    EXPECT_EQ(unit->findPrivateScript(interned("hidden"), ns), unit->scriptType(0));
    EXPECT_EQ(roots.userDomain->findScript(interned("hidden"), ns), nullptr);
}

TEST_F(UnitParserTest, BodiesRecordHeaderActivationAndHandlers) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    kvb::MethodSignature sig;
    sig.paramTypes = {0, 0};
    sig.flags = kvb::method_flags::kNeedActivation;
    uint32_t m = w.method(sig);
    kvb::BodyBuilder& body = w.body(m);
    body.maxStack = 3;
    // The receiver and two parameters already take three locals, so 5 is a valid count and differs
    // from the stack size of 3.
    body.localCount = 5;
    // The labels mark a range that holds the push and the pop. The target comes after the first
    // return, outside that range.
    kvb::Label from = body.here();
    body.op(Opcode::PUSH_NULL);
    body.op(Opcode::POP);
    kvb::Label to = body.here();
    body.op(Opcode::RETURN_VOID);
    kvb::Label target = body.here();
    body.op(Opcode::RETURN_VOID);
    body.addHandler(from, to, target);
    body.traits = {Trait::slot(w.qname(pub, "local"), 1)};
    addScriptForClasses(w, {}, {Trait::method(w.qname(pub, "f"), 0, m)});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodDescriptor* method = unit->method(m);
    EXPECT_EQ(method->paramCount(), 2u);
    // The signature did not set this flag; it comes from the handler in the body.
    EXPECT_TRUE(method->hasFlag(MethodDescriptor::kHasExceptions));
    MethodDescriptor::BodyHeader header = method->bodyHeader();
    EXPECT_EQ(header.maxStack, 3u);
    EXPECT_EQ(header.localCount, 5u);
    EXPECT_EQ(header.exceptionCount, 1u);
    // The code position counts from the start of the unit, not from the start of the body.
    EXPECT_EQ(unit->bytes()[header.codePosition], static_cast<uint8_t>(Opcode::PUSH_NULL));
    ASSERT_NE(method->activationType(), nullptr);
    EXPECT_EQ(method->activationType()->kind(), TypeKind::Activation);
    EXPECT_TRUE(method->activationType()->isFinal());
    EXPECT_FALSE(unit->scriptInitializer(0)->activationType()) << "no activation without need or traits";
}

TEST_F(UnitParserTest, LoadingAdvancesTheGenerationAndEmptiesTheCaches) {
    uint64_t before = runtime.definitionGeneration();
    UnitWriter w;
    addScriptForClasses(w, {});
    Bytes bytes = w.finish();
    load(bytes);
    // One load advances the generation by exactly one.
    EXPECT_EQ(runtime.definitionGeneration(), before + 1);
    // The frozen value is exempt: a load leaves it as it is, where counting on would turn it into
    // an ordinary generation.
    runtime.setDefinitionGeneration(ObjectRuntime::kFrozenGeneration);
    load(bytes);
    EXPECT_EQ(runtime.definitionGeneration(), ObjectRuntime::kFrozenGeneration);
}

TEST_F(UnitParserTest, NativeMethodsComeFromTheTables) {
    UnitWriter w;
    kvb::MethodSignature sig;
    sig.flags = kvb::method_flags::kNative;
    uint32_t native = w.method(sig);
    addScriptForClasses(w, {}, {Trait::method(w.qname(w.publicNamespace(), "n"), 0, native)});
    // Created once the unit is complete, so that the count covers every method written above.
    TestNatives natives(w.methodCount());
    ParseOptions options;
    options.natives = &natives;
    BytecodeUnit* unit = load(w.finish(), options);
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->nativeTablesSupplied());
    EXPECT_TRUE(unit->method(native)->isNative());
    EXPECT_TRUE(unit->method(native)->hasFlag(0x00480000));
}

TEST_F(UnitParserTest, AFailedParseLeavesTheDomainUnchanged) {
    UnitWriter w;
    uint32_t object = w.qname(w.publicNamespace(), "Object");
    uint32_t c = addClass(w, {.name = "Lost", .baseName = object});
    addScriptForClasses(w, {c});
    w.body(0).op(Opcode::RETURN_VOID); // a second body for method 0
    // Bodies come after the classes and scripts in a unit, so the error is met when Lost has
    // already been decoded. Names may therefore reach the domain only once the whole unit has been
    // accepted.
    ParseResult result = parse(w.finish());
    ASSERT_EQ(result.status.code(), 1121) << result.status.describe();
    EXPECT_EQ(result.unit, nullptr);
    EXPECT_EQ(roots.userDomain->findScript(interned("Lost"), publicNs()), nullptr);
    EXPECT_EQ(roots.userDomain->findClass(interned("Lost"), publicNs()), nullptr);
}

TEST_F(UnitParserTest, AFailedBuiltinParseLeavesNoBuiltinTypes) {
    // The fixture's runtime already has its builtin table filled, so the test takes a new one,
    // with a domain that has no parent.
    ObjectRuntime fresh(gc);
    DomainContext* domain = DomainContext::create(fresh, nullptr);
    UnitWriter w;
    addClass(w, {.name = "Object"});
    w.insertRaw(Section::Bodies, {0xFF}); // a stray byte: the body count is wrong
    w.overrideCount(Section::Bodies, 99);
    ParseOptions options;
    options.hasToplevel = false;
    ParseResult result = UnitParser::parse(fresh, w.finish(), domain, options);
    EXPECT_EQ(result.status.code(), 1107);
    // The class named Object had been read before the count failed, so the builtin table has to be
    // left empty for a later attempt.
    EXPECT_EQ(fresh.objectType(), nullptr);
    EXPECT_FALSE(fresh.builtinTableFilled());
    // The pseudo types must not stay behind in the domain either.
    EXPECT_EQ(domain->findClass(interned("void"), fresh.publicNs()), nullptr);
}

// ---- broken units ---------------------------------------------------------------------------------

// A small valid unit: a class with a method, a script, bodies. Each broken
// case changes one thing.
struct BrokenCase {
    const char* name;
    int code;
    // Runs on a writer that validUnit has filled, so instance 0 and class record 0 are K, and
    // script 0 is the one defining it.
    std::function<void(UnitWriter&)> mutate;
    // Supplies native tables, for a case that must get past the check for missing ones.
    bool withNatives = false;
};

void validUnit(UnitWriter& w) {
    uint32_t pub = w.publicNamespace();
    uint32_t object = w.qname(pub, "Object");
    // This is the first method written, so it has index 0 and already has a body. The broken cases
    // rely on both.
    uint32_t f = trivialMethod(w);
    uint32_t k =
        addClass(w, {.name = "K", .baseName = object, .traits = {Trait::method(w.qname(pub, "f"), 0, f)}});
    addScriptForClasses(w, {k});
}

// Writes the bytes as they are, so that an entry can have a kind or an index that the typed calls
// of the writer would not normally produce.
uint32_t rawEntry(UnitWriter& w, Pool pool, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> entry(bytes);
    return w.rawPoolEntry(pool, entry);
}

uint32_t rawName(UnitWriter& w, std::initializer_list<uint8_t> bytes) {
    return rawEntry(w, Pool::Name, bytes);
}

const BrokenCase kBrokenCases[] = {
    {"VersionIsNot46_16", 1042, [](UnitWriter& w) { w.setVersion(15, 46); }},
    {"U30OfTwoToThe30", 1107,
     [](UnitWriter& w) {
         // Five varint bytes: the first four add zero and the last adds 4 * 2^28 = 2^30 =
         // 1073741824, one more than 30 bits can hold.
         w.overrideCountBytes(Section::IntPool, {0x80, 0x80, 0x80, 0x80, 0x04});
     }},
    {"CountAboveRemainingBytes", 1107, [](UnitWriter& w) { w.overrideCount(Section::UintPool, 100000); }},
    {"UnknownNamespaceKind", 1033,
     [](UnitWriter& w) {
         rawEntry(w, Pool::Namespace, {0x42, 0x00});
     }},
    {"NamespaceNameOutOfRange", 1032,
     [](UnitWriter& w) {
         // 0x7F is 127, far beyond this small string pool, and still fits in one varint byte.
         rawEntry(w, Pool::Namespace, {0x16, 0x7F});
     }},
    {"NamespaceSetWithZero", 1080,
     [](UnitWriter& w) {
         // A set with one member, whose index is 0. An entry outside the pool is reported as 1032,
         // but a zero member has its own code.
         rawEntry(w, Pool::NamespaceSet, {0x01, 0x00});
     }},
    {"NamespaceSetMemberOutOfRange", 1032,
     [](UnitWriter& w) {
         rawEntry(w, Pool::NamespaceSet, {0x01, 0x7F});
     }},
    {"UnknownNameKind", 1033, [](UnitWriter& w) { rawName(w, {0x42}); }},
    {"QNameNamespaceOutOfRange", 1032,
     [](UnitWriter& w) {
         // The entry is the kind, the namespace index and the string index. Here the namespace is
         // out of range; the next case leaves it at 0 and breaks the string instead.
         rawName(w, {0x07, 0x7F, 0x00});
     }},
    {"QNameStringOutOfRange", 1032,
     [](UnitWriter& w) {
         rawName(w, {0x07, 0x00, 0x7F});
     }},
    {"RTQNameStringOutOfRange", 1032,
     [](UnitWriter& w) {
         rawName(w, {0x0F, 0x7F});
     }},
    {"MultinameWithSetZero", 1032,
     [](UnitWriter& w) {
         // The string index and then the set index are 0. The set is what fails here, as a
         // multiname needs a real one.
         rawName(w, {0x09, 0x00, 0x00});
     }},
    {"MultinameLateSetOutOfRange", 1032,
     [](UnitWriter& w) {
         rawName(w, {0x1B, 0x7F});
     }},
    {"TypeNameWithTwoParameters", 1107,
     [](UnitWriter& w) {
         uint32_t base = w.qname(w.publicNamespace(), "Vector");
         uint32_t p = w.qname(w.publicNamespace(), "int");
         // The parameters themselves are valid names; it is their number that is rejected.
         w.typeName(base, {p, p});
     }},
    {"TypeNameBaseZero", 1032,
     [](UnitWriter& w) {
         // The bytes are the kind, the base index, the number of parameters and one parameter.
         // Only the base is at fault.
         rawName(w, {0x1D, 0x00, 0x01, 0x00});
     }},
    {"TypeNameParameterOutOfRange", 1032,
     [](UnitWriter& w) {
         uint32_t base = w.qname(w.publicNamespace(), "Vector");
         // The cast keeps the index to one byte, which is a correct varint only below 128; the
         // pool of this unit is much smaller.
         rawName(w, {0x1D, static_cast<uint8_t>(base), 0x01, 0x7F});
     }},
    {"TypeNameWhoseBaseIsATypeName", 1107,
     [](UnitWriter& w) {
         uint32_t base = w.qname(w.publicNamespace(), "Vector");
         // The inner type name is valid by itself. The error comes from using it as the base of
         // another.
         uint32_t inner = w.typeName(base, {0});
         w.typeName(inner, {0});
     }},
    {"TypeNameThatIsItsOwnParameter", 1107,
     [](UnitWriter& w) {
         uint32_t base = w.qname(w.publicNamespace(), "Vector");
         // The pool count taken before the entry is added is the index that the entry will get, so
         // its parameter refers to the entry itself. Following that reference would not end.
         uint32_t next = w.poolCount(Pool::Name);
         rawName(w, {0x1D, static_cast<uint8_t>(base), 0x01, static_cast<uint8_t>(next)});
     }},
    {"NativeMethodWithoutTables", 1079,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         // This case leaves withNatives false, so the unit is parsed without tables and the flag
         // alone causes the error.
         sig.flags = kvb::method_flags::kNative;
         w.method(sig);
     }},
    {"OptionalCountAboveParameters", 1107,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         sig.paramTypes = {0};
         // Two defaults for one parameter: more defaults than there are parameters to take them.
         sig.optionals = {{0, kvb::ValueKind::Undefined}, {0, kvb::ValueKind::Undefined}};
         w.method(sig);
     }},
    {"OptionalCountZero", 1107,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         sig.paramTypes = {0};
         // The flag announces a list of defaults, but the list is empty, so the count in the unit
         // is 0.
         sig.flags = kvb::method_flags::kHasOptional;
         w.method(sig);
     }},
    {"ReturnTypeOutOfRange", 1032,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         sig.returnType = 1000;
         w.method(sig);
     }},
    {"MetadataNameZero", 1032,
     [](UnitWriter& w) {
         w.metadata({0, {}});
     }},
    {"MetadataValueOutOfRange", 1032,
     [](UnitWriter& w) {
         w.metadata({w.string("M"), {{0, 999}}});
     }},
    {"ClassNameZero", 1032, [](UnitWriter& w) { w.instance(0).name = 0; }},
    {"ClassNameNotQualified", 1033,
     [](UnitWriter& w) { w.instance(0).name = w.multiname("K", w.namespaceSet({w.publicNamespace()})); }},
    {"BaseClassIsFinal", 1103,
     [](UnitWriter& w) { w.instance(0).baseName = w.qname(w.publicNamespace(), "int"); }},
    {"BaseClassIsClass", 1103,
     [](UnitWriter& w) { w.instance(0).baseName = w.qname(w.publicNamespace(), "Class"); }},
    {"BaseClassUnknown", 1014,
     [](UnitWriter& w) { w.instance(0).baseName = w.qname(w.publicNamespace(), "Nope"); }},
    {"BaseClassIsAnInterface", 1110,
     [](UnitWriter& w) {
         // Flag 0x04 marks an interface, which a class can implement but not extend.
         uint32_t i = addClass(w, {.name = "I", .flags = 0x04});
         addClass(w, {.name = "J", .baseName = w.instance(i).name});
     }},
    {"InterfaceWithABase", 1110, [](UnitWriter& w) { w.instance(0).flags |= 0x04; }},
    {"ImplementsANonInterface", 1111,
     [](UnitWriter& w) { w.instance(0).interfaces = {w.qname(w.publicNamespace(), "Object")}; }},
    {"InstanceInitialiserOutOfRange", 1027, [](UnitWriter& w) { w.instance(0).initializer = 999; }},
    {"InitialiserBoundTwice", 1071,
     [](UnitWriter& w) { w.classRecord(0).initializer = w.instance(0).initializer; }},
    {"ClassInitialiserOutOfRange", 1027, [](UnitWriter& w) { w.classRecord(0).initializer = 999; }},
    {"TraitKindFive", 1045,
     [](UnitWriter& w) {
         // Starts from a well-formed method trait and changes only the kind. The parser has to
         // stop at the kind, because the layout of what follows depends on it.
         Trait t = Trait::method(w.qname(w.publicNamespace(), "g"), 0, 0);
         t.kind = static_cast<kvb::TraitKind>(5);
         w.instance(0).traits.push_back(t);
     }},
    {"TraitKindNine", 1045,
     [](UnitWriter& w) {
         Trait t = Trait::method(w.qname(w.publicNamespace(), "g"), 0, 0);
         t.kind = static_cast<kvb::TraitKind>(9);
         w.instance(0).traits.push_back(t);
     }},
    {"TraitNameNotQualified", 1033,
     [](UnitWriter& w) { w.instance(0).traits.push_back(Trait::slot(w.rtqname("s"), 0)); }},
    {"TraitNameOutOfRange", 1032, [](UnitWriter& w) { w.instance(0).traits.push_back(Trait::slot(999, 0)); }},
    {"TraitMetadataIndexOutOfRange", 1032,
     [](UnitWriter& w) {
         // The unit has no metadata entries at all, so any index is out of range.
         w.instance(0).traits.push_back(Trait::slot(w.qname(w.publicNamespace(), "s"), 0).withMetadata({5}));
     }},
    {"SlotTypeOutOfRange", 1032,
     [](UnitWriter& w) {
         w.instance(0).traits.push_back(Trait::slot(w.qname(w.publicNamespace(), "s"), 0, 999));
     }},
    {"MethodTraitIndexOutOfRange", 1027,
     [](UnitWriter& w) {
         w.instance(0).traits.push_back(Trait::method(w.qname(w.publicNamespace(), "g"), 0, 999));
     }},
    {"MethodBoundTwiceByTraits", 1107,
     [](UnitWriter& w) {
         // Trait 0 of K is its method f, already bound there. Binding it to the class side as well
         // gives 1107, while an initialiser bound twice gives 1071.
         uint32_t f = w.instance(0).traits[0].index;
         w.classRecord(0).traits.push_back(Trait::method(w.qname(w.publicNamespace(), "g"), 0, f));
     }},
    {"ClassTraitIndexOutOfRange", 1060,
     [](UnitWriter& w) {
         // The unit has a single class, so the only valid index is 0.
         w.script(0).traits.push_back(Trait::classTrait(w.qname(w.publicNamespace(), "X"), 0, 7));
     }},
    {"ClassTraitBeforeItsClass", 1059,
     [](UnitWriter& w) {
         // Index 0 is in range, but the trait belongs to the instance part of that same class,
         // which is read before the class exists. That is why the code is 1059 and not 1060.
         w.instance(0).traits.push_back(Trait::classTrait(w.qname(w.publicNamespace(), "X"), 0, 0));
     }},
    {"ScriptInitialiserOutOfRange", 1027, [](UnitWriter& w) { w.script(0).initializer = 999; }},
    {"ScriptInitialiserBoundTwice", 1071,
     [](UnitWriter& w) { w.script(0).initializer = w.instance(0).initializer; }},
    {"BodyMethodOutOfRange", 1027,
     [](UnitWriter& w) {
         // Fills in the record directly, since the method it names does not exist.
         kvb::MethodBody body;
         body.method = 999;
         body.localCount = 1;
         body.code = {0x47};
         w.addBody(body);
     }},
    {"LocalsBelowParameters", 1107,
     [](UnitWriter& w) {
         // The receiver and three parameters need four locals, so 3 is one too few.
         uint32_t m = trivialMethod(w, {0, 0, 0});
         w.body(m).localCount = 3;
     }},
    {"HeaderAbove65535", 1107, [](UnitWriter& w) { w.body(trivialMethod(w)).maxStack = 70000; }},
    {"EmptyCode", 1043,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         // Raw code that is present but empty replaces what the builder would write, giving a code
         // length of 0.
         w.body(w.method(sig)).rawCode = kvb::Bytes{};
     }},
    {"HandlerVariableOutOfRange", 1032,
     [](UnitWriter& w) {
         kvb::BodyBuilder& b = w.body(w.method({}));
         b.op(Opcode::RETURN_VOID);
         // The range and the target are small and the last field, the variable's name, is the one
         // out of range.
         b.addRawHandler({0, 1, 0, 0, 999});
     }},
    {"BodyForNativeMethod", 1067,
     [](UnitWriter& w) {
         kvb::MethodSignature sig;
         // The method needs the tables that this case asks for; without them it would fail
         // earlier, with 1079.
         sig.flags = kvb::method_flags::kNative;
         w.body(w.method(sig)).op(Opcode::RETURN_VOID);
     },
     true},
    {"BodyForInterfaceMethod", 1122,
     [](UnitWriter& w) {
         // trivialMethod also writes a body, so the method becomes wrong only when the interface
         // below binds it.
         uint32_t m = trivialMethod(w);
         addClass(w, {.name = "I",
                      .flags = 0x04,
                      .traits = {Trait::method(w.qname(w.publicNamespace(), "m"), 0, m)}});
     }},
    {"SecondBody", 1121, [](UnitWriter& w) { w.body(0).op(Opcode::RETURN_VOID); }},
};

class BrokenUnitTest : public LoaderTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenUnitTest, EndsInItsVerifyError) {
    const BrokenCase& c = GetParam();
    UnitWriter w;
    validUnit(w);
    // The order matters: the mutation refers to the records of the valid unit by index.
    c.mutate(w);
    // 1000 is more than the number of methods in these units, so every native method finds an
    // entry.
    TestNatives natives(c.withNatives ? 1000 : 0);
    ParseOptions options;
    // Otherwise the pointer keeps its default, which is how the case without tables gets its
    // error.
    if (c.withNatives) options.natives = &natives;
    ParseResult result = parse(w.finish(), options);
    EXPECT_EQ(result.status.code(), c.code) << result.status.describe();
    EXPECT_EQ(result.status.errorClass(), c.code == 1008 ? ErrorClass::TypeError : ErrorClass::VerifyError);
    EXPECT_EQ(result.unit, nullptr);
}

// The name of a case becomes part of the test's name, so it has to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BrokenUnitTest, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& param) { return param.param.name; });

TEST_F(UnitParserTest, ShortAndTruncatedUnitsAre1107) {
    EXPECT_EQ(parse({}).status.code(), 1107);
    // The version takes four bytes, the minor number first and then the major, each with its low
    // byte first. One byte of 16, 46 is missing here.
    EXPECT_EQ(parse({0x10, 0x00, 0x2E}).status.code(), 1107);
    EXPECT_EQ(parse({0x10, 0x00, 0x2E, 0x00}).status.code(), 1107) << "the integer count is missing";

    // A string whose last byte is the unit's last byte.
    Bytes stringAtEnd = {0x10, 0x00, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 'a'};
    // After the version come three empty pools, then a string count of 2, which means one string,
    // of length 1. The string itself is complete, so the failure comes from the missing namespace
    // count behind it.
    EXPECT_EQ(parse(stringAtEnd).status.code(), 1107);

    // Code that runs to the last byte of the unit.
    UnitWriter w;
    validUnit(w);
    Bytes bytes = w.finish();
    // The format decoder supplies the offset of the last body's code, so the cut can be made
    // exactly at its end.
    kvb::DecodedUnit decoded;
    kvb::FormatError error;
    ASSERT_TRUE(kvb::decodeUnit(bytes, decoded, error)) << error.describe();
    size_t lastCodeEnd = decoded.bodyCodeOffsets.back() + decoded.bodies.back().code.size();
    // The code is complete, but the handler count that should follow it is gone.
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(lastCodeEnd));
    EXPECT_EQ(parse(cut).status.code(), 1107);

    // Every prefix of a valid unit fails with 1107 and nothing else.
    for (size_t length = 0; length < bytes.size(); ++length) {
        Bytes prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
        ParseResult result = parse(prefix);
        ASSERT_EQ(result.status.code(), 1107) << "length " << length << ": " << result.status.describe();
    }
    // The full length is tested last, to show that the prefixes failed only because they were cut
    // short.
    EXPECT_TRUE(parse(bytes).ok());
}

} // namespace
} // namespace korvex::test
