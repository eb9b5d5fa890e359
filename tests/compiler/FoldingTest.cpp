/*
 * Checks the arithmetic and text conversion that the compiler does on constants. The number tests
 * call the conversions directly in both directions, while the folding tests send a short source
 * through the parser and hand the expression of its first statement to the folder. A foldable
 * expression must yield a constant of the right kind and value, and anything that depends on a
 * name or call must yield null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/ConstantFolder.h"
#include "compiler/NumberText.h"
#include "compiler/Parser.h"

namespace korvex::kvc {
namespace {

TEST(KvcNumberText, MatchesTheLanguageNumberToString) {
  // The rows sit on the edges of the notation: 1e20 is written out but 1e21 takes an exponent, and
  // 0.000001 is written out but 1e-7 is not. Negative zero loses its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0, "0"},           {-0.0, "0"},         {1, "1"},
               {-1.5, "-1.5"},      {0.1, "0.1"},        {1e21, "1e+21"},
               {1e20, "100000000000000000000"},        {123456789012345680000.0, "123456789012345680000"},
               {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.5e-10, "1.5e-10"},
               {NAN, "NaN"},       {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"},
               {4294967295.0, "4294967295"}, {0.30000000000000004, "0.30000000000000004"}};
  for (const Case& c : cases) EXPECT_EQ(numberToString(c.value), c.text) << c.text;
}

TEST(KvcNumberText, StringToNumber) {
  EXPECT_EQ(stringToNumber("  12  "), 12);
  EXPECT_EQ(stringToNumber(""), 0);
  EXPECT_EQ(stringToNumber("0x10"), 16);
  EXPECT_EQ(stringToNumber("-Infinity"), -INFINITY);
  // NaN compares unequal to itself, so it needs isnan. Trailing text makes the whole string
  // invalid instead of yielding 12.
  EXPECT_TRUE(std::isnan(stringToNumber("12px")));
  EXPECT_EQ(stringToNumber("1e3"), 1000);
}

// For a Boolean, number holds the expected value as zero or nonzero. For Undefined, only the kind
// is compared.
struct FoldCase {
  const char* source;
  Constant::Kind kind;
  double number;
  const char* string;
};

TEST(KvcConstantFolder, FoldsLiteralExpressions) {
  using K = Constant::Kind;
  // Bit operators work on 32 bits: 1 << 31 becomes negative, and -1 >>> 0 reads the same bits as
  // unsigned, giving 4294967295. Addition runs left to right, so 1 + 2 + 'x' is "3x".
  FoldCase cases[] = {
      {"1 + 2 * 3", K::Number, 7, ""},       {"-1", K::Number, -1, ""},
      {"1 << 31", K::Number, -2147483648.0, ""}, {"-1 >>> 0", K::Number, 4294967295.0, ""},
      {"~0", K::Number, -1, ""},             {"7 % 3", K::Number, 1, ""},
      {"'a' + 2", K::String, 0, "a2"},       {"1 + 2 + 'x'", K::String, 0, "3x"},
      {"'x' + 0.5", K::String, 0, "x0.5"},   {"!0", K::Boolean, 1, ""},
      {"true ? 'y' : 'n'", K::String, 0, "y"}, {"null || 'd'", K::String, 0, "d"},
      {"0x7fffffff | 0", K::Number, 2147483647, ""}, {"2.5 | 0", K::Number, 2, ""},
      {"void 0", K::Undefined, 0, ""},
  };
  for (const FoldCase& c : cases) {
    Diagnostics d;
    AstArena arena;
    // The added semicolon completes an expression statement, which is where stmts[0]->expr finds
    // the expression.
    SourceFile file("t.ks", std::string(c.source) + ";");
    Parser parser(file, arena, d);
    Program p = parser.parseProgram();
    ASSERT_FALSE(d.hasErrors()) << c.source;
    ConstantFolder folder;
    const Constant* k = folder.fold(p.stmts[0]->expr);
    // Fatal, because k is dereferenced next.
    ASSERT_NE(k, nullptr) << c.source;
    EXPECT_EQ(k->kind, c.kind) << c.source;
    if (c.kind == K::Number) {
      EXPECT_EQ(k->number, c.number) << c.source;
    }
    if (c.kind == K::String) {
      EXPECT_EQ(k->string, c.string) << c.source;
    }
    if (c.kind == K::Boolean) {
      EXPECT_EQ(k->boolean, c.number != 0) << c.source;
    }
  }
}

TEST(KvcConstantFolder, LeavesNamesAndCallsAlone) {
  // undefined and NaN are names here, not literals, so even these stay unfolded, unlike void 0
  // above.
  for (const char* src : {"x + 1", "f()", "1 + undefined", "NaN * 2", "'a' + b"}) {
    Diagnostics d;
    AstArena arena;
    SourceFile file("t.ks", std::string(src) + ";");
    Parser parser(file, arena, d);
    Program p = parser.parseProgram();
    ConstantFolder folder;
    EXPECT_EQ(folder.fold(p.stmts[0]->expr), nullptr) << src;
  }
}

}  // namespace
}  // namespace korvex::kvc
