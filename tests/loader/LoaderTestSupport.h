// Set-up for the loader and object-model tests: a private heap, collector
// and object runtime per test, a builtin domain holding a small builtin unit
// (Object, Class, Function, the primitive classes and the vector types) and
// a user domain over it, plus helpers that build units with the UnitWriter.
//
// The fixture lives on the heap (GoogleTest allocates it), so the collected
// pointers it keeps are in one struct covered by a RootRegion.
#pragma once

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
#include "objects/MethodClosure.h"
#include "objects/MethodDescriptor.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"
#include "values/ValueErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::test {

using kvb::Opcode;
using kvb::Trait;
using kvb::UnitWriter;

struct OutOfMemory {
    int code;
};
inline void throwOutOfMemory(int code) {
    throw OutOfMemory{code};
}

// A method with a trivial body (RETURN_VOID); returns its index.
inline uint32_t trivialMethod(UnitWriter& w, std::vector<uint32_t> params = {}, uint32_t returnType = 0) {
    kvb::MethodSignature sig;
    sig.paramTypes = std::move(params);
    sig.returnType = returnType;
    uint32_t m = w.method(sig);
    w.body(m).op(Opcode::RETURN_VOID);
    return m;
}

// A class with trivial initialisers; returns the class index.
struct ClassSpec {
    std::string name;
    uint32_t baseName = 0;
    uint8_t flags = 0;
    std::vector<Trait> traits;
    std::vector<Trait> staticTraits;
    std::vector<uint32_t> interfaces;
    uint32_t protectedNs = 0;
};

inline uint32_t addClass(UnitWriter& w, const ClassSpec& spec, uint32_t* nameIndex = nullptr) {
    kvb::InstanceRecord inst;
    inst.name = w.qname(w.publicNamespace(), spec.name);
    inst.baseName = spec.baseName;
    inst.flags = spec.flags;
    inst.interfaces = spec.interfaces;
    inst.protectedNs = spec.protectedNs;
    inst.initializer = trivialMethod(w);
    inst.traits = spec.traits;
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    cls.traits = spec.staticTraits;
    if (nameIndex) *nameIndex = inst.name;
    return w.addClass(inst, cls);
}

// A script whose traits define the given classes (class traits, slot ids 1..n).
inline void addScriptForClasses(UnitWriter& w, const std::vector<uint32_t>& classes,
                                std::vector<Trait> extraTraits = {}) {
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    uint32_t slot = 1;
    for (uint32_t index : classes) {
        uint32_t name = w.instance(index).name;
        script.traits.push_back(Trait::classTrait(name, slot++, index));
    }
    for (Trait& t : extraTraits)
        script.traits.push_back(t);
    w.addScript(script);
}

// A pointer stored with its bits inverted, invisible to the stack scan.
class Hidden {
public:
    Hidden() = default;
    explicit Hidden(const void* p) : m_bits(~reinterpret_cast<uintptr_t>(p)) {}
    template <class T>
    T* get() const {
        return reinterpret_cast<T*>(~m_bits);
    }

private:
    uintptr_t m_bits = ~uintptr_t(0);
};

// Overwrites dead stack below the caller so stale pointer copies disappear.
__attribute__((noinline)) inline void clobberStack() {
    volatile char buffer[16384];
    std::memset(const_cast<char*>(buffer), 0, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");
}

class LoaderTest : public ::testing::Test {
protected:
    LoaderTest() {
        ValueErrors::setHandler(throwOutOfMemory);
        // KORVEX_TEST_CACHE_CAPACITY=n runs every test with n-entry layout
        // caches (ctest runs the suites once more with 1).
        if (const char* capacity = std::getenv("KORVEX_TEST_CACHE_CAPACITY")) {
            size_t n = std::strtoul(capacity, nullptr, 10);
            runtime.setCacheCapacities(n, n);
        }
        roots.builtinDomain = DomainContext::create(runtime, nullptr);
        loadBuiltins();
        roots.userDomain = DomainContext::create(runtime, roots.builtinDomain);
    }
    ~LoaderTest() override { ValueErrors::setHandler(nullptr); }

    // The builtin unit: every class the type rules name, each sealed with
    // trivial initialisers, Object dynamic, int/uint/Number/Boolean/String final.
    // Native sizes of the builtin classes whose objects have native fields
    // (function objects and method closures), by class index.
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

    static kvb::Bytes builtinUnit(BuiltinNatives* natives = nullptr) {
        UnitWriter w;
        uint32_t pub = w.publicNamespace();
        std::vector<uint32_t> classes;
        classes.push_back(addClass(w, {.name = "Object"}));
        uint32_t object = w.qname(pub, "Object");
        for (const char* name :
             {"Class", "Function", "Namespace", "Array", "Error", "Vector", "Vector$object", "Vector$int",
              "Vector$uint", "Vector$double", "MethodClosure", "Math"}) {
            classes.push_back(addClass(w, {.name = name, .baseName = object, .flags = 0x01}));
            std::string_view n(name);
            if (natives && (n == "Function" || n == "MethodClosure"))
                natives->sizes[classes.back()] = {n == "Function" ? uint32_t(sizeof(FunctionObject))
                                                                  : uint32_t(sizeof(MethodClosure)),
                                                  0, nullptr, nullptr};
        }
        for (const char* name : {"int", "uint", "Number", "Boolean", "String"})
            classes.push_back(addClass(w, {.name = name, .baseName = object, .flags = 0x03}));
        addScriptForClasses(w, classes);
        return w.finish();
    }

    void loadBuiltins() {
        BuiltinNatives natives;
        kvb::Bytes bytes = builtinUnit(&natives);
        ParseOptions options;
        options.hasToplevel = false;
        options.natives = &natives;
        ParseResult result = UnitParser::parse(runtime, bytes, roots.builtinDomain, options);
        ASSERT_TRUE(result.ok()) << result.status.describe();
        roots.builtinUnit = result.unit;
    }

    ParseResult parse(const kvb::Bytes& bytes, ParseOptions options = {}) {
        return UnitParser::parse(runtime, bytes, roots.userDomain, options);
    }
    // Parses and expects success; the unit is kept alive by the fixture.
    BytecodeUnit* load(const kvb::Bytes& bytes, ParseOptions options = {}) {
        ParseResult result = parse(bytes, options);
        EXPECT_TRUE(result.ok()) << result.status.describe();
        roots.units.push_back(result.unit);
        return result.unit;
    }

    __attribute__((noinline)) void collectWithoutStackCopies() {
        clobberStack();
        gc.collect();
    }

    String* interned(std::string_view text) { return runtime.strings().internUtf8(text.data(), text.size()); }
    Namespace* publicNs() { return runtime.publicNs(); }
    TypeDescriptor* builtin(BuiltinType code) { return runtime.builtinType(code); }
    // The instance type a unit defines under a public name.
    static TypeDescriptor* typeNamed(BytecodeUnit* unit, std::string_view name) {
        for (uint32_t i = 0; i < unit->classCount(); ++i) {
            TypeDescriptor* t = unit->instanceType(i);
            if (t && t->name()->equalsLatin1(name)) return t;
        }
        return nullptr;
    }

    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ObjectRuntime runtime{gc};

    struct Roots {
        DomainContext* builtinDomain = nullptr;
        DomainContext* userDomain = nullptr;
        BytecodeUnit* builtinUnit = nullptr;
        // Units loaded by a test; a fixed array so the region never moves.
        struct Units {
            BytecodeUnit* items[64] = {};
            size_t count = 0;
            void push_back(BytecodeUnit* u) {
                if (count < 64) items[count++] = u;
            }
        } units;
    } roots;
    RootRegion rootRegion{gc, &roots, sizeof(roots)};
};

} // namespace korvex::test
