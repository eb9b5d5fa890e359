// FunctionScan: one walk over a function body (not descending into nested functions) that finds
// what the generator must know before it writes the first instruction: the hoisted variable and
// function declarations, and whether the body contains nested functions, 'with' statements or
// uses 'arguments' (which decide between registers and an activation object). XML filters count as
// 'with' (the predicate runs with the item in scope), and 'default xml namespace' sets a method flag.
#pragma once

#include <vector>

#include "compiler/Ast.h"

namespace korvex::kvc {

struct FunctionScan {
  std::vector<Stmt*> varStatements;       // Var statements, in source order
  std::vector<Stmt*> functionStatements;  // function declarations, in source order
  bool hasNestedFunctions = false;
  bool hasWith = false;
  bool usesArguments = false;
  bool hasCatch = false;
  bool hasSuperCall = false;
  bool setsDefaultXmlns = false;

  void scan(const std::vector<Stmt*>& body);

  // Var statements and function declarations nested in a statement (not in nested functions).
  static void collectVarStatements(Stmt* s, std::vector<Stmt*>& out);
  static void collectFunctionStatements(Stmt* s, std::vector<Stmt*>& out);

private:
  void stmt(Stmt* s, int depth);
  void expr(Expr* e, int depth);
};

}  // namespace korvex::kvc
