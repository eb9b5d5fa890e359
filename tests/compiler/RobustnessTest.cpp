// Hostile and broken input: the compiler reports errors and returns; it never crashes or hangs.
#include <random>

#include "TestSupport.h"

namespace korvex::kvc::test {
namespace {

TEST(Robustness, DeepNestingIsAnErrorNotAStackOverflow) {
  for (const char* open : {"(", "[", "{", "!", "-", "function(){", "if(1)", "new "}) {
    std::string text = "x = ";
    for (int i = 0; i < 100000; ++i) text += open;
    Compiled c = compileSource(text);
    EXPECT_FALSE(c.ok) << open;
  }
}

TEST(Robustness, LongOperatorChainsCompile) {
  std::string text = "var s = 0";
  for (int i = 0; i < 2000; ++i) text += " + " + std::to_string(i % 10) + " * x";
  text += ";";
  Compiled c = compileSource(text);
  EXPECT_TRUE(c.ok) << c.errors.substr(0, 200);
}

TEST(Robustness, RandomTokenSoupNeverCrashes) {
  const char* pieces[] = {"var", "x", "=", "(", ")", "{", "}", "[", "]", ";", ",", "function", "class", "if",
                          "else", "for", "in", "each", "while", "do", "try", "catch", "finally", "return", "1",
                          "'s'", "+", "-", "*", "/", "<", ">", "::", ".", "..", ".<", "@", "?", ":", "new",
                          "this", "super", "package", "import", "extends", "get", "set", "namespace", "use",
                          "with", "switch", "case", "default", "break", "continue", "throw", "\n", "/*", "*/",
                          "\"", "++", "...", "const", "static", "override", "public", "private", "native"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      text += ' ';
    }
    Compiled c = compileSource(text);
    if (c.ok) {
      EXPECT_FALSE(c.bytes.empty());
    } else {
      EXPECT_FALSE(c.errors.empty());
    }
  }
}

TEST(Robustness, EveryPrefixOfAProgramIsHandled) {
  const std::string program = R"(package p { public class A { var v:int = 1; function A() { super(); }
  function m(a, b:String = "q"):* { for each (var k in a) { try { b += k; } catch (e) { break; } finally { v++; } }
  return function() { return a ? b : v; }; } } }
var z = new p.A(); switch (z.m([1])) { case 1: z = {a: [/x/g]}; default: }
)";
  for (size_t len = 0; len <= program.size(); len += 3) {
    Compiled c = compileSource(program.substr(0, len));
    if (!c.ok) {
      EXPECT_FALSE(c.errors.empty()) << len;
    }
  }
}

TEST(Robustness, BinaryGarbageIsReportedBriefly) {
  std::mt19937 rng(99);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(rng() % 256);
  Compiled c = compileSource(text);
  EXPECT_FALSE(c.ok);
  EXPECT_LT(c.errors.size(), 100000u);  // the error list is bounded
}

}  // namespace
}  // namespace korvex::kvc::test
