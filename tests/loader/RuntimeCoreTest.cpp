// RuntimeCore start-up and running units: the state the constructor
// prepares, the Toplevel made from the builtin image, the entry script run
// at once and the others on the first lookup of one of their names, first
// definitions winning, and the errors of the start-up path.
#include "tests/loader/StartupTestSupport.h"

#include "format/UnitWriter.h"
#include "images/DomainDefinitions.h"
#include "loader/UnitParser.h"
#include "objects/DispatchTable.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ScriptInstance.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <string>
#include <string_view>

namespace korvex::test {
namespace {

using kvb::Opcode;
using kvb::Trait;
using kvb::UnitWriter;

// A unit of one script per entry of `names`; script i defines the public
// variables listed for it (none for an empty list).
kvb::Bytes scriptsDefining(const std::vector<std::vector<std::string>>& names) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    for (const auto& defined : names) {
        kvb::MethodSignature sig;
        // Each script gets an initialiser method of its own, so a recorded method index tells
        // which script ran.
        uint32_t init = w.method(sig);
        w.body(init).op(Opcode::RETURN_VOID);
        kvb::ScriptRecord script;
        script.initializer = init;
        // Slot numbers start again at 1 for each script, since each script has its own global
        // object.
        uint32_t slot = 1;
        for (const std::string& name : defined)
            script.traits.push_back(Trait::slot(w.qname(pub, name), slot++));
        w.addScript(script);
    }
    return w.finish();
}

class RuntimeCoreTest : public StartupTest {
protected:
    // The images have to be loaded before the Toplevel can be made. Making it runs the entry
    // scripts of both images, so the two recorded calls are dropped here and the tests count from
    // zero.
    void startUp() {
        loadImages();
        toplevel = runtime.createToplevelObject();
        invoker.calls.clear();
        user = runtime.createUserDomain();
    }

    // Parses into the domain without running anything; a test calls runUnit itself when it wants
    // the entry script to run.
    BytecodeUnit* parseInto(DomainInstance* domain, const kvb::Bytes& bytes) {
        ParseResult parsed = UnitParser::parse(runtime, bytes, domain->domain(), ParseOptions{});
        EXPECT_TRUE(parsed.ok()) << parsed.status.describe();
        return parsed.unit;
    }

    String* name(std::string_view text) { return runtime.strings().internUtf8(text.data(), text.size()); }

    // Looks the name up in the public namespace alone, starting from the user domain. This is not
    // a plain query: it runs the initialiser of the defining script if that has not run yet, and
    // raises 1065 when no script defines the name.
    ScriptInstance* lookup(std::string_view text) {
        const Namespace* ns = runtime.publicNs();
        return runtime.initializeScriptFor(user, name(text), &ns, 1);
    }

    // Relies on ThrowingSink turning a raised error into a C++ exception. The result 0 means that
    // nothing was raised, which no expected code collides with.
    int errorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const ScriptErrorThrown& e) {
            return e.code;
        }
        return 0;
    }

    Toplevel* toplevel = nullptr;
    DomainInstance* user = nullptr;
};

// No image is loaded here, so these are the values left by the constructor alone. The message of a
// code is then just its number, as in "Error #1009".
TEST_F(RuntimeCoreTest, ConstructorPreparesDefaultsAndTheMessageOfACode) {
    EXPECT_EQ(runtime.config().runMode, RunMode::Mixed);
    EXPECT_TRUE(runtime.config().cseEnabled);
    EXPECT_TRUE(runtime.config().sse2Enabled);
    EXPECT_FALSE(runtime.config().timeoutEnabled);
    EXPECT_EQ(runtime.definitionGeneration(), 1u);
    EXPECT_EQ(runtime.bindingsCache().capacity(), 0u);
    EXPECT_EQ(runtime.metadataCache().capacity(), 1u);
    EXPECT_EQ(runtime.console(), nullptr);
    EXPECT_TRUE(runtime.errorMessage(1009)->equalsLatin1("Error #1009"));
}

TEST_F(RuntimeCoreTest, ToplevelComesFromTheBuiltinEntryScriptAndServesTheShellImage) {
    startUp();
    ASSERT_NE(toplevel, nullptr);
    EXPECT_EQ(runtime.toplevel(), toplevel);
    EXPECT_EQ(runtime.builtinInstance()->toplevel(), toplevel);
    BytecodeUnit* builtin = runtime.builtinUnit();
    // The entry script of a unit is its last one. The Toplevel is the global object of the builtin
    // image's entry script, so that script's type has to carry the Toplevel's native size.
    TypeDescriptor* entryType = builtin->scriptType(builtin->scriptCount() - 1);
    EXPECT_EQ(entryType->nativeSize(), runtime.toplevelSize());
    ASSERT_NE(toplevel->classTable(), nullptr);
    EXPECT_EQ(toplevel->classTable()->type(), runtime.builtinType(BuiltinType::Class));
    // Object.prototype exists before any class is made, and the Toplevel
    // delegates to it like every other object.
    ASSERT_NE(runtime.objectPrototype(), nullptr);
    EXPECT_EQ(toplevel->delegate(), runtime.objectPrototype());
    EXPECT_EQ(runtime.objectPrototype()->delegate(), nullptr);
    EXPECT_EQ(runtime.objectPrototype()->table(), runtime.objectTable());
    // Exports of both images reach a user domain through the parent chain.
    const Namespace* ns = runtime.publicNs();
    bool ambiguous = false;
    EXPECT_NE(user->find(name("Error"), &ns, 1, &ambiguous), nullptr);
}

TEST_F(RuntimeCoreTest, StartUpRunsEachImageEntryScriptOnceWithTheToplevelAsBuiltinReceiver) {
    // Uses loadImages() and not startUp(), which would clear the two calls examined here.
    loadImages();
    Toplevel* made = runtime.createToplevelObject();
    ASSERT_EQ(invoker.calls.size(), 2u);
    BytecodeUnit* builtin = runtime.builtinUnit();
    BytecodeUnit* shell = runtime.shellUnit();
    EXPECT_EQ(invoker.calls[0].unit, builtin);
    EXPECT_EQ(invoker.calls[0].method, builtin->scriptInitializer(builtin->scriptCount() - 1)->index());
    EXPECT_EQ(invoker.calls[0].receiver, made->asValue());
    EXPECT_EQ(invoker.calls[1].unit, shell);
    EXPECT_EQ(invoker.calls[1].method, shell->scriptInitializer(shell->scriptCount() - 1)->index());
    // The shell image's entry script gets a global object of its own; only the builtin one runs on
    // the Toplevel.
    EXPECT_NE(invoker.calls[1].receiver, made->asValue());
}

TEST_F(RuntimeCoreTest, OnlyTheLastScriptRunsAtLoadAndAnotherRunsOnceOnFirstLookup) {
    startUp();
    BytecodeUnit* unit = parseInto(user, scriptsDefining({{"zero"}, {"one"}, {"two"}}));
    // Read after parsing, because parsing advances the generation too and the check below is about
    // runUnit.
    uint64_t generation = runtime.definitionGeneration();
    runtime.runUnit(unit, user, &toplevel, nullptr);
    EXPECT_GT(runtime.definitionGeneration(), generation);
    ASSERT_EQ(invoker.calls.size(), 1u);
    // Three scripts have indices 0 to 2, so index 2 is the one run at once. The scripts for "zero"
    // and "one" stay pending.
    EXPECT_EQ(invoker.calls[0].method, unit->scriptInitializer(2)->index());

    // The lookup adds one call, for script 0, and returns the object that was the receiver of that
    // initialiser. Script 1 still has not run.
    ScriptInstance* global = lookup("zero");
    ASSERT_EQ(invoker.calls.size(), 2u);
    EXPECT_EQ(invoker.calls[1].method, unit->scriptInitializer(0)->index());
    EXPECT_EQ(invoker.calls[1].receiver, global->asValue());
    EXPECT_EQ(global->type(), unit->scriptType(0));

    // The second lookup returns the same object and the call count stays at 2.
    EXPECT_EQ(lookup("zero"), global);
    EXPECT_EQ(invoker.calls.size(), 2u);
}

TEST_F(RuntimeCoreTest, ALookupDuringTheInitialiserFindsTheSameObjectWithoutRerunning) {
    startUp();
    // The empty second script is the entry script, so "early" is still pending when the test looks
    // it up.
    BytecodeUnit* unit = parseInto(user, scriptsDefining({{"early"}, {}}));
    runtime.runUnit(unit, user, &toplevel, nullptr);
    ScriptInstance* inner = nullptr;
    invoker.onCall = [&](MethodContext*) {
        invoker.onCall = nullptr;
        inner = lookup("early");
    };
    // The callback looks the name up again while its initialiser is still being invoked. The
    // script's object therefore has to be registered before the initialiser starts, or the nested
    // lookup would run it again. The two calls counted below are the entry script's and this one.
    ScriptInstance* outer = lookup("early");
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(invoker.calls.size(), 2u);
}

TEST_F(RuntimeCoreTest, TheFirstUnitToDefineANameKeepsIt) {
    startUp();
    // Both units end in an empty entry script, so neither "shared" script has run before the
    // lookup decides between them. The type of the returned object shows which unit it came from.
    BytecodeUnit* first = parseInto(user, scriptsDefining({{"shared"}, {}}));
    runtime.runUnit(first, user, &toplevel, nullptr);
    BytecodeUnit* second = parseInto(user, scriptsDefining({{"shared"}, {}}));
    runtime.runUnit(second, user, &toplevel, nullptr);
    EXPECT_EQ(lookup("shared")->type(), first->scriptType(0));
}

TEST_F(RuntimeCoreTest, AnEntryScriptDefiningNothingStillRuns) {
    startUp();
    // The outer list holds one empty list, which makes one script without traits. An empty outer
    // list would make a unit with no script at all, which is an error.
    BytecodeUnit* unit = parseInto(user, scriptsDefining({{}}));
    runtime.runUnit(unit, user, &toplevel, nullptr);
    ASSERT_EQ(invoker.calls.size(), 1u);
    EXPECT_EQ(invoker.calls[0].method, unit->scriptInitializer(0)->index());
    EXPECT_TRUE(isObject(invoker.calls[0].receiver));
}

TEST_F(RuntimeCoreTest, StartUpErrors) {
    startUp();
    // With no scripts there is no entry script to run, so runUnit raises 1047 before any
    // initialiser is called.
    BytecodeUnit* empty = parseInto(user, scriptsDefining({}));
    EXPECT_EQ(errorOf([&] { runtime.runUnit(empty, user, &toplevel, nullptr); }), 1047);
    EXPECT_TRUE(invoker.calls.empty());
    EXPECT_EQ(errorOf([&] { lookup("nowhere"); }), 1065);

    // Two scripts binding the name in different namespaces of the set.
    UnitWriter w;
    uint32_t a = w.packageNamespace("a");
    uint32_t b = w.packageNamespace("b");
    // Script 0 defines a::twice and script 1 defines b::twice. Script 1 is the last and runs with
    // the unit, while script 0 waits for a lookup.
    for (uint32_t ns : {a, b}) {
        kvb::MethodSignature sig;
        uint32_t init = w.method(sig);
        w.body(init).op(Opcode::RETURN_VOID);
        kvb::ScriptRecord script;
        script.initializer = init;
        script.traits = {Trait::slot(w.qname(ns, "twice"), 1)};
        w.addScript(script);
    }
    BytecodeUnit* unit = parseInto(user, w.finish());
    runtime.runUnit(unit, user, &toplevel, nullptr);
    // The unit's package namespaces are interned with the kind Public, so interning the same names
    // here gives the namespaces that the scripts were registered under.
    const Namespace* set[2] = {runtime.namespaces().intern(runtime, name("a"), NamespaceKind::Public),
                               runtime.namespaces().intern(runtime, name("b"), NamespaceKind::Public)};
    // Both members of the set match, and they lead to different scripts, so the name is ambiguous
    // and 1008 is raised.
    EXPECT_EQ(errorOf([&] { runtime.initializeScriptFor(user, name("twice"), set, 2); }), 1008);
    // Each namespace alone finds the script.
    EXPECT_NE(runtime.initializeScriptFor(user, name("twice"), set, 1), nullptr);
}

TEST_F(RuntimeCoreTest, TheEnginesGlobalLookupInitialisesTheDefiningScriptOrAnswersZero) {
    startUp();
    BytecodeUnit* unit = parseInto(user, scriptsDefining({{"later"}, {}}));
    runtime.runUnit(unit, user, &toplevel, nullptr);
    DomainDefinitions definitions(runtime);
    // Lookups start from this domain, so it is set before the first findDefinition.
    definitions.setDomain(user);
    TaggedValue found = definitions.findDefinition(NameQuery::qualified(name("later"), runtime.publicNs()));
    ASSERT_TRUE(isObject(found));
    EXPECT_EQ(pointerOf<ScriptInstance>(found)->type(), unit->scriptType(0));
    // One call is the entry script's and the other is the initialiser that findDefinition started.
    EXPECT_EQ(invoker.calls.size(), 2u);
    // A missing name gives 0 here, where initializeScriptFor raises 1065.
    EXPECT_EQ(definitions.findDefinition(NameQuery::qualified(name("nowhere"), runtime.publicNs())), 0u);
    // Builtin definitions are found through the parent instance.
    found = definitions.findDefinition(NameQuery::qualified(name("Error"), runtime.publicNs()));
    // Error is defined by the builtin entry script, whose global object is the Toplevel itself.
    EXPECT_EQ(found, toplevel->asValue());
}

TEST_F(RuntimeCoreTest, ParseAndRunReportsTheParsersError) {
    startUp();
    // Three bytes cannot hold the four-byte version at the start of a unit.
    const uint8_t tooShort[] = {1, 2, 3};
    EXPECT_EQ(errorOf([&] { runtime.parseAndRun(tooShort, user, &toplevel, nullptr); }), 1107);
    kvb::Bytes oldVersion = scriptsDefining({{}});
    // Byte 0 is the low byte of the minor version, so 16 becomes 15 and the rest of the unit stays
    // valid.
    oldVersion[0] = 15; // minor 15 of major 46
    EXPECT_EQ(errorOf([&] { runtime.parseAndRun(oldVersion, user, &toplevel, nullptr); }), 1042);
    // Neither rejected unit ran any code, and the valid one that follows still runs in the same
    // domain.
    EXPECT_TRUE(invoker.calls.empty());
    runtime.parseAndRun(scriptsDefining({{}}), user, &toplevel, nullptr);
    EXPECT_EQ(invoker.calls.size(), 1u);
}

// A host whose Toplevel has native fields of its own: the builtin entry
// script's type takes the host's size, its slots follow the host's fields,
// and creating and starting the Toplevel leaves those fields alone.
class HostToplevel final : public Toplevel {
public:
    // A recognisable pattern: if start-up clears a host field or stores a slot in it, the field no
    // longer compares equal.
    static constexpr uint64_t kMark = 0x5eedf00d5eedf00dull;
    static HostToplevel* make(DispatchTable* table, ScriptInstance* prototype) {
        return allocateToplevel<HostToplevel>(table, prototype);
    }
    HostToplevel(DispatchTable* table, ScriptInstance* delegate) : Toplevel(table, delegate) {
        for (uint64_t& field : fields)
            field = kMark;
    }
    // Twelve fields of 8 bytes add 96 bytes behind the Toplevel part, enough for a slot laid out
    // for a plain Toplevel to land inside them.
    uint64_t fields[12];
};

class HostRuntime final : public RuntimeCore {
public:
    using RuntimeCore::RuntimeCore;
    // These two overrides have to agree. The size becomes the native size of the entry script's
    // type, after which its slots begin, and createToplevel must allocate an object that really
    // has that many bytes.
    uint32_t toplevelSize() const override { return sizeof(HostToplevel); }
    Toplevel* createToplevel(DispatchTable* table) override { return HostToplevel::make(table, objectPrototype()); }
};

TEST(HostSizedToplevel, TheEntryScriptsSlotsFollowTheHostsFields) {
    PageHeap heap;
    ExplicitAllocator allocator{heap};
    Collector gc{heap, allocator};
    HostRuntime runtime{gc};
    ThrowingSink sink;
    RecordingInvoker invoker;
    // The sink and the invoker are set before start-up, since making the Toplevel already runs
    // initialisers through the invoker.
    runtime.setErrorSink(&sink);
    runtime.setInvoker(&invoker);
    runtime.loadBuiltinImages(builtinImage(), shellImage());
    Toplevel* made = runtime.createToplevelObject();
    ASSERT_NE(made, nullptr);
    // The cast succeeds only if start-up made the object through the overridden createToplevel.
    auto* host = dynamic_cast<HostToplevel*>(made);
    ASSERT_NE(host, nullptr);

    BytecodeUnit* builtin = runtime.builtinUnit();
    TypeDescriptor* entry = builtin->scriptType(builtin->scriptCount() - 1);
    EXPECT_EQ(entry->nativeSize(), sizeof(HostToplevel));
    // The instance size covers the native part and the slots behind it, so it cannot be below the
    // native size.
    EXPECT_GE(entry->instanceSize(), sizeof(HostToplevel));
    ASSERT_GT(entry->slotCount(), 0u) << "the builtin classes are slots of the Toplevel";
    for (uint32_t i = 0; i < entry->slotCount(); ++i)
        EXPECT_GE(slotOffset(entry->slotWord(i)), sizeof(HostToplevel)) << "slot " << i;
    for (uint64_t field : host->fields)
        EXPECT_EQ(field, HostToplevel::kMark);
    // A user unit runs with it as usual.
    DomainInstance* user = runtime.createUserDomain();
    runtime.runUnit(UnitParser::parse(runtime, scriptsDefining({{"x"}}), user->domain(), ParseOptions{}).unit, user,
                    &made, nullptr);
    // Nothing clears the calls in this test: the entry scripts of the two images and the user
    // unit's one script make three.
    EXPECT_EQ(invoker.calls.size(), 3u);
    for (uint64_t field : host->fields)
        EXPECT_EQ(field, HostToplevel::kMark);
}

} // namespace
} // namespace korvex::test
