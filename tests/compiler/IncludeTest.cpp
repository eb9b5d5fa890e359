// 'include': the named file is parsed in place of the directive, with its own positions in every
// message, in script, package, class and function bodies; cycles, runaway nesting and unreadable
// files are errors.
#include <map>

#include "TestSupport.h"

namespace korvex::kvc::test {
namespace {

struct IncludeRun {
  bool ok = false;
  std::string errors;
  kvb::DecodedUnit unit;
};

// Compiles dir/main.ks with the given files readable through the include reader.
IncludeRun compileWithFiles(const std::string& main, const std::map<std::string, std::string>& files) {
  IncludeRun r;
  Compiler compiler;
  compiler.setIncludeReader([&](const std::string& path, std::string& text) {
    auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  });
  compiler.addSource("dir/main.ks", main);
  std::vector<uint8_t> bytes;
  r.ok = compiler.compile(bytes);
  r.errors = compiler.diagnostics().format();
  if (r.ok) {
    kvb::FormatError fe;
    r.ok = kvb::decodeUnit(bytes, r.unit, fe);
  }
  return r;
}

bool hasScriptTrait(const kvb::DecodedUnit& u, const std::string& name) {
  for (const kvb::Trait& t : u.scripts.back().traits)
    if (nameOf(u, t.name) == name) return true;
  return false;
}

TEST(KvcInclude, IncludedDefinitionsJoinTheIncludingScript) {
  IncludeRun r = compileWithFiles(
      "include \"lib.ks\";\npackage p { include \"sub/cls.ks\"; }\nvar total:int = twice(2) + new p.K().m();\n",
      {{"dir/lib.ks", "function twice(a:int):int { return a * 2; }\n"},
       {"dir/sub/cls.ks", "public class K {\n  include \"body.ks\";\n}\n"},
       {"dir/sub/body.ks", "public function m():int { include \"stmts.ks\"; return local; }\n"},
       {"dir/sub/stmts.ks", "var local:int = 3;\n"}});
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_TRUE(hasScriptTrait(r.unit, "twice"));
  EXPECT_TRUE(hasScriptTrait(r.unit, "total"));
  EXPECT_EQ(r.unit.scripts.size(), 1u);  // an included file is not a script of its own
  EXPECT_EQ(r.unit.instances.size(), 1u);
  bool hasM = false;
  for (const kvb::Trait& t : r.unit.instances[0].traits) hasM |= nameOf(r.unit, t.name) == "m";
  EXPECT_TRUE(hasM);
}

TEST(KvcInclude, MessagesNameTheIncludedFileAndItsLines) {
  struct Case {
    const char* lib;
    const char* message;  // the first message
  } cases[] = {
      {"\nvar x = ;\n", "dir/lib.ks:2:9: error: expected an expression, found ';'"},       // syntax
      {"\n\nbreak;\n", "dir/lib.ks:3:1: error: 'break' outside a loop or switch"},          // statement
      {"function g() {\n  var v:Nope;\n}\n", "dir/lib.ks:2:9: error: type 'Nope' was not found"},  // in a function
      {"var q = <a>\n", "dir/lib.ks:1:9: error: XML element '<a>' is not closed"},
  };
  for (const Case& c : cases) {
    IncludeRun r = compileWithFiles("var before = 1;\ninclude \"lib.ks\";\nvar after = 2;\n", {{"dir/lib.ks", c.lib}});
    ASSERT_FALSE(r.ok) << c.lib;
    EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')), c.message) << r.errors;
  }
  // Positions in the including file after the include are its own.
  IncludeRun r = compileWithFiles("include \"lib.ks\";\nvar v:Bad;\n", {{"dir/lib.ks", "var ok = 1;\n"}});
  EXPECT_NE(r.errors.find("dir/main.ks:2:7: error: type 'Bad' was not found"), std::string::npos) << r.errors;
}

TEST(KvcInclude, UnreadableSelfIncludingAndRunawayIncludesAreErrors) {
  IncludeRun missing = compileWithFiles("include \"none.ks\";\n", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.errors.find("dir/main.ks:1:9: error: cannot read included file 'dir/none.ks'"), std::string::npos)
      << missing.errors;

  IncludeRun cycle = compileWithFiles("include \"a.ks\";\n", {{"dir/a.ks", "include \"b.ks\";\n"}, {"dir/b.ks", "include \"a.ks\";\n"}});
  EXPECT_FALSE(cycle.ok);
  EXPECT_NE(cycle.errors.find("dir/b.ks:1:9: error: 'a.ks' includes itself"), std::string::npos) << cycle.errors;

  IncludeRun self = compileWithFiles("include \"main.ks\";\n", {{"dir/main.ks", "var x;\n"}});
  EXPECT_NE(self.errors.find("'main.ks' includes itself"), std::string::npos) << self.errors;

  // Each file includes the next one under a new name: bounded by the nesting limit.
  std::map<std::string, std::string> chain;
  for (int i = 0; i < 100; ++i) chain["dir/f" + std::to_string(i) + ".ks"] = "include \"f" + std::to_string(i + 1) + ".ks\";\n";
  IncludeRun deep = compileWithFiles("include \"f0.ks\";\n", chain);
  EXPECT_FALSE(deep.ok);
  EXPECT_NE(deep.errors.find("includes are nested more than 32 deep"), std::string::npos) << deep.errors;
}

}  // namespace
}  // namespace korvex::kvc::test
