// Methods built with the unit writer, prepared and run by the engine: int
// and Number arithmetic with their edge cases, early-bound calls,
// interrupts at backward branches.
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "tests/engine-verifier/EngineTestSupport.h"
#include "tests/objects/ObjectModelTestSupport.h"

#include <cmath>

namespace korvex::test {
namespace {

using kvb::Label;

class InterpreterTest : public ObjectModelTest {
protected:
    InterpreterTest() { runtime.setInvoker(&engine); }

    // Loads the functions, makes the script's global object and returns it.
    ScriptInstance* loadScript(UnitWriter& w, const std::vector<FunctionSpec>& specs) {
        std::vector<uint32_t> methods;
        kvb::ScriptRecord script;
        script.initializer = trivialMethod(w);
        uint32_t id = 1;
        for (const FunctionSpec& spec : specs) {
            kvb::MethodSignature sig;
            sig.paramTypes = spec.params;
            sig.returnType = spec.returnType;
            uint32_t m = w.method(sig);
            spec.body(w.body(m));
            script.traits.push_back(Trait::method(w.qname(w.publicNamespace(), spec.name), id++, m));
        }
        w.addScript(script);
        BytecodeUnit* unit = load(w.finish());
        if (!unit)
            return nullptr;
        ScriptInstance* global = ScriptInstance::create(tableFor(unit->scriptType(0)), nullptr);
        keep(global);
        return global;
    }
    // The context of the script function `name`.
    MethodContext* contextOf(ScriptInstance* global, const char* name) {
        BindingValue b = global->table()->type()->findBinding(interned(name), publicNs());
        EXPECT_EQ(bindingKind(b), BindingKind::Method) << name;
        return global->table()->methodContext(bindingId(b));
    }
    TaggedValue call(ScriptInstance* global, const char* name, std::vector<TaggedValue> args) {
        MethodContext* context = contextOf(global, name);
        args.insert(args.begin(), withTag(global, ObjectTag));
        return engine.invoke(context, static_cast<uint32_t>(args.size() - 1), args.data());
    }
    double number(TaggedValue v) { return valueToDouble(v); }

    Operations ops{runtime};
    ExecutionEngine engine{runtime, ops};
};

// sum(n:int) = 0 + 1 + ... + (n - 1) in an untyped accumulator, with the
// loop fused into superwords.
BodyFn sumBody() {
    return [](kvb::BodyBuilder& b) {
        b.localCount = 4;
        Label head = b.newLabel(), done = b.newLabel();
        b.op(Opcode::PUSH_BYTE, 0);
        b.op(Opcode::COERCE_ANY);
        b.setLocal(2);
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(3);
        b.bindLoopHead(head);
        b.getLocal(3);
        b.getLocal(1);
        b.branch(Opcode::IF_NOT_LT, done);
        b.getLocal(2);
        b.getLocal(3);
        b.op(Opcode::ADD);
        b.op(Opcode::COERCE_ANY);
        b.setLocal(2);
        b.op(Opcode::INC_LOCAL_INT, 3);
        b.branch(Opcode::JUMP, head);
        b.bind(done);
        b.getLocal(2);
        b.op(Opcode::RETURN_VALUE);
    };
}

TEST_F(InterpreterTest, IntLoopSumsAndOverflowsIntoDoubles) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    ScriptInstance* global = loadScript(w, {{.name = "sum", .params = {intName}, .body = sumBody()}});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "sum", {immediateInteger(100)}), immediateInteger(4950));
    // 0 + ... + 30000 passes 2^28 on the way.
    TaggedValue big = call(global, "sum", {immediateInteger(30001)});
    EXPECT_TRUE(isDouble(big));
    EXPECT_EQ(number(big), 30000.0 * 30001.0 / 2);
}

TEST_F(InterpreterTest, ArithmeticEdgeCases) {
    struct Case {
        Opcode op;
        TaggedValue a, b;
        double expected;
        bool negativeZero;
    };
    const Case cases[] = {
        {Opcode::ADD, immediateInteger(kMaxImmediateInteger), immediateInteger(1), 268435456.0, false},
        {Opcode::DIVIDE, immediateInteger(7), immediateInteger(2), 3.5, false},
        {Opcode::MODULO, immediateInteger(7), immediateInteger(0), NAN, false},
        {Opcode::MODULO, immediateInteger(-4), immediateInteger(2), 0.0, true},
        {Opcode::MODULO, immediateInteger(7), immediateInteger(3), 1.0, false},
        {Opcode::MULTIPLY, immediateInteger(-3), immediateInteger(0), 0.0, true},
        {Opcode::SUBTRACT, immediateInteger(kMinImmediateInteger), immediateInteger(1), -268435457.0, false},
    };
    for (const Case& c : cases) {
        UnitWriter w;
        ScriptInstance* global = loadScript(w, {{.name = "f", .params = {0, 0}, .body = [&](kvb::BodyBuilder& b) {
                                                     b.getLocal(1);
                                                     b.getLocal(2);
                                                     b.op(c.op);
                                                     b.op(Opcode::RETURN_VALUE);
                                                 }}});
        ASSERT_NE(global, nullptr);
        TaggedValue r = call(global, "f", {c.a, c.b});
        ASSERT_TRUE(isNumber(r));
        double d = number(r);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(d)) << static_cast<int>(c.op);
        else
            EXPECT_EQ(d, c.expected) << static_cast<int>(c.op);
        if (c.expected == 0) {
            EXPECT_EQ(std::signbit(d), c.negativeZero) << static_cast<int>(c.op);
        }
    }
}

TEST_F(InterpreterTest, EarlyBoundCallAndSwitchDefault) {
    UnitWriter w;
    uint32_t gName = w.qname(w.publicNamespace(), "g");
    FunctionSpec g{.name = "g", .params = {0}, .body = [](kvb::BodyBuilder& b) {
                       Label one = b.newLabel(), def = b.newLabel();
                       b.getLocal(1);
                       b.op(Opcode::CONVERT_INT);
                       b.lookupSwitch(def, {one});
                       b.bind(one);
                       b.op(Opcode::PUSH_BYTE, 10);
                       b.op(Opcode::RETURN_VALUE);
                       b.bind(def);
                       b.op(Opcode::PUSH_BYTE, 20);
                       b.op(Opcode::RETURN_VALUE);
                   }};
    FunctionSpec f{.name = "f", .params = {0}, .body = [&](kvb::BodyBuilder& b) {
                       b.getLocal(0);
                       b.getLocal(1);
                       b.op(Opcode::CALL_PROPERTY, gName, 1);
                       b.op(Opcode::RETURN_VALUE);
                   }};
    ScriptInstance* global = loadScript(w, {g, f});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "f", {immediateInteger(0)}), immediateInteger(10));
    EXPECT_EQ(call(global, "f", {immediateInteger(-1)}), immediateInteger(20));
    EXPECT_EQ(call(global, "f", {immediateInteger(5)}), immediateInteger(20));
}

TEST_F(InterpreterTest, InterruptAtABackwardBranchAndVerifyErrorsRaised) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    FunctionSpec broken{.name = "broken", .body = [](kvb::BodyBuilder& b) {
                            b.op(Opcode::POP);
                            b.op(Opcode::RETURN_VOID);
                        }};
    ScriptInstance* global = loadScript(w, {{.name = "sum", .params = {intName}, .body = sumBody()}, broken});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "sum", {immediateInteger(3)}), immediateInteger(3));
    engine.requestInterrupt();
    EXPECT_SCRIPT_ERROR(call(global, "sum", {immediateInteger(1000)}), ErrorClass::Error, 1502);
    EXPECT_FALSE(engine.interruptRequested());
    EXPECT_EQ(call(global, "sum", {immediateInteger(4)}), immediateInteger(6));
    // A failed preparation leaves the entry empty, so the next call verifies again.
    EXPECT_SCRIPT_ERROR(call(global, "broken", {}), ErrorClass::VerifyError, 1024);
    EXPECT_EQ(contextOf(global, "broken")->entry(), 0u);
    EXPECT_SCRIPT_ERROR(call(global, "broken", {}), ErrorClass::VerifyError, 1024);
}

} // namespace
} // namespace korvex::test
