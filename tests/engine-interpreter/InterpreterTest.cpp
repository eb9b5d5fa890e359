// Methods built with the unit writer, prepared and run by the engine with
// an installed exception state: int and Number arithmetic with their edge
// cases, early-bound and late-bound calls, slots, string building, handlers,
// interrupts at backward branches.
#include "engine/operations/Operations.h"
#include "engine/operations/PackedArguments.h"
#include "engine/prepare/ExecutionEngine.h"
#include "objects/CapturedScopes.h"
#include "tests/engine-exceptions/EngineTestSupport.h"
#include "tests/engine-verifier/VerifierTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <thread>

namespace korvex::test {
namespace {

using kvb::Label;

// Joins a real engine to the exception fixture. A test describes functions with body builders,
// turns them into a live script with loadScript, then uses call where a normal return is expected,
// or invoke inside thrown or expectError where it is not.
class InterpreterTest : public EngineTest {
protected:
    InterpreterTest() {
        // Calls that the object model makes itself go to the runtime's invoker, so they run on
        // this engine too.
        runtime.setInvoker(&engine);
        // The engine owns the segment for large frames; as the stack hook it has its top rewound
        // whenever a catch frame is left.
        exceptions.setStackSegmentHooks(&engine);
    }

    // Loads the functions (and extra script traits), makes the script's
    // global object and returns it.
    ScriptInstance* loadScript(UnitWriter& w, const std::vector<FunctionDef>& fns, std::vector<Trait> extra = {},
                               bool giveGlobalScope = true) {
        kvb::ScriptRecord script;
        script.initializer = trivialMethod(w);
        // Method ids start at 1 and follow the order of the functions; traits passed in extra
        // bring their own ids.
        uint32_t id = 1;
        for (const FunctionDef& fn : fns) {
            kvb::MethodSignature sig;
            sig.paramTypes = fn.params;
            sig.returnType = fn.returnType;
            sig.flags = fn.flags;
            uint32_t m = w.method(sig);
            // The body is written now, before the unit is finished, so it may still add constants
            // to the writer. It also means that locals a body captures by reference need to live
            // only until loadScript returns.
            fn.body(w.body(m));
            script.traits.push_back(Trait::method(w.qname(w.publicNamespace(), fn.name), id++, m));
        }
        for (const Trait& t : extra)
            script.traits.push_back(t);
        w.addScript(script);
        BytecodeUnit* unit = load(w.finish());
        // Loading failed. Callers check for null with a fatal assertion before they use the
        // global.
        if (!unit)
            return nullptr;
        DispatchTable* table = tableFor(unit->scriptType(0));
        ScriptInstance* global = ScriptInstance::create(table, nullptr);
        keep(global);
        // As at start-up: the global is the script's one captured scope.
        TaggedValue scope = global->asValue();
        CapturedScopes* scopes = CapturedScopes::create(runtime.collector(), 0, &scope, 1);
        keep(scopes);
        // Closing the scope hands the table the captured scopes its methods read as outer scopes.
        // Passing false leaves them out, which one test uses to provoke a failing call.
        if (giveGlobalScope) {
            EXPECT_TRUE(table->closeScriptScope(scopes));
        }
        return global;
    }
    MethodContext* contextOf(ScriptInstance* global, const char* name) {
        BindingValue b = global->table()->type()->findBinding(interned(name), publicNs());
        // Not fatal, since a fatal assertion cannot be used in a function that returns a value; a
        // wrong name is reported and the lookup carries on.
        EXPECT_EQ(bindingKind(b), BindingKind::Method) << name;
        return global->table()->methodContext(bindingId(b));
    }
    // The arguments are copied into a frame array, not a std::vector: a
    // script exception leaves this frame by a long jump, past destructors.
    TaggedValue invoke(ScriptInstance* global, const char* name, std::initializer_list<TaggedValue> args) {
        // A script exception passes straight through here, so this belongs inside catching unless
        // the method is known to return.
        MethodContext* context = contextOf(global, name);
        constexpr size_t kMaxArguments = 16;
        EXPECT_LE(args.size(), kMaxArguments);
        // Entry 0 is the receiver and is not counted: two arguments fill entries 1 and 2 while
        // count is 2. That explains the extra element in the array.
        TaggedValue packed[kMaxArguments + 1] = {global->asValue()};
        size_t count = 0;
        for (TaggedValue v : args)
            if (count < kMaxArguments) packed[++count] = v;
        return engine.invoke(context, static_cast<uint32_t>(count), packed);
    }
    // Calls and expects a normal return.
    TaggedValue call(ScriptInstance* global, const char* name, std::initializer_list<TaggedValue> args) {
        // Keeps the value 0 when the statement throws, so a failed expectation is followed by a
        // defined result and not by an uninitialised one.
        TaggedValue result = 0;
        ExceptionRecord record;
        auto body = [&] { result = invoke(global, name, args); };
        EXPECT_TRUE(exceptions.catching(body, &record)) << name << " threw code " << record.code;
        return result;
    }
    std::string text(TaggedValue v) { return isString(v) ? pointerOf<String>(v)->toUtf8String() : "<not a string>"; }

    // Declared before the engine because members are initialised in declaration order and the
    // engine is built from it.
    Operations ops{runtime};
    ExecutionEngine engine{runtime, ops};
};

// sum(n:int) = 0 + 1 + ... + (n - 1) in an untyped accumulator, with the
// loop fused into superwords.
BodyFn sumBody() {
    return [](kvb::BodyBuilder& b) {
        // Four locals: the receiver, n, the running sum and the counter. With n = 3 the sum goes
        // 0, 1, 3 as the counter takes 0, 1 and 2, and the loop leaves when the counter reaches 3.
        b.localCount = 4;
        Label head = b.newLabel(), done = b.newLabel();
        b.op(Opcode::PUSH_BYTE, 0);
        // Makes the start value untyped, so that local 2 has the same type at the loop head on
        // entry as after the COERCE_ANY at the end of each pass.
        b.op(Opcode::COERCE_ANY);
        b.setLocal(2);
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(3);
        // The loop head is the target of the backward jump below, and a pending interrupt is
        // noticed at such branches; this is why the interrupt test can reuse this body.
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
    // 99 * 100 / 2 = 4950, which stays in the immediate integer range throughout.
    EXPECT_EQ(call(global, "sum", {immediateInteger(100)}), immediateInteger(4950));
    // 0 + ... + 30000 passes 2^28 on the way.
    TaggedValue big = call(global, "sum", {immediateInteger(30001)});
    EXPECT_TRUE(isDouble(big));
    // 450015000 is above the largest immediate integer, 268435455, so the sum ends as a boxed
    // double. It is far below 2^53, so the exact comparison holds.
    EXPECT_EQ(valueToDouble(big), 30000.0 * 30001.0 / 2);
    // Called through the operations, an int parameter receives a double
    // argument converted.
    TaggedValue args[2] = {global->asValue(), runtime.boxDouble(4.7)};
    TaggedValue converted = 0;
    auto body = [&] { converted = ops.callMethod(contextOf(global, "sum"), 1, args); };
    EXPECT_TRUE(exceptions.catching(body, nullptr));
    // 4.7 becomes 4, and 0 + 1 + 2 + 3 = 6. With n left at 4.7 the loop would run once more and
    // give 10.
    EXPECT_EQ(converted, immediateInteger(6));
}

TEST_F(InterpreterTest, ArithmeticEdgeCases) {
    struct Case {
        Opcode op;
        TaggedValue a, b;
        double expected;
        bool negativeZero;
    };
    // The first and last rows step one past each end of the immediate range. The two rows marked
    // negative zero need a double result: -4 % 2 takes its sign from the dividend, and -3 * 0 is
    // -0, while an immediate 0 has no sign.
    const Case cases[] = {
        {Opcode::ADD, immediateInteger(kMaxImmediateInteger), immediateInteger(1), 268435456.0, false},
        {Opcode::DIVIDE, immediateInteger(7), immediateInteger(2), 3.5, false},
        {Opcode::MODULO, immediateInteger(7), immediateInteger(0), NAN, false},
        {Opcode::MODULO, immediateInteger(-4), immediateInteger(2), 0.0, true},
        {Opcode::MODULO, immediateInteger(7), immediateInteger(3), 1.0, false},
        {Opcode::MULTIPLY, immediateInteger(-3), immediateInteger(0), 0.0, true},
        {Opcode::SUBTRACT, immediateInteger(kMinImmediateInteger), immediateInteger(1), -268435457.0, false},
    };
    // A new unit for each case, because the opcode is part of the body.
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
        double d = valueToDouble(r);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(d)) << static_cast<int>(c.op);
        else
            EXPECT_EQ(d, c.expected) << static_cast<int>(c.op);
        // 0.0 and -0.0 compare equal above, so only the sign bit tells whether the right zero came
        // back.
        if (c.expected == 0) {
            EXPECT_EQ(std::signbit(d), c.negativeZero) << static_cast<int>(c.op);
        }
    }
}

// ADD followed by CONVERT_INT runs as one word instruction, over two locals
// (storing into a third or not) or over the operand stack; each gives what
// the two steps give.
TEST_F(InterpreterTest, AddThenConvertIntFusesAndKeepsItsResults) {
    UnitWriter w;
    FunctionDef locals{.name = "locals", .params = {0, 0}, .body = [](kvb::BodyBuilder& b) {
                            b.getLocal(1);
                            b.getLocal(2);
                            b.op(Opcode::ADD);
                            b.op(Opcode::CONVERT_INT);
                            b.op(Opcode::RETURN_VALUE);
                        }};
    // DUP and POP leave the stack as it was but stand between the two local reads, so the addition
    // cannot use the form that takes both operands from locals and has to use the stack form.
    FunctionDef stack{.name = "stack", .params = {0, 0}, .body = [](kvb::BodyBuilder& b) {
                           b.getLocal(1);
                           b.op(Opcode::DUP);
                           b.op(Opcode::POP);
                           b.getLocal(2);
                           b.op(Opcode::ADD);
                           b.op(Opcode::CONVERT_INT);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    // Storing the converted sum in a third local selects the form that includes the store;
    // localCount makes room for local 3 beside the receiver and the two parameters.
    FunctionDef store{.name = "store", .params = {0, 0}, .body = [](kvb::BodyBuilder& b) {
                           b.localCount = 4;
                           b.getLocal(1);
                           b.getLocal(2);
                           b.op(Opcode::ADD);
                           b.op(Opcode::CONVERT_INT);
                           b.setLocal(3);
                           b.getLocal(3);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    ScriptInstance* global = loadScript(w, {locals, stack, store});
    ASSERT_NE(global, nullptr);
    const std::map<std::string, WordOp> fusedOps = {{"locals", WordOp::LOCALS_ADD_CONVERT_INT},
                                                    {"stack", WordOp::ADD_CONVERT_INT},
                                                    {"store", WordOp::LOCALS_ADD_CONVERT_INT_STORE}};
    String* five = runtime.strings().internUtf8("5", 1);
    struct Case {
        TaggedValue a, b;
        double expected;
    };
    // The sum is formed first and then wrapped to 32 bits. 2147483647 + 1 wraps to -2147483648,
    // and twice 4294967295 is 8589934590, which wraps to 4294967294, or -2 as a signed value. The
    // string row joins "5" and 1 into "51" before converting, so a numeric addition giving 6 would
    // be wrong.
    const Case cases[] = {
        {immediateInteger(3), immediateInteger(4), 7},
        {immediateInteger(kMaxImmediateInteger), immediateInteger(kMaxImmediateInteger), 536870910},
        {immediateInteger(kMinImmediateInteger), immediateInteger(kMinImmediateInteger), -536870912},
        {runtime.boxDouble(2147483647.0), immediateInteger(1), -2147483648.0},
        {runtime.boxDouble(4294967295.0), runtime.boxDouble(4294967295.0), -2},
        {runtime.boxDouble(1.5), immediateInteger(1), 2},
        {runtime.boxDouble(-0.0), runtime.boxDouble(-0.0), 0},
        {runtime.nanValue(), immediateInteger(1), 0},
        {runtime.stringValue(five), immediateInteger(1), 51},
    };
    for (const char* name : {"locals", "stack", "store"}) {
        // Preparing explicitly makes the word code available for inspection before the first call.
        PreparedMethod* prepared = engine.prepare(contextOf(global, name));
        ASSERT_NE(prepared, nullptr);
        std::vector<uint32_t> words = wordOpcodes(prepared->verified.code.cells);
        WordOp fused = fusedOps.at(name);
        // The fused word must be present and a separate CONVERT_INT absent; otherwise the results
        // below could be right without testing the fusion at all.
        EXPECT_NE(std::find(words.begin(), words.end(), wordOp(fused)), words.end()) << name;
        EXPECT_EQ(std::find(words.begin(), words.end(), wordOp(WordOp::CONVERT_INT)), words.end()) << name;
        for (const Case& c : cases) {
            TaggedValue r = call(global, name, {c.a, c.b});
            ASSERT_TRUE(isNumber(r)) << name << " " << c.expected;
            EXPECT_EQ(valueToDouble(r), c.expected) << name;
            if (c.expected == 0) {
                // An int has no negative zero, so -0 + -0 must lose its sign in the conversion,
                // and NaN must become a plain 0.
                EXPECT_FALSE(std::signbit(valueToDouble(r))) << name;
            }
            // Results in the immediate range come back immediate.
            EXPECT_EQ(isInteger(r), c.expected >= kMinImmediateInteger && c.expected <= kMaxImmediateInteger)
                << name << " " << c.expected;
        }
    }
}

// Two of ADD, SUBTRACT, MULTIPLY, DIVIDE around a pooled double run as one
// word instruction; each pair gives what the same steps give apart (a SWAP
// pair keeps the peephole from joining them), over ints, doubles, -0, NaN,
// overflow and non-Numbers.
TEST_F(InterpreterTest, ArithmeticAroundAPooledDoubleMatchesTheSeparateSteps) {
    const Opcode arith[] = {Opcode::ADD, Opcode::SUBTRACT, Opcode::MULTIPLY, Opcode::DIVIDE};
    String* two = runtime.strings().internUtf8("2", 1);
    // The inputs reach the different paths: immediate operands, a sum beyond the immediate range,
    // both zeros, inexact fractions, NaN, and a string, for which ADD joins and does not add.
    const TaggedValue inputs[][2] = {
        {immediateInteger(3), immediateInteger(4)},
        {immediateInteger(kMaxImmediateInteger), immediateInteger(kMaxImmediateInteger)},
        {immediateInteger(-3), immediateInteger(0)},
        {runtime.boxDouble(-0.0), immediateInteger(0)},
        {runtime.boxDouble(0.1), runtime.boxDouble(0.2)},
        {runtime.nanValue(), immediateInteger(1)},
        {runtime.stringValue(two), immediateInteger(5)},
    };
    // The constant 0.0 matters most for DIVIDE, where the results are infinities or NaN, and for
    // MULTIPLY, where the sign of zero depends on the other operand.
    for (double constant : {0.5, -2.0, 0.0}) {
        UnitWriter w;
        uint32_t k = w.number(constant);
        std::vector<FunctionDef> fns;
        // The index encodes an ordered pair of operations: i / 4 picks the first and i % 4 the
        // second. For i = 7 that is SUBTRACT then DIVIDE, so the function computes (a - b) /
        // constant.
        for (size_t i = 0; i < 16; ++i) {
            for (bool apart : {false, true}) {
                // The bodies run later, inside loadScript, when both loops are over; i, k and
                // apart are therefore captured by value. The arith array outlives the call and may
                // be captured by reference.
                fns.push_back({.name = (apart ? "apart" : "fused") + std::to_string(i),
                               .params = {0, 0},
                               .body = [&arith, i, k, apart](kvb::BodyBuilder& b) {
                                   b.getLocal(1);
                                   b.op(Opcode::DUP); // keeps the first step off the locals forms
                                   b.op(Opcode::POP);
                                   b.getLocal(2);
                                   b.op(arith[i / 4]);
                                   b.op(Opcode::PUSH_DOUBLE, k);
                                   if (apart) {
                                       // Two swaps cancel out, leaving the operands in order while
                                       // keeping the constant and the second operation from being
                                       // joined.
                                       b.op(Opcode::SWAP);
                                       b.op(Opcode::SWAP);
                                   }
                                   b.op(arith[i % 4]);
                                   b.op(Opcode::RETURN_VALUE);
                               }});
            }
        }
        ScriptInstance* global = loadScript(w, fns);
        ASSERT_NE(global, nullptr);
        for (size_t i = 0; i < 16; ++i) {
            std::string fused = "fused" + std::to_string(i), apart = "apart" + std::to_string(i);
            PreparedMethod* prepared = engine.prepare(contextOf(global, fused.c_str()));
            ASSERT_NE(prepared, nullptr);
            std::vector<uint32_t> words = wordOpcodes(prepared->verified.code.cells);
            // Without this check a pair that was never fused would compare the separate steps with
            // themselves and pass.
            EXPECT_NE(std::find(words.begin(), words.end(), wordOp(WordOp::ARITH_DOUBLE_ARITH)), words.end()) << i;
            for (const auto& in : inputs) {
                TaggedValue x = call(global, fused.c_str(), {in[0], in[1]});
                TaggedValue y = call(global, apart.c_str(), {in[0], in[1]});
                // The string input can give a string: "2" + 5 is "25", and adding 0.5 to that
                // joins again. Both versions must agree on the kind of result first; strings are
                // then compared as text.
                ASSERT_EQ(isNumber(x), isNumber(y)) << i;
                if (!isNumber(x)) {
                    EXPECT_EQ(text(x), text(y)) << i;
                    continue;
                }
                // The representation has to match too, not just the value: a whole number within
                // range must be immediate in both versions or in neither.
                EXPECT_EQ(isInteger(x), isInteger(y)) << i << " " << constant;
                double dx = valueToDouble(x), dy = valueToDouble(y);
                // NaN matches only NaN, and the sign bits are compared because == does not tell 0
                // from -0.
                EXPECT_TRUE(std::isnan(dx) ? std::isnan(dy) : dx == dy && std::signbit(dx) == std::signbit(dy))
                    << i << " " << constant << ": " << dx << " vs " << dy;
            }
        }
    }
}

// A frame too large for the native stack lives in the frame segment; what it
// holds stays alive through the collections a loop's allocations start,
// even far above the segment's earlier high-water mark.
TEST_F(InterpreterTest, SegmentFramesKeepTheirValuesThroughCollections) {
    UnitWriter w;
    constexpr uint32_t kLocals = 9000; // more than two steps of the segment's scanned span
    uint32_t half = w.number(0.5), factor = w.number(0.999999);
    FunctionDef big{.name = "big", .params = {0}, .body = [&](kvb::BodyBuilder& b) {
                         b.localCount = kLocals;
                         Label head = b.newLabel(), done = b.newLabel();
                         b.getLocal(1);
                         b.op(Opcode::PUSH_BYTE, 3);
                         b.op(Opcode::MULTIPLY);
                         // The highest local gets 1.25 * 3 = 3.75 once, before the loop, and is
                         // read only after it. If a collection did not see the far end of the
                         // frame, this boxed value would be lost and the final sum would show it.
                         b.setLocal(kLocals - 1);
                         b.op(Opcode::PUSH_DOUBLE, half);
                         b.setLocal(2);
                         b.op(Opcode::PUSH_DOUBLE, half);
                         b.setLocal(4);
                         b.op(Opcode::PUSH_BYTE, 0);
                         b.setLocal(3);
                         b.bindLoopHead(head);
                         b.getLocal(3);
                         b.op(Opcode::PUSH_INT, w.integer(300000));
                         b.branch(Opcode::IF_NOT_LT, done);
                         // Local 2 is rewritten in its private box; local 4
                         // takes a new box every time, so collections run.
                         b.getLocal(2);
                         b.op(Opcode::PUSH_DOUBLE, factor);
                         b.op(Opcode::MULTIPLY);
                         b.op(Opcode::PUSH_DOUBLE, half);
                         b.op(Opcode::ADD);
                         b.setLocal(2);
                         b.getLocal(2);
                         b.op(Opcode::PUSH_DOUBLE, half);
                         b.op(Opcode::ADD);
                         b.op(Opcode::DUP);
                         b.setLocal(4);
                         b.op(Opcode::POP);
                         b.op(Opcode::INC_LOCAL_INT, 3);
                         b.branch(Opcode::JUMP, head);
                         b.bind(done);
                         b.getLocal(2);
                         b.getLocal(kLocals - 1);
                         b.op(Opcode::ADD);
                         b.op(Opcode::RETURN_VALUE);
                     }};
    ScriptInstance* global = loadScript(w, {big});
    ASSERT_NE(global, nullptr);
    // The policy is the runtime's own, changed through the reference before the call, so that the
    // garbage made by the loop is enough to start collections.
    Collector::Policy& policy = runtime.collector().policy();
    policy.minHeapPages = 8;
    policy.timeTriggerSeconds = 0;
    policy.incremental = false;
    // Taken after loading, so that only sweeps during the call are counted.
    size_t before = runtime.collector().sweepCount();
    TaggedValue r = call(global, "big", {runtime.boxDouble(1.25)});
    // Without at least one sweep during the loop, the surviving values would prove nothing.
    EXPECT_GT(runtime.collector().sweepCount(), before);
    // Repeats the loop natively with the same constants and the same order of operations, so the
    // rounding is the same at every step and the result can be compared exactly.
    double x = 0.5;
    for (int i = 0; i < 300000; ++i)
        x = x * 0.999999 + 0.5;
    ASSERT_TRUE(isDouble(r));
    EXPECT_EQ(valueToDouble(r), x + 3.75);
}

TEST_F(InterpreterTest, EarlyAndLateBoundCallsAndSwitchDefault) {
    UnitWriter w;
    uint32_t gName = w.qname(w.publicNamespace(), "g");
    FunctionDef g{.name = "g", .params = {0}, .body = [](kvb::BodyBuilder& b) {
                       Label one = b.newLabel(), def = b.newLabel();
                       b.getLocal(1);
                       b.op(Opcode::CONVERT_INT);
                       // Index 0 goes to the single listed label. Any other index, whether past
                       // the end like 5 or negative like -1, has to take the default and return
                       // 20.
                       b.lookupSwitch(def, {one});
                       b.bind(one);
                       b.op(Opcode::PUSH_BYTE, 10);
                       b.op(Opcode::RETURN_VALUE);
                       b.bind(def);
                       b.op(Opcode::PUSH_BYTE, 20);
                       b.op(Opcode::RETURN_VALUE);
                   }};
    FunctionDef early{.name = "early", .params = {0}, .body = [&](kvb::BodyBuilder& b) {
                           // Local 0 is the receiver, whose type is known when the method is
                           // verified, so the call can be bound early; the other caller hides that
                           // type.
                           b.getLocal(0);
                           b.getLocal(1);
                           b.op(Opcode::CALL_PROPERTY, gName, 1);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    FunctionDef late{.name = "late", .params = {0}, .body = [&](kvb::BodyBuilder& b) {
                          b.getLocal(0);
                          b.op(Opcode::COERCE_ANY); // the receiver's type is unknown: a call by name
                          b.getLocal(1);
                          b.op(Opcode::CALL_PROPERTY, gName, 1);
                          b.op(Opcode::RETURN_VALUE);
                      }};
    ScriptInstance* global = loadScript(w, {g, early, late});
    ASSERT_NE(global, nullptr);
    // Both ways of calling run with the same three arguments and must agree, so a difference
    // points at the binding and not at the switch.
    for (const char* caller : {"early", "late"}) {
        EXPECT_EQ(call(global, caller, {immediateInteger(0)}), immediateInteger(10)) << caller;
        EXPECT_EQ(call(global, caller, {immediateInteger(-1)}), immediateInteger(20)) << caller;
        EXPECT_EQ(call(global, caller, {immediateInteger(5)}), immediateInteger(20)) << caller;
    }
}

TEST_F(InterpreterTest, ScopeLookupsFindTheGlobalAndUnknownNamesFail) {
    UnitWriter w;
    uint32_t gName = w.qname(w.publicNamespace(), "g");
    uint32_t missing = w.qname(w.publicNamespace(), "missing");
    FunctionDef g{.name = "g", .params = {0}, .body = [](kvb::BodyBuilder& b) {
                       b.getLocal(1);
                       b.op(Opcode::RETURN_VALUE);
                   }};
    // The compiled form of g(5): find the object holding g, then call on it.
    FunctionDef lookup{.name = "lookup", .body = [&](kvb::BodyBuilder& b) {
                            b.op(Opcode::GET_LOCAL_0);
                            b.op(Opcode::PUSH_SCOPE);
                            // Leaves the object that holds g on the stack, where it serves as the
                            // receiver under the argument 5 for the call that follows.
                            b.op(Opcode::FIND_PROPERTY_STRICT, gName);
                            b.op(Opcode::PUSH_BYTE, 5);
                            b.op(Opcode::CALL_PROPERTY, gName, 1);
                            b.op(Opcode::RETURN_VALUE);
                        }};
    FunctionDef strict{.name = "strict", .body = [&](kvb::BodyBuilder& b) {
                            b.op(Opcode::GET_LOCAL_0);
                            b.op(Opcode::PUSH_SCOPE);
                            b.op(Opcode::FIND_PROPERTY_STRICT, missing);
                            b.op(Opcode::RETURN_VALUE);
                        }};
    FunctionDef loose{.name = "loose", .body = [&](kvb::BodyBuilder& b) {
                           b.op(Opcode::GET_LOCAL_0);
                           b.op(Opcode::PUSH_SCOPE);
                           b.op(Opcode::FIND_PROPERTY, missing);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    ScriptInstance* global = loadScript(w, {g, lookup, strict, loose});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "lookup", {}), immediateInteger(5));
    // Unlike the plain form, the strict lookup cannot answer with a fallback object and raises the
    // ReferenceError inside the method.
    expectError([&] { invoke(global, "strict", {}); }, ErrorType::ReferenceError, 1065);
    // Unresolved at verification, the non-strict form answers the global
    // object, through its lookup cache the second time as the first.
    EXPECT_EQ(call(global, "loose", {}), global->asValue());
    EXPECT_EQ(call(global, "loose", {}), global->asValue());
}

TEST_F(InterpreterTest, ScriptFunctionsReadTheirGlobalAsOuterScopeAndNeverPastTheCapturedScopes) {
    // outer() reads outer scope 0 without pushing a scope of its own.
    FunctionDef outer{.name = "outer", .body = [](kvb::BodyBuilder& b) {
                          b.op(Opcode::GET_OUTER_SCOPE, 0);
                          b.op(Opcode::RETURN_VALUE);
                      }};
    UnitWriter w;
    ScriptInstance* global = loadScript(w, {outer});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "outer", {}), global->asValue());
    // A table without the scope its methods were verified for (a context
    // set up wrongly) fails the call instead of reading past the scopes.
    UnitWriter bare;
    // The same function, but its table gets no captured scopes. Outer scope 0 then does not exist,
    // and the call must end in a VerifyError before the method reads it.
    ScriptInstance* unscoped = loadScript(bare, {outer}, {}, false);
    ASSERT_NE(unscoped, nullptr);
    expectError([&] { invoke(unscoped, "outer", {}); }, ErrorType::VerifyError, 1107);
}

TEST_F(InterpreterTest, PackedArgumentEntriesMatchTheTaggedEntry) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    uint32_t numberName = w.qname(w.publicNamespace(), "Number");
    uint32_t booleanName = w.qname(w.publicNamespace(), "Boolean");
    // scale(i:int, x:Number, negate:Boolean):Number = (negate ? -1 : 1) * i * x
    FunctionDef scale{.name = "scale", .params = {intName, numberName, booleanName}, .returnType = numberName,
                       .body = [](kvb::BodyBuilder& b) {
                           Label positive = b.newLabel();
                           b.localCount = 4;
                           b.getLocal(1);
                           b.getLocal(2);
                           b.op(Opcode::MULTIPLY);
                           b.getLocal(3);
                           b.branch(Opcode::IF_FALSE, positive);
                           b.op(Opcode::NEGATE);
                           b.bind(positive);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    FunctionDef twice{.name = "twice", .params = {intName}, .returnType = intName, .body = [](kvb::BodyBuilder& b) {
                           b.getLocal(1);
                           b.getLocal(1);
                           b.op(Opcode::ADD);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    ScriptInstance* global = loadScript(w, {scale, twice});
    ASSERT_NE(global, nullptr);
    struct Case {
        int32_t i;
        double x;
        bool negate;
    };
    // For -7, 2.25 and true the product is -15.75 and the negated result 15.75. The value 1 << 29
    // is 536870912, above the immediate range, so the integer argument also arrives boxed. For 0
    // and -1.0 the sign of the zero is not checked, because the comparison treats both zeros as
    // equal.
    for (Case c : {Case{3, 0.5, false}, Case{-7, 2.25, true}, Case{0, -1.0, false}, Case{1 << 29, 1.0, true}}) {
        TaggedValue args[4] = {global->asValue(), runtime.intToValue(c.i), runtime.boxDouble(c.x), booleanValue(c.negate)};
        MethodContext* context = contextOf(global, "scale");
        // One 64-bit word for each argument plus one for the receiver, laid out like the tagged
        // array, so the argument count of 3 leaves out entry 0.
        uint64_t packed[4];
        double viaPacked = 0;
        TaggedValue viaTagged = 0;
        auto body = [&] {
            PackedArguments::pack(ops, context->method(), 3, args, packed);
            // A method that returns Number is called through the double entry; the int method
            // further down goes through the word entry and returns raw bits.
            viaPacked = engine.invokePackedDouble(context, 3, packed);
            viaTagged = engine.invoke(context, 3, args);
        };
        ASSERT_TRUE(exceptions.catching(body, nullptr));
        EXPECT_EQ(viaPacked, valueToDouble(viaTagged));
        EXPECT_EQ(viaPacked, (c.negate ? -1.0 : 1.0) * c.i * c.x);
    }
    // An int result comes back extended to 64 bits, and boxes again.
    TaggedValue args[2] = {global->asValue(), immediateInteger(-21)};
    MethodContext* context = contextOf(global, "twice");
    uint64_t packed[2];
    uint64_t raw = 0;
    auto body = [&] {
        PackedArguments::pack(ops, context->method(), 1, args, packed);
        raw = engine.invokePackedWord(context, 1, packed);
    };
    ASSERT_TRUE(exceptions.catching(body, nullptr));
    // The upper half must carry the sign: -42 extended with zeros would read as 4294967254.
    EXPECT_EQ(static_cast<int64_t>(raw), -42);
    EXPECT_EQ(PackedArguments::boxResult(ops, context->method(), raw), immediateInteger(-42));
}

// Setting the default namespace must not leak out of the method, whichever way it ends. One
// function returns normally, the other throws true from a body with no handler, and the state is
// compared with the value it had beforehand.
TEST_F(InterpreterTest, DefaultXmlNamespaceIsTheActivationsOwn) {
    UnitWriter w;
    uint32_t uri = w.string("urn:inner");
    FunctionDef sets{.name = "sets", .flags = 0x40, .body = [&](kvb::BodyBuilder& b) {
                          b.op(Opcode::SET_DEFAULT_XMLNS, uri);
                          b.op(Opcode::RETURN_VOID);
                      }};
    FunctionDef setsAndThrows{.name = "setsAndThrows", .flags = 0x40, .body = [&](kvb::BodyBuilder& b) {
                                   b.op(Opcode::SET_DEFAULT_XMLNS, uri);
                                   b.op(Opcode::PUSH_TRUE);
                                   b.op(Opcode::THROW);
                               }};
    ScriptInstance* global = loadScript(w, {sets, setsAndThrows});
    ASSERT_NE(global, nullptr);
    TaggedValue before = exceptions.defaultXmlNamespace();
    call(global, "sets", {});
    EXPECT_EQ(exceptions.defaultXmlNamespace(), before);
    thrown([&] { invoke(global, "setsAndThrows", {}); });
    EXPECT_EQ(exceptions.defaultXmlNamespace(), before);
}

TEST_F(InterpreterTest, NewClassMakesAClassWhoseInstancesRunTheirMethods) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t intName = w.qname(pub, "int");
    uint32_t getName = w.qname(pub, "get"), countName = w.qname(pub, "count");
    kvb::MethodSignature getSig;
    getSig.returnType = intName;
    uint32_t get = w.method(getSig);
    kvb::BodyBuilder& getBody = w.body(get);
    getBody.op(Opcode::PUSH_BYTE, 42);
    getBody.op(Opcode::RETURN_VALUE);
    uint32_t classInit = w.method(kvb::MethodSignature{});
    kvb::BodyBuilder& initBody = w.body(classInit);
    initBody.op(Opcode::GET_LOCAL_0);
    initBody.op(Opcode::PUSH_BYTE, 7);
    // Runs with the class object as local 0, so count = 7 is stored on the class itself and not on
    // an instance.
    initBody.op(Opcode::SET_PROPERTY, countName);
    initBody.op(Opcode::RETURN_VOID);
    kvb::InstanceRecord inst;
    inst.name = w.qname(pub, "C");
    inst.baseName = w.qname(pub, "Object");
    inst.initializer = trivialMethod(w);
    // The method belongs to the instance traits and the slot to the class traits, so get is found
    // on an instance while count is found on the class object.
    inst.traits = {Trait::method(getName, 1, get)};
    kvb::ClassRecord cls;
    cls.initializer = classInit;
    cls.traits = {Trait::slot(countName, 1, intName)};
    uint32_t c = w.addClass(inst, cls);
    // The base class comes in as the argument, because NEW_CLASS takes it from the operand stack.
    FunctionDef make{.name = "make", .params = {0}, .body = [&](kvb::BodyBuilder& b) {
                          b.getLocal(1);
                          b.op(Opcode::NEW_CLASS, c);
                          b.op(Opcode::RETURN_VALUE);
                      }};
    // Besides the method, the script declares a trait for C, which ties the name to the class
    // record.
    ScriptInstance* global = loadScript(w, {make}, {Trait::classTrait(inst.name, 1, c)});
    ASSERT_NE(global, nullptr);
    ClassClosure* objectClass = classObject(roots.builtinUnit, 0);
    TaggedValue made = call(global, "make", {objectClass->asValue()});
    ASSERT_TRUE(isObject(made));
    TaggedValue count = 0, got = 0;
    // The steps depend on each other: count is read from the class, then an instance is
    // constructed from it, then get is called on that instance. Each argument array has one entry
    // for the receiver although the argument count is 0.
    auto body = [&] {
        count = ops.getProperty(made, NameQuery::qualified(interned("count"), publicNs()));
        TaggedValue args[1] = {made};
        TaggedValue instance = ops.constructValue(made, 0, args);
        TaggedValue callArgs[1] = {instance};
        got = ops.callProperty(instance, NameQuery::qualified(interned("get"), publicNs()), 0, callArgs);
    };
    ExceptionRecord record;
    ASSERT_TRUE(exceptions.catching(body, &record)) << "code " << record.code;
    // The 7 shows that the class initializer ran when the class was made.
    EXPECT_EQ(count, immediateInteger(7));
    EXPECT_EQ(got, immediateInteger(42));
}

TEST_F(InterpreterTest, DomainMemoryLoadsAndStoresWithinBounds) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    // poke(address:int) stores 255 as a byte there and loads it back.
    FunctionDef poke{.name = "poke", .params = {intName}, .body = [](kvb::BodyBuilder& b) {
                          // The value goes on the stack before the address, which is the order the
                          // store expects.
                          b.op(Opcode::PUSH_SHORT, 255);
                          b.getLocal(1);
                          b.op(Opcode::STORE_I8);
                          b.getLocal(1);
                          b.op(Opcode::LOAD_I8);
                          b.op(Opcode::RETURN_VALUE);
                      }};
    ScriptInstance* global = loadScript(w, {poke});
    ASSERT_NE(global, nullptr);
    // Static so that the lambda below can name it without a capture, which it needs to convert to
    // a plain function pointer. It is cleared on the next line because its contents outlive a
    // single run.
    static uint8_t memory[8];
    std::fill(std::begin(memory), std::end(memory), 0);
    engine.setDomainMemorySource([](void*) { return DomainMemoryView{memory, sizeof memory}; }, nullptr);
    EXPECT_EQ(call(global, "poke", {immediateInteger(7)}), immediateInteger(255)); // zero-extended, not -1
    EXPECT_EQ(memory[7], 0xFF);
    // The view has eight bytes, so address 7 is the last valid one and 8 the first to fail.
    // Address -1 must be refused as well, not taken as an offset before the buffer.
    expectError([&] { invoke(global, "poke", {immediateInteger(8)}); }, ErrorType::RangeError, 1506);
    expectError([&] { invoke(global, "poke", {immediateInteger(-1)}); }, ErrorType::RangeError, 1506);
    engine.setDomainMemorySource(nullptr, nullptr);
    // With no source there is no memory at all, so even address 0 is out of range and raises the
    // same error.
    expectError([&] { invoke(global, "poke", {immediateInteger(0)}); }, ErrorType::RangeError, 1506);
}

TEST_F(InterpreterTest, SlotsAndStringBuilding) {
    UnitWriter w;
    uint32_t acc = w.qname(w.publicNamespace(), "acc");
    uint32_t piece = w.string("ab");
    uint32_t empty = w.string("");
    FunctionDef build{.name = "build", .params = {w.qname(w.publicNamespace(), "int")},
                       .body = [&](kvb::BodyBuilder& b) {
                           b.localCount = 3;
                           Label head = b.newLabel(), done = b.newLabel();
                           b.getLocal(0);
                           b.op(Opcode::PUSH_STRING, empty);
                           b.op(Opcode::SET_PROPERTY, acc);
                           b.op(Opcode::PUSH_BYTE, 0);
                           b.setLocal(2);
                           b.bindLoopHead(head);
                           b.getLocal(2);
                           b.getLocal(1);
                           b.branch(Opcode::IF_NOT_LT, done);
                           // The receiver is pushed twice: the lower one waits for the
                           // SET_PROPERTY at the end, and the upper one is consumed by the
                           // GET_PROPERTY. Three passes turn the empty string into "ab", "abab"
                           // and "ababab".
                           b.getLocal(0);
                           b.getLocal(0);
                           b.op(Opcode::GET_PROPERTY, acc);
                           b.op(Opcode::PUSH_STRING, piece);
                           b.op(Opcode::ADD);
                           b.op(Opcode::SET_PROPERTY, acc);
                           b.op(Opcode::INC_LOCAL_INT, 2);
                           b.branch(Opcode::JUMP, head);
                           b.bind(done);
                           b.getLocal(0);
                           b.op(Opcode::GET_PROPERTY, acc);
                           b.op(Opcode::RETURN_VALUE);
                       }};
    ScriptInstance* global = loadScript(w, {build}, {Trait::slot(acc, 1)});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(text(call(global, "build", {immediateInteger(3)})), "ababab");
    // The entry holds the prepared method only once a call has prepared it, so this must come
    // after the call above.
    PreparedMethod* prepared = reinterpret_cast<PreparedMethod*>(contextOf(global, "build")->entry());
    // This local list hides the fixture's member of the same name for the rest of the test.
    std::vector<uint32_t> ops = wordOpcodes(prepared->verified.code.cells);
    // The body names the property, but the receiver's type is known, so both accesses should have
    // become direct slot words.
    EXPECT_NE(std::find(ops.begin(), ops.end(), wordOp(WordOp::GET_SLOT)), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), wordOp(WordOp::SET_SLOT)), ops.end());
}

TEST_F(InterpreterTest, HandlersCatchThrowsAndInterruptsAndEmptyTheStacks) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    // try { push junk; throw 5 } catch (e) { return e + 1 }
    FunctionDef caught{.name = "caught", .body = [](kvb::BodyBuilder& b) {
                            Label from = b.newLabel(), to = b.newLabel(), handler = b.newLabel();
                            b.bind(from);
                            // The scope and the extra true are still on their stacks when 5 is
                            // thrown. The handler must start with nothing but the exception, so
                            // that its addition gives 5 + 1 = 6.
                            b.op(Opcode::GET_LOCAL_0);
                            b.op(Opcode::PUSH_SCOPE);
                            b.op(Opcode::PUSH_TRUE);
                            b.op(Opcode::PUSH_BYTE, 5);
                            b.op(Opcode::THROW);
                            // The end of the range and the handler share one position. The end is
                            // exclusive, so a throw inside the handler would not be caught by the
                            // same entry.
                            b.bind(to);
                            b.bind(handler);
                            b.op(Opcode::PUSH_BYTE, 1);
                            b.op(Opcode::ADD);
                            b.op(Opcode::RETURN_VALUE);
                            b.addHandler(from, to, handler);
                        }};
    FunctionDef uncaught{.name = "uncaught", .body = [](kvb::BodyBuilder& b) {
                              b.op(Opcode::PUSH_BYTE, 9);
                              b.op(Opcode::THROW);
                          }};
    // An endless loop inside a try range: the interrupt's 1502 is caught.
    FunctionDef spin{.name = "spin", .params = {intName}, .body = [](kvb::BodyBuilder& b) {
                          Label from = b.newLabel(), to = b.newLabel(), handler = b.newLabel(), head = b.newLabel();
                          b.bind(from);
                          b.bindLoopHead(head);
                          b.op(Opcode::INC_LOCAL_INT, 1);
                          b.branch(Opcode::JUMP, head);
                          b.bind(to);
                          b.bind(handler);
                          // Drops the caught error, so the 77 that is returned can only come from
                          // the handler; the loop itself has no exit.
                          b.op(Opcode::POP);
                          b.op(Opcode::PUSH_BYTE, 77);
                          b.op(Opcode::RETURN_VALUE);
                          b.addHandler(from, to, handler);
                      }};
    ScriptInstance* global = loadScript(w, {caught, uncaught, spin});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "caught", {}), immediateInteger(6));
    ExceptionRecord record = thrown([&] { invoke(global, "uncaught", {}); });
    EXPECT_EQ(record.value, immediateInteger(9));
    EXPECT_EQ(exceptions.frameDepth(), 0u);
    // The flag arrives from another thread while the loop runs, as the
    // watchdog's does.
    std::thread watchdog([this] {
        // The pause gives the loop time to start, so the request normally arrives while it is
        // running. The result does not depend on it, since a request made earlier stays pending
        // until a backward branch.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine.requestInterrupt();
    });
    EXPECT_EQ(call(global, "spin", {immediateInteger(0)}), immediateInteger(77));
    // The thread must be joined before its object is destroyed, or the program would be
    // terminated.
    watchdog.join();
    // Raising the timeout uses up the request; a flag left set would stop the next loop as well.
    EXPECT_FALSE(engine.interruptRequested());
}

TEST_F(InterpreterTest, InterruptsStopLoopsAndFailedPreparationRetries) {
    UnitWriter w;
    uint32_t intName = w.qname(w.publicNamespace(), "int");
    FunctionDef broken{.name = "broken", .body = [](kvb::BodyBuilder& b) {
                            // Pops from an empty stack, so verification rejects the method and it
                            // never runs.
                            b.op(Opcode::POP);
                            b.op(Opcode::RETURN_VOID);
                        }};
    ScriptInstance* global = loadScript(w, {{.name = "sum", .params = {intName}, .body = sumBody()}, broken});
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(call(global, "sum", {immediateInteger(3)}), immediateInteger(3));
    // The request is made before the call and waits for the first backward branch, so the sum is
    // abandoned with 1502.
    engine.requestInterrupt();
    expectError([&] { invoke(global, "sum", {immediateInteger(1000)}); }, ErrorType::Error, 1502);
    EXPECT_FALSE(engine.interruptRequested());
    // The interrupt must leave no trace: the same prepared method runs to its end again and gives
    // 0 + 1 + 2 + 3 = 6.
    EXPECT_EQ(call(global, "sum", {immediateInteger(4)}), immediateInteger(6));
    // A failed preparation leaves the entry empty, so the next call verifies again.
    expectError([&] { invoke(global, "broken", {}); }, ErrorType::VerifyError, 1024);
    EXPECT_EQ(contextOf(global, "broken")->entry(), 0u);
    // The same error must come back on the second call, with no broken method kept from the first
    // attempt.
    expectError([&] { invoke(global, "broken", {}); }, ErrorType::VerifyError, 1024);
}

TEST_F(InterpreterTest, DeepRecursionRaisesStackOverflow) {
    UnitWriter w;
    uint32_t selfName = w.qname(w.publicNamespace(), "self");
    FunctionDef self{.name = "self", .body = [&](kvb::BodyBuilder& b) {
                          b.getLocal(0);
                          // The function calls itself without any condition, so only the engine's
                          // own overflow check can end it; the process must not run out of native
                          // stack first.
                          b.op(Opcode::CALL_PROPERTY, selfName, 0);
                          b.op(Opcode::RETURN_VALUE);
                      }};
    ScriptInstance* global = loadScript(w, {self});
    ASSERT_NE(global, nullptr);
    ExceptionRecord record = thrown([&] { invoke(global, "self", {}); });
    EXPECT_EQ(record.errorType, ErrorType::Error);
    // The throw crosses every activation of the recursion at once, and no catch frame of theirs
    // may stay linked afterwards.
    EXPECT_EQ(exceptions.frameDepth(), 0u);
}

} // namespace
} // namespace korvex::test
