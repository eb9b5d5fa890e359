/*
 * Small scripts are parsed and the resulting tree is compared node by node with the expected
 * shape, along with the number of errors. parse() returns the tree together with the arena,
 * diagnostics and source it was built with, and the node pointers are used only while that result
 * is held. Most tests first assert that there were no errors and then the sizes, because the
 * expectations that follow index lists and follow pointers.
 */
#include <gtest/gtest.h>

#include "compiler/Parser.h"

namespace korvex::kvc {
namespace {

// Members are destroyed in reverse order, so program goes before the source and the arena that its
// parser worked with.
struct Parsed {
  AstArena arena;
  Diagnostics diags;
  std::unique_ptr<SourceFile> file;
  Program program;
};

// Parsed lives on the heap so that the arena and diagnostics given to the parser by reference keep
// their address when the result is returned.
std::unique_ptr<Parsed> parse(const std::string& text) {
  auto p = std::make_unique<Parsed>();
  p->file = std::make_unique<SourceFile>("t.ks", text);
  Parser parser(*p->file, p->arena, p->diags);
  p->program = parser.parseProgram();
  return p;
}

TEST(KvcParser, ClassWithMembersAccessorsAndMetadata) {
  auto p = parse(R"(
package a.b {
  import x.y.*;
  [native(cls="FooClass", instance="FooObject")]
  public dynamic class Foo extends Base implements I, J {
    private static const K:int = 1;
    protected var v:String = "s", w;
    public function Foo(a:int, b:String = "x", ...rest) { super(a); }
    public function get size():uint { return 0; }
    public function set size(n:uint):void {}
    override protected function m():* { return super.m(); }
    native static function n(q:Number):void;
  }
})");
  ASSERT_FALSE(p->diags.hasErrors()) << p->diags.format();
  ASSERT_EQ(p->program.stmts.size(), 1u);
  Stmt* pkg = p->program.stmts[0];
  EXPECT_EQ(pkg->kind, StmtKind::Package);
  EXPECT_EQ(pkg->name, "a.b");
  ASSERT_EQ(pkg->stmts.size(), 2u);
  EXPECT_EQ(pkg->stmts[0]->kind, StmtKind::Import);
  EXPECT_EQ(pkg->stmts[0]->name, "x.y");
  // The wildcard is split off: x.y.* becomes the package x.y and the imported name *.
  EXPECT_EQ(pkg->stmts[0]->importName, "*");
  ClassNode* c = pkg->stmts[1]->cls;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "Foo");
  EXPECT_TRUE(c->attrs->isPublic && c->attrs->isDynamic);
  ASSERT_EQ(c->attrs->metadata.size(), 1u);
  EXPECT_EQ(c->attrs->metadata[0].name, "native");
  ASSERT_EQ(c->attrs->metadata[0].items.size(), 2u);
  EXPECT_EQ(c->attrs->metadata[0].items[1].key, "instance");
  EXPECT_EQ(c->attrs->metadata[0].items[1].value, "FooObject");
  EXPECT_EQ(c->base->name, "Base");
  EXPECT_EQ(c->interfaces.size(), 2u);
  // v and w are declared by one statement and so form one member with two variables; the getter
  // and the setter of size are two members.
  ASSERT_EQ(c->members.size(), 7u);
  EXPECT_TRUE(c->members[0]->isConst && c->members[0]->attrs->isStatic && c->members[0]->attrs->isPrivate);
  EXPECT_EQ(c->members[1]->vars.size(), 2u);
  FunctionNode* ctor = c->members[2]->func;
  // The rest parameter is not in params: three names are declared, but two are counted.
  EXPECT_EQ(ctor->params.size(), 2u);
  EXPECT_TRUE(ctor->hasRest);
  EXPECT_EQ(ctor->restName, "rest");
  EXPECT_NE(ctor->params[1].defaultValue, nullptr);
  EXPECT_EQ(c->members[3]->func->accessor, FunctionNode::Accessor::Getter);
  EXPECT_EQ(c->members[4]->func->accessor, FunctionNode::Accessor::Setter);
  EXPECT_TRUE(c->members[5]->attrs->isOverride);
  EXPECT_TRUE(c->members[6]->attrs->isNative);
  EXPECT_FALSE(c->members[6]->func->hasBody);
}

TEST(KvcParser, StatementsOfEveryKind) {
  auto p = parse(R"(
outer: for (var i = 0; i < 3; i++) { continue outer; }
for (k in o) {}
for each (var v:int in o) break;
do x--; while (x > 0)
switch (y) { case 1: case 2: z(); break; default: }
try { throw e; } catch (e:TypeError) {} catch (f) {} finally {}
with (o) p = q ? r : s, t;
namespace ns = "urn:x";
use namespace ns;
ns::name = o.ns::[k];
delete o.p; typeof u; void 0; a instanceof B; c is D; e as F; "k" in o;
var re = /a+b/g, d = a / b / c;
)");
  ASSERT_FALSE(p->diags.hasErrors()) << p->diags.format();
  auto& s = p->program.stmts;
  // The text gives more statements than this. The bound only covers the fixed indexes up to 9, and
  // the final var is reached through back().
  ASSERT_GE(s.size(), 12u);
  EXPECT_EQ(s[0]->kind, StmtKind::Labeled);
  EXPECT_EQ(s[0]->body->kind, StmtKind::For);
  EXPECT_EQ(s[1]->kind, StmtKind::ForIn);
  EXPECT_FALSE(s[1]->each);
  EXPECT_TRUE(s[2]->each);
  // The do statement has no semicolon after its condition, so this also covers its insertion
  // before switch.
  EXPECT_EQ(s[3]->kind, StmtKind::DoWhile);
  // An empty case keeps its own entry: case 1, case 2 and default make three.
  EXPECT_EQ(s[4]->cases.size(), 3u);
  EXPECT_EQ(s[5]->catches.size(), 2u);
  EXPECT_NE(s[5]->catches[0].type, nullptr);
  EXPECT_NE(s[5]->finallyBody, nullptr);
  EXPECT_EQ(s[6]->kind, StmtKind::With);
  EXPECT_EQ(s[7]->kind, StmtKind::Namespace);
  EXPECT_EQ(s[8]->kind, StmtKind::UseNamespace);
  Expr* assign = s[9]->expr;
  ASSERT_EQ(assign->kind, ExprKind::Assign);
  EXPECT_EQ(assign->a->kind, ExprKind::Identifier);
  // The qualifier ns is stored in child c, both for the plain name ns::name and for the computed
  // one, o.ns::[k].
  ASSERT_NE(assign->a->c, nullptr);
  EXPECT_EQ(assign->b->kind, ExprKind::Index);
  EXPECT_NE(assign->b->c, nullptr);
  Stmt* var = s.back();
  ASSERT_EQ(var->vars.size(), 2u);
  // A slash after = starts an operand and so a regular expression, while one after the identifier
  // a divides.
  EXPECT_EQ(var->vars[0].init->kind, ExprKind::RegExp);
  EXPECT_EQ(var->vars[0].init->name, "a+b");
  EXPECT_EQ(var->vars[1].init->kind, ExprKind::Binary);  // division, not a regular expression
}

// The lexer takes the longest match, so the closing brackets arrive as >>, >>> and, in b, as >=.
// The parser has to split off one > for each open level and leave the rest, which for >= is the =
// of the initializer.
TEST(KvcParser, TypeArgumentsCloseOnSplitShifts) {
  auto p = parse("var a:Vector.<Vector.<int>> = new Vector.<Vector.<Vector.<uint>>>(), b:Vector.<*>= null;");
  ASSERT_FALSE(p->diags.hasErrors()) << p->diags.format();
  const auto& vars = p->program.stmts[0]->vars;
  ASSERT_EQ(vars.size(), 2u);
  ASSERT_EQ(vars[0].type->kind, TypeRef::Kind::Applied);
  EXPECT_EQ(vars[0].type->param->kind, TypeRef::Kind::Applied);
  EXPECT_EQ(vars[0].type->param->param->name, "int");
  Expr* n = vars[0].init;
  ASSERT_EQ(n->kind, ExprKind::New);
  ASSERT_EQ(n->a->kind, ExprKind::TypeApply);
  // The node's type is the argument, not the whole type: for the three nested vectors it is
  // Vector.<Vector.<uint>>, so two steps through param reach uint.
  EXPECT_EQ(n->a->type->param->param->name, "uint");
  EXPECT_EQ(vars[1].type->param->kind, TypeRef::Kind::Any);
  EXPECT_EQ(vars[1].init->kind, ExprKind::Null);
}

// The operators are written from the loosest to the tightest, so each one becomes the right child
// of the one before it, and following b visits them in source order.
TEST(KvcParser, OperatorPrecedenceAndAssociativity) {
  auto p = parse("a = b || c && d | e ^ f & g == h < i << j + k * l;");
  ASSERT_FALSE(p->diags.hasErrors());
  Expr* e = p->program.stmts[0]->expr->b;
  Tok chain[] = {Tok::OrOr, Tok::AndAnd, Tok::Bar, Tok::Caret, Tok::Ampersand, Tok::Equal,
                 Tok::Less, Tok::ShiftLeft, Tok::Plus, Tok::Star};
  for (Tok t : chain) {
    ASSERT_EQ(e->kind, ExprKind::Binary);
    EXPECT_EQ(e->op, t);
    e = e->b;
  }
  auto q = parse("x = a - b - c;");
  Expr* m = q->program.stmts[0]->expr->b;
  EXPECT_EQ(m->a->kind, ExprKind::Binary);  // (a - b) - c
}

TEST(KvcParser, SemicolonInsertionAndRestrictedProductions) {
  auto p = parse("return\nx\na = b\n++c\n");
  ASSERT_FALSE(p->diags.hasErrors()) << p->diags.format();
  ASSERT_EQ(p->program.stmts.size(), 4u);
  EXPECT_EQ(p->program.stmts[0]->kind, StmtKind::Return);
  // A line break after return ends the statement, so x becomes a statement of its own.
  EXPECT_EQ(p->program.stmts[0]->expr, nullptr);
  // A ++ on a new line is not a postfix of b but a prefix of c, which makes this the fourth
  // statement.
  EXPECT_EQ(p->program.stmts[3]->expr->kind, ExprKind::Update);
  EXPECT_TRUE(p->program.stmts[3]->expr->prefix);
}

// A bracket at the start of a statement can open either an array or metadata. [1, 2] is an
// expression here, while [Meta] is attached to the var after it and adds no statement.
TEST(KvcParser, ArrayAfterStatementIsNotMetadata) {
  auto p = parse("[1, 2].length;\n[Meta] var v;");
  ASSERT_FALSE(p->diags.hasErrors()) << p->diags.format();
  ASSERT_EQ(p->program.stmts.size(), 2u);
  EXPECT_EQ(p->program.stmts[0]->kind, StmtKind::Expression);
  EXPECT_EQ(p->program.stmts[1]->kind, StmtKind::Var);
  ASSERT_NE(p->program.stmts[1]->attrs, nullptr);
  EXPECT_EQ(p->program.stmts[1]->attrs->metadata.size(), 1u);
}

TEST(KvcParser, RecoversAndReportsSeveralErrors) {
  auto p = parse("var a = ;\nvar b = 1;\nif (x { y(); }\nfunction f( { }\nvar c = 2;\n");
  // Three statements are broken, and each should give at least one message; follow-up messages are
  // allowed.
  EXPECT_GE(p->diags.errorCount(), 3u) << p->diags.format();
  bool sawC = false;
  // The search goes by name because the number of statements left after recovery is not fixed.
  for (Stmt* s : p->program.stmts)
    if (s->kind == StmtKind::Var && !s->vars.empty() && s->vars[0].name == "c") sawC = true;
  EXPECT_TRUE(sawC) << "parsing resumed after the errors";
}

}  // namespace
}  // namespace korvex::kvc
