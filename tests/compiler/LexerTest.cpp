/*
 * Short source texts are run through the lexer, and the token kinds, decoded values, line-break
 * flags and messages that come back are compared with tables. Most tests go through lexAll, which
 * returns the tokens up to and including EndOfFile, so an expected size is one more than the
 * number of tokens written in the text. Each case has its own Diagnostics, so a message from one
 * case cannot affect the next. The regular expression test drives a Lexer itself, because there
 * the caller has to ask for a rescan between two calls of next().
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/Lexer.h"

namespace korvex::kvc {
namespace {

// The SourceFile and the Lexer end with this call while the tests go on reading the returned
// tokens, so a Token must not refer into either of them.
std::vector<Token> lexAll(const std::string& text, Diagnostics& diags) {
  SourceFile file("t.ks", text);
  Lexer lexer(file, diags);
  std::vector<Token> out;
  // The bound turns a lexer that never reaches EndOfFile into a failed expectation instead of a
  // hang.
  for (int guard = 0; guard < 10000; ++guard) {
    Token t = lexer.next();
    out.push_back(t);
    if (t.kind == Tok::EndOfFile) break;
  }
  return out;
}

TEST(KvcLexer, PunctuatorsTakeTheLongestMatch) {
  struct Case {
    const char* text;
    std::vector<Tok> kinds;
  } cases[] = {
      {">>>= >>> >>= >> >= >", {Tok::ShiftRightUnsignedAssign, Tok::ShiftRightUnsigned, Tok::ShiftRightAssign,
                               Tok::ShiftRight, Tok::GreaterEqual, Tok::Greater}},
      {"=== == = !== !=", {Tok::StrictEqual, Tok::Equal, Tok::Assign, Tok::StrictNotEqual, Tok::NotEqual}},
      {"a.<b> c::d ...e ..f @g", {Tok::Identifier, Tok::DotLess, Tok::Identifier, Tok::Greater, Tok::Identifier,
                                  Tok::ColonColon, Tok::Identifier, Tok::Ellipsis, Tok::Identifier, Tok::DotDot,
                                  Tok::Identifier, Tok::At, Tok::Identifier}},
      {"&&= ||= && || &= |=", {Tok::AndAndAssign, Tok::OrOrAssign, Tok::AndAnd, Tok::OrOr, Tok::AmpersandAssign,
                               Tok::BarAssign}},
  };
  for (const Case& c : cases) {
    Diagnostics d;
    std::vector<Token> toks = lexAll(c.text, d);
    // The extra token is EndOfFile. This has to be an ASSERT, since the loop below indexes toks by
    // the positions of kinds.
    ASSERT_EQ(toks.size(), c.kinds.size() + 1) << c.text;
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(toks[i].kind, c.kinds[i]) << c.text << " token " << i;
    EXPECT_FALSE(d.hasErrors());
  }
}

// The integer flag follows the spelling, not the value: 1e3 equals 1000 but is not an integer
// literal. 9007199254740993 is 2^53 + 1, which no double can hold, so it rounds to the even
// neighbour ending in 992 and still counts as an integer.
TEST(KvcLexer, NumbersAndIntegerFlag) {
  struct Case {
    const char* text;
    double value;
    bool integer;
  } cases[] = {{"0", 0, true},          {"42", 42, true},      {"0x1F", 31, true},    {"0XffFFffFF", 4294967295.0, true},
               {"1.5", 1.5, false},     {".25", 0.25, false},  {"1e3", 1000, false},  {"2E-2", 0.02, false},
               {"9007199254740993", 9007199254740992.0, true}};
  for (const Case& c : cases) {
    Diagnostics d;
    std::vector<Token> toks = lexAll(c.text, d);
    ASSERT_EQ(toks[0].kind, Tok::Number) << c.text;
    EXPECT_EQ(toks[0].number, c.value) << c.text;
    EXPECT_EQ(toks[0].integerLiteral, c.integer) << c.text;
    EXPECT_FALSE(d.hasErrors()) << c.text;
  }
}

TEST(KvcLexer, StringEscapesDecodeToUtf8) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("a\nb\t\\\"")", "a\nb\t\\\""},
      {R"('\x41\u00e9')", "A\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair is one code point
      {R"("\ud800x")", "\xED\xA0\x80x"},          // a lone surrogate keeps its own 3-byte form
      {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},  // a low then a high half: two units
      {"\"line\\\ncontinued\"", "linecontinued"},
      {R"("\q\0")", std::string("q\0", 2)},
      {R"("\101\60x\0123")", "A0x\n3"},                 // octal escapes take up to three digits
      {R"("\477\377\8")", "'7\xC3\xBF" "8"},             // two digits from 4 up; \377 is U+00FF
  };
  for (const Case& c : cases) {
    Diagnostics d;
    std::vector<Token> toks = lexAll(c.text, d);
    ASSERT_EQ(toks[0].kind, Tok::String) << c.text;
    EXPECT_EQ(toks[0].text, c.value) << c.text;
  }
}

TEST(KvcLexer, LineBreaksAreRecordedForSemicolonInsertion) {
  Diagnostics d;
  std::vector<Token> toks = lexAll("a /* x\n */ b // c\nc d", d);
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_FALSE(toks[0].newlineBefore);
  EXPECT_TRUE(toks[1].newlineBefore);  // the comment spans a line break
  // The line comment ends at the line break without swallowing it, so c is still marked.
  EXPECT_TRUE(toks[2].newlineBefore);
  EXPECT_FALSE(toks[3].newlineBefore);
}

TEST(KvcLexer, UnicodeSpacesEndIdentifiersAndNumbers) {
  // Each text is an identifier or number, a space or line terminator written in UTF-8, and a
  // second token: the space belongs to neither token, and only LS and PS break the line.
  struct Case {
    // The literals are split before "b" because a C++ hex escape takes every hex digit that
    // follows, and b is one.
    const char* text;
    Tok first;
    bool lineBreak;
  } cases[] = {
      {"a\xC2\xA0" "b", Tok::Identifier, false},      // no-break space
      {"a\xE2\x80\x83" "b", Tok::Identifier, false},  // em space
      {"a\xE2\x80\xAF" "b", Tok::Identifier, false},  // narrow no-break space
      {"a\xE3\x80\x80" "b", Tok::Identifier, false},  // ideographic space
      {"a\xEF\xBB\xBF" "b", Tok::Identifier, false},  // byte order mark
      {"a\xE2\x80\xA8" "b", Tok::Identifier, true},   // line separator
      {"1\xE2\x80\xA9" "b", Tok::Number, true},       // paragraph separator after a number
      {"12\xC2\xA0" "b", Tok::Number, false},
  };
  for (const Case& c : cases) {
    Diagnostics d;
    std::vector<Token> toks = lexAll(c.text, d);
    // Two tokens and EndOfFile. If the bytes of the space were taken into the identifier, there
    // would be fewer.
    ASSERT_EQ(toks.size(), 3u) << c.text;
    EXPECT_EQ(toks[0].kind, c.first) << c.text;
    if (c.first == Tok::Identifier) {
      EXPECT_EQ(toks[0].text, "a") << c.text;
    }
    EXPECT_EQ(toks[1].kind, Tok::Identifier) << c.text;
    EXPECT_EQ(toks[1].text, "b") << c.text;
    EXPECT_EQ(toks[1].newlineBefore, c.lineBreak) << c.text;
    EXPECT_FALSE(d.hasErrors()) << c.text;
  }
  // Letters beyond ASCII stay part of identifiers.
  Diagnostics d;
  std::vector<Token> toks = lexAll("caf\xC3\xA9 \xE4\xB8\xAD", d);
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].text, "caf\xC3\xA9");
  EXPECT_EQ(toks[1].text, "\xE4\xB8\xAD");
}

// get, namespace and each arrive as plain identifiers, so they stay usable as names and the parser
// has to recognise them by text and position.
TEST(KvcLexer, KeywordsAndContextualWords) {
  Diagnostics d;
  std::vector<Token> toks = lexAll("class get namespace instanceof each", d);
  EXPECT_EQ(toks[0].kind, Tok::Class);
  EXPECT_EQ(toks[1].kind, Tok::Identifier);
  EXPECT_EQ(toks[2].kind, Tok::Identifier);
  EXPECT_EQ(toks[3].kind, Tok::Instanceof);
  EXPECT_EQ(toks[4].kind, Tok::Identifier);
}

TEST(KvcLexer, BadInputIsReportedAndLexingContinues) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"\"abc", "unterminated string literal"},
      {"/* never closed", "unterminated comment"},
      {"a # b", "unexpected character '#'"},
      {"0x", "hexadecimal literal without digits"},
      {"3in", "identifier starts immediately after number literal"},
  };
  for (const Case& c : cases) {
    Diagnostics d;
    std::vector<Token> toks = lexAll(c.text, d);
    EXPECT_EQ(toks.back().kind, Tok::EndOfFile) << c.text;
    ASSERT_TRUE(d.hasErrors()) << c.text;
    // Only the first message is compared; further ones for the same text are allowed.
    EXPECT_EQ(d.list()[0].message, c.message) << c.text;
  }
}

TEST(KvcLexer, RegExpIsRescannedFromASlash) {
  Diagnostics d;
  SourceFile file("t.ks", "/a[/]b\\/c/gi x");
  Lexer lexer(file, d);
  Token slash = lexer.next();
  ASSERT_EQ(slash.kind, Tok::Slash);
  // The lexer cannot tell division from a regular expression, so it hands out Slash and the
  // caller, who knows that an operand is expected, has it read again from that token. Neither the
  // slash inside [/] nor the escaped one ends the pattern.
  Token re = lexer.rescanRegExp(slash);
  EXPECT_EQ(re.kind, Tok::RegExp);
  EXPECT_EQ(re.text, "a[/]b\\/c");
  EXPECT_EQ(re.flags, "gi");
  // The rescan must leave the lexer just after the flags, so that the next token is x.
  EXPECT_EQ(lexer.next().kind, Tok::Identifier);
  EXPECT_FALSE(d.hasErrors());
}

}  // namespace
}  // namespace korvex::kvc
