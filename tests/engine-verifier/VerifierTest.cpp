// The verifier's rules: broken bodies with the VerifyError code each must
// give, and bodies that must be accepted.
#include "tests/engine-verifier/VerifierTestSupport.h"

namespace korvex::test {
namespace {

using kvb::Label;

// A row of the table: a body with one fault and the code expected for it. The body also receives
// the unit writer, so it can add the strings and names it refers to.
struct BrokenBody {
    const char* name;
    uint8_t flags;
    std::function<void(UnitWriter&, kvb::BodyBuilder&)> body;
    int code;
};

class BrokenBodyTest : public MethodBodyTest, public ::testing::WithParamInterface<BrokenBody> {};

TEST_P(BrokenBodyTest, FailsWithItsCode) {
    const BrokenBody& c = GetParam();
    UnitWriter w;
    FunctionDef fn;
    fn.flags = c.flags;
    // Holds references to the row and the writer, both of which last until the test ends.
    fn.body = [&](kvb::BodyBuilder& b) { c.body(w, b); };
    MethodDescriptor* m = function(fn, &w);
    // The unit has to load in spite of its broken body, because the fault must be reported by the
    // verifier and not by the loader.
    ASSERT_NE(m, nullptr);
    LoadStatus s = verify(m);
    EXPECT_EQ(s.code(), c.code) << s.describe();
    // Checked besides the code, because the number alone does not say which class of error was
    // raised.
    EXPECT_EQ(s.errorClass(), ErrorClass::VerifyError);
}

// Apart from the fault under test, a row should be valid. A second fault could be reported first
// and hide the rule that the row is there for.
std::vector<BrokenBody> brokenBodies() {
    using B = kvb::BodyBuilder;
    using W = UnitWriter;
    return {
        {"StackUnderflow", 0, [](W&, B& b) { b.op(Opcode::POP); b.op(Opcode::RETURN_VOID); }, 1024},
        {"SwapNeedsTwo", 0, [](W&, B& b) { b.op(Opcode::PUSH_TRUE); b.op(Opcode::SWAP); b.op(Opcode::RETURN_VOID); }, 1024},
        {"DupOfEmptyStack", 0, [](W&, B& b) { b.op(Opcode::DUP); b.op(Opcode::RETURN_VOID); }, 1024},
        {"StackOverflow", 0,
         [](W&, B& b) {
             // Room for one value, so the second push is the one that fails.
             b.maxStack = 1;
             b.op(Opcode::PUSH_TRUE);
             b.op(Opcode::PUSH_TRUE);
             b.op(Opcode::RETURN_VOID);
         },
         1023},
        {"ScopeUnderflow", 0, [](W&, B& b) { b.op(Opcode::POP_SCOPE); b.op(Opcode::RETURN_VOID); }, 1018},
        {"ScopeOverflow", 0,
         [](W&, B& b) {
             // No scope may be pushed at all, so the first PUSH_SCOPE is already too many.
             b.maxScopeDepth = 0;
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::PUSH_SCOPE);
             b.op(Opcode::RETURN_VOID);
         },
         1017},
        {"BadLocal", 0,
         [](W&, B& b) {
             // Registers 0 and 1 exist, and the read of 7 lies outside them.
             b.localCount = 2;
             b.op(Opcode::GET_LOCAL, 7);
             b.op(Opcode::RETURN_VALUE);
         },
         1025},
        {"BranchIntoInstruction", 0,
         [](W&, B& b) { b.rawCode = kvb::Bytes{0x10, 0x01, 0x00, 0x00, 0x25, 0x80, 0x01, 0x47}; }, 1021},
        {"MergeIntAndAny", 0,
         [](W&, B& b) {
             // One path leaves an int from PUSH_BYTE in register 2, the other a copy of register
             // 1, to which nothing was assigned. The stack is empty on both, so only the register
             // types clash at the join.
             b.localCount = 3;
             Label other = b.newLabel(), join = b.newLabel();
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, other);
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::SET_LOCAL, 2);
             b.branch(Opcode::JUMP, join);
             b.bind(other);
             b.op(Opcode::GET_LOCAL_1);
             b.op(Opcode::SET_LOCAL, 2);
             b.bind(join);
             b.op(Opcode::RETURN_VOID);
         },
         1068},
        {"StackDepthsDiffer", 0,
         [](W&, B& b) {
             // The branch takes one of the two values. A taken branch reaches the join with one
             // left, while the other path pops it and arrives with none.
             Label join = b.newLabel();
             b.op(Opcode::PUSH_TRUE);
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, join);
             b.op(Opcode::POP);
             b.bind(join);
             b.op(Opcode::RETURN_VOID);
         },
         1030},
        {"DefaultXmlnsWithoutFlag", 0,
         [](W& w, B& b) {
             // The string index is valid and the row's flags are 0, so the missing method flag is
             // all that can fail.
             b.op(Opcode::SET_DEFAULT_XMLNS, w.string("urn:x"));
             b.op(Opcode::RETURN_VOID);
         },
         1015},
        {"FallsOffTheEnd", 0, [](W&, B& b) { b.op(Opcode::PUSH_TRUE); b.op(Opcode::POP); }, 1020},
        {"EndsInConditionalBranch", 0,
         [](W&, B& b) {
             // The branch goes back to the start with the same empty stack, which is allowed. The
             // fault is the path where it is not taken, since no instruction follows.
             Label l = b.here();
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, l);
         },
         1020},
        {"InvalidOpcode", 0, [](W&, B& b) { b.rawCode = kvb::Bytes{0x00, 0x47}; }, 1011},
        {"InvalidOpcodeInUnreachableCode", 0, [](W&, B& b) { b.rawCode = kvb::Bytes{0x47, 0xFF}; }, 1011},
        {"InstructionPastTheEnd", 0, [](W&, B& b) { b.rawCode = kvb::Bytes{0x47, 0x10, 0x00}; }, 1012},
        {"SwitchTablePastTheEnd", 0, [](W&, B& b) { b.rawCode = kvb::Bytes{0x24, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x05}; }, 1012},
        {"WideOperand", 0, [](W&, B& b) { b.rawCode = kvb::Bytes{0x62, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x48}; }, 1107},
        {"SwitchOnNonInt", 0,
         [](W&, B& b) {
             Label d = b.newLabel();
             // A switch needs an int as its index, and this is a Boolean. The targets themselves
             // are valid.
             b.op(Opcode::PUSH_TRUE);
             b.lookupSwitch(d, {d});
             b.bind(d);
             b.op(Opcode::RETURN_VOID);
         },
         1058},
        {"HasNext2SameRegister", 0,
         [](W&, B& b) {
             // Makes register 2 valid, so the fault is that both operands name the same register.
             b.localCount = 3;
             b.op(Opcode::HAS_NEXT_2, 2, 2);
             b.op(Opcode::RETURN_VOID);
         },
         1124},
        {"ScopeObjectIndex", 0, [](W&, B& b) { b.op(Opcode::GET_SCOPE_OBJECT, 0); b.op(Opcode::RETURN_VOID); }, 1019},
        {"ActivationWithoutFlag", 0, [](W&, B& b) { b.op(Opcode::NEW_ACTIVATION); b.op(Opcode::RETURN_VOID); }, 1113},
        {"CallMethodInABody", 0,
         [](W&, B& b) {
             // Supplies the receiver, so the stack is right and the opcode itself is refused. The
             // translator writes a word of the same name when it binds a CALL_PROPERTY, but
             // bytecode may not contain it.
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::CALL_METHOD, 0, 0);
             b.op(Opcode::RETURN_VOID);
         },
         1072},
        {"StringIndexOutOfRange", 0, [](W&, B& b) { b.op(Opcode::PUSH_STRING, 999); b.op(Opcode::RETURN_VALUE); }, 1032},
        {"HandlerRangeBackwards", 0,
         [](W&, B& b) {
             // The range runs from 1 to 0 and ends before it starts. Both offsets and the target,
             // 1, are starts of instructions, so only their order is wrong.
             b.addRawHandler(kvb::ExceptionRecord{1, 0, 1, 0, 0});
             b.op(Opcode::NOP);
             b.op(Opcode::RETURN_VOID);
         },
         1054},
        {"BackwardBranchChangesTheLoopHead", 0,
         [](W&, B& b) {
             // Register 2 is an int when the loop head is first reached, and null when the jump
             // comes back. The frame fixed at the head must not change.
             b.localCount = 3;
             Label head = b.newLabel();
             b.op(Opcode::PUSH_BYTE, 0);
             b.op(Opcode::SET_LOCAL, 2);
             b.bindLoopHead(head);
             b.op(Opcode::PUSH_TRUE);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::SET_LOCAL, 2);
             // Removes the value pushed at the head, so the stack depth is the same on both
             // arrivals and the register alone differs.
             b.op(Opcode::POP);
             b.branch(Opcode::JUMP, head);
         },
         1068},
        {"NewFunctionIndex", 0, [](W&, B& b) { b.op(Opcode::NEW_FUNCTION, 999); b.op(Opcode::RETURN_VALUE); }, 1027},
        {"OuterScopeIndex", 0, [](W&, B& b) { b.op(Opcode::GET_OUTER_SCOPE, 5); b.op(Opcode::RETURN_VALUE); }, 1019},
        {"ScopeDepthsDiffer", 0,
         [](W&, B& b) {
             // A taken branch arrives at the join with scope depth 0, the other path with 1. The
             // operand stack is empty on both.
             Label join = b.newLabel();
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, join);
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::PUSH_SCOPE);
             b.bind(join);
             b.op(Opcode::RETURN_VOID);
         },
         1031},
        {"NameIndexOutOfRange", 0,
         [](W&, B& b) {
             // Provides the object for the lookup, so that the stack is right and only the name
             // index is at fault.
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::GET_PROPERTY, 999);
             b.op(Opcode::RETURN_VALUE);
         },
         1032},
        {"RuntimeNamespaceNotANamespace", 0,
         [](W& w, B& b) {
             // This kind of name takes its namespace from the stack at run time. The string pushed
             // below stands where the namespace should be.
             uint32_t name = w.rtqname("x");
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::PUSH_STRING, w.string("not a namespace"));
             b.op(Opcode::GET_PROPERTY, name);
             b.op(Opcode::RETURN_VALUE);
         },
         1058},
        {"CatchIndexOutOfRange", 0, [](W&, B& b) { b.op(Opcode::NEW_CATCH, 3); b.op(Opcode::RETURN_VALUE); }, 1113},
        {"HandlerStartsInsideAnInstruction", 0,
         [](W&, B& b) {
             // PUSH_BYTE 1 is two bytes; the range starts at its operand.
             b.addRawHandler(kvb::ExceptionRecord{1, 3, 4, 0, 0});
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::POP);
             b.op(Opcode::RETURN_VOID);
             // Gives the handler a valid target. The instructions start at 0, 2, 3 and 4, so the
             // range end 3 and the target 4 are correct and only the start, 1, is not.
             b.op(Opcode::RETURN_VOID);
         },
         1054},
        {"HandlerPastTheCode", 0,
         [](W&, B& b) {
             // The code is two bytes long, with offsets 0 and 1, and the handler's target is 9.
             b.addRawHandler(kvb::ExceptionRecord{0, 1, 9, 0, 0});
             b.op(Opcode::NOP);
             b.op(Opcode::RETURN_VOID);
         },
         1054},
        {"WithScopeMeetsPlainScope", 0,
         [](W&, B& b) {
             // Both paths push the same object and reach the join at scope depth 1, but one as a
             // plain scope and the other as a with-scope. The error is therefore 1068, not the
             // 1031 given for differing depths.
             b.maxScopeDepth = 1;
             Label other = b.newLabel(), join = b.newLabel();
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, other);
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::PUSH_SCOPE);
             b.branch(Opcode::JUMP, join);
             b.bind(other);
             b.op(Opcode::GET_LOCAL_0);
             b.op(Opcode::PUSH_WITH);
             b.bind(join);
             b.op(Opcode::POP_SCOPE);
             b.op(Opcode::RETURN_VOID);
         },
         1068},
        {"ReturnWithEmptyStack", 0, [](W&, B& b) { b.op(Opcode::RETURN_VALUE); }, 1024},
    };
}

// The row's name becomes the last part of the test's name, so names must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Verifier, BrokenBodyTest, ::testing::ValuesIn(brokenBodies()),
                         [](const auto& param) { return std::string(param.param.name); });

// Bodies the verifier must accept, and what it records for them.
TEST_F(MethodBodyTest, UnreachableCodeIsNotTypeChecked) {
    FunctionDef fn;
    fn.body = [](kvb::BodyBuilder& b) {
        // Nothing branches past this return, so the rest is unreachable. It is still decoded,
        // which is why an invalid opcode in such a place fails in the table above.
        b.op(Opcode::RETURN_VOID);
        b.op(Opcode::POP); // would underflow if it were checked
        b.op(Opcode::POP_SCOPE);
        b.op(Opcode::RETURN_VOID);
    };
    LoadStatus s = verify(function(fn));
    EXPECT_TRUE(s.ok()) << s.describe();
}

TEST_F(MethodBodyTest, CompatibleTypesMergeAndTheLoopHeadKeepsItsFrame) {
    UnitWriter w;
    uint32_t intName = typeName(w, "int");
    FunctionDef fn;
    // The parameter arrives in register 1, after the receiver in register 0. Register 2 is the
    // loop counter.
    fn.params = {intName};
    fn.body = [&](kvb::BodyBuilder& b) {
        b.localCount = 3;
        Label head = b.newLabel(), done = b.newLabel();
        b.op(Opcode::PUSH_BYTE, 0);
        b.op(Opcode::SET_LOCAL, 2);
        b.bindLoopHead(head);
        b.getLocal(2);
        b.getLocal(1);
        b.branch(Opcode::IF_NOT_LT, done);
        // The result is again an int, the type that PUSH_BYTE gave the register before the loop,
        // so the backward jump agrees with the frame at the head.
        b.op(Opcode::INC_LOCAL_INT, 2);
        b.branch(Opcode::JUMP, head);
        b.bind(done);
        b.op(Opcode::RETURN_VOID);
    };
    VerifiedMethod out;
    LoadStatus s = verify(function(fn, &w), &out);
    ASSERT_TRUE(s.ok()) << s.describe();
    EXPECT_EQ(out.localCount, 3u);
    // The frame size has to be even, although this method has three registers.
    EXPECT_EQ(out.frameSize % 2, 0u);
}

TEST_F(MethodBodyTest, HandlerEntryHasOneAnyEntryAndNoScope) {
    FunctionDef fn;
    fn.body = [](kvb::BodyBuilder& b) {
        Label from = b.newLabel(), to = b.newLabel(), handler = b.newLabel();
        b.op(Opcode::GET_LOCAL_0);
        // Pushed before the range begins, so the scope depth is 1 wherever an exception can occur.
        b.op(Opcode::PUSH_SCOPE);
        b.bind(from);
        b.op(Opcode::PUSH_TRUE);
        // Ends the normal path, so the handler can be entered only through the exception.
        b.op(Opcode::THROW);
        b.bind(to);
        b.bind(handler);
        b.op(Opcode::POP_SCOPE); // the handler starts with scope depth 0
        b.op(Opcode::RETURN_VOID);
        b.addHandler(from, to, handler);
    };
    LoadStatus s = verify(function(fn));
    // This is the scope underflow code. Had the handler kept the scope depth of the range, its
    // POP_SCOPE would have been accepted.
    EXPECT_EQ(s.code(), 1018) << s.describe();
}

TEST_F(MethodBodyTest, KilledLocalsAndTheTranslatedHandlerTable) {
    FunctionDef fn;
    fn.body = [](kvb::BodyBuilder& b) {
        b.localCount = 2;
        Label from = b.newLabel(), to = b.newLabel(), handler = b.newLabel();
        b.op(Opcode::PUSH_BYTE, 1);
        b.op(Opcode::SET_LOCAL_1);
        b.bind(from);
        // Changes what is known of register 1 inside the range, so the handler can be entered both
        // with the int and with the killed register.
        b.op(Opcode::KILL_LOCAL, 1);
        b.op(Opcode::PUSH_TRUE);
        b.op(Opcode::THROW);
        b.bind(to);
        b.bind(handler);
        b.op(Opcode::POP);
        // Reading the register here must be accepted, whichever of the two states it was in when
        // the exception came.
        b.op(Opcode::GET_LOCAL_1);
        b.op(Opcode::RETURN_VALUE);
        b.addHandler(from, to, handler);
    };
    VerifiedMethod out;
    LoadStatus s = verify(function(fn), &out);
    ASSERT_TRUE(s.ok()) << s.describe();
    ASSERT_EQ(out.handlers.size(), 1u);
    // The handler appears twice: in the verified method's own table and in the table that goes
    // with the word code.
    EXPECT_EQ(out.code.handlers.size(), 1u);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

// Rules that need more than one script function: scopes, bindings of
// function bodies, super access on class methods.
TEST_F(MethodBodyTest, MethodWithoutBody) {
    UnitWriter w;
    // Only a signature is added and no body. The unit still loads, and the lack of a body is
    // reported when the method is verified.
    uint32_t bodiless = w.method(kvb::MethodSignature{});
    addFunctions(w, {});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(verify(unit->method(bodiless)).code(), 1001);
}

TEST_F(MethodBodyTest, ScopeLookupWithoutAnyScope) {
    // A class initialiser whose class no NEW_CLASS has described runs with
    // no outer scopes; at scope depth 0 a lookup has nothing to search.
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    kvb::InstanceRecord inst;
    inst.name = w.qname(pub, "C");
    inst.baseName = w.qname(pub, "Object");
    inst.initializer = trivialMethod(w);
    kvb::ClassRecord cls;
    cls.initializer = w.method(kvb::MethodSignature{});
    kvb::BodyBuilder& b = w.body(cls.initializer);
    // No scope has been pushed and the name is valid, so the lack of any scope to search is the
    // only fault.
    b.op(Opcode::FIND_PROPERTY, w.qname(pub, "x"));
    b.op(Opcode::RETURN_VALUE);
    uint32_t c = w.addClass(inst, cls);
    addScriptForClasses(w, {c});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodDescriptor* init = unit->method(cls.initializer);
    ASSERT_TRUE(init->resolveSignature().ok());
    EXPECT_EQ(verify(init).code(), 1013);
}

TEST_F(MethodBodyTest, AScriptInitialiserHasItsGlobalAsOuterScope) {
    // Start-up gives a script's table its global object as the one captured
    // scope, so the initialiser may read it before pushing anything.
    UnitWriter w;
    kvb::ScriptRecord script;
    script.initializer = w.method(kvb::MethodSignature{});
    kvb::BodyBuilder& b = w.body(script.initializer);
    // Index 0 is valid because there is exactly one outer scope. The ordinary script function in
    // the table above fails with 1019 for index 5.
    b.op(Opcode::GET_OUTER_SCOPE, 0);
    b.op(Opcode::FIND_PROPERTY, w.qname(w.publicNamespace(), "x"));
    // Drops the object that the lookup found and leaves the outer scope object for RETURN_VALUE.
    b.op(Opcode::POP);
    b.op(Opcode::RETURN_VALUE);
    w.addScript(script);
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodDescriptor* init = unit->scriptInitializer(0);
    ASSERT_TRUE(init->resolveSignature().ok());
    LoadStatus s = verify(init);
    EXPECT_TRUE(s.ok()) << s.describe();
    // The scope description is filed under the script's type, and its single entry is that same
    // type.
    const ScopeDescription* d = scopes.find(unit->scriptType(0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 1u);
    EXPECT_EQ(d->entries.at(0).type, unit->scriptType(0));
}

TEST_F(MethodBodyTest, FunctionBodyBoundToAnotherTypeOrScope) {
    UnitWriter w;
    FunctionDef inner{.name = "inner", .body = [](kvb::BodyBuilder& b) { b.op(Opcode::RETURN_VOID); }};
    // One body that two NEW_FUNCTION instructions below refer to, the first with no scope pushed
    // and the second with one.
    uint32_t closure = w.method(kvb::MethodSignature{});
    w.body(closure).op(Opcode::RETURN_VOID);
    std::vector<uint32_t> methods;
    FunctionDef outer{.name = "outer", .body = [&](kvb::BodyBuilder& b) {
                           // Ties the body to the scope chain as it stands here, which the later
                           // use under a longer chain then contradicts.
                           b.op(Opcode::NEW_FUNCTION, closure);
                           b.op(Opcode::POP);
                           b.op(Opcode::GET_LOCAL_0);
                           b.op(Opcode::PUSH_SCOPE);
                           b.op(Opcode::NEW_FUNCTION, closure); // same body, another scope chain
                           b.op(Opcode::RETURN_VALUE);
                       }};
    methods = addFunctions(w, {inner, outer});
    // A function object of a script method: the body already belongs to the script.
    uint32_t bad = w.method(kvb::MethodSignature{});
    kvb::BodyBuilder& bb = w.body(bad);
    // The first entry of methods is inner, a method of the first script, so a function object made
    // in the second script would give its body a second owner.
    bb.op(Opcode::NEW_FUNCTION, methods[0]);
    bb.op(Opcode::RETURN_VALUE);
    kvb::ScriptRecord second;
    second.initializer = trivialMethod(w);
    second.traits.push_back(Trait::method(w.qname(w.publicNamespace(), "bad"), 1, bad));
    w.addScript(second);
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodDescriptor* outerMethod = unit->method(methods[1]);
    MethodDescriptor* badMethod = unit->method(bad);
    // Both signatures are resolved before verification, so the two errors below come from the
    // bodies.
    ASSERT_TRUE(outerMethod->resolveSignature().ok() && badMethod->resolveSignature().ok());
    EXPECT_EQ(verify(outerMethod).code(), 1071);
    EXPECT_EQ(verify(badMethod).code(), 1071);
}

TEST_F(MethodBodyTest, SuperAccessNeedsAReceiverOfTheDeclaringTypeAndAKnownScope) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t objectName = w.qname(pub, "Object");
    uint32_t xName = w.qname(pub, "x");
    // Builds a method that reads x through super from the given register: 0 is the receiver
    // itself, 1 the parameter.
    auto method = [&](uint32_t receiverLocal) {
        kvb::MethodSignature sig;
        // The parameter is declared as Object, which is the base of the class and not the class
        // itself, so it may not serve as the receiver of a super access.
        sig.paramTypes = {objectName};
        uint32_t m = w.method(sig);
        kvb::BodyBuilder& b = w.body(m);
        b.getLocal(receiverLocal);
        b.op(Opcode::GET_SUPER, xName);
        b.op(Opcode::RETURN_VALUE);
        return m;
    };
    uint32_t good = method(0), wrong = method(1);
    kvb::InstanceRecord inst;
    inst.name = w.qname(pub, "C");
    inst.baseName = objectName;
    inst.initializer = trivialMethod(w);
    inst.traits = {Trait::method(w.qname(pub, "good"), 1, good), Trait::method(w.qname(pub, "wrong"), 2, wrong)};
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    uint32_t c = w.addClass(inst, cls);
    addScriptForClasses(w, {c});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    MethodDescriptor* goodMethod = unit->method(good);
    MethodDescriptor* wrongMethod = unit->method(wrong);
    ASSERT_TRUE(goodMethod->resolveSignature().ok() && wrongMethod->resolveSignature().ok());
    // Until NEW_CLASS (or set-up) describes the class's scopes, its methods
    // cannot be verified.
    EXPECT_EQ(verify(goodMethod).code(), 1101);
    ScopeDescription described;
    described.count = 1;
    // The chain a method of this class would see: the script's global object, as an ordinary scope
    // and not a with-scope.
    described.entries.push_back(ScopeEntry{unit->scriptType(0), false});
    ASSERT_TRUE(scopes.record(unit->instanceType(c), described));
    // Verifies the same method that failed above. The earlier failure must not stick once the
    // scopes have been described.
    LoadStatus s = verify(goodMethod);
    EXPECT_TRUE(s.ok()) << s.describe();
    // Checked after the scopes are recorded, since before that the missing description would be
    // reported in place of the wrong receiver.
    EXPECT_EQ(verify(wrongMethod).code(), 1058);
}

} // namespace
} // namespace korvex::test
