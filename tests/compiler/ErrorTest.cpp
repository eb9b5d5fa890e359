// Compiler error messages: source -> the first message, with its position.
#include "TestSupport.h"

namespace korvex::kvc::test {
namespace {

// An empty message marks source that must compile without error.
struct ErrorCase {
  const char* source;
  const char* message;  // "line:col: error: text"
};

// Only the first message of each case is compared, so follow-up errors may change without breaking
// a row. A new row therefore has to trigger its intended error before any other.
TEST(KvcCompilerErrors, Table) {
  // Lines and columns count from 1. In "var x = ;" the semicolon is the ninth character, giving
  // 1:9; in "if (a) {" the input ends after eight characters, so the end of file is also 1:9. A
  // missing return is placed at the closing brace of the function, and an unimplemented interface
  // method at the class name. Rows with an empty message guard against overly strict checks: a
  // function with a rest parameter or one that uses arguments takes extra arguments, and a getter
  // inherited from B satisfies the interface that J extends.
  ErrorCase cases[] = {
      {"var x = ;", "1:9: error: expected an expression, found ';'"},
      {"if (a) {", "1:9: error: expected '}', found end of file"},
      {"x = 'abc", "1:5: error: unterminated string literal"},
      {"break;", "1:1: error: 'break' outside a loop or switch"},
      {"while (1) { continue nope; }", "1:13: error: label 'nope' was not found"},
      {"const k = 1; k = 2;", "1:14: error: 'k' is a constant or method and cannot be assigned"},
      {"var v:Strnig;", "1:7: error: type 'Strnig' was not found"},
      {"function f():int { }", "1:20: error: function 'f' does not return a value on every path"},
      {"function f():void { return 1; }", "1:28: error: a function declared void may not return a value"},
      {"class A { function A() { return 1; } }", "1:33: error: a constructor may not return a value"},
      {"class A { function m() {} }\nclass B extends A { function m() {} }",
       "2:21: error: method 'm' overrides a method of class 'A' and must be marked 'override'"},
      {"class A { override function m() {} }", "1:20: error: method 'm' is marked 'override' but overrides nothing"},
      {"final class A {}\nclass B extends A {}", "2:17: error: class 'A' is final and cannot be extended"},
      {"class A extends A {}", "1:7: error: class 'A' inherits from itself"},
      {"interface I { var x; }", "1:15: error: an interface may not declare variables"},
      {"function f(a = g()) {}", "1:16: error: the default value of parameter 'a' must be a constant of its type"},
      {"function f(...r, a) {}", "1:16: error: expected ')', found ','"},
      {"function f(...r) { return arguments; }", "1:1: error: 'arguments' may not be used in a function with a rest parameter"},
      {"class A { static function s() { return v; } var v; }", "1:40: error: instance member 'v' may not be used in a static method"},
      {"function f() { super.x(); }", "1:16: error: 'super' may only be used in instance methods and constructors"},
      {"x = super();", "1:5: error: 'super()' may only be called in a constructor"},
      {"use namespace nowhere;", "1:15: error: 'use namespace' needs a namespace known at compile time"},
      {"var a = 1; var a:int;", "1:16: error: 'a' is already declared with another type"},
      {"class C {} class C {}", "1:18: error: class 'C' is already defined"},
      {"public class P {}", "1:14: error: 'public' classes must be defined in a package"},
      {"1++;", "1:1: error: invalid increment or decrement operand"},
      {"(a + b) = c;", "1:9: error: invalid assignment target"},
      {"try { }", "1:1: error: a try statement needs a catch or finally clause"},
      {"switch (x) { default: default: }", "1:23: error: a switch may have only one default clause"},
      {"function f(a, b = 1) {}\nf();", "2:1: error: wrong number of arguments to 'f': expected 1 to 2, got 0"},
      {"function f(a) {}\nf(1, 2);", "2:1: error: wrong number of arguments to 'f': expected 1, got 2"},
      {"class K { function K(a:int) {} }\nnew K();", "2:1: error: wrong number of arguments to the constructor of 'K': expected 1, got 0"},
      {"interface I {}\nnew I();", "2:1: error: interface 'I' cannot be instantiated"},
      {"class R { function get v():int { return 1; } function m() { v = 2; } }", "1:61: error: property 'v' is read-only"},
      {"function f(...r) {}\nf(1, 2, 3);\nfunction g() { return arguments; }\ng(1);", ""},
      {"class A { function m(a:int):int { return a; } }\nclass B extends A { override function m(a:String):int { return 1; } }",
       "2:30: error: method 'm' must have the same parameters and return type as in class 'A'"},
      {"interface I { function m():void; }\nclass C implements I { }", "2:7: error: class 'C' must define the public method 'm' of interface 'I'"},
      {"interface I { function m():void; }\nclass C implements I { public function m():int { return 1; } }",
       "2:7: error: class 'C' defines the method 'm' of interface 'I' with another signature"},
      {"interface I { function get v():int; }\ninterface J extends I { }\nclass B { public function get v():int { return 1; } }\nclass C extends B implements J { }", ""},
      {"var v:Array.<int>;", "1:7: error: type 'Array' does not take a type argument"},
      {"var v:Vector.<int;", "1:18: error: expected '>' to close the type argument, found ';'"},
      {"import no.such.Thing;", ""},  // unknown packages are accepted until the images can be imported
  };
  for (const ErrorCase& c : cases) {
    Compiled r = compileSource(c.source);
    // Accepted sources end here, since there is no first message to compare; the full error text
    // is printed if one is rejected after all.
    if (!*c.message) {
      EXPECT_TRUE(r.ok) << c.source << "\n" << r.errors;
      continue;
    }
    // A non-fatal check, so one wrong row does not hide the results of the rows after it.
    EXPECT_FALSE(r.ok) << c.source;
    // The formatted text goes on with the source line and a caret, so it is cut at the first
    // newline. If there is no newline, find gives npos and substr keeps the whole text, which
    // makes an empty result show up as a mismatch below.
    std::string first = r.errors.substr(0, r.errors.find('\n'));
    // The table leaves out the file name; compileSource reports its text as test.ks, so that
    // prefix is added here.
    EXPECT_EQ(first, std::string("test.ks:") + c.message) << c.source << "\n" << r.errors;
  }
}

// These rows cover the places where the lexer must switch between XML text, tags and embedded
// expressions, followed by the forms around XML and typed vector literals.
TEST(KvcCompilerErrors, MalformedXmlLiteralsAndE4xForms) {
  // An element, attribute value, comment or CDATA section left open is reported where it starts,
  // while a wrong closing tag is reported at that tag: in "var q = <a></b>;" the literal starts at
  // column 9 and the error is at 12. A repeated attribute is reported at its second name. The rows
  // with an empty message show that a brace or '<' inside a quoted string does not end an embedded
  // expression, and that whitespace may follow the name in a closing tag.
  ErrorCase cases[] = {
      {"var q = <a>;", "1:9: error: XML element '<a>' is not closed"},
      {"var q = <a><b>\n</a>;", "2:1: error: closing tag '</a>' does not match '<b>'"},
      {"var q = <a></b>;", "1:12: error: closing tag '</b>' does not match '<a>'"},
      {"var q = <><a/></a>;", "1:15: error: closing tag '</a>' in an XML list literal that ends with '</>'"},
      {"var q = <><a/>", "1:9: error: XML list literal is not closed with '</>'"},
      {"var q = <{n}>x", "1:9: error: XML element is not closed"},
      {"var q = < a/>;", "1:10: error: expected an XML element name"},
      {"var q = <a b=\"1\" b=\"2\"/>;", "1:18: error: XML attribute 'b' is given twice"},
      {"var q = <a b=1/>;", "1:14: error: expected a quoted value or '{' after '=' in the XML tag"},
      {"var q = <a b/>;", "1:13: error: expected '=' after the XML attribute name"},
      {"var q = <a b=\"x<y\"/>;", "1:16: error: '<' is not allowed in an XML attribute value"},
      {"var q = <a b=\"x/>;", "1:14: error: unterminated XML attribute value"},
      {"var q = <a b=\"1\"c=\"2\"/>;", "1:17: error: expected '>', '/>' or whitespace and an attribute in the XML tag"},
      {"var q = <a", "1:9: error: unterminated XML tag"},
      {"var q = <a></a;", "1:15: error: expected '>' to end the XML closing tag"},
      {"var q = <a>{}</a>;", "1:12: error: empty embedded expression in an XML literal"},
      {"var q = <a>{x + }</a>;", "1:17: error: expected an expression, found '}'"},
      {"var q = <a>{x y}</a>;", "1:15: error: expected '}' to end the embedded expression, found 'y'"},
      {"var q = <a>{x", "1:14: error: expected '}' to end the embedded expression, found end of file"},
      {"var q = <a><!-- x</a>;", "1:12: error: unterminated XML comment"},
      {"var q = <a><![CDATA[ x</a>;", "1:12: error: unterminated CDATA section"},
      {"var q = <?pi x", "1:9: error: unterminated XML processing instruction"},
      {"var q = <a>{\"}\"}</a>; var r = <a b={'}'}>{\"<\"}</a>;", ""},
      {"var n = 'a'; var q = <{n}>x</{n + 'b'}>;", ""},  // computed names are checked at run time
      {"var q = <a></a >\nvar r = 1;", ""},
      {"var x; x..a = 1;", "1:8: error: the result of '..' cannot be assigned or deleted"},
      {"var x; delete x..a;", "1:15: error: the result of '..' cannot be assigned or deleted"},
      {"var x; var t = x.(@id == 1;", "1:27: error: expected ')', found ';'"},
      {"var x = @zz::a;", "1:10: error: 'zz' is not a namespace known at compile time"},
      {"default xml = 1;", "1:13: error: expected 'namespace' after 'default xml', found '='"},
      {"default xml namespace 'u';", "1:23: error: expected '=', found string"},
      {"class C { default xml namespace = 'u'; }", "1:11: error: 'default xml namespace' may only be set in a function or script body"},
      {"var v = new <int>[1,,2];", "1:9: error: a vector literal may not have holes"},
      {"var v = new <int>(3);", "1:18: error: expected '[' to start the vector literal, found '('"},
      {"var v = new <int[1];", "1:17: error: expected '>' to close the type argument, found '['"},
      {"var v = new <void>[];", "1:14: error: 'void' is not a type argument"},
      {"var v = new <Nope>[];", "1:14: error: type 'Nope' was not found"},
  };
  // The same contract as in the table test above: an empty message means the source must compile,
  // otherwise the first line of the errors must match exactly.
  for (const ErrorCase& c : cases) {
    Compiled r = compileSource(c.source);
    if (!*c.message) {
      EXPECT_TRUE(r.ok) << c.source << "\n" << r.errors;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.source;
    // Later lines hold the echoed source and perhaps further errors caused by the broken literal;
    // they are left out of the comparison.
    std::string first = r.errors.substr(0, r.errors.find('\n'));
    EXPECT_EQ(first, std::string("test.ks:") + c.message) << c.source << "\n" << r.errors;
  }
}

TEST(KvcCompilerErrors, MalformedXmlRecoversAtTheNextLine) {
  // The rest of a broken literal is not lexed as tokens (the quote in "it's" would open a string).
  Compiled r = compileSource("var q = <a>it's <b c=\"1\"></a>;\nvar ok = 1;\nvar bad = ;\n");
  ASSERT_FALSE(r.ok);
  // Comparing with 0u demands that this is the very first message, not just one of them. The tag
  // <b c="1"> fills columns 17 to 25, so the wrong closing tag starts at 26.
  EXPECT_EQ(r.errors.find("test.ks:1:26: error: closing tag '</a>' does not match '<b>'"), 0u) << r.errors;
  EXPECT_NE(r.errors.find("test.ks:3:11: error: expected an expression"), std::string::npos) << r.errors;
  // An "unterminated string literal" message would contain this word. The errors also echo source
  // lines, so the test source itself must not contain it.
  EXPECT_EQ(r.errors.find("string"), std::string::npos) << r.errors;
}

TEST(KvcCompilerErrors, MessageShowsTheLineAndACaret) {
  Compiled r = compileSource("var ok = 1;\n  var bad = ok +;\n");
  ASSERT_FALSE(r.ok);
  // Full equality also proves that there is exactly one message. The source line is echoed with
  // its two leading spaces, and the caret follows 16 spaces so that it stands under column 17, the
  // semicolon.
  EXPECT_EQ(r.errors, "test.ks:2:17: error: expected an expression, found ';'\n  var bad = ok +;\n                ^\n");
}

TEST(KvcCompilerErrors, SeveralErrorsInOneRunAcrossFiles) {
  Compiled r = compileSources({{"one.ks", "var a = );\nvar b = 2;\nb = (;\n"}, {"two.ks", "if ( {\n"}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("one.ks:1:9:"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("one.ks:3:6:"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("two.ks:2:1:"), std::string::npos) << r.errors;
}

TEST(KvcCompilerErrors, SemanticErrorsAreAllReported) {
  // These lines parse correctly, so the errors come from later checks. An unknown type must not
  // stop the analysis: both names have to be reported, each at column 7, right after the colon.
  Compiled r = compileSource("var a:Nope;\nvar b:AlsoNope;\nbreak;\n");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("1:7: error: type 'Nope' was not found"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("2:7: error: type 'AlsoNope' was not found"), std::string::npos) << r.errors;
}

// Calls of functions and static methods of an imported unit are checked against their signatures
// (the same rule the run time applies, error 1063); instance methods and shadowed names are not.
TEST(KvcCompilerErrors, ArgumentCountsOfImportedFunctionsAndStaticMethods) {
  // The library is compiled once and its bytes are imported by every case below. Its functions
  // cover each form of signature: a fixed count, an optional parameter, a rest parameter, and a
  // body that uses arguments, which lifts the upper limit so that args(1, 2) is accepted although
  // no parameter is declared. topTwo sits in the unnamed package, outside the reach of the import
  // of lib.*.
  Compiled lib = compileSource(
      "package lib {\n"
      "  public function two(a, b):void {}\n"
      "  public function opt(a, b = 1):void {}\n"
      "  public function rest(a, ...r):void {}\n"
      "  public function args():void { trace(arguments.length); }\n"
      "  public class Util {\n"
      "    public static function one(a:int):int { return a; }\n"
      "    public static function none():void {}\n"
      "    public function inst(a):void {}\n"
      "  }\n"
      "}\n"
      "package { public function topTwo(a, b):void {} }\n");
  // Without a valid unit every case would fail for the wrong reason, so the test stops here.
  ASSERT_TRUE(lib.ok) << lib.errors;
  // Positions are relative to the source as written in the row. The expected count is worded by
  // signature: "2" for a fixed count, "1 to 2" with a default value and "1 or more" with a rest
  // parameter.
  ErrorCase cases[] = {
      {"two(1);", "1:1: error: wrong number of arguments to 'two': expected 2, got 1"},
      {"two(1, 2);", ""},
      {"opt(1, 2, 3);", "1:1: error: wrong number of arguments to 'opt': expected 1 to 2, got 3"},
      {"opt(1);", ""},
      {"rest();", "1:1: error: wrong number of arguments to 'rest': expected 1 or more, got 0"},
      {"rest(1, 2, 3, 4);", ""},
      {"args(1, 2);", ""},
      {"topTwo(1, 2, 3);", "1:1: error: wrong number of arguments to 'topTwo': expected 2, got 3"},
      {"var x = 1;\nx = Util.one();", "2:5: error: wrong number of arguments to 'Util.one': expected 1, got 0"},
      {"lib.Util.none(1);", "1:1: error: wrong number of arguments to 'Util.none': expected 0, got 1"},
      {"Util.one(1);", ""},
      {"new Util().inst(1, 2);", ""},  // receivers are not typed here; the run time checks
      {"function f() { var Util = {one: function():void {}}; Util.one(); }", ""},
      {"function two(a) {}\ntwo(1);", ""},  // a definition of this compilation hides the import
  };
  for (const ErrorCase& c : cases) {
    // A new compiler for each case keeps definitions apart; the local function two in the last row
    // would otherwise also hide the import in other rows.
    Compiler compiler;
    // The import is registered before compile runs, so that the names in the test source can be
    // resolved against it.
    ASSERT_TRUE(compiler.addImport("lib.kvb", lib.bytes));
    compiler.addSource("test.ks", std::string("import lib.*;\n") + c.source);
    std::vector<uint8_t> unit;
    // Only success or failure matters here; the unit produced is not examined.
    bool ok = compiler.compile(unit);
    std::string errors = compiler.diagnostics().format();
    if (!*c.message) {
      EXPECT_TRUE(ok) << c.source << "\n" << errors;
      continue;
    }
    EXPECT_FALSE(ok) << c.source;
    // The import line comes first: messages are one line further down.
    std::string expected = c.message;
    // The text before the first colon is the line number and the rest stays as it is. For "2:5:
    // error: ..." the colon is at index 1, 2 becomes 3, and the result is "3:5: error: ...". The
    // column needs no change because the import stands on a line of its own.
    size_t colon = expected.find(':');
    expected = std::to_string(std::stoi(expected.substr(0, colon)) + 1) + expected.substr(colon);
    EXPECT_EQ(errors.substr(0, errors.find('\n')), "test.ks:" + expected) << c.source << "\n" << errors;
  }
}

}  // namespace
}  // namespace korvex::kvc::test
