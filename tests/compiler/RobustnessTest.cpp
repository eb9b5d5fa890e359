// Hostile and broken input: the compiler reports errors and returns; it never crashes or hangs.
#include <random>

#include "MergeChecker.h"
#include "TestSupport.h"

namespace korvex::kvc::test {
namespace {

// Whatever compiles must also be sound at every join.
void expectSoundJoins(const Compiled& c, const std::string& what) {
  // MergeChecker hands back its finding as text, so an empty string means the joins of that body
  // agree. Call this only when `c.ok` is true: the unit is decoded only after a successful
  // compile, and a failed one would have no bodies to check.
  for (const kvb::MethodBody& b : c.unit.bodies) EXPECT_EQ(MergeChecker(c.unit, b).check(), "") << what;
}

TEST(KvcRobustness, DeepNestingIsAnErrorNotAStackOverflow) {
  // Each opener nests a different construct, since a depth limit on brackets alone would not cover
  // unary operators, statements, `new` or XML. `<a>` nests elements directly, while `<a>{`
  // alternates between markup and expressions.
  for (const char* open : {"(", "[", "{", "!", "-", "function(){", "if(1)", "new ", "<a>{", "x.(", "<a>", "new <"}) {
    std::string text = "x = ";
    // Nothing is ever closed, so the text cannot be valid. The real proof is that the process
    // survives to reach the expectation below.
    for (int i = 0; i < 100000; ++i) text += open;
    Compiled c = compileSource(text);
    EXPECT_FALSE(c.ok) << open;
  }
}

TEST(KvcRobustness, NestedFinallyBlocksCannotExplode) {
  // Each finally is copied to every exit of its try, so nesting multiplies code size.
  std::string body = "g();";
  // The program grows from the inside out: each round puts the previous body into the finally of a
  // new loop. Break, continue and normal completion each leave the try, so 20 levels would ask for
  // at least 3^20, about 3.5 billion, copies of `g();`.
  for (int i = 0; i < 20; ++i) body = "for (;;) { try { if (a) break; if (b) continue; g(); } finally { " + body + " } }";
  Compiled c = compileSource("function f(a, b) { " + body + " }");
  EXPECT_FALSE(c.ok);
  // The message is checked too, because a plain syntax error would also make `ok` false.
  EXPECT_NE(c.errors.find("function is too large"), std::string::npos) << c.errors.substr(0, 300);
}

TEST(KvcRobustness, LongOperatorChainsCompile) {
  std::string text = "var s = 0";
  // Gives `0 + 0 * x + 1 * x ...`. Addition groups to the left, so the expression is 2000 levels
  // deep without a single bracket, and a nesting limit must not reject it.
  for (int i = 0; i < 2000; ++i) text += " + " + std::to_string(i % 10) + " * x";
  text += ";";
  Compiled c = compileSource(text);
  EXPECT_TRUE(c.ok) << c.errors.substr(0, 200);
}

TEST(KvcRobustness, RandomTokenSoupNeverCrashes) {
  const char* pieces[] = {"var", "x", "=", "(", ")", "{", "}", "[", "]", ";", ",", "function", "class", "if",
                          "else", "for", "in", "each", "while", "do", "try", "catch", "finally", "return", "1",
                          "'s'", "+", "-", "*", "/", "<", ">", "::", ".", "..", ".<", "@", "?", ":", "new",
                          "this", "super", "package", "import", "extends", "get", "set", "namespace", "use",
                          "with", "switch", "case", "default", "break", "continue", "throw", "\n", "/*", "*/",
                          "\"", "++", "...", "const", "static", "override", "public", "private", "native",
                          "<a>", "</a>", "<>", "</>", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "b=",
                          ".(", "xml", "@*"};
  // The standard fixes the output of mt19937 for a given seed, so a failing soup comes back on the
  // next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      // The space keeps neighbours apart: two "+" pieces stay two tokens, and "++" comes only from
      // its own entry.
      text += ' ';
    }
    Compiled c = compileSource(text);
    // Either outcome is accepted, but each has a duty: success must give bytes with sound joins,
    // failure at least one message.
    if (c.ok) {
      EXPECT_FALSE(c.bytes.empty());
      expectSoundJoins(c, text);
    } else {
      EXPECT_FALSE(c.errors.empty());
    }
  }
}

TEST(KvcRobustness, EveryPrefixOfAProgramIsHandled) {
  const std::string program = R"(package p { public class A { var v:int = 1; function A() { super(); }
  function m(a, b:String = "q"):* { for each (var k in a) { try { b += k; } catch (e) { break; } finally { v++; } }
  return function() { return a ? b : v; }; } } }
var z = new p.A(); switch (z.m([1])) { case 1: z = {a: [/x/g]}; default: }
)";
  // Starts at the empty text and cuts at every third length, so the end of input falls inside
  // strings, type annotations, handlers and closures.
  for (size_t len = 0; len <= program.size(); len += 3) {
    Compiled c = compileSource(program.substr(0, len));
    if (!c.ok) {
      EXPECT_FALSE(c.errors.empty()) << len;
    } else {
      expectSoundJoins(c, program.substr(0, len));
    }
  }
}

// Random well-formed programs: nested control flow, handlers, scopes, closures and typed and
// untyped variables in every combination the generator can reach. All must compile and be sound.
class ProgramGenerator {
public:
  // The seed fixes the program only for one build of the test: C++ leaves open the order in which
  // the operands of + are evaluated, so several draws within one concatenation may swap under
  // another compiler.
  explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

  std::string program() {
    // Mixes untyped and typed variables so that joins meet different types. The generated code
    // also uses `o` and `g`, which the caller must declare in front of it.
    std::string out = "function f(p, q:int, r:String = 'r'):* {\n  var a = 1; var b:int = 2; var c:String = 's'; var d:Number = 0.5;\n";
    for (int i = 0; i < 4; ++i) out += statement(0, false);
    out += "  return a;\n}\n";
    return out;
  }

private:
  // Gives 0 to n - 1; n must be positive. The unsigned cast keeps large random values from turning
  // negative before the remainder is taken.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string expr(int depth) {
    static const char* const leaves[] = {"a", "b", "c", "d", "p", "q", "r", "1", "'x'", "null", "true", "o.k", "o[b]"};
    // Depth 3 always yields a leaf, which bounds the recursion. The 13 must match the length of
    // `leaves`, as must the counts used in `assignment`.
    if (depth > 2 || pick(3) == 0) return leaves[pick(13)];
    switch (pick(12)) {
      case 0: return "(" + expr(depth + 1) + " + " + expr(depth + 1) + ")";
      case 1: return "(" + expr(depth + 1) + " ? " + expr(depth + 1) + " : " + expr(depth + 1) + ")";
      case 2: return "(" + expr(depth + 1) + " && " + expr(depth + 1) + ")";
      case 3: return "(" + expr(depth + 1) + " || " + expr(depth + 1) + ")";
      case 4: return "g(" + expr(depth + 1) + ")";
      case 5: return "(" + expr(depth + 1) + " < " + expr(depth + 1) + ")";
      case 6: return "(b++)";
      // The inner expression may name the variables and parameters of `f`, so this is where
      // closures capture them.
      case 7: return "function(z) { return z + " + expr(depth + 1) + "; }";
      case 8: return "<x a={" + expr(depth + 1) + "}>{" + expr(depth + 1) + "}</x>";
      case 9: return "p.(" + expr(depth + 1) + ")";
      case 10: return "p..k.@a";
      default: return "(" + expr(depth + 1) + " * " + expr(depth + 1) + ")";
    }
  }

  std::string assignment() {
    static const char* const targets[] = {"a", "b", "c", "d", "p", "q", "o.k", "o[a]"};
    static const char* const ops[] = {" = ", " += ", " -= ", " |= "};
    // The value may have any type whatever the target, as in `b = 'x'` for an int, so stores have
    // to convert. `r` is not a target and is only ever read.
    return std::string(targets[pick(8)]) + ops[pick(4)] + expr(0) + ";";
  }

  std::string statement(int depth, bool inLoop) {
    std::string indent(static_cast<size_t>(2 * depth + 2), ' ');
    // Ends the recursion: a statement at depth 4 is a plain assignment.
    if (depth > 3) return indent + assignment() + "\n";
    // Cases from 11 up are drawn only inside a loop, where break and continue are legal.
    switch (pick(inLoop ? 14 : 11)) {
      case 0: return indent + "if (" + expr(0) + ") " + block(depth, inLoop) + " else " + block(depth, inLoop) + "\n";
      case 1: return indent + "while (" + expr(0) + ") " + block(depth, true) + "\n";
      // The depth in the name keeps nested loops from sharing a counter: an `i0` loop can hold an
      // `i1` loop. Loops side by side at one depth declare the same name again with the same type.
      case 2: return indent + "for (var i" + std::to_string(depth) + ":int = 0; i" + std::to_string(depth) + " < 3; i" + std::to_string(depth) + "++) " + block(depth, true) + "\n";
      case 3: return indent + "for (var k" + std::to_string(depth) + " in o) " + block(depth, true) + "\n";
      case 4: return indent + "try " + block(depth, inLoop) + " catch (e" + std::to_string(depth) + (pick(2) ? ":Error" : "") + ") " + block(depth, inLoop) + (pick(2) ? " finally " + block(depth, inLoop) : "") + "\n";
      case 5: return indent + "try " + block(depth, inLoop) + " finally " + block(depth, inLoop) + "\n";
      // The 'x' case has no break, so it falls through into default. A break generated inside it
      // leaves the switch, while a continue goes on to the enclosing loop.
      case 6: return indent + "switch (" + expr(0) + ") { case 1: " + assignment() + " break; case 'x': " + statement(depth + 1, inLoop) + " default: " + assignment() + " }\n";
      case 7: return indent + "with (o) " + block(depth, inLoop) + "\n";
      // Return, throw, break and continue all sit behind a condition, so the statements after them
      // stay reachable and their joins get tested.
      case 8: return indent + "if (" + expr(0) + ") return " + expr(0) + ";\n";
      case 9: return indent + "if (" + expr(0) + ") throw " + expr(0) + ";\n";
      case 10:
        if (pick(2)) return indent + "switch (b) { case 0: " + assignment() + " break; case 2: " + statement(depth + 1, inLoop) + " case 1: default: " + assignment() + " }\n";
        return indent + assignment() + "\n";
      case 11: return indent + "if (" + expr(0) + ") break;\n";
      case 12: return indent + "if (" + expr(0) + ") continue;\n";
      default: return indent + "do " + block(depth, true) + " while (" + expr(0) + ");\n";
    }
  }

  std::string block(int depth, bool inLoop) {
    std::string out = "{\n";
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) out += statement(depth + 1, inLoop);
    return out + std::string(static_cast<size_t>(2 * depth + 2), ' ') + "}";
  }

  std::mt19937 rng_;
};

TEST(KvcRobustness, RandomValidProgramsAreSound) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::string text = "var o = {k: 1};\nfunction g(x) { return x; }\n" + ProgramGenerator(seed).program();
    Compiled c = compileSource(text);
    // A rejected program ends the test at once and is printed in full, so it can be compiled on
    // its own.
    ASSERT_TRUE(c.ok) << text << "\n" << c.errors;
    expectSoundJoins(c, text);
    // The join check uses EXPECT, which does not stop the loop; leaving here keeps the log to one
    // failing program.
    if (HasFailure()) break;
  }
}

TEST(KvcRobustness, BinaryGarbageIsReportedBriefly) {
  std::mt19937 rng(99);
  std::string text;
  // Covers all byte values, including zero bytes and sequences that are not valid UTF-8.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(rng() % 256);
  Compiled c = compileSource(text);
  EXPECT_FALSE(c.ok);
  EXPECT_LT(c.errors.size(), 100000u);  // the error list is bounded
}

}  // namespace
}  // namespace korvex::kvc::test
