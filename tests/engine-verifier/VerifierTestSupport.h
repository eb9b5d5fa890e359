// Set-up shared by the verifier and interpreter tests: the loader fixture,
// and a unit made of one script whose method traits are the functions under
// test (so each is bound to the script type and has the script's global
// object as its outer scope).
#pragma once

#include "engine/verifier/MethodVerifier.h"
#include "tests/loader/LoaderTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace korvex::test {

using BodyFn = std::function<void(kvb::BodyBuilder&)>;

struct FunctionDef {
    std::string name = "f";
    std::vector<uint32_t> params; // type name indexes, 0 for any
    uint32_t returnType = 0;
    uint8_t flags = 0;
    BodyFn body;
    std::function<void(kvb::BodyBuilder&)> header; // adjusts the header fields
};

class MethodBodyTest : public LoaderTest {
protected:
    // Adds the functions as method traits of one script (dispatch ids 1..n)
    // and returns their method indexes.
    std::vector<uint32_t> addFunctions(UnitWriter& w, const std::vector<FunctionDef>& fns) {
        std::vector<uint32_t> methods;
        kvb::ScriptRecord script;
        script.initializer = trivialMethod(w);
        uint32_t id = 1;
        for (const FunctionDef& fn : fns) {
            kvb::MethodSignature sig;
            sig.paramTypes = fn.params;
            sig.returnType = fn.returnType;
            sig.flags = fn.flags;
            uint32_t m = w.method(sig);
            kvb::BodyBuilder& b = w.body(m);
            fn.body(b);
            if (fn.header)
                fn.header(b);
            script.traits.push_back(Trait::method(w.qname(w.publicNamespace(), fn.name), id++, m));
            methods.push_back(m);
        }
        w.addScript(script);
        return methods;
    }

    // One function in a fresh unit; returns its descriptor with the
    // signature resolved.
    MethodDescriptor* function(const FunctionDef& fn, UnitWriter* writer = nullptr) {
        UnitWriter local;
        UnitWriter& w = writer ? *writer : local;
        uint32_t m = addFunctions(w, {fn})[0];
        BytecodeUnit* unit = load(w.finish());
        if (!unit)
            return nullptr;
        MethodDescriptor* method = unit->method(m);
        EXPECT_TRUE(method->resolveSignature().ok());
        return method;
    }

    LoadStatus verify(MethodDescriptor* method, VerifiedMethod* out = nullptr) {
        VerifiedMethod local;
        return verifyMethod(runtime, scopes, method, nullptr, out ? *out : local);
    }

    uint32_t typeName(UnitWriter& w, const char* name) { return w.qname(w.publicNamespace(), name); }

    ScopeRegistry scopes;
};

} // namespace korvex::test
