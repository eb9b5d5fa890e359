// The assembler: label resolution, operand checking, and the limits it
// computes for a body from the instruction table.
#include "format/Assembler.h"
#include "format/CodeAnalysis.h"
#include "format/InstructionDecoder.h"
#include "format/UnitWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex::kvb {
namespace {

// Builds small instruction streams with Assembler or BodyBuilder, then checks them by reading the
// bytes back, so a wrong operand width or offset shows up as a wrong decoded instruction.
// decodeAll does that reading and returns the instructions in code order, stopping early if one
// can't be decoded. The later tests go one step further: stackPops turns a decoded instruction
// into a pop count, and analyzeCode follows the paths through a body to get its stack, scope and
// local limits. resolveBody puts those limits into a body's header where the builder gave none.
std::vector<DecodedInstruction> decodeAll(const Bytes& code) {
    std::vector<DecodedInstruction> out;
    ByteReader r(code);
    while (!r.atEnd()) {
        DecodedInstruction insn;
        // A non-fatal check, because a fatal ASSERT needs a void function and this one returns a
        // value. The break below is therefore what ends the loop when the reader has failed.
        // Callers assert the instruction count, so a short result is caught there before they
        // index into it.
        EXPECT_TRUE(decodeInstruction(r, insn)) << r.error().describe();
        if (r.failed()) break;
        out.push_back(insn);
    }
    return out;
}

// A branch takes four bytes and its operand counts from the byte after it. The forward branch at 2
// ends at 6, so reaching 10 gives 4; the jump at 6 ends at 10, so reaching 0 gives -10. The
// forward case also needs patching, as done is still unbound when the branch is emitted.
TEST(KvbAssembler, ResolvesForwardAndBackwardBranches) {
    Assembler a;
    Label top = a.newLabel();
    Label done = a.newLabel();
    a.bindLoopHead(top);              // 0: LABEL
    a.op(Opcode::PUSH_TRUE);          // 1
    a.branch(Opcode::IF_FALSE, done); // 2..5
    a.branch(Opcode::JUMP, top);      // 6..9
    a.bind(done);
    a.op(Opcode::RETURN_VOID); // 10
    Bytes code = a.code();
    auto insns = decodeAll(code);
    ASSERT_EQ(insns.size(), 5u);
    EXPECT_EQ(insns[2].branchTarget(), 10);
    EXPECT_EQ(insns[2].signedOperand(0), 4) << "relative to the end of the branch";
    EXPECT_EQ(insns[3].branchTarget(), 0);
    EXPECT_EQ(insns[3].signedOperand(0), -10);
}

// Unlike a branch, a switch measures its offsets from its own opcode, here at 2. Target 0 is the
// default and the cases follow from 1, so index 3 is c2.
TEST(KvbAssembler, LookupSwitchOffsetsAreRelativeToTheSwitch) {
    Assembler a;
    Label def = a.newLabel(), c0 = a.newLabel(), c1 = a.newLabel(), c2 = a.newLabel();
    a.op(Opcode::PUSH_BYTE, 1); // 0..1
    a.lookupSwitch(def, {c0, c1, c2});
    a.bind(c0);
    a.op(Opcode::NOP);
    a.bind(c1);
    a.bind(c2);
    a.bind(def);
    a.op(Opcode::RETURN_VOID);
    Bytes code = a.code();
    auto insns = decodeAll(code);
    ASSERT_EQ(insns.size(), 4u);
    const DecodedInstruction& sw = insns[1];
    EXPECT_EQ(sw.offset, 2u);
    EXPECT_EQ(sw.operands[1], 2u) << "case count is cases - 1";
    EXPECT_EQ(sw.caseTargets(), 3u);
    // The switch is 14 bytes long: opcode, three-byte default, one-byte count and three case
    // offsets of three bytes. This gives 16, where the NOP sits (c0); c1, c2 and def share the
    // return at 17.
    size_t afterSwitch = sw.offset + sw.length;
    EXPECT_EQ(switchTarget(code, sw, 0), static_cast<int64_t>(afterSwitch + 1));
    EXPECT_EQ(switchTarget(code, sw, 1), static_cast<int64_t>(afterSwitch));
    EXPECT_EQ(switchTarget(code, sw, 3), static_cast<int64_t>(afterSwitch + 1));
}

// Labels become code offsets when the records are read: two one-byte instructions put both to and
// target at 2. A raw handler skips the labels and is kept as given, even with its range reversed
// (9 to 1), which lets other tests build bad tables.
TEST(KvbAssembler, HandlersUseLabels) {
    Assembler a;
    Label from = a.here();
    a.op(Opcode::PUSH_NULL);
    a.op(Opcode::THROW);
    Label to = a.here();
    Label target = a.here();
    a.op(Opcode::RETURN_VOID);
    EXPECT_EQ(a.addHandler(from, to, target, 7, 8), 0u);
    EXPECT_EQ(a.addRawHandler({9, 1, 0, 0, 0}), 1u);
    auto ex = a.exceptions();
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0], (ExceptionRecord{0, 2, 2, 7, 8}));
    EXPECT_EQ(ex[1], (ExceptionRecord{9, 1, 0, 0, 0}));
}

TEST(KvbAssembler, RejectsMisuse) {
    Assembler a;
    Label never = a.newLabel();
    a.branch(Opcode::JUMP, never);
    // An unbound label is found when the code is asked for, not when the branch is emitted, since
    // binding it later is legal. The misuses below must throw in the call itself.
    EXPECT_THROW(a.code(), UnitWriterError) << "unbound label";
    Label l = a.here();
    EXPECT_THROW(a.bind(l), UnitWriterError) << "bound twice";
    EXPECT_THROW(a.op(Opcode::GET_PROPERTY), UnitWriterError) << "missing operand";
    EXPECT_THROW(a.op(Opcode::NOP, 1), UnitWriterError) << "surplus operand";
    EXPECT_THROW(a.op(Opcode::JUMP, 3), UnitWriterError) << "branches take labels";
    EXPECT_THROW(a.branch(Opcode::ADD, l), UnitWriterError);
    EXPECT_THROW(a.op(Opcode::PUSH_BYTE, 256), UnitWriterError);
    EXPECT_THROW(a.op(Opcode::GET_SCOPE_OBJECT, -1), UnitWriterError);
    EXPECT_THROW(a.op(Opcode::GET_LOCAL, 1 << 30), UnitWriterError);
    EXPECT_THROW(a.op(Opcode::PUSH_SHORT, 65536), UnitWriterError);
    // The format stores the number of cases minus one, so a switch without cases has no encoding.
    EXPECT_THROW(a.lookupSwitch(l, {}), UnitWriterError);
    Assembler other;
    EXPECT_THROW(other.branch(Opcode::JUMP, l), UnitWriterError) << "label of another assembler";
}

// Operands come back from the decoder as unsigned raw values, so a reader has to narrow them to
// the operand's width to recover the sign. -200 doesn't fit a signed byte, so pushSmallInt needs
// the 16-bit form for it.
TEST(KvbAssembler, ShortAndByteOperandsKeepTheirSign) {
    Assembler a;
    a.op(Opcode::PUSH_BYTE, -1);
    a.op(Opcode::PUSH_SHORT, -1);
    a.pushSmallInt(-200);
    Bytes code = a.code();
    auto insns = decodeAll(code);
    ASSERT_EQ(insns.size(), 3u);
    EXPECT_EQ(static_cast<int8_t>(insns[0].operands[0]), -1);
    EXPECT_EQ(insns[1].operands[0], 0xFFFFu) << "the low 16 bits are written";
    EXPECT_EQ(static_cast<int16_t>(insns[2].operands[0]), -200);
}

// Registers 0 to 3 have one-byte opcodes with no operand. The pair 3 and 4 tests the edge of that
// range: 4 is the first to need the general form with its operand.
TEST(KvbAssembler, ShorthandsPickTheShortForms) {
    Assembler a;
    a.getLocal(3);
    a.getLocal(4);
    a.setLocal(0);
    a.setLocal(9);
    auto insns = decodeAll(a.code());
    ASSERT_EQ(insns.size(), 4u);
    EXPECT_EQ(insns[0].opcode, Opcode::GET_LOCAL_3);
    EXPECT_EQ(insns[1].opcode, Opcode::GET_LOCAL);
    EXPECT_EQ(insns[1].operands[0], 4u);
    EXPECT_EQ(insns[2].opcode, Opcode::SET_LOCAL_0);
    EXPECT_EQ(insns[3].opcode, Opcode::SET_LOCAL);
}

TEST(KvbStackEffects, OperandDependentPops) {
    struct Case {
        Opcode op;
        std::vector<int64_t> operands;
        // Stack values that supply the name's namespace or local part at run time. They are popped
        // on top of the instruction's own operands: CALL_SUPER_VOID with 2 arguments and 1 part
        // pops receiver + 2 + 1 = 4.
        int runtimeParts;
        int64_t pops;
    };
    const Case cases[] = {
        {Opcode::CALL, {3}, 0, 5}, // function, receiver, 3 arguments
        {Opcode::CONSTRUCT, {2}, 0, 3},
        {Opcode::CONSTRUCT_SUPER, {2}, 0, 3},
        {Opcode::APPLY_TYPE, {1}, 0, 2},
        {Opcode::CALL_METHOD, {7, 2}, 0, 3}, // the dispatch id is not a count
        {Opcode::CALL_STATIC, {1, 4}, 0, 5},
        {Opcode::CALL_SUPER_VOID, {1, 2}, 1, 4},
        {Opcode::CONSTRUCT_PROPERTY, {1, 0}, 2, 3},
        {Opcode::SET_PROPERTY, {1}, 2, 4},
        {Opcode::FIND_PROPERTY, {1}, 1, 1},
        {Opcode::NEW_OBJECT, {3}, 0, 6},
        {Opcode::NEW_ARRAY, {4}, 0, 4},
        {Opcode::DUP, {}, 0, 1},
        {Opcode::SWAP, {}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(instructionInfo(c.op).mnemonic);
        Assembler a;
        // A braced operand list has its length fixed in the source, so each count is spelled out.
        // The default takes exactly two operands; a case with three would lose the last one.
        switch (c.operands.size()) {
        case 0:
            a.emit(c.op);
            break;
        case 1:
            a.emit(c.op, {c.operands[0]});
            break;
        default:
            a.emit(c.op, {c.operands[0], c.operands[1]});
            break;
        }
        auto insns = decodeAll(a.code());
        ASSERT_EQ(insns.size(), 1u);
        EXPECT_EQ(stackPops(insns[0], c.runtimeParts), c.pops);
    }
}

// Computed limits for small bodies built by a function of the writer.
TEST(KvbComputedLimits, Table) {
    struct Case {
        const char* what;
        // A plain function pointer, so the builders below can't capture anything and must get the
        // writer and body as arguments.
        void (*build)(UnitWriter&, BodyBuilder&);
        uint32_t params;
        uint8_t flags;
        // The expected scope depth is counted from the body's initial depth, which the loop adds
        // back. Locals include register 0, so a body without parameters expects at least 1.
        uint32_t maxStack, maxScope, locals;
    };
    const Case cases[] = {
        {"straight line",
         [](UnitWriter&, BodyBuilder& b) {
             // PUSH_SCOPE moves the value from the stack to the scope stack, so the depth runs 1,
             // 0, 1, 2, 1 and peaks at the two bytes.
             b.getLocal(0);
             b.op(Opcode::PUSH_SCOPE);
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::PUSH_BYTE, 2);
             b.op(Opcode::ADD);
             b.op(Opcode::RETURN_VALUE);
         },
         0, 0, 2, 1, 1},
        {"call pops receiver and arguments",
         [](UnitWriter& w, BodyBuilder& b) {
             uint32_t f = w.qname(w.publicNamespace(), "f");
             // The found object is the receiver, so the three arguments bring the depth to 4. The
             // call pops all 4 and pushes its result; DUP then reaches just 2. Popping the
             // arguments alone would leave one value too many.
             b.op(Opcode::FIND_PROPERTY_STRICT, f);
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::PUSH_BYTE, 2);
             b.op(Opcode::PUSH_BYTE, 3);
             b.op(Opcode::CALL_PROPERTY, f, 3);
             b.op(Opcode::DUP);
             b.op(Opcode::RETURN_VALUE);
         },
         0, 0, 4, 0, 1},
        {"runtime name parts are popped",
         [](UnitWriter& w, BodyBuilder& b) {
             // A name with both parts on the stack. GET_PROPERTY pops object, namespace and local
             // name and leaves one value, so the two nulls after it reach 3 again. If the parts
             // were not popped, the depth would climb to 5.
             uint32_t late = w.rtqnameLate();
             b.getLocal(1);
             b.op(Opcode::PUSH_NULL); // namespace
             b.op(Opcode::PUSH_NULL); // local name
             b.op(Opcode::GET_PROPERTY, late);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::ADD);
             b.op(Opcode::ADD);
             b.op(Opcode::RETURN_VALUE);
         },
         2, 0, 3, 0, 3},
        {"the deeper branch counts",
         [](UnitWriter&, BodyBuilder& b) {
             // The fall-through path returns at depth 0, while the taken one pushes three values.
             // The limit has to be the maximum over both paths.
             Label deep = b.newLabel();
             b.op(Opcode::PUSH_TRUE);
             b.branch(Opcode::IF_TRUE, deep);
             b.op(Opcode::RETURN_VOID);
             b.bind(deep);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::PUSH_NULL);
             b.op(Opcode::NEW_ARRAY, 3);
             b.op(Opcode::RETURN_VALUE);
         },
         0, 0, 3, 0, 1},
        {"handler starts with the exception and an empty scope",
         [](UnitWriter&, BodyBuilder& b) {
             // The protected code returns, so the handler is reached through the exception record
             // alone. It begins with the exception on the stack (1), GET_LOCAL_0 makes 2, and the
             // two scope pushes use both up. Had the scope from the protected code carried over,
             // the scope depth would reach 3 instead of 2.
             Label from = b.here();
             b.getLocal(0);
             b.op(Opcode::PUSH_SCOPE);
             b.op(Opcode::RETURN_VOID);
             Label to = b.here();
             b.op(Opcode::GET_LOCAL_0); // handler: exception + this
             b.op(Opcode::PUSH_SCOPE);
             b.op(Opcode::PUSH_WITH);
             b.op(Opcode::POP_SCOPE);
             b.op(Opcode::POP_SCOPE);
             // Touching a register is enough to count it: index 5 needs 6 locals, although there
             // are no parameters.
             b.op(Opcode::KILL_LOCAL, 5);
             b.op(Opcode::RETURN_VOID);
             b.addHandler(from, to, to);
         },
         0, 0, 2, 2, 6},
        {"object literal pops name/value pairs; rest takes a register",
         [](UnitWriter& w, BodyBuilder& b) {
             // Two pairs put four values on the stack, and the operand 2 counts pairs, not values.
             // The locals are register 0, one parameter and the rest array, hence 3.
             b.op(Opcode::PUSH_STRING, w.string("a"));
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::PUSH_STRING, w.string("b"));
             b.op(Opcode::PUSH_BYTE, 2);
             b.op(Opcode::NEW_OBJECT, 2);
             b.op(Opcode::RETURN_VALUE);
         },
         1, method_flags::kNeedRest, 4, 0, 3},
        {"unreachable code is not counted",
         [](UnitWriter&, BodyBuilder& b) {
             // The analysis follows control flow from the start, so the ten pushes that nothing
             // jumps to add no depth. A plain walk over the bytes would give 10.
             Label end = b.newLabel();
             b.branch(Opcode::JUMP, end);
             for (int i = 0; i < 10; ++i)
                 b.op(Opcode::PUSH_NULL);
             b.bind(end);
             b.op(Opcode::RETURN_VOID);
         },
         0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitWriter w;
        MethodSignature sig;
        sig.paramTypes.assign(c.params, 0);
        sig.flags = c.flags;
        uint32_t m = w.method(sig);
        BodyBuilder& b = w.body(m);
        // A nonzero start shows that the computed scope limit is absolute, that is, the initial
        // depth plus what the body pushes.
        b.initScopeDepth = 2;
        c.build(w, b);
        MethodBody body = w.resolveBody(b);
        EXPECT_EQ(body.maxStack, c.maxStack);
        EXPECT_EQ(body.maxScopeDepth, 2 + c.maxScope);
        EXPECT_EQ(body.localCount, c.locals);
        // The body holds just the numbers, so the analysis is run again on the finished code to
        // see its problem text, which must be empty. Name operands are looked up in the writer, as
        // the code bytes alone don't tell how many parts a name pops.
        CodeLimits limits =
            analyzeCode(body.code, body.exceptions, [&](uint32_t n) { return w.runtimeNameParts(n); });
        EXPECT_EQ(limits.problem, "");
    }
}

// The code needs a stack of 1, one local and no scope, so all three given values differ from the
// computed ones and would show an overwrite.
TEST(KvbComputedLimits, GivenHeaderFieldsAreKept) {
    UnitWriter w;
    uint32_t m = w.method({});
    BodyBuilder& b = w.body(m);
    b.op(Opcode::PUSH_NULL);
    b.op(Opcode::RETURN_VALUE);
    b.maxStack = 9;
    b.localCount = 4;
    b.maxScopeDepth = 3;
    MethodBody body = w.resolveBody(b);
    EXPECT_EQ(body.maxStack, 9u);
    EXPECT_EQ(body.localCount, 4u);
    EXPECT_EQ(body.maxScopeDepth, 3u);
}

TEST(KvbComputedLimits, ReportsInconsistentOrBrokenCode) {
    struct Case {
        const char* what;
        Bytes code;
        const char* problem;
    };
    // IF_TRUE pops its condition, so the taken path reaches join at depth 0 and the fall-through
    // path, after PUSH_NULL, at depth 1.
    Assembler mismatch;
    Label join = mismatch.newLabel();
    mismatch.op(Opcode::PUSH_TRUE);
    mismatch.branch(Opcode::IF_TRUE, join);
    mismatch.op(Opcode::PUSH_NULL);
    mismatch.bind(join);
    mismatch.op(Opcode::RETURN_VOID);
    // The loop head is first seen at depth 0 and again at depth 1 by the jump back. Reporting this
    // also keeps the analysis from going round with an ever deeper stack.
    Assembler growing;
    Label loop = growing.newLabel();
    growing.bindLoopHead(loop);
    growing.op(Opcode::PUSH_NULL);
    growing.branch(Opcode::JUMP, loop);
    // Both pops are too many, but the expected message names offset 0, so the first problem is the
    // one kept.
    Assembler underflow;
    underflow.op(Opcode::POP);
    underflow.op(Opcode::POP_SCOPE);
    underflow.op(Opcode::RETURN_VOID);
    Assembler fallsOff;
    fallsOff.op(Opcode::PUSH_NULL);
    Assembler invalid;
    // The NOP moves the bad byte to offset 1, which shows that the reported offset is that of the
    // bad instruction. raw writes bytes without checking them.
    invalid.op(Opcode::NOP);
    invalid.raw({0x00});
    const Case cases[] = {
        {"depths differ where paths meet", mismatch.code(), "paths meet at"},
        {"a loop that grows the stack", growing.code(), "paths meet at"},
        {"stack underflow", underflow.code(), "stack underflow at 0"},
        {"code falls off its end", fallsOff.code(), "falls off its end"},
        {"invalid opcode", invalid.code(), "offset 1: invalid opcode 0x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No name lookup is given, which is fine as none of these instructions has a name operand.
        CodeLimits limits = analyzeCode(c.code, {}, nullptr);
        EXPECT_NE(limits.problem.find(c.problem), std::string::npos) << limits.problem;
    }
}

} // namespace
} // namespace korvex::kvb
