// Fuzz target: the runtime's unit parser and the method verifier. Every
// input is parsed into a fresh user domain over a small builtin domain
// (Object, Class, Function, the primitive and vector classes); it either
// loads or fails with a status (a VerifyError code, mostly) naming the
// problem, never a crash, a hang or a read outside the input. A failed parse
// must leave the domain as it was, so the same bytes parse to the same
// outcome a second time. Every method of a unit that loads is then verified
// as on its first call: its signature resolves or fails with a code, and its
// body verifies or fails with a VerifyError code and a reason, the same one
// when verified again.
#include "engine/verifier/MethodVerifier.h"
#include "engine/verifier/ScopeDescription.h"
#include "format/UnitWriter.h"
#include "loader/NativeTables.h"
#include "loader/UnitParser.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "memory/RootRegion.h"
#include "objects/BytecodeUnit.h"
#include "objects/DomainContext.h"
#include "objects/FunctionObject.h"
#include "objects/MethodDescriptor.h"
#include "objects/MethodClosure.h"
#include "objects/ObjectRuntime.h"
#include "tests/fuzz/FuzzSupport.h"

#include <map>
#include <string>
#include <vector>

using namespace korvex;

namespace {

class BuiltinNatives final : public NativeTables {
public:
    const NativeMethodEntry* method(uint32_t) const override { return nullptr; }
    const NativeClassEntry* classEntry(uint32_t index) const override {
        auto found = sizes.find(index);
        return found == sizes.end() ? nullptr : &found->second;
    }
    const NativeScriptEntry* scriptEntry(uint32_t) const override { return nullptr; }
    std::map<uint32_t, NativeClassEntry> sizes;
};

uint32_t trivialMethod(kvb::UnitWriter& w) {
    uint32_t m = w.method({});
    w.body(m).op(kvb::Opcode::RETURN_VOID);
    return m;
}

uint32_t addClass(kvb::UnitWriter& w, const char* name, uint32_t base, uint8_t flags) {
    kvb::InstanceRecord instance;
    instance.name = w.qname(w.publicNamespace(), name);
    instance.baseName = base;
    instance.flags = flags;
    instance.initializer = trivialMethod(w);
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    return w.addClass(instance, cls);
}

// Every class the type rules name: Object dynamic, the others sealed, the
// primitive classes final.
std::vector<uint8_t> builtinUnit(BuiltinNatives& natives) {
    kvb::UnitWriter w;
    std::vector<uint32_t> classes{addClass(w, "Object", 0, 0)};
    uint32_t object = w.qname(w.publicNamespace(), "Object");
    for (const char* name : {"Class", "Function", "Namespace", "Array", "Error", "Vector", "Vector$object",
                             "Vector$int", "Vector$uint", "Vector$double", "MethodClosure", "Math"}) {
        classes.push_back(addClass(w, name, object, 0x01));
        std::string_view n(name);
        if (n == "Function")
            natives.sizes[classes.back()] = {uint32_t(sizeof(FunctionObject)), 0, nullptr, nullptr};
        if (n == "MethodClosure")
            natives.sizes[classes.back()] = {uint32_t(sizeof(MethodClosure)), 0, nullptr, nullptr};
    }
    for (const char* name : {"int", "uint", "Number", "Boolean", "String"})
        classes.push_back(addClass(w, name, object, 0x03));
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    uint32_t slot = 1;
    for (uint32_t index : classes)
        script.traits.push_back(kvb::Trait::classTrait(w.instance(index).name, slot++, index));
    w.addScript(script);
    return w.finish();
}

struct Runtime {
    Runtime() {
        roots.builtinDomain = DomainContext::create(runtime, nullptr);
        BuiltinNatives natives;
        std::vector<uint8_t> bytes = builtinUnit(natives);
        ParseOptions options;
        options.hasToplevel = false;
        options.natives = &natives;
        ParseResult result = UnitParser::parse(runtime, bytes, roots.builtinDomain, options);
        if (!result.ok())
            fuzz::fail("the builtin unit loads", result.status.describe());
        roots.builtinUnit = result.unit;
    }

    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ObjectRuntime runtime{gc};
    struct Roots {
        DomainContext* builtinDomain = nullptr;
        BytecodeUnit* builtinUnit = nullptr;
        DomainContext* userDomain = nullptr;
    } roots;
    RootRegion rootRegion{gc, &roots, sizeof(roots)};
    unsigned parses = 0;
};

Runtime& runtime() {
    static Runtime* instance = new Runtime;
    return *instance;
}

} // namespace

namespace {

bool isLoadError(const LoadStatus& s) {
    return s.code() >= 1000 && s.code() < 2000 && !s.detail().empty();
}

// The scope descriptions live as long as the unit's types: a registry of
// its own per unit, as a domain's engine has.
void verifyMethods(Runtime& r, BytecodeUnit* unit) {
    ScopeRegistry scopes;
    for (uint32_t i = 0; i < unit->methodCount(); ++i) {
        MethodDescriptor* method = unit->method(i);
        if (!method)
            continue;
        LoadStatus signature = method->resolveSignature();
        if (!signature.ok()) {
            FUZZ_CHECK(isLoadError(signature), "a signature that does not resolve has an error code",
                       signature.describe());
            continue;
        }
        VerifiedMethod out;
        LoadStatus first = verifyMethod(r.runtime, scopes, method, nullptr, out);
        if (first.ok()) {
            FUZZ_CHECK(out.frameSize >= out.localCount + out.scopeCapacity + out.maxStack,
                       "a verified frame holds the locals, scopes and stack");
            continue;
        }
        FUZZ_CHECK(isLoadError(first), "a body that does not verify has an error code and a reason",
                   first.describe());
        VerifiedMethod again;
        LoadStatus second = verifyMethod(r.runtime, scopes, method, nullptr, again);
        FUZZ_CHECK(!second.ok() && second.code() == first.code(), "a body fails to verify the same way twice",
                   first.describe() + " then " + second.describe());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Runtime& r = runtime();
    std::span<const uint8_t> bytes(data, size);
    r.roots.userDomain = DomainContext::create(r.runtime, r.roots.builtinDomain);
    ParseResult first = UnitParser::parse(r.runtime, bytes, r.roots.userDomain, ParseOptions{});
    if (first.ok()) {
        FUZZ_CHECK(first.unit != nullptr, "a successful parse gives a unit");
        verifyMethods(r, first.unit);
    } else {
        FUZZ_CHECK(first.unit == nullptr, "a failed parse gives no unit");
        FUZZ_CHECK(first.status.code() >= 1000 && first.status.code() < 2000, "a failed parse has an error code",
                    first.status.describe());
        FUZZ_CHECK(!first.status.detail().empty(), "a failed parse says why", first.status.describe());
        // Nothing of the failed unit reached the domain: the same bytes fail
        // the same way again.
        ParseResult second = UnitParser::parse(r.runtime, bytes, r.roots.userDomain, ParseOptions{});
        FUZZ_CHECK(!second.ok() && second.status.code() == first.status.code(),
                    "a failed parse leaves the domain as it was",
                    first.status.describe() + " then " + second.status.describe());
    }
    r.roots.userDomain = nullptr;
    if (++r.parses % 256 == 0)
        r.gc.collect();
    return 0;
}
