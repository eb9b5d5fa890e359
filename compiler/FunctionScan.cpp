/*
 * Recursively walks statement and expression trees and records findings in the FunctionScan
 * object's fields. stmt handles the kinds with special children itself and sends the rest through
 * a shared tail, while expr covers the expressions hanging off them. Nothing resets the fields, so
 * results add up over calls and each function body needs a fresh object.
 */
#include "compiler/FunctionScan.h"

namespace korvex::kvc {

namespace {
// The parser bounds nesting; this bound only protects against trees built some other way.
constexpr int kMaxDepth = 100000;
}

void FunctionScan::scan(const std::vector<Stmt*>& body) {
  for (Stmt* s : body) stmt(s, 0);
}

void FunctionScan::stmt(Stmt* s, int depth) {
  // Absent children arrive here as null, so callers need no checks. A subtree past the depth limit
  // is skipped without a diagnostic.
  if (!s || depth > kMaxDepth) return;
  switch (s->kind) {
    case StmtKind::Var:
      varStatements.push_back(s);
      for (VarDecl& v : s->vars) expr(v.init, depth + 1);
      return;
    case StmtKind::Function:
      functionStatements.push_back(s);
      hasNestedFunctions = true;
      return;
    // Nothing inside a class counts towards the enclosing body, so its members are not visited.
    case StmtKind::Class:
      return;
    case StmtKind::With:
      hasWith = true;
      break;
    case StmtKind::DefaultXmlNamespace:
      setsDefaultXmlns = true;
      break;
    case StmtKind::Try:
      // A try with only a finally block leaves hasCatch false.
      if (!s->catches.empty()) hasCatch = true;
      for (CatchClause& c : s->catches) stmt(c.body, depth + 1);
      break;
    case StmtKind::Switch:
      for (SwitchCase& c : s->cases) {
        expr(c.test, depth + 1);
        for (Stmt* b : c.body) stmt(b, depth + 1);
      }
      break;
    default:
      break;
  }
  expr(s->expr, depth + 1);
  expr(s->expr2, depth + 1);
  expr(s->target, depth + 1);
  stmt(s->init, depth + 1);
  stmt(s->body, depth + 1);
  stmt(s->elseBody, depth + 1);
  stmt(s->finallyBody, depth + 1);
  for (Stmt* c : s->stmts) stmt(c, depth + 1);
}

void FunctionScan::expr(Expr* e, int depth) {
  if (!e || depth > kMaxDepth) return;
  if (e->kind == ExprKind::Function) {
    hasNestedFunctions = true;
    return;
  }
  if (e->kind == ExprKind::Identifier && !e->c && e->name == "arguments") usesArguments = true;
  if (e->kind == ExprKind::SuperCall) hasSuperCall = true;
  if (e->kind == ExprKind::Filter) hasWith = true;
  expr(e->a, depth + 1);
  expr(e->b, depth + 1);
  expr(e->c, depth + 1);
  for (Expr* x : e->list) expr(x, depth + 1);
}

void FunctionScan::collectVarStatements(Stmt* s, std::vector<Stmt*>& out) {
  FunctionScan scan;
  scan.stmt(s, 0);
  out.insert(out.end(), scan.varStatements.begin(), scan.varStatements.end());
}

void FunctionScan::collectFunctionStatements(Stmt* s, std::vector<Stmt*>& out) {
  FunctionScan scan;
  // A function declaration passed in directly is not nested in itself; without this return the
  // scan would list it.
  if (s->kind == StmtKind::Function) return;
  scan.stmt(s, 0);
  out.insert(out.end(), scan.functionStatements.begin(), scan.functionStatements.end());
}

}  // namespace korvex::kvc
