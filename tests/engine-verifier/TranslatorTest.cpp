// The word code the translator writes: literals, the peephole rules and
// branch offsets.
#include "tests/engine-verifier/VerifierTestSupport.h"

#include <bit>

namespace korvex::test {
namespace {

using kvb::Label;

// Gives the tests the word cells of a body that has gone through the verifier, and a way to write
// the expected words as a short list.
class TranslatorTest : public MethodBodyTest {
protected:
    // Wraps the body in a one-function unit and verifies it; the verifier fills in the word code
    // as part of its result. The body must therefore be valid bytecode. The check is EXPECT and
    // not ASSERT because a fatal assertion cannot be used in a function that returns a value, so
    // after a failure the caller still gets whatever cells there are.
    std::vector<uintptr_t> translate(const BodyFn& body, std::vector<uint32_t> params = {}) {
        UnitWriter w;
        FunctionDef fn;
        fn.params = std::move(params);
        fn.body = body;
        VerifiedMethod out;
        LoadStatus s = verify(function(fn, &w), &out);
        EXPECT_TRUE(s.ok()) << s.describe();
        return out.code.cells;
    }
    // Converts each name to the raw word number, the form in which wordOpcodes lists the
    // instructions of a method without their operands.
    static std::vector<uint32_t> ops(std::initializer_list<WordOp> list) {
        std::vector<uint32_t> v;
        for (WordOp op : list)
            v.push_back(wordOp(op));
        return v;
    }
};

TEST_F(TranslatorTest, LocalsAddStoreAndItsFallback) {
    auto cells = translate([](kvb::BodyBuilder& b) {
        // Large enough to make register 1024 valid. That number needs eleven bits, one more than
        // the ten-bit register fields of LOCALS_ADD_STORE can hold.
        b.localCount = 1100;
        b.getLocal(1);
        b.getLocal(2);
        b.op(Opcode::ADD);
        b.setLocal(3);
        b.getLocal(1);
        b.getLocal(2);
        b.op(Opcode::ADD);
        // The target does not fit the packed store, so this sum becomes LOCALS_ADD followed by a
        // separate SET_LOCAL.
        b.op(Opcode::SET_LOCAL, 1024);
        b.op(Opcode::RETURN_VOID);
    });
    EXPECT_EQ(wordOpcodes(cells), ops({WordOp::LOCALS_ADD_STORE, WordOp::LOCALS_ADD, WordOp::SET_LOCAL, WordOp::RETURN_VOID}))
        << dumpWordCode(cells);
    // Register 3 is never read again, so its store gets private box 0 (bits
    // 32 and up hold the box number plus one).
    EXPECT_EQ(cells[1], 1u | 2u << 10 | 3u << 20 | uintptr_t{1} << 32);
    // Cell 2 is LOCALS_ADD and this is its operand. With only two registers to hold, it gives each
    // a 16-bit field, unlike the ten-bit fields above.
    EXPECT_EQ(cells[3], 1u | 2u << 16);
    // The whole cell equals the register number, so the bits from 32 up are zero and this store
    // has no private box.
    EXPECT_EQ(cells[5], 1024u);
}

// Which stores get a private box: a register whose value no instruction
// passes on as it is. Reads that feed arithmetic keep GET_LOCAL; other plain
// reads become the copying form while they are no more than the stores; a
// packed read (or more copying reads than stores) leaves the register
// without a box.
TEST_F(TranslatorTest, PrivateBoxesForRegistersWhoseValueNeverLeaves) {
    // Pool index 1 once the one number is added to the test's unit.
    uint32_t k = 0;
    // One way of reading register 4 after a shared store into it, with whether that store should
    // get a box and which word the read should become.
    struct Case {
        const char* name;
        std::function<void(kvb::BodyBuilder&)> reads;
        bool boxed;
        WordOp lastRead;
    };
    // The bodies capture k by reference. They see the index that the loop below assigns, not the 0
    // that k holds while this table is built.
    const Case cases[] = {
        {"ReadIntoArithmetic",
         [&](kvb::BodyBuilder& b) {
             // This read feeds the ADD, so the register's own value never leaves the method: the
             // store keeps its box and the read stays GET_LOCAL.
             b.getLocal(4);
             b.op(Opcode::PUSH_DOUBLE, k);
             b.op(Opcode::ADD);
             b.op(Opcode::RETURN_VALUE);
         },
         true, WordOp::GET_LOCAL},
        {"ReturnedCopies",
         [&](kvb::BodyBuilder& b) {
             // The value is returned, but one copying read against one store is within the limit,
             // so the box stays and the read turns into the copying form.
             b.getLocal(4);
             b.op(Opcode::RETURN_VALUE);
         },
         true, WordOp::GET_LOCAL_COPY},
        {"TwoCopyingReads",
         [&](kvb::BodyBuilder& b) {
             // Two plain reads against one store exceed the limit. The register loses its box, and
             // both reads remain ordinary GET_LOCAL.
             b.getLocal(4);
             b.op(Opcode::POP);
             b.getLocal(4);
             b.op(Opcode::RETURN_VALUE);
         },
         false, WordOp::GET_LOCAL},
        {"PackedRead",
         [&](kvb::BodyBuilder& b) {
             // Two reads in a row are fused into GET_LOCALS_2, a packed read, which rules out a
             // box for register 4.
             b.getLocal(4);
             b.getLocal(1);
             // Drops the value of register 1, so that the return below passes on register 4.
             b.op(Opcode::POP);
             b.op(Opcode::RETURN_VALUE);
         },
         false, WordOp::GET_LOCALS_2},
    };
    for (const Case& c : cases) {
        UnitWriter w;
        // The index belongs to this case's own unit, so it must be set anew for each case and
        // before the body that uses it is built.
        k = w.number(1.5);
        FunctionDef fn;
        fn.body = [&](kvb::BodyBuilder& b) {
            b.localCount = 5;
            // Computes register 1 * 1.5 + 1.5 into register 4. The multiplication, the second
            // literal, the addition and the store collapse into one word, which leaves that word
            // third in the list, after GET_LOCAL_1 and PUSH_DOUBLE.
            b.getLocal(1);
            b.op(Opcode::PUSH_DOUBLE, k);
            b.op(Opcode::MULTIPLY);
            b.op(Opcode::PUSH_DOUBLE, k);
            b.op(Opcode::ADD);
            b.setLocal(4);
            c.reads(b);
        };
        VerifiedMethod out;
        LoadStatus status = verify(function(fn, &w), &out);
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.describe();
        const std::vector<uintptr_t>& cells = out.code.cells;
        // Register 4 is the only register stored to, so the method has either one box or none.
        EXPECT_EQ(out.code.privateBoxes, c.boxed ? 1u : 0u) << c.name;
        std::vector<uint32_t> words = wordOpcodes(cells);
        // Must be fatal, since the next line reads the third word.
        ASSERT_GE(words.size(), 3u) << c.name;
        ASSERT_EQ(words[2], wordOp(WordOp::ARITH_DOUBLE_ARITH_STORE)) << c.name << "\n" << dumpWordCode(cells);
        // GET_LOCAL_1, PUSH_DOUBLE and its index, the store, its chain word,
        // then its register word.
        EXPECT_EQ(cells[5] >> 32, c.boxed ? 1u : 0u) << c.name << "\n" << dumpWordCode(cells);
        // The low half of the cell is the register and the high half the box number plus one, so a
        // high half of 1 means box 0 and a high half of 0 means no box.
        EXPECT_EQ(cells[5] & 0xFFFFFFFFu, 4u) << c.name;
        size_t reads = 0;
        // Goes through the opcode list and not the cells, so an operand that happens to equal the
        // opcode is not counted.
        for (uint32_t op : words)
            if (op == wordOp(c.lastRead))
                ++reads;
        EXPECT_GE(reads, 1u) << c.name << "\n" << dumpWordCode(cells);
    }
}

TEST_F(TranslatorTest, StoreKeepOnlyForTheSameRegister) {
    auto cells = translate([](kvb::BodyBuilder& b) {
        b.localCount = 8;
        b.op(Opcode::PUSH_TRUE);
        b.setLocal(5);
        // Reads back the register just stored, so the pair becomes STORE_LOCAL_KEEP, which stores
        // the value and leaves it on the stack.
        b.getLocal(5);
        b.setLocal(5);
        // The store before it went to register 5 and this reads register 6, so the value left on
        // the stack would be the wrong one. The two instructions must stay separate.
        b.getLocal(6);
        b.op(Opcode::RETURN_VALUE);
    });
    EXPECT_EQ(wordOpcodes(cells), ops({WordOp::PUSH_TRUE, WordOp::STORE_LOCAL_KEEP, WordOp::SET_LOCAL, WordOp::GET_LOCAL,
                                       WordOp::RETURN_VALUE}))
        << dumpWordCode(cells);
}

TEST_F(TranslatorTest, IntegerLiteralsAndInlineDoubles) {
    UnitWriter probe;
    auto cells = translate([](kvb::BodyBuilder& b) {
        // The 16-bit operand is sign-extended: 0xFFFF becomes -1, which the check below finds as
        // an immediate integer.
        b.op(Opcode::PUSH_SHORT, 0xFFFF);
        b.op(Opcode::POP);
        b.op(Opcode::RETURN_VOID);
    });
    ASSERT_EQ(wordOpcodes(cells), ops({WordOp::PUSH_VALUE, WordOp::POP, WordOp::RETURN_VOID}));
    EXPECT_EQ(cells[1], immediateInteger(-1));

    // A pool constant of either signedness, and whether it fits into an immediate integer or has
    // to be pushed as a double.
    struct Case {
        bool isUint;
        int64_t value;
        bool immediate;
    };
    // The cases sit on both sides of the limits: immediates run from -268435456 (minus 2 to the
    // 28th) to 268435455 (2 to the 28th, less one). Unsigned constants have the same upper limit.
    for (Case c : {Case{false, 268435455, true}, Case{false, 268435456, false}, Case{false, -268435456, true},
                   Case{false, -268435457, false}, Case{true, 268435455, true}, Case{true, 268435456, false}}) {
        UnitWriter w;
        FunctionDef fn;
        // Signed and unsigned constants are added by different calls, and the index must be used
        // with the matching push opcode below.
        uint32_t index = c.isUint ? w.unsignedInteger(static_cast<uint32_t>(c.value))
                                  : w.integer(static_cast<int32_t>(c.value));
        fn.body = [&](kvb::BodyBuilder& b) {
            b.op(c.isUint ? Opcode::PUSH_UINT : Opcode::PUSH_INT, index);
            b.op(Opcode::RETURN_VALUE);
        };
        VerifiedMethod out;
        ASSERT_TRUE(verify(function(fn, &w), &out).ok());
        const auto& words = out.code.cells;
        if (c.immediate) {
            EXPECT_EQ(words[0], wordOp(WordOp::PUSH_VALUE)) << c.value;
            EXPECT_EQ(integerOf(words[1]), c.value);
        } else {
            // Outside the immediate range the literal becomes a double whose bits stand in the
            // cell after the opcode, so no pool lookup is needed when it is pushed.
            EXPECT_EQ(words[0], wordOp(WordOp::PUSH_DOUBLE_IMM)) << c.value;
            // The comparison can be exact because a double represents every 32-bit integer without
            // rounding.
            EXPECT_EQ(std::bit_cast<double>(static_cast<uint64_t>(words[1])), static_cast<double>(c.value));
        }
    }
}

TEST_F(TranslatorTest, NoFusionAcrossALoopHeadAndBackwardOffsets) {
    auto cells = translate([](kvb::BodyBuilder& b) {
        b.localCount = 4;
        Label head = b.newLabel(), done = b.newLabel();
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(2);
        // Pushed just before the loop head, so the first pass arrives there with one value on the
        // stack for the POP to take.
        b.getLocal(1);
        b.bindLoopHead(head);
        b.op(Opcode::POP);
        // The read, the literal and the branch after them lie wholly inside the loop body, so they
        // may fuse into IF_LOCAL_LITERAL_NOT_LT.
        b.getLocal(2);
        b.op(Opcode::PUSH_BYTE, 10);
        b.branch(Opcode::IF_NOT_LT, done);
        b.op(Opcode::INC_LOCAL_INT, 2);
        // Puts back the one value that the POP at the loop head takes. Without it the backward
        // jump would arrive with an empty stack and the depths would not match.
        b.getLocal(1);
        b.branch(Opcode::JUMP, head);
        b.bind(done);
        b.op(Opcode::RETURN_VOID);
    });
    std::vector<uint32_t> expected = ops({WordOp::PUSH_VALUE, WordOp::SET_LOCAL_2, WordOp::GET_LOCAL_1, WordOp::POP,
                                          WordOp::IF_LOCAL_LITERAL_NOT_LT, WordOp::INC_LOCAL_INT, WordOp::GET_LOCAL_1,
                                          WordOp::JUMP, WordOp::RETURN_VOID});
    ASSERT_EQ(wordOpcodes(cells), expected) << dumpWordCode(cells);
    // POP at 4 is the loop head; the compare-and-branch at 5 leaves for RETURN_VOID.
    size_t jump = cells.size() - 3;
    // An offset counts from the cell after its own operand, here jump + 2. The target lies
    // earlier, so the offset is negative, and the cell has to be read as signed.
    EXPECT_EQ(static_cast<intptr_t>(jump + 2) + static_cast<intptr_t>(cells[jump + 1]), 4);
    // The branch is at cell 5 and its offset at cell 6, so counting starts at 7. The target is the
    // last cell, RETURN_VOID.
    EXPECT_EQ(7 + static_cast<intptr_t>(cells[6]), static_cast<intptr_t>(cells.size() - 1));
    // After the offset come the register and then the literal, the latter as a tagged integer and
    // not as a plain 10.
    EXPECT_EQ(cells[7], 2u);
    EXPECT_EQ(integerOf(cells[8]), 10);
}

TEST_F(TranslatorTest, NoFusionAcrossHandlerBoundaries) {
    auto cells = translate([](kvb::BodyBuilder& b) {
        b.localCount = 4;
        Label from = b.newLabel(), to = b.newLabel(), handler = b.newLabel(), done = b.newLabel();
        b.getLocal(1);
        // A word that joined instructions from both sides of this label would be partly inside and
        // partly outside the protected range, and the translated range could not describe it.
        b.bind(from);
        b.getLocal(2); // starts the range: not fused with the GET_LOCAL before it
        b.op(Opcode::ADD);
        b.op(Opcode::POP);
        b.bind(to);
        b.getLocal(1); // the range's last instruction: not fused with the one after it
        b.getLocal(2);
        b.op(Opcode::POP);
        b.op(Opcode::POP);
        b.branch(Opcode::JUMP, done);
        b.bind(handler);
        // Takes the caught value, the one thing on the stack when a handler starts.
        b.op(Opcode::POP);
        b.bind(done);
        b.op(Opcode::RETURN_VOID);
        b.addHandler(from, to, handler);
    });
    EXPECT_EQ(wordOpcodes(cells), ops({WordOp::GET_LOCAL_1, WordOp::GET_LOCAL_2, WordOp::ADD, WordOp::POP,
                                       WordOp::GET_LOCAL_1, WordOp::GET_LOCAL_2, WordOp::POP, WordOp::POP, WordOp::JUMP,
                                       WordOp::POP, WordOp::RETURN_VOID}))
        << dumpWordCode(cells);
}

TEST_F(TranslatorTest, SwapPopAndPackedLocals) {
    auto cells = translate([](kvb::BodyBuilder& b) {
        // Makes register 64 valid, the first number that does not fit into six bits.
        b.localCount = 70;
        for (uint32_t r : {1, 2, 3, 4, 5})
            b.getLocal(r);
        // Swapping and then popping drops the value below the top: of 4 and 5, with 5 on top, only
        // 5 remains. One word does both.
        b.op(Opcode::SWAP);
        b.op(Opcode::POP);
        for (uint32_t r : {1, 2, 64})
            b.getLocal(r);
        b.op(Opcode::RETURN_VOID);
    });
    EXPECT_EQ(wordOpcodes(cells), ops({WordOp::GET_LOCALS_5, WordOp::SWAP_POP, WordOp::GET_LOCALS_3, WordOp::RETURN_VOID}))
        << dumpWordCode(cells);
    // Five registers share one operand in six-bit fields, so each must be below 64.
    EXPECT_EQ(cells[1], 1u | 2u << 6 | 3u << 12 | 4u << 18 | 5u << 24);
    // Three registers get ten-bit fields, which leave room for 64. The group in cells 3 and 4 is
    // packed although one of its registers is too large for the five-register form.
    EXPECT_EQ(cells[4], 1u | 2u << 10 | 64u << 20);
}

// x | 0 converts as CONVERT_INT does, so the sum of two locals or'ed with
// the literal 0 takes the ADD-then-CONVERT_INT forms; any other literal
// keeps BIT_OR. An untyped r++ or r-- of one register is INC_LOCAL or
// DEC_LOCAL.
TEST_F(TranslatorTest, OrZeroAndUntypedSteps) {
    // A body and the complete list of words it must become, so a fusion that is missing and one
    // that goes too far both fail.
    struct Case {
        const char* name;
        std::function<void(kvb::BodyBuilder&)> body;
        std::vector<WordOp> words;
    };
    const Case cases[] = {
        {"OrZeroStored",
         [](kvb::BodyBuilder& b) {
             // All six instructions up to the store become one word.
             b.getLocal(1);
             b.getLocal(2);
             b.op(Opcode::ADD);
             b.op(Opcode::PUSH_BYTE, 0);
             b.op(Opcode::BIT_OR);
             b.setLocal(3);
             b.op(Opcode::RETURN_VOID);
         },
         {WordOp::LOCALS_ADD_CONVERT_INT_STORE, WordOp::RETURN_VOID}},
        {"OrZeroReturned",
         [](kvb::BodyBuilder& b) {
             // The same sum without a store: the result stays on the stack for RETURN_VALUE.
             b.getLocal(1);
             b.getLocal(2);
             b.op(Opcode::ADD);
             b.op(Opcode::PUSH_BYTE, 0);
             b.op(Opcode::BIT_OR);
             b.op(Opcode::RETURN_VALUE);
         },
         {WordOp::LOCALS_ADD_CONVERT_INT, WordOp::RETURN_VALUE}},
        {"OrOne",
         [](kvb::BodyBuilder& b) {
             b.getLocal(1);
             b.getLocal(2);
             b.op(Opcode::ADD);
             // OR with 1 can change the lowest bit and is more than a conversion, so only the two
             // reads and the ADD are fused.
             b.op(Opcode::PUSH_BYTE, 1);
             b.op(Opcode::BIT_OR);
             b.op(Opcode::RETURN_VALUE);
         },
         {WordOp::LOCALS_ADD, WordOp::PUSH_VALUE, WordOp::BIT_OR, WordOp::RETURN_VALUE}},
        {"StackSumOrZero",
         [](kvb::BodyBuilder& b) {
             // The left operand is a literal and not a register, so the two-register form does not
             // apply. The ADD takes its operands from the stack and fuses only with the
             // conversion.
             b.op(Opcode::PUSH_BYTE, 5);
             b.getLocal(1);
             b.op(Opcode::ADD);
             b.op(Opcode::PUSH_BYTE, 0);
             b.op(Opcode::BIT_OR);
             b.op(Opcode::RETURN_VALUE);
         },
         {WordOp::PUSH_VALUE, WordOp::GET_LOCAL_1, WordOp::ADD_CONVERT_INT, WordOp::RETURN_VALUE}},
        {"Increment",
         [](kvb::BodyBuilder& b) {
             // The read, the conversion, the step and the store all concern register 3, so one
             // word can update it in place.
             b.getLocal(3);
             b.op(Opcode::CONVERT_NUMBER);
             b.op(Opcode::INCREMENT);
             b.setLocal(3);
             b.op(Opcode::RETURN_VOID);
         },
         {WordOp::INC_LOCAL, WordOp::RETURN_VOID}},
        {"Decrement",
         [](kvb::BodyBuilder& b) {
             b.getLocal(3);
             b.op(Opcode::CONVERT_NUMBER);
             b.op(Opcode::DECREMENT);
             b.setLocal(3);
             b.op(Opcode::RETURN_VOID);
         },
         {WordOp::DEC_LOCAL, WordOp::RETURN_VOID}},
        {"IncrementIntoAnother",
         [](kvb::BodyBuilder& b) {
             b.getLocal(3);
             b.op(Opcode::CONVERT_NUMBER);
             b.op(Opcode::INCREMENT);
             // The result goes to register 2 while register 3 keeps its value, so an in-place step
             // would be wrong and all the words stay.
             b.setLocal(2);
             b.op(Opcode::RETURN_VOID);
         },
         {WordOp::GET_LOCAL_3, WordOp::CONVERT_NUMBER, WordOp::INCREMENT, WordOp::SET_LOCAL_2, WordOp::RETURN_VOID}},
    };
    for (const Case& c : cases) {
        auto cells = translate([&](kvb::BodyBuilder& b) {
            b.localCount = 4;
            c.body(b);
        });
        // Built in a loop because the ops helper takes an initializer list and the words of a case
        // are a vector.
        std::vector<uint32_t> expected;
        for (WordOp op : c.words)
            expected.push_back(wordOp(op));
        EXPECT_EQ(wordOpcodes(cells), expected) << c.name << "\n" << dumpWordCode(cells);
    }
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

// max on the Math class with numeric arguments binds its exact-typed
// variant _max when the argument count matches, the general max otherwise.
TEST_F(TranslatorTest, MathCallsBindTheirNumericVariant) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t numberName = w.qname(pub, "Number");
    // The class is called MyMath, so the binding cannot depend on its name. What marks it as the
    // Math class is the setClassType call further down.
    uint32_t maxName = w.qname(pub, "max"), variantName = w.qname(pub, "_max"), mathName = w.qname(pub, "MyMath");
    kvb::MethodSignature general;
    general.flags = 0x04; // a rest array
    general.returnType = numberName;
    uint32_t max = w.method(general);
    kvb::BodyBuilder& maxBody = w.body(max);
    // The test verifies only the callers. These bodies just have to return something that suits
    // the declared type Number.
    maxBody.op(Opcode::PUSH_NAN);
    maxBody.op(Opcode::RETURN_VALUE);
    kvb::MethodSignature exact;
    // Exactly two Number parameters, so only a call with two arguments can use this method.
    exact.paramTypes = {numberName, numberName};
    exact.returnType = numberName;
    uint32_t variant = w.method(exact);
    kvb::BodyBuilder& variantBody = w.body(variant);
    variantBody.op(Opcode::GET_LOCAL_1);
    variantBody.op(Opcode::RETURN_VALUE);
    kvb::InstanceRecord inst;
    inst.name = mathName;
    inst.baseName = w.qname(pub, "Object");
    inst.initializer = trivialMethod(w);
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    cls.traits = {Trait::method(maxName, 1, max), Trait::method(variantName, 2, variant)};
    uint32_t c = w.addClass(inst, cls);
    auto caller = [&](const char* name, int argc) {
        // The count is captured by value because the body runs after caller has returned, when its
        // parameter is gone. The names belong to the test and can be captured by reference.
        return FunctionDef{.name = name, .body = [&, argc](kvb::BodyBuilder& b) {
                               // Register 0 holds the receiver, the script's global object, where
                               // the class trait added below makes the class available.
                               b.getLocal(0);
                               b.op(Opcode::GET_PROPERTY, mathName);
                               for (int i = 0; i < argc; ++i)
                                   b.op(Opcode::PUSH_BYTE, i);
                               b.op(Opcode::CALL_PROPERTY, maxName, argc);
                               b.op(Opcode::RETURN_VALUE);
                           }};
    };
    std::vector<uint32_t> methods = addFunctions(w, {caller("two", 2), caller("three", 3)});
    w.script(0).traits.push_back(Trait::classTrait(mathName, 1, c));
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* mathClass = unit->classType(c);
    // Has to come before the callers are verified, since the translator chooses the binding while
    // it writes their code.
    runtime.setClassType(ObjectRuntime::ClassType::Math, mathClass);
    // The bindings are looked up on the next lines, so the type has to be resolved first.
    ASSERT_TRUE(mathClass->resolve().ok());
    uint32_t maxId = bindingId(mathClass->findBinding(interned("max"), publicNs()));
    uint32_t variantId = bindingId(mathClass->findBinding(interned("_max"), publicNs()));
    struct Case {
        uint32_t method;
        uint32_t argc;
        uint32_t boundId;
    };
    // Two arguments match the parameters of _max and bind it. Three do not, and the call goes to
    // the general max, whose rest array takes any number.
    for (Case k : {Case{methods[0], 2, variantId}, Case{methods[1], 3, maxId}}) {
        MethodDescriptor* m = unit->method(k.method);
        ASSERT_TRUE(m->resolveSignature().ok());
        VerifiedMethod out;
        LoadStatus s = verify(m, &out);
        ASSERT_TRUE(s.ok()) << s.describe();
        const auto& cells = out.code.cells;
        auto at = std::find(cells.begin(), cells.end(), wordOp(WordOp::CALL_METHOD));
        ASSERT_NE(at, cells.end()) << dumpWordCode(cells);
        // The operand is the binding id plus one, not the id itself. The argument count follows in
        // the next cell.
        EXPECT_EQ(at[1], k.boundId + 1) << k.argc << " arguments\n" << dumpWordCode(cells);
        EXPECT_EQ(at[2], k.argc);
    }
}

} // namespace
} // namespace korvex::test
