// Structural tests of the E4X and vector forms: XML literals and the text they build, the names
// the E4X operators use, filters, the default XML namespace and its method flag, vector literals
// and parameterised type names.
#include <functional>
#include <map>

#include "WellFormed.h"

namespace korvex::kvc::test {
namespace {

using kvb::NameKind;
using kvb::Opcode;

const kvb::MethodBody& functionBody(const Compiled& c, const std::string& name) {
  int m = methodNamed(c.unit, name);
  EXPECT_GE(m, 0) << name;
  const kvb::MethodBody* b = bodyOf(c.unit, static_cast<uint32_t>(m < 0 ? 0 : m));
  EXPECT_NE(b, nullptr);
  return *b;
}

// The text an XML literal builds, read back from the code of `f`: literal parts as they are
// pushed, each embedded value as [e] (content), [a] (attribute value) or [n] (name), and the
// class that is constructed from it. A literal nested in a value is its own construction.
std::string xmlText(const Compiled& c, std::string& cls) {
  std::vector<std::string> texts;
  for (const kvb::DecodedInstruction& insn : decodeBody(functionBody(c, "f"))) {
    if (insn.opcode == Opcode::FIND_PROPERTY_STRICT) {
      texts.emplace_back();
      continue;
    }
    if (texts.empty()) continue;
    switch (insn.opcode) {
      case Opcode::PUSH_STRING: texts.back() += c.unit.strings[insn.operands[0]]; break;
      case Opcode::ESCAPE_XML_ELEMENT: texts.back() += "[e]"; break;
      case Opcode::ESCAPE_XML_ATTRIBUTE: texts.back() += "[a]"; break;
      case Opcode::CONVERT_STRING: texts.back() += "[n]"; break;
      case Opcode::CONSTRUCT_PROPERTY:
        EXPECT_EQ(insn.operands[1], 1u);
        if (texts.size() == 1) {
          cls = nameOf(c.unit, insn.operands[0]);
          return texts.back();
        }
        texts.pop_back();
        break;
      default:
        break;
    }
  }
  ADD_FAILURE() << "no construction of the literal";
  return {};
}

TEST(KvcXml, LiteralsBuildTheirTextWithEscapedValues) {
  struct Case {
    const char* literal;
    const char* text;
    const char* cls;
  } cases[] = {
      {"<a b=\"1\" c='2'>text &amp; more</a>", "<a b=\"1\" c='2'>text &amp; more</a>", "XML"},
      {"<a/>", "<a/>", "XML"},
      {"<{n} id={v}>{v}</{n}>", "<[n] id=\"[a]\">[e]</[n]>", "XML"},
      {"<a {n}=\"x\" k = {v} />", "<a [n]=\"x\" k = \"[a]\" />", "XML"},
      {"<a {n} b='1' {n}/>", "<a [n] b='1' [n]/>", "XML"},  // whole attributes from a value
      {"<a>{v}{v + 1} and {n}</a>", "<a>[e][e] and [e]</a>", "XML"},
      {"<a b='{v}'/>", "<a b='{v}'/>", "XML"},  // braces inside quotes are text
      {"<a><!-- {v} --><![CDATA[<x>{v}]]><?pi {v}?></a>", "<a><!-- {v} --><![CDATA[<x>{v}]]><?pi {v}?></a>", "XML"},
      {"<a>\n  <b>{v}</b>\n</a>", "<a>\n  <b>[e]</b>\n</a>", "XML"},
      {"<x:a xmlns:x=\"u\"><x:b/></x:a>", "<x:a xmlns:x=\"u\"><x:b/></x:a>", "XML"},
      {"<a>{<b>{v}</b>}</a>", "<a>[e]</a>", "XML"},  // the inner literal is its own construction
      {"<><a/>{v}<b/></>", "<a/>[e]<b/>", "XMLList"},
      {"<!-- note -->", "<!-- note -->", "XML"},
      {"<?pi data?>", "<?pi data?>", "XML"},
  };
  for (const Case& k : cases) {
    std::string src = std::string("var n:String = 'q', v:int = 1;\nfunction f():* { return ") + k.literal + "; }\n";
    Compiled c = compileSource(src);
    ASSERT_TRUE(c.ok) << k.literal << "\n" << c.errors;
    std::string cls;
    std::string text = xmlText(c, cls);
    EXPECT_EQ(text, k.text) << k.literal;
    EXPECT_EQ(cls, k.cls) << k.literal;
    expectWellFormed(c);
  }
}

TEST(KvcXml, EmptyListLiteralConstructsFromTheEmptyString) {
  Compiled c = compileSource("function f():* { return <></>; }");
  ASSERT_TRUE(c.ok) << c.errors;
  std::string cls;
  EXPECT_EQ(xmlText(c, cls), "");
  EXPECT_EQ(cls, "XMLList");
}

TEST(KvcXml, LiteralEndsWhereItsMarkupEnds) {
  // Division, comparison and semicolon insertion after a literal see ordinary tokens again.
  Compiled c = compileSource("var a = <a/>.b; var k = 1 < 2; var q = <b></b>\nvar r = a < q;\n");
  ASSERT_TRUE(c.ok) << c.errors;
  expectWellFormed(c);
}

// The instruction `op` that the expression compiles to, with the kind and local name of its
// multiname ("*" for the any-name).
struct NameUse {
  const char* expr;
  Opcode op;
  NameKind kind;
  const char* local;
};

TEST(KvcXml, OperatorsUseTheirNameForms) {
  NameUse cases[] = {
      {"x.@a", Opcode::GET_PROPERTY, NameKind::MultinameA, "a"},
      {"x.@*", Opcode::GET_PROPERTY, NameKind::MultinameA, "*"},
      {"x.*", Opcode::GET_PROPERTY, NameKind::Multiname, "*"},
      {"x.@[k]", Opcode::GET_PROPERTY, NameKind::MultinameLA, "*"},
      {"x..b", Opcode::GET_DESCENDANTS, NameKind::Multiname, "b"},
      {"x..@b", Opcode::GET_DESCENDANTS, NameKind::MultinameA, "b"},
      {"x..*", Opcode::GET_DESCENDANTS, NameKind::Multiname, "*"},
      {"x..@[k]", Opcode::GET_DESCENDANTS, NameKind::MultinameLA, "*"},
      {"x.ns::b", Opcode::GET_PROPERTY, NameKind::QName, "b"},
      {"x.ns::*", Opcode::GET_PROPERTY, NameKind::QName, "*"},
      {"x.@ns::b", Opcode::GET_PROPERTY, NameKind::QNameA, "b"},
      {"x.rns::b", Opcode::GET_PROPERTY, NameKind::RTQName, "b"},
      {"x.@rns::b", Opcode::GET_PROPERTY, NameKind::RTQNameA, "b"},
      {"x..ns::b", Opcode::GET_DESCENDANTS, NameKind::QName, "b"},
      {"rns::b", Opcode::FIND_PROPERTY_STRICT, NameKind::RTQName, "b"},  // a Namespace value as qualifier
      {"rns::b", Opcode::GET_PROPERTY, NameKind::RTQName, "b"},
      {"rns::b = 1", Opcode::SET_PROPERTY, NameKind::RTQName, "b"},
      {"delete rns::b", Opcode::DELETE_PROPERTY, NameKind::RTQName, "b"},
      {"delete x.@a", Opcode::DELETE_PROPERTY, NameKind::MultinameA, "a"},
      {"delete x.b", Opcode::DELETE_PROPERTY, NameKind::Multiname, "b"},
      {"delete x.@[k]", Opcode::DELETE_PROPERTY, NameKind::MultinameLA, "*"},
      {"x.@a = 1", Opcode::SET_PROPERTY, NameKind::MultinameA, "a"},
      {"x..b.length()", Opcode::GET_DESCENDANTS, NameKind::Multiname, "b"},
  };
  for (const NameUse& k : cases) {
    std::string src = std::string("namespace ns = 'u';\nfunction f(x:*, k:*, rns:*):* { return ") + k.expr + "; }\n";
    Compiled c = compileSource(src);
    ASSERT_TRUE(c.ok) << k.expr << "\n" << c.errors;
    bool found = false;
    for (const kvb::DecodedInstruction& insn : decodeBody(functionBody(c, "f"))) {
      if (insn.opcode != k.op) continue;
      const kvb::NameEntry& n = c.unit.names[insn.operands[0]];
      EXPECT_EQ(n.kind, k.kind) << k.expr;
      EXPECT_EQ(n.name == 0 ? std::string("*") : c.unit.strings[n.name], k.local) << k.expr;
      found = true;
      break;
    }
    EXPECT_TRUE(found) << k.expr << ": no " << kvb::instructionInfo(k.op).mnemonic;
    expectWellFormed(c);
  }
}

TEST(KvcXml, DescendantCallHasNoReceiverOfItsOwn) {
  // x..b() calls the value of the descendant search; it is not a method call named b.
  Compiled c = compileSource("function f(x:*):* { return x..b(); }");
  ASSERT_TRUE(c.ok) << c.errors;
  std::vector<Opcode> ops = opcodes(functionBody(c, "f"));
  EXPECT_TRUE(contains(ops, Opcode::GET_DESCENDANTS));
  EXPECT_TRUE(contains(ops, Opcode::CALL));
  EXPECT_FALSE(contains(ops, Opcode::CALL_PROPERTY));
}

TEST(KvcXml, FilterLoopsOverTheItemsWithTheItemInScope) {
  Compiled c = compileSource("function f(x:*, limit:int):* { return x.item.(@id == limit && name != 'z'); }");
  ASSERT_TRUE(c.ok) << c.errors;
  const kvb::MethodBody& b = functionBody(c, "f");
  std::vector<kvb::DecodedInstruction> code = decodeBody(b);
  std::vector<Opcode> ops;
  for (auto& i : code) ops.push_back(i.opcode);
  auto index = [&](Opcode op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
  // CHECK_FILTER on the list, then the loop: LABEL, NEXT_VALUE, PUSH_WITH ... POP_SCOPE, HAS_NEXT_2.
  EXPECT_LT(index(Opcode::CHECK_FILTER), index(Opcode::LABEL));
  EXPECT_LT(index(Opcode::LABEL), index(Opcode::NEXT_VALUE));
  EXPECT_LT(index(Opcode::NEXT_VALUE), index(Opcode::PUSH_WITH));
  EXPECT_LT(index(Opcode::PUSH_WITH), index(Opcode::POP_SCOPE));
  EXPECT_LT(index(Opcode::POP_SCOPE), index(Opcode::HAS_NEXT_2));
  // The predicate finds @id on the scope chain and the parameter through the activation (the
  // item is a with-scope, so names are looked up by name).
  bool attributeLookup = false;
  for (auto& i : code)
    if (i.opcode == Opcode::FIND_PROPERTY && c.unit.names[i.operands[0]].kind == NameKind::MultinameA) attributeLookup = true;
  EXPECT_TRUE(attributeLookup);
  EXPECT_TRUE(c.unit.methods[methodNamed(c.unit, "f")].flags & kvb::method_flags::kNeedActivation);
  expectWellFormed(c);
}

TEST(KvcXml, FiltersKeepTheJoinRulesInAwkwardPlaces) {
  // Nested filters, a filter as a call argument (values below it on the stack across the loop),
  // inside try/catch/finally, in conditions and in a method.
  expectWellFormed(compileSource(R"(
function g(a:*, b:*, c:*):* { return a; }
function f(x:*):* {
  var n:int = 0;
  try {
    g(1, x.a.(b.(@c == n).length() > 0), 3);
    if (x.(@k == 'v').length() == 0) n++;
    for each (var it:* in x.item.(hasOwnProperty('@id'))) n += it.@id;
  } catch (e:Error) {
    return x.(e);
  } finally {
    n = x.*.(true).length();
  }
  return n > 0 ? x.(false) : null;
  var dead = x.(true);  // after the return: not reachable
}
class C {
  var list:XMLList;
  function pick(id:String):XMLList { return list.(@id == id); }
}
)"));
}

TEST(KvcXml, ScriptLevelCatchVariablesAreVisibleInFiltersAndWith) {
  // In the predicate names are looked up on the scope chain, so the catch variable must be there.
  Compiled c = compileSource("var o = {};\ntry { trace(1); } catch (e) { var q = o.(e); with (o) trace(e); }\n");
  ASSERT_TRUE(c.ok) << c.errors;
  std::vector<Opcode> ops = opcodes(*bodyOf(c.unit, c.unit.scripts.back().initializer));
  EXPECT_TRUE(contains(ops, Opcode::NEW_CATCH));
  expectWellFormed(c);
}

TEST(KvcXml, AttributeIdentifiersInWithBlocks) {
  Compiled c = compileSource("function f(x:*, k:*):* { with (x) { @[k + 1] = 2; return @id + @* + @[k]; } }");
  ASSERT_TRUE(c.ok) << c.errors;
  int finds = 0, computed = 0, adds = 0;
  for (auto& i : decodeBody(functionBody(c, "f"))) {
    if (i.opcode == Opcode::FIND_PROPERTY && c.unit.names[i.operands[0]].kind == NameKind::MultinameA) ++finds;
    if (i.opcode == Opcode::FIND_PROPERTY && c.unit.names[i.operands[0]].kind == NameKind::MultinameLA) ++computed;
    if (i.opcode == Opcode::ADD) ++adds;
  }
  EXPECT_EQ(finds, 2);
  EXPECT_EQ(computed, 2);  // @[k + 1] and @[k], each key computed once (k + 1 is one ADD, plus the two sums)
  EXPECT_EQ(adds, 3);
  expectWellFormed(c);
}

TEST(KvcXml, DefaultXmlNamespaceSetsTheFlagOfItsOwnMethodOnly) {
  Compiled c = compileSource(R"(
function constant():void { default xml namespace = "http://a"; var q = <q/>; }
function late(ns:Namespace):void { default xml namespace = ns; }
function outer():* { default xml namespace = "u"; return function():* { return <b/>; }; }
function plain():* { return <c/>; }
)");
  ASSERT_TRUE(c.ok) << c.errors;
  const kvb::DecodedUnit& u = c.unit;
  auto flagged = [&](const char* name) { return (u.methods[methodNamed(u, name)].flags & kvb::method_flags::kSetsDxns) != 0; };
  EXPECT_TRUE(flagged("constant"));
  EXPECT_TRUE(flagged("late"));
  EXPECT_TRUE(flagged("outer"));
  EXPECT_FALSE(flagged("<anonymous>"));  // closures see the namespace through their scope chain
  EXPECT_FALSE(flagged("plain"));
  EXPECT_FALSE(flagged("test.ks"));
  auto constantCode = decodeBody(functionBody(c, "constant"));
  ASSERT_EQ(constantCode[0].opcode, Opcode::SET_DEFAULT_XMLNS);
  EXPECT_EQ(u.strings[constantCode[0].operands[0]], "http://a");
  std::vector<Opcode> lateOps = opcodes(functionBody(c, "late"));
  EXPECT_TRUE(contains(lateOps, Opcode::SET_DEFAULT_XMLNS_LATE));
  EXPECT_FALSE(contains(lateOps, Opcode::SET_DEFAULT_XMLNS));
  expectWellFormed(c);
}

TEST(KvcXml, DefaultXmlNamespaceAtScriptLevelFlagsTheInitializer) {
  Compiled c = compileSource("var u:String = 'x';\ndefault xml namespace = u;\nvar q = <a/>;\n");
  ASSERT_TRUE(c.ok) << c.errors;
  EXPECT_TRUE(c.unit.methods[c.unit.scripts.back().initializer].flags & kvb::method_flags::kSetsDxns);
  expectWellFormed(c);
}

TEST(KvcVector, LiteralConstructsTheAppliedTypeAndStoresEachElement) {
  Compiled c = compileSource("function f():* { return new <String>['a', 'b', 'c']; }");
  ASSERT_TRUE(c.ok) << c.errors;
  std::vector<kvb::DecodedInstruction> code = decodeBody(functionBody(c, "f"));
  std::vector<Opcode> want = {Opcode::GET_LEX, Opcode::GET_LEX, Opcode::APPLY_TYPE, Opcode::PUSH_BYTE, Opcode::CONSTRUCT};
  ASSERT_GE(code.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(code[i].opcode, want[i]) << i;
  EXPECT_EQ(nameOf(c.unit, code[0].operands[0]), "Vector");
  EXPECT_EQ(nameOf(c.unit, code[1].operands[0]), "String");
  EXPECT_EQ(code[3].operands[0], 3u);  // the length
  int stores = 0;
  for (auto& i : code) stores += i.opcode == Opcode::SET_PROPERTY;
  EXPECT_EQ(stores, 3);
  expectWellFormed(c);
}

TEST(KvcVector, NestedTypesAreParameterisedNamesOfParameterisedNames) {
  Compiled c = compileSource(R"(
var grid:Vector.<Vector.<int>> = new Vector.<Vector.<int>>(2);
var rows:Vector.<Vector.<Vector.<Number>>> = new <Vector.<Vector.<Number>>>[new <Vector.<Number>>[new <Number>[1.5]]];
function f(v:Vector.<*>):Vector.<String> { return null; }
)");
  ASSERT_TRUE(c.ok) << c.errors;
  const kvb::DecodedUnit& u = c.unit;
  // The depth of a type name: Vector.<Vector.<int>> is 2. The base is never itself parameterised.
  std::function<int(uint32_t)> depth = [&](uint32_t n) -> int {
    const kvb::NameEntry& e = u.names[n];
    if (e.kind != NameKind::TypeName) return 0;
    EXPECT_NE(u.names[e.base].kind, NameKind::TypeName);
    EXPECT_EQ(nameOf(u, e.base), "Vector");
    EXPECT_EQ(e.params.size(), 1u);
    return 1 + depth(e.params[0]);
  };
  std::map<std::string, int> slotDepth;
  for (const kvb::Trait& t : u.scripts.back().traits)
    if (t.kind == kvb::TraitKind::Slot) slotDepth[nameOf(u, t.name)] = depth(t.typeName);
  EXPECT_EQ(slotDepth["grid"], 2);
  EXPECT_EQ(slotDepth["rows"], 3);
  const kvb::MethodSignature& f = u.methods[methodNamed(u, "f")];
  EXPECT_EQ(depth(f.returnType), 1);
  ASSERT_EQ(f.paramTypes.size(), 1u);
  EXPECT_EQ(u.names[f.paramTypes[0]].kind, NameKind::TypeName);
  EXPECT_EQ(u.names[f.paramTypes[0]].params, std::vector<uint32_t>{0});  // Vector.<*>: the parameter is any
  expectWellFormed(c);
}

}  // namespace
}  // namespace korvex::kvc::test
