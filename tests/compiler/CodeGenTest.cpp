// Structural tests of generated units: compile, decode with the unit toolkit, check records,
// flags, instruction choices and the invariants the verifier relies on.
#include <algorithm>

#include "WellFormed.h"

namespace korvex::kvc::test {
namespace {

using kvb::Opcode;

// Three tests compile this source, and ClassesRecordsAndTraits depends on its details: exactly one
// interface and two classes, one getter and one setter in Shape, the value of ORIGIN, the override
// of area in Circle, and a Shape constructor without a super() call. Keep those when adding
// constructs. The raw string ends at the first closing parenthesis directly followed by a double
// quote, so the script must not contain that pair.
const char kKitchenSink[] = R"(
package geo {
  public interface IArea { function area():Number; function get name():String; }
  public class Shape implements IArea {
    protected var label:String;
    private static var made:int = 0;
    public static const ORIGIN:String = "origin";
    public function Shape(l:String = "shape") { label = l; made++; }
    public function area():Number { return 0; }
    public function get name():String { return label; }
    public function set name(v:String):void { label = v; }
    public static function count():int { return made; }
  }
  public final class Circle extends Shape {
    private var r:Number;
    public function Circle(r:Number) { super("circle"); this.r = r; }
    override public function area():Number { return Math.PI * r * r; }
    public function grow(...by):void { for each (var d in by) r += d; }
  }
}
import geo.*;
namespace mine = "urn:mine";
mine var secret:int = 7;
function fib(n:int):int { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
function counter():Function { var n = 0; return function():int { return ++n; }; }
function sum():Number { var t = 0; for (var i:int = 0; i < arguments.length; i++) t += arguments[i]; return t; }
function guarded(x):String {
  try {
    if (x) return "early";
    for (var k in x) { if (k == "stop") break; continue; }
  } catch (e:TypeError) {
    return "type";
  } catch (e) {
    throw e;
  } finally {
    print("fin");
  }
  return "late";
}
var shapes:Array = [new Circle(1), new Shape()];
var o = {a: 1, "b c": [1, , 3], 4: null};
var s:String = typeof o + (o.a as String) + (shapes[0] is IArea);
label1: while (true) { do { if (s) break label1; } while (false); }
with (o) { a = a * 2; }
switch (fib(5)) { case 5: s += "five"; case 6: break; default: s = null; }
var u:uint = 4000000000, big = 1e100, neg = -0.0, i8 = -100, i16 = 1000, i32 = 100000;
o.a++; --o["b c"][0]; shapes[1].name = "x"; mine::secret += 1; delete o.a;
var f = function named(q) { return q; };
print(s, u, big, neg, i8, i16, i32, f(1), counter()(), sum(1, 2), guarded(null), Shape.count(), /re+/g);
)";

TEST(KvcCodeGen, EveryConstructYieldsWellFormedBodies) { expectWellFormed(compileSource(kKitchenSink)); }

// Control flow that leaves statements early while temporaries and scopes are live, inside
// handler ranges: each must still merge cleanly at every handler and join.
TEST(KvcCodeGen, EarlyExitsThroughHandlersAreWellFormed) {
  // Every string is compiled as a unit of its own, so f can be declared again in the next one.
  // Calls such as g() have no declaration, so the compiler has to accept unresolved names. In the
  // first case, return k leaves while the for-in loop is still iterating and the finally still has
  // to run, so the loop's temporaries must be dropped on that path.
  const char* cases[] = {
      "function f(o) { try { for (var k in o) { if (k) return k; } } finally { g(); } return null; }",
      "function f(o) { try { for each (var v in o) { try { return v; } catch (e:Error) { return e; } } } finally { g(); } }",
      "function f(o) { var h = function() { return o; }; try { g(); } catch (e:TypeError) { if (o) return e; throw e; } finally { h(); } }",
      "function f(o) { try { with (o) { if (a) return b; } } catch (e) { } finally { g(); } return 1; }",
      "function f(o) { try { switch (o) { case 1: return 'a'; case 2: break; default: throw o; } } finally { g(); } }",
      "function f(o) { try { g(); } finally { try { h(); } catch (e) { return 2; } } return 1; }",
      "function f(o) { for (var k in o) { try { if (k) break; continue; } finally { g(k); } } }",
      "function f(o) { outer: for each (var a in o) for (var b in a) try { if (b) continue outer; break outer; } finally { g(); } }",
      "function f(n:int):String { var s:String = ''; var d:Number = 0; while (n-- > 0) { s += n; d = d + n / 2; } return s + d; }",
      "function f(a, b:int):* { var x = a ? b : 'none'; var y = a && b || 'z'; var z:int = a ? 1 : 2; return [x, y, z]; }",
      "function f(o) { try { throw o; } catch (e) { try { throw e; } catch (e2) { return e2; } } }",
      "class C { var v:int; function m(o):int { try { for (var k in o) v += o[k]; } catch (e) { return -1; } return v; } }",
  };
  for (const char* src : cases) {
    // The check sits in a shared helper, so without the trace a failure would not show which
    // source caused it.
    SCOPED_TRACE(src);
    expectWellFormed(compileSource(src));
  }
}

TEST(KvcCodeGen, OutputIsDeterministic) {
  Compiled a = compileSource(kKitchenSink), b = compileSource(kKitchenSink);
  // Two failed compiles could also produce equal output, so success is asserted before the bytes
  // are compared.
  ASSERT_TRUE(a.ok) << a.errors;
  EXPECT_EQ(a.bytes, b.bytes);
}

// The two functions differ in one respect: n is captured by the inner function and b is not. A
// captured variable has to outlive the call that created it, so it becomes a trait of the
// activation object, while b can stay in a register.
TEST(KvcCodeGen, ClosuresUseAnActivationAndOtherFunctionsUseRegisters) {
  Compiled c = compileSource(R"(
function outer() { var n = 1; return function() { return n; }; }
function plain(a) { var b = a + 1; return b; }
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  int outer = methodNamed(u, "outer"), plain = methodNamed(u, "plain"), inner = methodNamed(u, "<anonymous>");
  // The lookups yield signed numbers that are negative when the name is not found. They index
  // u.methods below, so these have to be fatal assertions.
  ASSERT_GE(outer, 0);
  ASSERT_GE(plain, 0);
  ASSERT_GE(inner, 0);
  EXPECT_TRUE(u.methods[outer].flags & kvb::method_flags::kNeedActivation);
  EXPECT_FALSE(u.methods[plain].flags & kvb::method_flags::kNeedActivation);
  const kvb::MethodBody* ob = bodyOf(u, outer);
  ASSERT_NE(ob, nullptr);
  // Only n is captured, so the activation has a single trait.
  ASSERT_EQ(ob->traits.size(), 1u);
  EXPECT_EQ(nameOf(u, ob->traits[0].name), "n");
  auto ops = opcodes(*ob);
  // The activation has to exist before n = 1 can store into it, so it is created by the very first
  // instruction.
  EXPECT_EQ(ops[0], Opcode::NEW_ACTIVATION);
  EXPECT_TRUE(contains(ops, Opcode::NEW_FUNCTION));
  // The inner function reads n by name through its captured scopes.
  auto innerCode = decodeBody(*bodyOf(u, inner));
  EXPECT_EQ(innerCode[0].opcode, Opcode::GET_LEX);
  EXPECT_EQ(nameOf(u, innerCode[0].operands[0]), "n");
  auto plainOps = opcodes(*bodyOf(u, plain));
  EXPECT_FALSE(contains(plainOps, Opcode::FIND_PROPERTY_STRICT));
  // Parameters start at register 1, so a is in register 1 and b, the first local after it, is in
  // register 2.
  EXPECT_TRUE(contains(plainOps, Opcode::SET_LOCAL_2));
}

TEST(KvcCodeGen, SignaturesCarryTypesDefaultsRestAndArguments) {
  Compiled c = compileSource(R"(
function f(a:int, b:String = "x", c:Boolean = true, d = null, e:uint = 7, ...rest):void {}
function g() { return arguments.length; }
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  const kvb::MethodSignature& f = u.methods[methodNamed(u, "f")];
  // The rest parameter is not counted among the parameter types; a through e make five, and
  // ...rest shows only as the kNeedRest flag.
  EXPECT_EQ(f.paramTypes.size(), 5u);
  EXPECT_EQ(nameOf(u, f.paramTypes[0]), "int");
  EXPECT_EQ(nameOf(u, f.paramTypes[3]), "*");
  EXPECT_EQ(nameOf(u, f.returnType), "void");
  EXPECT_TRUE(f.flags & kvb::method_flags::kNeedRest);
  // Defaults belong to the trailing parameters. With five parameters and four defaults,
  // optionals[0] goes with b, so optionals[i] describes paramTypes[i + 1].
  ASSERT_EQ(f.optionals.size(), 4u);
  EXPECT_EQ(f.optionals[0].kind, kvb::ValueKind::Utf8);
  // For strings and numbers the record holds an index into the matching constant pool, not the
  // value itself. True and Null are told by the kind alone.
  EXPECT_EQ(u.strings[f.optionals[0].index], "x");
  EXPECT_EQ(f.optionals[1].kind, kvb::ValueKind::True);
  EXPECT_EQ(f.optionals[2].kind, kvb::ValueKind::Null);
  EXPECT_EQ(f.optionals[3].kind, kvb::ValueKind::Uint);
  EXPECT_EQ(u.uints[f.optionals[3].index], 7u);
  // Mentioning arguments in the body is enough to set the flag; g declares no parameters.
  EXPECT_TRUE(u.methods[methodNamed(u, "g")].flags & kvb::method_flags::kNeedArguments);
}

// The cases sit at or near the limits of the encodings: -128 still fits a byte, 200 needs a short,
// 40000 is above 32767 and needs an int, 2147483648 is one above the int maximum and becomes a
// uint, and 4294967296 is one above the uint maximum and becomes a double. Negative zero must be a
// double because integers cannot represent it.
TEST(KvcCodeGen, LiteralsUseTheSmallestFittingPush) {
  struct Case {
    const char* literal;
    Opcode op;
  } cases[] = {{"5", Opcode::PUSH_BYTE},        {"-128", Opcode::PUSH_BYTE},     {"200", Opcode::PUSH_SHORT},
               {"-32768", Opcode::PUSH_SHORT},  {"40000", Opcode::PUSH_INT},     {"-2147483648", Opcode::PUSH_INT},
               {"2147483648", Opcode::PUSH_UINT}, {"4294967295", Opcode::PUSH_UINT}, {"4294967296", Opcode::PUSH_DOUBLE},
               {"0.5", Opcode::PUSH_DOUBLE},    {"-0", Opcode::PUSH_DOUBLE},     {"0/0", Opcode::PUSH_NAN},
               {"1 << 3", Opcode::PUSH_BYTE},   {"'a' + 1", Opcode::PUSH_STRING}};
  for (const Case& k : cases) {
    Compiled c = compileSource(std::string("function f() { return ") + k.literal + "; }");
    ASSERT_TRUE(c.ok) << c.errors;
    auto code = opcodes(*bodyOf(c.unit, methodNamed(c.unit, "f")));
    // One push and one return are the whole body, so operators must be folded at compile time: 1
    // << 3 becomes a byte push of 8, and 'a' + 1 a string push. A leftover SHIFT or ADD would make
    // the count larger.
    ASSERT_EQ(code.size(), 2u) << k.literal;
    EXPECT_EQ(code[0], k.op) << k.literal;
  }
}

// Each expression must compile to a body containing these instructions in this order.
TEST(KvcCodeGen, ExpressionsUseTheirInstructions) {
  using O = Opcode;
  struct Case {
    const char* expr;
    std::vector<Opcode> sequence;
  } cases[] = {
      {"typeof undeclaredThing", {O::FIND_PROPERTY, O::GET_PROPERTY, O::TYPE_OF}},
      {"typeof o.p", {O::GET_PROPERTY, O::TYPE_OF}},
      {"delete o.p", {O::DELETE_PROPERTY}},
      {"delete o[k]", {O::GET_LOCAL_1, O::GET_LOCAL, O::DELETE_PROPERTY}},
      {"'k' in o", {O::PUSH_STRING, O::GET_LOCAL_1, O::IN}},
      {"o instanceof Object", {O::GET_LEX, O::INSTANCE_OF}},
      {"x is String", {O::IS_TYPE}},
      {"x is y", {O::IS_TYPE_LATE}},
      {"x as String", {O::AS_TYPE}},
      {"o.ns::[k]", {O::GET_LOCAL_1, O::GET_LOCAL, O::COERCE, O::GET_LOCAL, O::COERCE_STRING, O::GET_PROPERTY}},
      {"o.ns::p", {O::GET_LOCAL_1, O::GET_LOCAL, O::COERCE, O::GET_PROPERTY}},
      {"new o.C(1)", {O::GET_LOCAL_1, O::PUSH_BYTE, O::CONSTRUCT_PROPERTY}},
      {"new (o.f())()", {O::CALL_PROPERTY, O::CONSTRUCT}},
      {"o.f()(1)", {O::CALL_PROPERTY, O::GET_GLOBAL_SCOPE, O::PUSH_BYTE, O::CALL}},
      {"undeclaredThing = 1", {O::FIND_PROPERTY, O::PUSH_BYTE, O::DUP, O::SET_PROPERTY}},
      {"[1, x]", {O::PUSH_BYTE, O::GET_LOCAL_2, O::NEW_ARRAY}},
      {"{a: 1, 'b c': x}", {O::PUSH_STRING, O::PUSH_BYTE, O::PUSH_STRING, O::GET_LOCAL_2, O::NEW_OBJECT}},
      {"/x+/g", {O::FIND_PROPERTY_STRICT, O::PUSH_STRING, O::PUSH_STRING, O::CONSTRUCT_PROPERTY}},
      {"o[k]++", {O::GET_PROPERTY, O::CONVERT_NUMBER, O::INCREMENT, O::SET_PROPERTY}},
      {"-x", {O::NEGATE}},
      {"~x", {O::BIT_NOT}},
      {"x >>> 1", {O::SHIFT_RIGHT_UNSIGNED}},
      {"x != y", {O::EQUALS, O::NOT}},
      {"x !== y", {O::STRICT_EQUALS, O::NOT}},
      {"void o.f()", {O::CALL_PROPERTY_VOID, O::PUSH_UNDEFINED}},
      {"(x, y)", {O::GET_LOCAL_3}},
      {"String(x)", {O::CONVERT_STRING}},
      {"uint(x)", {O::CONVERT_UINT}},
  };
  for (const Case& c : cases) {
    // The parameter order fixes the registers: o is 1, x is 2, y is 3, k is 4 and ns is 5. The
    // expected sequences rely on this: registers 1 to 3 are read with the short GET_LOCAL_n forms,
    // k and ns with GET_LOCAL and an operand. Reordering the parameters would break the table.
    Compiled r = compileSource(std::string("function f(o, x, y, k, ns) { return ") + c.expr + "; }");
    ASSERT_TRUE(r.ok) << c.expr << "\n" << r.errors;
    auto ops = opcodes(*bodyOf(r.unit, methodNamed(r.unit, "f")));
    // Counts how much of the expected sequence has been matched so far. Other instructions may
    // come in between, so for x != y the loads before EQUALS and NOT are skipped over. Extra
    // instructions are therefore not detected: the row for (x, y) proves that y is loaded, not
    // that x is left out.
    size_t at = 0;
    for (Opcode op : ops)
      if (at < c.sequence.size() && op == c.sequence[at]) ++at;
    EXPECT_EQ(at, c.sequence.size()) << c.expr;
  }
}

TEST(KvcCodeGen, SpecialisedInstructionsWherePlainlyRight) {
  Compiled c = compileSource(R"(
function f(a:Number, b:Number):int {
  var i:int = 0;
  if (a < b) i++;
  while (a >= b) { --i; a = a - 1; }
  return int(a) + i;
}
)");
  expectWellFormed(c);
  auto ops = opcodes(*bodyOf(c.unit, methodNamed(c.unit, "f")));
  // The if jumps past its body when the condition fails. With NaN operands both a < b and a >= b
  // are false, so the jump has to be "not less than"; IF_GE would fall into the body for NaN.
  EXPECT_TRUE(contains(ops, Opcode::IF_NOT_LT));
  // The loop condition is compiled the other way round, as a branch taken when a >= b holds, so
  // the plain IF_GE is right here and leaves the loop on NaN.
  EXPECT_TRUE(contains(ops, Opcode::IF_GE));
  // The comparison is part of the branch, so no Boolean is pushed and tested separately.
  EXPECT_FALSE(contains(ops, Opcode::LESS_THAN));
  // Both i++ and --i are statements whose value is unused and i is an int, so the register can be
  // updated in place without going through the stack.
  EXPECT_TRUE(contains(ops, Opcode::INC_LOCAL_INT));
  EXPECT_TRUE(contains(ops, Opcode::DEC_LOCAL_INT));
  EXPECT_TRUE(contains(ops, Opcode::CONVERT_INT));
  EXPECT_FALSE(contains(ops, Opcode::CALL_PROPERTY));  // int(a) is a conversion, not a call
  EXPECT_TRUE(contains(ops, Opcode::GET_LOCAL_1));
}

// The compiler may use wrapping int instructions only where the result is stored as int and
// wrapping gives the same value as computing in Number and converting. The plain ADD count checked
// at the end is made up of one for n = a + b and two for a + b + x.
TEST(KvcCodeGen, IntArithmeticStoredAsIntUsesIntInstructions) {
  Compiled c = compileSource(
      "function f(a:int, b:int, x):int { var c:int = a + b; c -= a; var d:int = a * b; var n:Number = a + b;\n"
      "  var m:int = a + b + x; return c + d; }");
  expectWellFormed(c);
  auto ops = opcodes(*bodyOf(c.unit, methodNamed(c.unit, "f")));
  // The exact sum of two ints always fits in a double, so converting it to int keeps the same low
  // 32 bits that a wrapping add produces. That makes ADD_INT equivalent here, and the same holds
  // for SUBTRACT_INT.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Opcode::ADD_INT), 2);  // c = a + b, return c + d
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Opcode::SUBTRACT_INT), 1);
  // A product can need more than the 53 bits a double holds. For 2147483647 * 2147483647 the
  // wrapped int result is 1, but the Number product is rounded to a multiple of 512 first and
  // converts to 0.
  EXPECT_FALSE(contains(ops, Opcode::MULTIPLY_INT));  // a wrapped product differs from ToInt32(a * b)
  // A Number target keeps the full sum; so does an int target whose sum involves an untyped value
  // (a + b + x may be a string concatenation).
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Opcode::ADD), 3);
}

TEST(KvcCodeGen, DenseIntSwitchesBecomeJumpTables) {
  Compiled c = compileSource(R"(
function table(i:int):int { switch (i) { case 3: return 30; case 4: case 6: return 46; default: return 0; } }
function sparse(i:int):int { switch (i) { case 1: return 1; case 100000: return 2; } return 0; }
function untyped(i):int { switch (i) { case 1: return 1; case 2: return 2; } return 0; }
function early(i:int):int { for (;;) { switch (i - 1) { case 0: break; case 1: continue; } return i; } }
)");
  expectWellFormed(c);
  auto table = decodeBody(*bodyOf(c.unit, methodNamed(c.unit, "table")));
  auto sw = std::find_if(table.begin(), table.end(), [](auto& i) { return i.opcode == Opcode::LOOKUP_SWITCH; });
  ASSERT_NE(sw, table.end());
  // The table spans the smallest to the largest case value, 6 - 3 + 1 = 4 entries. Cases 4 and 6
  // share one body but still have an entry each, and the gap at 5 must lead to the default.
  EXPECT_EQ(sw->caseTargets(), 4u);  // 3, 4, 5 (default), 6
  // A table from 1 to 100000 would need 100000 entries for two cases, so this switch stays a chain
  // of comparisons.
  EXPECT_FALSE(contains(opcodes(*bodyOf(c.unit, methodNamed(c.unit, "sparse"))), Opcode::LOOKUP_SWITCH));
  // The case values are dense, but i has no type and may hold something other than an int at run
  // time, so it cannot index a table directly.
  EXPECT_FALSE(contains(opcodes(*bodyOf(c.unit, methodNamed(c.unit, "untyped"))), Opcode::LOOKUP_SWITCH));
  // The subject is an int expression rather than a plain variable, and the case bodies leave by
  // break and continue. Neither may stop the switch from becoming a table.
  EXPECT_TRUE(contains(opcodes(*bodyOf(c.unit, methodNamed(c.unit, "early"))), Opcode::LOOKUP_SWITCH));
}

// Where two paths join, the value on the stack must have one type. An int and a String have none
// in common but the untyped one, so each arm of f gets its own COERCE_ANY before the join, which
// gives the count of 2.
TEST(KvcCodeGen, BothArmsOfAMergeAreCoercedToOneType) {
  Compiled c = compileSource("function f(x) { return x ? 1 : 'one'; }\nfunction g(x) { return x ? 1 : 2; }");
  expectWellFormed(c);
  auto f = opcodes(*bodyOf(c.unit, methodNamed(c.unit, "f")));
  EXPECT_EQ(std::count(f.begin(), f.end(), Opcode::COERCE_ANY), 2);
  auto g = opcodes(*bodyOf(c.unit, methodNamed(c.unit, "g")));
  EXPECT_EQ(std::count(g.begin(), g.end(), Opcode::COERCE_ANY), 0);  // int on both paths already
}

TEST(KvcCodeGen, FinallyIsInlinedOutsideItsHandlerRanges) {
  // Five ways lead out of the protected code, and the compiler emits a separate copy of the
  // finally block for each of them. Counting the calls to fin() counts the copies.
  Compiled c = compileSource(R"(
function f(x) {
  for (;;) {
    try {
      if (x == 1) return 1;
      if (x == 2) break;
      g();
    } catch (e) {
      h();
    } finally {
      fin();
    }
  }
  return 0;
}
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  const kvb::MethodBody* b = bodyOf(u, methodNamed(u, "f"));
  std::vector<size_t> finCalls;
  // The result of fin() is unused, so the call is compiled to CALL_PROPERTY_VOID; matching on that
  // and the name finds the copies by their code offset.
  for (const auto& insn : decodeBody(*b))
    if ((insn.opcode == Opcode::CALL_PROPERTY_VOID) && nameOf(u, insn.operands[0]) == "fin") finCalls.push_back(insn.offset);
  // Return, break, normal end of the try, normal end of the catch, and the rethrowing handler.
  EXPECT_EQ(finCalls.size(), 5u);
  // A copy inside a handler range would be protected by the handler it belongs to: an exception
  // thrown by fin() would land there and run the finally code again. The range includes from and
  // excludes to.
  for (size_t at : finCalls)
    for (const kvb::ExceptionRecord& h : b->exceptions)
      EXPECT_FALSE(at >= h.from && at < h.to) << "finally code at " << at << " is covered by a handler";
  // A record with neither type nor variable is the finally handler. The untyped catch (e) must not
  // be counted, and its variable name tells it apart.
  size_t catchAll = std::count_if(b->exceptions.begin(), b->exceptions.end(),
                                  [&](const kvb::ExceptionRecord& h) { return h.type == 0 && h.varName == 0; });
  // Only a lower bound is checked. The copies for return and break lie within the try body but
  // outside its ranges, so the body is covered in several pieces and the number of records can be
  // higher.
  EXPECT_GE(catchAll, 2u);  // the finally handler covers the try body and the catch body
}

TEST(KvcCodeGen, TypedCatchClausesWriteTheirTypes) {
  Compiled c = compileSource("try { f(); } catch (e:TypeError) { g(); } catch (e:Error) { h(); }");
  expectWellFormed(c);
  // The try is top-level code and the source declares no functions, so its body is the script
  // initializer, taken here as the last body in the unit.
  const kvb::MethodBody& b = c.unit.bodies.back();
  // The records must keep the order of the clauses. TypeError is a subclass of Error, so if the
  // Error record were tried first it would also take every TypeError.
  ASSERT_EQ(b.exceptions.size(), 2u);
  EXPECT_EQ(nameOf(c.unit, b.exceptions[0].type), "TypeError");
  EXPECT_EQ(nameOf(c.unit, b.exceptions[1].type), "Error");
  EXPECT_EQ(nameOf(c.unit, b.exceptions[0].varName), "e");
}

TEST(KvcCodeGen, ClassesRecordsAndTraits) {
  Compiled c = compileSource(kKitchenSink);
  ASSERT_TRUE(c.ok) << c.errors;
  const auto& u = c.unit;
  ASSERT_EQ(u.instances.size(), 3u);
  // Gives the position in u.instances, or -1 if no class has that name. The same position is used
  // for u.classes further down, because the instance side and the static side of a class share one
  // index.
  auto byName = [&](const std::string& n) -> int {
    for (size_t i = 0; i < u.instances.size(); ++i)
      if (nameOf(u, u.instances[i].name) == n) return static_cast<int>(i);
    return -1;
  };
  int area = byName("IArea"), shape = byName("Shape"), circle = byName("Circle");
  ASSERT_GE(area, 0);
  EXPECT_LT(area, shape);  // interfaces and bases come first
  EXPECT_LT(shape, circle);
  EXPECT_TRUE(u.instances[area].flags & kvb::instance_flags::kInterface);
  // Index 0 stands for "no base", which is right for an interface; Circle below names a real one.
  EXPECT_EQ(u.instances[area].baseName, 0u);
  EXPECT_EQ(nameOf(u, u.instances[circle].baseName), "Shape");
  EXPECT_TRUE(u.instances[circle].flags & kvb::instance_flags::kFinal);
  EXPECT_TRUE(u.instances[circle].flags & kvb::instance_flags::kSealed);
  EXPECT_NE(u.instances[shape].protectedNs, 0u);
  ASSERT_EQ(u.instances[shape].interfaces.size(), 1u);
  const auto& shapeTraits = u.instances[shape].traits;
  int getters = 0, setters = 0;
  for (const kvb::Trait& t : shapeTraits) {
    getters += t.kind == kvb::TraitKind::Getter;
    setters += t.kind == kvb::TraitKind::Setter;
  }
  EXPECT_EQ(getters, 1);
  EXPECT_EQ(setters, 1);
  bool overrides = false;
  for (const kvb::Trait& t : u.instances[circle].traits)
    if (nameOf(u, t.name) == "area") overrides = t.attributes & kvb::trait_attributes::kOverride;
  EXPECT_TRUE(overrides);
  bool constant = false;
  // ORIGIN is static, so it is looked up in u.classes and not in the instance traits. Its value is
  // stored in the trait itself, as a string pool index, so no initializer code is needed to read
  // it here.
  for (const kvb::Trait& t : u.classes[shape].traits)
    if (t.kind == kvb::TraitKind::Const && nameOf(u, t.name) == "ORIGIN")
      constant = t.valueKind == kvb::ValueKind::Utf8 && u.strings[t.index] == "origin";
  EXPECT_TRUE(constant);
  // The constructor without an explicit super() call gets one.
  auto ctor = opcodes(*bodyOf(u, u.instances[shape].initializer));
  EXPECT_TRUE(contains(ctor, Opcode::CONSTRUCT_SUPER));
  // The script creates the classes with NEW_CLASS and binds them as class traits.
  const kvb::ScriptRecord& script = u.scripts.back();
  // The interface counts as a class here: IArea, Shape and Circle make three traits, and the same
  // three appear as NEW_CLASS instructions below.
  int classTraits = 0;
  for (const kvb::Trait& t : script.traits) classTraits += t.kind == kvb::TraitKind::Class;
  EXPECT_EQ(classTraits, 3);
  auto init = opcodes(*bodyOf(u, script.initializer));
  EXPECT_EQ(std::count(init.begin(), init.end(), Opcode::NEW_CLASS), 3);
}

TEST(KvcCodeGen, ClassOrderFollowsBasesAcrossFiles) {
  // The derived class is passed in first on purpose: if classes were written in the order of the
  // files, D would be at index 0, ahead of the base it needs.
  Compiled c = compileSources({{"derived.ks", "class D extends B { }\nvar d = new D();"},
                               {"base.ks", "class B { }"}});
  expectWellFormed(c);
  const auto& u = c.unit;
  ASSERT_EQ(u.instances.size(), 2u);
  EXPECT_EQ(nameOf(u, u.instances[0].name), "B");
  EXPECT_EQ(nameOf(u, u.instances[1].name), "D");
  ASSERT_EQ(u.scripts.size(), 2u);  // one script per file, the last file is the entry script
  EXPECT_EQ(u.strings[u.methods[u.scripts[1].initializer].name], "base.ks");
}

// The builtin image defines the root class and the primitive types itself.
TEST(KvcCodeGen, TheRootClassAndPrimitiveTypesCanBeDefined) {
  // Array is declared before Object, so finding Object at index 0 shows that the root is moved
  // ahead of classes that only inherit from it implicitly.
  Compiled c = compileSources({{"builtin.ks", R"(
package {
  public class Array { public var length:uint; }
  public dynamic class Object { public function Object() {} }
  public final class int { public function int(value = 0) {} }
  public function count(a:Array):int { var n:int = 0; n++; return n + a.length; }
}
)"}});
  expectWellFormed(c);
  const auto& u = c.unit;
  ASSERT_EQ(nameOf(u, u.instances[0].name), "Object");  // the root comes first
  EXPECT_EQ(u.instances[0].baseName, 0u);
  // The root has no base constructor to call, so the implicit super() call that other constructors
  // get must be left out.
  EXPECT_FALSE(contains(opcodes(*bodyOf(u, u.instances[0].initializer)), Opcode::CONSTRUCT_SUPER));
  for (size_t i = 1; i < u.instances.size(); ++i) EXPECT_EQ(nameOf(u, u.instances[i].baseName), "Object");
  // int stays the primitive type: typed increments, no class coercion.
  auto ops = opcodes(*bodyOf(u, methodNamed(u, "count")));
  EXPECT_TRUE(contains(ops, Opcode::INC_LOCAL_INT));
  EXPECT_FALSE(contains(ops, Opcode::COERCE));
  // The root class is created with a null base and no base scopes.
  auto init = decodeBody(*bodyOf(u, u.scripts[0].initializer));
  bool sawRoot = false;
  // Looks at three neighbours at a time: init[i + 1] is the NEW_CLASS, init[i] pushes its base and
  // init[i - 1] comes before that. The loop bounds keep all three inside the code.
  for (size_t i = 2; i + 1 < init.size(); ++i) {
    // The operand of NEW_CLASS is the class index, and the root is class 0.
    if (init[i + 1].opcode != Opcode::NEW_CLASS || init[i + 1].operands[0] != 0) continue;
    sawRoot = true;
    EXPECT_EQ(init[i].opcode, Opcode::PUSH_NULL);
    EXPECT_EQ(init[i - 1].opcode, Opcode::POP_SCOPE);  // made with an empty scope stack
  }
  // If no matching instruction were found, the checks in the loop would never run and the test
  // would pass without testing anything.
  EXPECT_TRUE(sawRoot);
}

TEST(KvcCodeGen, VectorTypesAndTypeApplication) {
  Compiled c = compileSource(R"(
var grid:Vector.<Vector.<int>> = new Vector.<Vector.<int>>();
var any:Vector.<*> = Vector.<*>([1, "a"]);
function first(v:Vector.<Number>):Number { return v[0]; }
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  bool nested = false;
  for (const kvb::Trait& t : u.scripts[0].traits) {
    if (nameOf(u, t.name) != "grid") continue;
    // A parameterised type is a name entry that refers to others: base leads to the plain name
    // Vector, and params holds the name index of the argument. For grid that argument is again
    // such an entry, Vector.<int>, which is what nested records.
    const kvb::NameEntry& n = u.names[t.typeName];
    ASSERT_EQ(n.kind, kvb::NameKind::TypeName);
    ASSERT_EQ(n.params.size(), 1u);
    EXPECT_EQ(nameOf(u, n.base), "Vector");
    const kvb::NamespaceEntry& ns = u.namespaces[u.names[n.base].ns];
    EXPECT_EQ(u.strings[ns.name], "__KVQ__.vec");
    nested = u.names[n.params[0]].kind == kvb::NameKind::TypeName;
  }
  EXPECT_TRUE(nested);
  auto init = opcodes(*bodyOf(u, u.scripts[0].initializer));
  // The inner Vector.<int> is applied first and its result is the argument of the outer
  // application, hence two for grid. The type annotations are names in the unit and add no
  // instructions.
  EXPECT_EQ(std::count(init.begin(), init.end(), Opcode::APPLY_TYPE), 3);  // Vector.<Vector.<int>> twice, Vector.<*>
  // The applied type is a value on the stack and not a named property, so new uses CONSTRUCT
  // instead of CONSTRUCT_PROPERTY.
  EXPECT_TRUE(contains(init, Opcode::CONSTRUCT));
  const kvb::MethodSignature& first = u.methods[methodNamed(u, "first")];
  EXPECT_EQ(u.names[first.paramTypes[0]].kind, kvb::NameKind::TypeName);
}

TEST(KvcCodeGen, MetadataIsWrittenAndAttached) {
  Compiled c = compileSource("[Bind(name=\"x\", \"flag\")] class M { [Slot] var v; }");
  expectWellFormed(c);
  const auto& u = c.unit;
  // One record is for Bind and one for Slot. The loop below searches by name, so the test does not
  // depend on their order.
  ASSERT_EQ(u.metadata.size(), 2u);
  bool found = false;
  for (const kvb::MetadataRecord& m : u.metadata) {
    if (u.strings[m.name] != "Bind") continue;
    found = true;
    ASSERT_EQ(m.items.size(), 2u);
    EXPECT_EQ(u.strings[m.items[0].key], "name");
    EXPECT_EQ(u.strings[m.items[0].value], "x");
    // The item "flag" was written without a key, which is stored as key index 0.
    EXPECT_EQ(m.items[1].key, 0u);
  }
  EXPECT_TRUE(found);
  // Metadata hangs on the trait of whatever it precedes: Bind on the class trait in the script,
  // Slot on the trait of v in the instance.
  for (const kvb::Trait& t : u.scripts[0].traits)
    if (t.kind == kvb::TraitKind::Class) {
      EXPECT_EQ(t.metadata.size(), 1u);
    }
  ASSERT_EQ(u.instances[0].traits.size(), 1u);
  EXPECT_EQ(u.instances[0].traits[0].metadata.size(), 1u);
}

TEST(KvcCodeGen, NativeMethodsHaveNoBodyAndAppearInTheNativesTable) {
  // The compiler is driven directly here because nativesSource() is called on the same object
  // after compile() has succeeded.
  Compiler compiler;
  compiler.addSource("img.ks", R"(
package korvex {
  [native(cls="ThingClass", instance="ThingObject")]
  public class Thing {
    public native function poke(n:int):int;
    public static native function make():Thing;
    public native function get size():uint;
    public native function Thing(n:int);
  }
  public native function hostTime():Number;
}
)");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(compiler.compile(bytes)) << compiler.diagnostics().format();
  kvb::DecodedUnit u;
  kvb::FormatError fe;
  ASSERT_TRUE(kvb::decodeUnit(bytes, u, fe)) << fe.message;
  int natives = 0;
  for (size_t i = 0; i < u.methods.size(); ++i) {
    if (!(u.methods[i].flags & kvb::method_flags::kNative)) continue;
    ++natives;
    EXPECT_EQ(bodyOf(u, static_cast<uint32_t>(i)), nullptr);
  }
  // The five are poke, make, the size getter, the Thing constructor and hostTime. Accessors and
  // constructors count like ordinary methods.
  EXPECT_EQ(natives, 5);
  std::string table = compiler.nativesSource("shell", bytes.size());
  EXPECT_NE(table.find("KORVEX_NATIVE_CLASS(0, \"korvex.Thing\", \"ThingClass\", \"ThingObject\")"), std::string::npos)
      << table;
  // The generated names join package, class and member with underscores. Static methods, getters
  // and constructors get an extra static_, get_ or construct_ part, which keeps a getter apart
  // from a method of the same name.
  EXPECT_NE(table.find("korvex_Thing_poke, \"korvex.Thing\", \"poke\", false, 0, 0)"), std::string::npos) << table;
  EXPECT_NE(table.find("korvex_Thing_static_make"), std::string::npos);
  EXPECT_NE(table.find("korvex_Thing_get_size"), std::string::npos);
  EXPECT_NE(table.find("korvex_Thing_construct_Thing"), std::string::npos) << table;
  EXPECT_NE(table.find("korvex_hostTime"), std::string::npos);
  EXPECT_NE(table.find("KORVEX_NATIVE_SCRIPT(0, \"\")"), std::string::npos);
}

TEST(KvcCodeGen, FullyQualifiedNamesReachTheDefinition) {
  Compiled c = compileSource(R"(
package tools.text {
  public class Thing { }
  public function shout(s:String):String { return s; }
}
var t = new tools.text.Thing();
var s = tools.text.shout("x");
var k:tools.text.Thing = null;
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  auto init = decodeBody(*bodyOf(u, u.scripts[0].initializer));
  for (const auto& insn : init) {
    // Some instructions have no operands, so operands[0] may be read only after checking the
    // count.
    std::string name = insn.info->operands().count ? nameOf(u, insn.operands[0]) : "";
    if (insn.opcode == Opcode::CONSTRUCT_PROPERTY) {
      EXPECT_EQ(name, "Thing");
    } else if (insn.opcode == Opcode::CALL_PROPERTY) {
      EXPECT_EQ(name, "shout");
    } else if (insn.opcode == Opcode::GET_LEX || insn.opcode == Opcode::FIND_PROPERTY_STRICT) {
      EXPECT_NE(name, "tools");  // no property chain through a "tools" variable
    }
  }
  // Once p is known as a package, a missing member is reported at compile time and not left to a
  // lookup at run time.
  Compiled bad = compileSource("package p { public class A {} }\nvar x = p.B;");
  EXPECT_NE(bad.errors.find("package 'p' has no public definition 'B'"), std::string::npos) << bad.errors;
}

TEST(KvcCodeGen, InheritedProtectedNamesOfAnImportedBaseAreOpen) {
  // Error is not defined in this source and nothing declares inherited, so the compiler cannot
  // tell whether it is a protected member of the base. The namespaces searched for the name must
  // therefore include the protected namespace of Error.
  Compiled c = compileSource("class E extends Error { function m() { return inherited; } }");
  expectWellFormed(c);
  const auto& u = c.unit;
  bool found = false;
  for (const auto& set : u.namespaceSets)
    for (uint32_t ns : set)
      found |= u.namespaces[ns].kind == kvb::NamespaceKind::Protected && u.strings[u.namespaces[ns].name] == "Error";
  EXPECT_TRUE(found);
}

TEST(KvcCodeGen, NamespacesQualifyNames) {
  // hidden is reached in two ways, through use namespace and through the explicit ns:: qualifier,
  // so both forms have to compile.
  Compiled c = compileSource(R"(
namespace ns = "urn:ns";
class K {
  ns function hidden():int { return 1; }
  public function call():int { use namespace ns; return hidden() + ns::hidden(); }
}
)");
  expectWellFormed(c);
  const auto& u = c.unit;
  bool inNs = false;
  for (const kvb::Trait& t : u.instances[0].traits) {
    if (nameOf(u, t.name) != "hidden") continue;
    // Checks the defining side: the trait's own name must carry the declared URI as its namespace,
    // or the qualified lookups could not find it.
    const kvb::NamespaceEntry& ns = u.namespaces[u.names[t.name].ns];
    inNs = ns.kind == kvb::NamespaceKind::Namespace && u.strings[ns.name] == "urn:ns";
  }
  EXPECT_TRUE(inNs);
  // The namespace declaration is itself a definition: it becomes a constant of the script whose
  // value is the namespace.
  bool constTrait = false;
  for (const kvb::Trait& t : u.scripts[0].traits)
    if (nameOf(u, t.name) == "ns") constTrait = t.kind == kvb::TraitKind::Const && t.valueKind == kvb::ValueKind::Namespace;
  EXPECT_TRUE(constTrait);
}

}  // namespace
}  // namespace korvex::kvc::test
