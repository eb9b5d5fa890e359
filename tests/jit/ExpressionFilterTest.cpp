// The expression filter's rules as a table: what is written, and what the
// filter answers. Every case runs with and without the CSE filters behind it.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>

#include "JitTestSupport.h"

namespace korvex::jittest {
namespace {

using Op = LirOpcode;

// The fixed operands a case may use: x and y are 32-bit parameters, c the
// comparison LT(x, y), d a double parameter, q a 64-bit parameter.
struct Operands {
  // The writer chain under test. Operands and constants go through it too, so they are
  // instructions in the same buffer as the answer.
  LirWriter* w;
  LirIns* x;
  LirIns* y;
  // Being a comparison, c is known to be 0 or 1. Rules such as AND(c,1) giving c depend on that,
  // and the same form with x must stay.
  LirIns* c;
  LirIns* d;
  // Serves the address and 64-bit cases, where a 32-bit operand would have the wrong width.
  LirIns* q;
  LirIns* imm(int32_t v) const { return w->insImm(v); }
  LirIns* dbl(double v) const { return w->insImmD(v); }
};

// A canonical text for an answer: operand names, immediates as numbers,
// anything else as OPCODE(operands).
std::string describe(const LirIns* ins, const Operands& o) {
  // Null is a proper answer: an exit that can never be taken is dropped and leaves no instruction.
  if (!ins) return "null";
  // Operands are recognised by pointer, so the text "x" means that the filter returned the
  // parameter itself and not some equal computation. These tests come before the general form,
  // otherwise c would be spelled out as LT(x,y).
  if (ins == o.x) return "x";
  if (ins == o.y) return "y";
  if (ins == o.c) return "c";
  if (ins == o.d) return "d";
  if (ins == o.q) return "q";
  // Long enough for the longest text printed into it, 0x and sixteen digits with the terminator,
  // 19 characters.
  char text[40];
  if (ins->isIntImm()) return std::to_string(ins->immI());
  // The q prefix tells a 64-bit constant from a 32-bit one with the same number; without it
  // QADD(q2,q3) and QADD(2,3) would look alike.
  if (ins->op == Op::QIMM) return "q" + std::to_string(ins->imm);
  // Prints a double constant by its bits, so 1.0 reads 0x3ff0000000000000, and the two zeros or
  // different NaNs stay distinguishable.
  if (ins->op == Op::IMM64) {
    std::snprintf(text, sizeof text, "0x%" PRIx64, ins->immBits());
    return text;
  }
  std::string out = lirName(ins->op);
  // These are written as the bare name, which is what the table expects for an exit that has
  // become unconditional.
  if (ins->op == Op::EXIT || ins->op == Op::LABEL) return out;
  // Both operands are described recursively, so nested expressions print in full: a conditional
  // move reads CMOV(c,PAIR(x,y)), with the two choices held by the PAIR.
  if (ins->op == Op::PAIR || lirInfo(ins->op).operands == 2) {
    return out + "(" + describe(ins->a, o) + "," + describe(ins->b, o) + ")";
  }
  // For a conditional jump this prints the condition and leaves out the target, so the table can
  // compare jumps whose target is not set.
  return out + "(" + describe(ins->a, o) + ")";
}

// One row of the table. To add a rule, write the unfiltered expression and give the text that
// describe() produces for the answer.
struct Rule {
  const char* name;
  // Must build its expression through o.w and return what the last write answered, since that
  // answer is what gets checked.
  std::function<LirIns*(const Operands&)> write;
  // An exact text, so operand order counts: ADD(x,5) and ADD(5,x) are different answers.
  const char* expected;
};

// Comparisons with a NaN are false, even with itself. That is why DEQ of two NaN constants gives
// 0, and why DEQ(d,d) and DSUB(d,d) must stay for an unknown d.
const double kNaN = std::nan("");

// Rows whose expected text repeats the input mark where a rule must stop. INT32_MAX + 1 stays an
// ADD because the sum does not fit, while INT32_MIN + 1 - 1 fits and folds. Chained constants
// combine, as in (x + 3) - 5 = x + (3 - 5), giving ADD(x,-2). A leading constant moves second and
// mirrors an ordering, so 5 < x becomes x > 5. Shift counts wrap at 32: 1 << 33 is 1 << 1 = 2.
const Rule kRules[] = {
    // 1. Conditional moves.
    {"cmov of one value", [](auto& o) { return o.w->insChoose(Op::CMOV, o.c, o.x, o.x); }, "x"},
    {"cmov on true constant", [](auto& o) { return o.w->insChoose(Op::CMOV, o.imm(1), o.x, o.y); }, "x"},
    {"cmov on false constant", [](auto& o) { return o.w->insChoose(Op::CMOV, o.imm(0), o.x, o.y); }, "y"},
    {"dcmov of one value", [](auto& o) { return o.w->insChoose(Op::DCMOV, o.c, o.d, o.d); }, "d"},
    {"cmov kept", [](auto& o) { return o.w->insChoose(Op::CMOV, o.c, o.x, o.y); }, "CMOV(c,PAIR(x,y))"},
    // 2. Both operands the same instruction.
    {"sub x x", [](auto& o) { return o.w->ins2(Op::SUB, o.x, o.x); }, "0"},
    {"xor x x", [](auto& o) { return o.w->ins2(Op::XOR, o.x, o.x); }, "0"},
    {"lt x x", [](auto& o) { return o.w->ins2(Op::LT, o.x, o.x); }, "0"},
    {"gt x x", [](auto& o) { return o.w->ins2(Op::GT, o.x, o.x); }, "0"},
    {"ult x x", [](auto& o) { return o.w->ins2(Op::ULT, o.x, o.x); }, "0"},
    {"ugt x x", [](auto& o) { return o.w->ins2(Op::UGT, o.x, o.x); }, "0"},
    {"and x x", [](auto& o) { return o.w->ins2(Op::AND, o.x, o.x); }, "x"},
    {"or x x", [](auto& o) { return o.w->ins2(Op::OR, o.x, o.x); }, "x"},
    {"le x x", [](auto& o) { return o.w->ins2(Op::LE, o.x, o.x); }, "1"},
    {"ge x x", [](auto& o) { return o.w->ins2(Op::GE, o.x, o.x); }, "1"},
    {"ule x x", [](auto& o) { return o.w->ins2(Op::ULE, o.x, o.x); }, "1"},
    {"uge x x", [](auto& o) { return o.w->ins2(Op::UGE, o.x, o.x); }, "1"},
    {"eq x x is kept", [](auto& o) { return o.w->ins2(Op::EQ, o.x, o.x); }, "EQ(x,x)"},
    {"dsub d d is kept (NaN)", [](auto& o) { return o.w->ins2(Op::DSUB, o.d, o.d); }, "DSUB(d,d)"},
    {"deq d d is kept (NaN)", [](auto& o) { return o.w->ins2(Op::DEQ, o.d, o.d); }, "DEQ(d,d)"},
    // 3. Double comparisons of constants.
    {"deq 1 1", [](auto& o) { return o.w->ins2(Op::DEQ, o.dbl(1), o.dbl(1)); }, "1"},
    {"deq nan nan", [](auto& o) { return o.w->ins2(Op::DEQ, o.dbl(kNaN), o.dbl(kNaN)); }, "0"},
    {"deq 0 -0", [](auto& o) { return o.w->ins2(Op::DEQ, o.dbl(0.0), o.dbl(-0.0)); }, "1"},
    {"dlt nan 1", [](auto& o) { return o.w->ins2(Op::DLT, o.dbl(kNaN), o.dbl(1)); }, "0"},
    {"dgt 2 1", [](auto& o) { return o.w->ins2(Op::DGT, o.dbl(2), o.dbl(1)); }, "1"},
    {"dle 1 nan", [](auto& o) { return o.w->ins2(Op::DLE, o.dbl(1), o.dbl(kNaN)); }, "0"},
    {"dge 1 1", [](auto& o) { return o.w->ins2(Op::DGE, o.dbl(1), o.dbl(1)); }, "1"},
    {"dadd of constants is kept", [](auto& o) { return o.w->ins2(Op::DADD, o.dbl(1), o.dbl(2)); },
     "DADD(0x3ff0000000000000,0x4000000000000000)"},
    // 4. Two integer constants.
    {"add 2 3", [](auto& o) { return o.w->ins2(Op::ADD, o.imm(2), o.imm(3)); }, "5"},
    {"add overflowing is kept", [](auto& o) { return o.w->ins2(Op::ADD, o.imm(INT32_MAX), o.imm(1)); },
     "ADD(2147483647,1)"},
    {"add to the minimum", [](auto& o) { return o.w->ins2(Op::ADD, o.imm(INT32_MIN + 1), o.imm(-1)); },
     "-2147483648"},
    {"sub 5 7", [](auto& o) { return o.w->ins2(Op::SUB, o.imm(5), o.imm(7)); }, "-2"},
    {"sub overflowing is kept", [](auto& o) { return o.w->ins2(Op::SUB, o.imm(INT32_MIN), o.imm(1)); },
     "SUB(-2147483648,1)"},
    {"mul -3 7", [](auto& o) { return o.w->ins2(Op::MUL, o.imm(-3), o.imm(7)); }, "-21"},
    {"mul overflowing is kept", [](auto& o) { return o.w->ins2(Op::MUL, o.imm(65536), o.imm(65536)); },
     "MUL(65536,65536)"},
    {"and", [](auto& o) { return o.w->ins2(Op::AND, o.imm(12), o.imm(10)); }, "8"},
    {"or", [](auto& o) { return o.w->ins2(Op::OR, o.imm(12), o.imm(10)); }, "14"},
    {"xor", [](auto& o) { return o.w->ins2(Op::XOR, o.imm(12), o.imm(10)); }, "6"},
    {"shl count modulo 32", [](auto& o) { return o.w->ins2(Op::SHL, o.imm(1), o.imm(33)); }, "2"},
    {"sar keeps the sign", [](auto& o) { return o.w->ins2(Op::SAR, o.imm(-8), o.imm(1)); }, "-4"},
    {"shr is logical", [](auto& o) { return o.w->ins2(Op::SHR, o.imm(-8), o.imm(28)); }, "15"},
    {"eq", [](auto& o) { return o.w->ins2(Op::EQ, o.imm(3), o.imm(3)); }, "1"},
    {"lt signed", [](auto& o) { return o.w->ins2(Op::LT, o.imm(-1), o.imm(0)); }, "1"},
    {"gt signed", [](auto& o) { return o.w->ins2(Op::GT, o.imm(-1), o.imm(0)); }, "0"},
    {"le signed", [](auto& o) { return o.w->ins2(Op::LE, o.imm(4), o.imm(4)); }, "1"},
    {"ge signed", [](auto& o) { return o.w->ins2(Op::GE, o.imm(-5), o.imm(4)); }, "0"},
    {"ult unsigned", [](auto& o) { return o.w->ins2(Op::ULT, o.imm(-1), o.imm(0)); }, "0"},
    {"ugt unsigned", [](auto& o) { return o.w->ins2(Op::UGT, o.imm(-1), o.imm(0)); }, "1"},
    {"ule unsigned", [](auto& o) { return o.w->ins2(Op::ULE, o.imm(7), o.imm(-7)); }, "1"},
    {"uge unsigned", [](auto& o) { return o.w->ins2(Op::UGE, o.imm(7), o.imm(-7)); }, "0"},
    {"join of constants", [](auto& o) { return o.w->ins2(Op::JOIN, o.imm(1), o.imm(-2)); }, "0xfffffffe00000001"},
    // 5. A constant first operand.
    {"add swaps", [](auto& o) { return o.w->ins2(Op::ADD, o.imm(5), o.x); }, "ADD(x,5)"},
    {"mul swaps", [](auto& o) { return o.w->ins2(Op::MUL, o.imm(5), o.x); }, "MUL(x,5)"},
    {"eq swaps", [](auto& o) { return o.w->ins2(Op::EQ, o.imm(5), o.x); }, "EQ(x,5)"},
    {"lt mirrors", [](auto& o) { return o.w->ins2(Op::LT, o.imm(5), o.x); }, "GT(x,5)"},
    {"ge mirrors", [](auto& o) { return o.w->ins2(Op::GE, o.imm(5), o.x); }, "LE(x,5)"},
    {"ule mirrors", [](auto& o) { return o.w->ins2(Op::ULE, o.imm(5), o.x); }, "UGE(x,5)"},
    {"ugt mirrors", [](auto& o) { return o.w->ins2(Op::UGT, o.imm(5), o.x); }, "ULT(x,5)"},
    {"sub does not swap", [](auto& o) { return o.w->ins2(Op::SUB, o.imm(5), o.x); }, "SUB(5,x)"},
    {"shl does not swap", [](auto& o) { return o.w->ins2(Op::SHL, o.imm(5), o.x); }, "SHL(5,x)"},
    // 6. A constant second operand.
    {"add of add", [](auto& o) { return o.w->ins2(Op::ADD, o.w->ins2(Op::ADD, o.x, o.imm(3)), o.imm(4)); },
     "ADD(x,7)"},
    {"sub of add", [](auto& o) { return o.w->ins2(Op::SUB, o.w->ins2(Op::ADD, o.x, o.imm(3)), o.imm(5)); },
     "ADD(x,-2)"},
    {"add of add cancelling", [](auto& o) { return o.w->ins2(Op::ADD, o.w->ins2(Op::ADD, o.x, o.imm(3)), o.imm(-3)); },
     "x"},
    {"add of add with a constant first",
     [](auto& o) { return o.w->ins2(Op::ADD, o.imm(4), o.w->ins2(Op::ADD, o.x, o.imm(3))); }, "ADD(x,7)"},
    {"ult of cmov agreeing",
     [](auto& o) { return o.w->ins2(Op::ULT, o.w->insChoose(Op::CMOV, o.c, o.imm(1), o.imm(2)), o.imm(5)); }, "1"},
    {"ult of cmov agreeing on false",
     [](auto& o) { return o.w->ins2(Op::ULT, o.w->insChoose(Op::CMOV, o.c, o.imm(-1), o.imm(9)), o.imm(5)); }, "0"},
    {"ult of cmov disagreeing",
     [](auto& o) { return o.w->ins2(Op::ULT, o.w->insChoose(Op::CMOV, o.c, o.imm(1), o.imm(9)), o.imm(5)); },
     "ULT(CMOV(c,PAIR(1,9)),5)"},
    {"sign extension of a condition",
     [](auto& o) { return o.w->ins2(Op::SAR, o.w->ins2(Op::SHL, o.c, o.imm(16)), o.imm(16)); }, "c"},
    {"sign extension of a 16-bit cmov",
     [](auto& o) {
       // Both choices fit in a signed 16-bit number; 32767 is the largest that does.
       LirIns* m = o.w->insChoose(Op::CMOV, o.c, o.imm(-5), o.imm(32767));
       // Shifting left and then arithmetically right by 16 extends the sign of the low half. For
       // -5 and 32767 this changes nothing, so the answer is the conditional move itself.
       return o.w->ins2(Op::SAR, o.w->ins2(Op::SHL, m, o.imm(16)), o.imm(16));
     },
     "CMOV(c,PAIR(-5,32767))"},
    {"sign extension of a wide cmov is kept",
     [](auto& o) {
       // 32768 is one past the signed 16-bit range, which is enough to rule the shortcut out.
       LirIns* m = o.w->insChoose(Op::CMOV, o.c, o.imm(-5), o.imm(32768));
       // Here the shifts matter: 32768 << 16 sets the sign bit, and shifting back gives -32768.
       // Dropping them would change the value, so both stay in the expected text.
       return o.w->ins2(Op::SAR, o.w->ins2(Op::SHL, m, o.imm(16)), o.imm(16));
     },
     "SAR(SHL(CMOV(c,PAIR(-5,32768)),16),16)"},
    {"sign extension of a value is kept",
     [](auto& o) { return o.w->ins2(Op::SAR, o.w->ins2(Op::SHL, o.x, o.imm(16)), o.imm(16)); },
     "SAR(SHL(x,16),16)"},
    {"or minus one", [](auto& o) { return o.w->ins2(Op::OR, o.x, o.imm(-1)); }, "-1"},
    {"and minus one", [](auto& o) { return o.w->ins2(Op::AND, o.x, o.imm(-1)); }, "x"},
    {"or condition one", [](auto& o) { return o.w->ins2(Op::OR, o.c, o.imm(1)); }, "1"},
    {"and condition one", [](auto& o) { return o.w->ins2(Op::AND, o.c, o.imm(1)); }, "c"},
    {"and value one is kept", [](auto& o) { return o.w->ins2(Op::AND, o.x, o.imm(1)); }, "AND(x,1)"},
    {"add zero", [](auto& o) { return o.w->ins2(Op::ADD, o.x, o.imm(0)); }, "x"},
    {"sub zero", [](auto& o) { return o.w->ins2(Op::SUB, o.x, o.imm(0)); }, "x"},
    {"or zero", [](auto& o) { return o.w->ins2(Op::OR, o.x, o.imm(0)); }, "x"},
    {"xor zero", [](auto& o) { return o.w->ins2(Op::XOR, o.x, o.imm(0)); }, "x"},
    {"shl zero", [](auto& o) { return o.w->ins2(Op::SHL, o.x, o.imm(0)); }, "x"},
    {"sar zero", [](auto& o) { return o.w->ins2(Op::SAR, o.x, o.imm(0)); }, "x"},
    {"shr zero", [](auto& o) { return o.w->ins2(Op::SHR, o.x, o.imm(0)); }, "x"},
    {"addr_add zero", [](auto& o) { return o.w->ins2(Op::ADDR_ADD, o.q, o.imm(0)); }, "q"},
    {"addr_add swaps", [](auto& o) { return o.w->ins2(Op::ADDR_ADD, o.imm(8), o.q); }, "ADDR_ADD(q,8)"},
    {"mul zero", [](auto& o) { return o.w->ins2(Op::MUL, o.x, o.imm(0)); }, "0"},
    {"and zero", [](auto& o) { return o.w->ins2(Op::AND, o.x, o.imm(0)); }, "0"},
    {"eq of or non-zero", [](auto& o) { return o.w->ins2(Op::EQ, o.w->ins2(Op::OR, o.x, o.imm(4)), o.imm(0)); },
     "0"},
    {"eq of or with a value is kept",
     [](auto& o) { return o.w->ins2(Op::EQ, o.w->ins2(Op::OR, o.x, o.y), o.imm(0)); }, "EQ(OR(x,y),0)"},
    // 7. Rejoining halves.
    {"join of halves",
     [](auto& o) { return o.w->ins2(Op::JOIN, o.w->ins1(Op::LOW_HALF, o.d), o.w->ins1(Op::HIGH_HALF, o.d)); }, "d"},
    // One-operand rules.
    {"low half of a constant", [](auto& o) { return o.w->ins1(Op::LOW_HALF, o.dbl(1.0)); }, "0"},
    {"high half of a constant", [](auto& o) { return o.w->ins1(Op::HIGH_HALF, o.dbl(1.0)); }, "1072693248"},
    {"low half of a join", [](auto& o) { return o.w->ins1(Op::LOW_HALF, o.w->ins2(Op::JOIN, o.x, o.y)); }, "x"},
    {"high half of a join", [](auto& o) { return o.w->ins1(Op::HIGH_HALF, o.w->ins2(Op::JOIN, o.x, o.y)); }, "y"},
    {"neg of a constant", [](auto& o) { return o.w->ins1(Op::NEG, o.imm(5)); }, "-5"},
    {"neg of the minimum wraps", [](auto& o) { return o.w->ins1(Op::NEG, o.imm(INT32_MIN)); }, "-2147483648"},
    {"not of a constant", [](auto& o) { return o.w->ins1(Op::NOT, o.imm(0)); }, "-1"},
    {"neg neg", [](auto& o) { return o.w->ins1(Op::NEG, o.w->ins1(Op::NEG, o.x)); }, "x"},
    {"not not", [](auto& o) { return o.w->ins1(Op::NOT, o.w->ins1(Op::NOT, o.x)); }, "x"},
    {"dneg dneg", [](auto& o) { return o.w->ins1(Op::DNEG, o.w->ins1(Op::DNEG, o.d)); }, "d"},
    {"neg of not is kept", [](auto& o) { return o.w->ins1(Op::NEG, o.w->ins1(Op::NOT, o.x)); }, "NEG(NOT(x))"},
    // Control flow.
    {"exit if true on 0 vanishes", [](auto& o) { return o.w->ins1(Op::EXIT_IF_TRUE, o.imm(0)); }, "null"},
    {"exit if true on 1 exits", [](auto& o) { return o.w->ins1(Op::EXIT_IF_TRUE, o.imm(1)); }, "EXIT"},
    {"exit if false on 0 exits", [](auto& o) { return o.w->ins1(Op::EXIT_IF_FALSE, o.imm(0)); }, "EXIT"},
    {"exit if false on 7 vanishes", [](auto& o) { return o.w->ins1(Op::EXIT_IF_FALSE, o.imm(7)); }, "null"},
    {"exit on a negated condition",
     [](auto& o) { return o.w->ins1(Op::EXIT_IF_FALSE, o.w->ins2(Op::EQ, o.c, o.imm(0))); }, "EXIT_IF_TRUE(c)"},
    {"jump on a negated condition",
     [](auto& o) { return o.w->insBranch(Op::JUMP_IF_TRUE, o.w->ins2(Op::EQ, o.c, o.imm(0)), nullptr); },
     "JUMP_IF_FALSE(c)"},
    {"jump on a doubly negated condition",
     [](auto& o) {
       // The inner comparison negates c and the outer one negates it back, so the condition has
       // the same truth as c.
       LirIns* n = o.w->ins2(Op::EQ, o.w->ins2(Op::EQ, o.c, o.imm(0)), o.imm(0));
       // Each removed negation flips the sense of the jump: false to true, then back to false. The
       // target stays null because the function is only described here and is not run.
       return o.w->insBranch(Op::JUMP_IF_FALSE, n, nullptr);
     },
     "JUMP_IF_FALSE(c)"},
    {"jump on a value compared with 0 is kept",
     [](auto& o) { return o.w->insBranch(Op::JUMP_IF_TRUE, o.w->ins2(Op::EQ, o.x, o.imm(0)), nullptr); },
     "JUMP_IF_TRUE(EQ(x,0))"},
    // The 64-bit forms are never folded.
    {"qadd of constants", [](auto& o) { return o.w->ins2(Op::QADD, o.w->insImmQ(2), o.w->insImmQ(3)); },
     "QADD(q2,q3)"},
    {"qsub q q", [](auto& o) { return o.w->ins2(Op::QSUB, o.q, o.q); }, "QSUB(q,q)"},
    {"qadd zero", [](auto& o) { return o.w->ins2(Op::QADD, o.q, o.imm(0)); }, "QADD(q,0)"},
    {"qlt of a constant first", [](auto& o) { return o.w->ins2(Op::QLT, o.w->insImmQ(5), o.q); }, "QLT(q5,q)"},
};

// The parameter says whether the CSE filters are in the chain. The expected texts are the same for
// both settings, so CSE must not alter an answer.
class JitExpressionFilterTest : public ::testing::TestWithParam<bool> {};

TEST_P(JitExpressionFilterTest, EveryRuleGivesItsAnswer) {
  // Covers the whole table in one test; the checks below do not stop at a failure, so one run
  // reports all broken rules by name.
  for (const Rule& rule : kRules) {
    // A new buffer for each rule keeps CSE from answering with an instruction that an earlier rule
    // wrote.
    Method m(GetParam());
    LirWriter* w = m.w();
    LirIns* x = w->insParam(Op::PARAM, 0, 0);
    LirIns* y = w->insParam(Op::PARAM, 1, 0);
    // The initialisers follow the member order w, x, y, c, d, q. The double parameter is counted
    // separately from the integer ones, so it is number 0, while q comes third after x and y.
    Operands o{w, x, y, w->ins2(Op::LT, x, y), w->insParam(Op::DPARAM, 0, 0), w->insParam(Op::QPARAM, 2, 0)};
    LirIns* got = rule.write(o);
    // The left side is a std::string, so this compares the characters and not the pointer held in
    // the table.
    EXPECT_EQ(describe(got, o), rule.expected) << rule.name;
    // A null answer has no index to look up; whether null was right has already been checked by
    // its text.
    if (got) {
      // The text alone could match an instruction that was never written. Looking the answer up by
      // its own index shows that the buffer holds this very object, also when the filter returned
      // an older one.
      EXPECT_EQ(m.buffer.at(got->index), got) << rule.name << ": answer not in the buffer";
    }
  }
}

// Bool() supplies false and true. The names end up in the test names, where they show which
// setting failed; they must differ and hold only characters allowed in identifiers.
INSTANTIATE_TEST_SUITE_P(CseOnAndOff, JitExpressionFilterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "WithCse" : "WithoutCse"; });

}  // namespace
}  // namespace korvex::jittest
