// Statements: variables, conditionals, loops, switch, labels, break/continue/return through
// with-scopes and finally blocks, try/catch/finally with its exception table, with and throw.
#include <algorithm>
#include <cmath>

#include "compiler/CodeGen.h"
#include "compiler/CodeGenState.h"

namespace korvex::kvc {

using kvb::Opcode;

namespace {

// Starts a new covered stretch at the current code offset. A range may be opened and closed
// several times while a try body is written, which leaves holes around inlined exit code: a body
// at offsets 10 to 50 with an exit inlined at 20 to 30 ends as [10, 20) and [30, 50).
void openRange(CodeGen::FunctionState& fs, TryRange& r) {
  r.openStart = fs.offset();
  r.open = true;
}

void closeRange(CodeGen::FunctionState& fs, TryRange& r) {
  if (!r.open) return;
  uint32_t end = fs.offset();
  // Empty stretches are dropped, so emitTry can read an empty segment list as "no code was
  // covered" and skip the handler.
  if (end > r.openStart) r.segments.push_back({r.openStart, end});
  r.open = false;
}

}  // namespace

void CodeGen::emitStatements(FunctionState& fs, const std::vector<Stmt*>& stmts) {
  for (Stmt* s : stmts) emitStatement(fs, s);
}

void CodeGen::emitStatement(FunctionState& fs, Stmt* s) {
  // Callers pass optional parts straight in, for example the missing else branch in emitIf.
  if (!s) return;
  // Nothing reaches a statement after a jump, return or throw except through a label inside
  // the statement itself, so dead statements are not written at all.
  if (!fs.reachable || fs.tooLarge) return;
  // The size is tested between statements, so the body can pass the limit by the length of one
  // statement. Setting tooLarge makes later calls return above, so the error is reported once per
  // function.
  if (fs.offset() > kMaxCodeSize) {
    fs.tooLarge = true;
    error(fs, s->pos, "function is too large (nested finally blocks are copied to every exit)");
    return;
  }
  switch (s->kind) {
    case StmtKind::Empty:
      return;
    case StmtKind::Block:
      fs.usedNamespaces.emplace_back();
      emitStatements(fs, s->stmts);
      // The cached namespace set may have been built with this block's namespaces in it. It is
      // dropped only if the block added some, so plain blocks keep the cache.
      if (!fs.usedNamespaces.back().empty()) fs.cachedNsSet = 0;
      fs.usedNamespaces.pop_back();
      return;
    case StmtKind::Expression:
      emitExpr(fs, s->expr, false);
      return;
    case StmtKind::Var:
      emitVar(fs, s);
      return;
    case StmtKind::If:
      emitIf(fs, s);
      return;
    case StmtKind::While:
    case StmtKind::DoWhile:
    case StmtKind::For:
      emitLoop(fs, s, {});
      return;
    case StmtKind::ForIn:
      emitForIn(fs, s, {});
      return;
    case StmtKind::Switch:
      emitSwitch(fs, s, {});
      return;
    case StmtKind::Labeled: {
      std::vector<std::string> labels;
      Stmt* body = s;
      // Stacked labels such as a: b: while (...) are gathered so that all of them name the same
      // loop or switch.
      while (body && body->kind == StmtKind::Labeled) {
        for (ControlEntry& e : fs.control)
          if (std::find(e.labels.begin(), e.labels.end(), body->label) != e.labels.end())
            error(fs, body->pos, "label '" + body->label + "' is already in use");
        labels.push_back(body->label);
        body = body->body;
      }
      if (!body) return;
      if (body->kind == StmtKind::While || body->kind == StmtKind::DoWhile || body->kind == StmtKind::For) {
        emitLoop(fs, body, labels);
      } else if (body->kind == StmtKind::ForIn) {
        emitForIn(fs, body, labels);
      } else if (body->kind == StmtKind::Switch) {
        emitSwitch(fs, body, labels);
      } else {
        // Only a labelled break can target a Block entry: emitJump passes over it for an
        // unlabelled break or continue and rejects a labelled continue to it.
        ControlEntry e{ControlEntry::Kind::Block};
        e.labels = labels;
        e.breakLabel = fs.body->newLabel();
        e.scopeCount = fs.scopes.size();
        fs.control.push_back(e);
        emitStatement(fs, body);
        fs.control.pop_back();
        fs.bind(e.breakLabel);
      }
      return;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
      emitJump(fs, s);
      return;
    case StmtKind::Return:
      emitReturn(fs, s);
      return;
    case StmtKind::Throw:
      // No finally chain is needed here. The throw sits inside the ranges still open, so the
      // handlers that emitTry registers run the finally blocks at run time.
      emitExpr(fs, s->expr);
      fs.op(Opcode::THROW);
      return;
    case StmtKind::Try:
      emitTry(fs, s);
      return;
    case StmtKind::With:
      emitWith(fs, s);
      return;
    case StmtKind::Function:
      // A finally body is emitted once per exit, so the same declaration can come by more than
      // once. The map keeps it from being compiled and recorded twice.
      if (fs.kind == kScriptInit && !scriptFunctionMethods_.count(s->func)) {
        std::string name = s->func->name;
        uint32_t mi = emitFunction(s->func, nullptr, kScriptFunction, nullptr, false, fs.ctx, name);
        scriptFunctionMethods_[s->func] = mi;
        if (s->attrs && s->attrs->isNative) {
          natives_.push_back({mi, fs.ctx ? fs.ctx->package : "", name, true, -1, fs.script, ""});
          scriptNatives_.push_back({fs.script, s->attrs->metadata});
        }
      }
      return;  // in functions, declarations are hoisted to the prologue
    case StmtKind::Class:
    case StmtKind::Import:
      return;
    case StmtKind::Namespace:
      if (fs.kind != kScriptInit) error(fs, s->pos, "a namespace may only be defined in a package or a class");
      return;
    case StmtKind::UseNamespace: {
      uint32_t ns = 0;
      if (!resolveNamespaceConstant(s->target, fs, ns)) {
        error(fs, s->target->pos, "'use namespace' needs a namespace known at compile time");
        return;
      }
      // Outside any block the list can be empty. The entry made here is popped by no block, so it
      // applies to the rest of the function.
      if (fs.usedNamespaces.empty()) fs.usedNamespaces.emplace_back();
      fs.usedNamespaces.back().push_back(ns);
      fs.cachedNsSet = 0;
      return;
    }
    case StmtKind::Include:
      // Resolved includes are replaced by their directives; this one could not be read.
      if (!s->isConst) error(fs, s->pos, "the file 'include' names was not read");
      return;
    case StmtKind::Package:
      error(fs, s->pos, "a package may only appear at the top level of a file");
      return;
    case StmtKind::DefaultXmlNamespace: {
      if (!fs.setsDxns) {
        error(fs, s->pos, "'default xml namespace' may only be set in a function or script body");
        return;
      }
      // A constant string goes into the instruction itself; anything else is evaluated at run time
      // and taken from the stack.
      const Constant* c = folder_.fold(s->expr);
      if (c && c->kind == Constant::Kind::String) {
        fs.op(Opcode::SET_DEFAULT_XMLNS, str(c->string));
      } else {
        emitExpr(fs, s->expr);
        fs.op(Opcode::SET_DEFAULT_XMLNS_LATE);
      }
      return;
    }
  }
}

void CodeGen::emitVar(FunctionState& fs, Stmt* s) {
  for (const VarDecl& v : s->vars) {
    // A declaration without an initialiser writes no code, so inside a loop the variable keeps its
    // value from the previous pass.
    if (!v.init) continue;
    if (fs.kind == kScriptInit && s->isConst && !fs.findLocal(v.name)) {
      const GlobalDef* g = findGlobal(v.name, fs);
      // The address comparison makes sure the global found is this very declaration and not
      // another of the same name. It works because v is a reference into s->vars; a copy would
      // never match.
      if (g && g->var == &v && constantValue(v.init, g->type)) continue;  // stored in the trait
    }
    // A made-up identifier sends the declaration through the same reference code as an assignment,
    // so registers, slots and properties need no separate handling here.
    Expr id{ExprKind::Identifier};
    id.name = v.name;
    id.pos = v.pos;
    Ref ref{Ref::Kind::Value};
    if (!makeRef(fs, &id, ref, true)) continue;
    ref.isConst = false;  // the declaration itself initialises the constant
    // The target's object and key must be on the stack before the value, so this comes before the
    // initialiser is evaluated.
    refPrepare(fs, ref, false);
    StaticType valueType = emitValueFor(fs, v.init, ref.type);
    coerceTo(fs, ref.type, valueType);
    if (s->isConst && ref.kind == Ref::Kind::Name) {
      fs.op(Opcode::INIT_PROPERTY, ref.name);
    } else {
      refSet(fs, ref);
    }
    refRelease(fs, ref);
  }
}

void CodeGen::emitIf(FunctionState& fs, Stmt* s) {
  // With a constant condition only the chosen branch is visited. The other one yields no code, and
  // no errors from this pass either.
  if (const Constant* c = folder_.fold(s->expr)) {
    emitStatement(fs, ConstantFolder::toBoolean(*c) ? s->body : s->elseBody);
    return;
  }
  kvb::Label elseLabel = fs.body->newLabel();
  emitCondition(fs, s->expr, elseLabel, false);
  emitStatement(fs, s->body);
  if (s->elseBody) {
    kvb::Label end = fs.body->newLabel();
    // If the first branch ended in a jump or return, this jump is dropped and end may stay unused.
    // For "if (a) return 1; else return 2;" the code after the statement then stays unreachable
    // and is not written.
    fs.branch(Opcode::JUMP, end);
    fs.bind(elseLabel);
    emitStatement(fs, s->elseBody);
    fs.bind(end);
  } else {
    fs.bind(elseLabel);
  }
}

// The test is placed at the bottom: jump to test, top, body, continue label, update, test, break
// label. Each pass then costs one conditional jump back, not a test plus a jump.
void CodeGen::emitLoop(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels) {
  if (s->kind == StmtKind::For && s->init) {
    if (s->init->kind == StmtKind::Var) emitVar(fs, s->init);
    else emitExpr(fs, s->init->expr, false);
  }
  const Constant* c = s->expr ? folder_.fold(s->expr) : nullptr;
  bool alwaysTrue = !s->expr || (c && ConstantFolder::toBoolean(*c));
  bool alwaysFalse = c && !ConstantFolder::toBoolean(*c);
  // A while or for loop whose test is constantly false leaves just its initialiser, already
  // written above. A do-while still runs its body once.
  if (alwaysFalse && s->kind != StmtKind::DoWhile) return;
  if (!fs.reachable) return;

  ControlEntry e{ControlEntry::Kind::Loop};
  e.labels = labels;
  e.breakLabel = fs.body->newLabel();
  e.continueLabel = fs.body->newLabel();
  e.scopeCount = fs.scopes.size();
  kvb::Label top = fs.body->newLabel();
  kvb::Label test = fs.body->newLabel();
  // A do-while or endless loop falls straight into its body; the others must test first.
  if (s->kind != StmtKind::DoWhile && !alwaysTrue) fs.branch(Opcode::JUMP, test);
  // The builder is called directly because the jump above may have cleared reachable, and
  // fs.bindLoopHead would then bind the label without the LABEL instruction that the backward
  // branch needs.
  fs.body->bindLoopHead(top);
  // The branch back to top has not been written yet, so its use and the reachability of the body
  // are set by hand. Otherwise the body would be dropped as dead code.
  fs.labelUsed[top.id] = true;
  fs.reachable = true;
  fs.control.push_back(e);
  emitStatement(fs, s->body);
  fs.control.pop_back();
  // Bound before the update expression so that continue in a for loop still runs it. If nothing
  // falls or jumps here, the update is dropped too.
  fs.bind(e.continueLabel);
  if (s->kind == StmtKind::For && s->expr2) emitExpr(fs, s->expr2, false);
  fs.bind(test);
  if (alwaysTrue) fs.branch(Opcode::JUMP, top);
  else if (!alwaysFalse) emitCondition(fs, s->expr, top, true);
  // An endless loop without a break never uses this label, so the statements after it are not
  // written.
  fs.bind(e.breakLabel);
}

void CodeGen::emitForIn(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels) {
  emitExpr(fs, s->expr);
  // The register is kept untyped because HAS_NEXT_2 works on it in place and may store a different
  // object there.
  fs.op(Opcode::COERCE_ANY);
  uint32_t objReg = fs.allocTemp();
  fs.setLocal(objReg);
  // Index 0 stands before the first property; HAS_NEXT_2 moves it on before the first read, which
  // is why the loop is entered at its continue label.
  fs.op(Opcode::PUSH_BYTE, 0);
  uint32_t idxReg = fs.allocTemp();
  fs.setLocal(idxReg);

  ControlEntry e{ControlEntry::Kind::Loop};
  e.labels = labels;
  e.breakLabel = fs.body->newLabel();
  e.continueLabel = fs.body->newLabel();
  e.scopeCount = fs.scopes.size();
  e.ownedRegs = {objReg, idxReg};
  kvb::Label top = fs.body->newLabel();
  fs.branch(Opcode::JUMP, e.continueLabel);
  fs.body->bindLoopHead(top);
  fs.labelUsed[top.id] = true;
  fs.reachable = true;

  fs.getLocal(objReg);
  fs.getLocal(idxReg);
  fs.op(s->each ? Opcode::NEXT_VALUE : Opcode::NEXT_NAME);
  // The name or value is parked in a register because the target's object and key have to go on
  // the stack beneath it.
  uint32_t valueReg = fs.allocTemp();
  fs.setLocal(valueReg);
  Expr id{ExprKind::Identifier};
  Expr* target = s->target;
  // A variable declared in the loop head is treated as a plain identifier target; only the first
  // declaration is used.
  if (s->init) {
    const VarDecl& v = s->init->vars[0];
    id.name = v.name;
    id.pos = v.pos;
    target = &id;
  }
  Ref ref{Ref::Kind::Value};
  if (makeRef(fs, target, ref, true)) {
    // Unlike emitVar, which clears isConst for the one initialising write, this write is repeated
    // on each pass, so a constant is refused.
    if (ref.isConst) error(fs, target->pos, "a constant may not be the variable of a for-in loop");
    refPrepare(fs, ref, false);
    fs.getLocal(valueReg);
    coerceTo(fs, ref.type);
    refSet(fs, ref);
    refRelease(fs, ref);
  } else {
    error(fs, target->pos, "invalid for-in variable");
  }
  // Released before the body, which is why it is not among ownedRegs; the body may reuse the
  // register.
  fs.freeTemp(valueReg);

  fs.control.push_back(e);
  emitStatement(fs, s->body);
  fs.control.pop_back();
  fs.bind(e.continueLabel);
  fs.op(Opcode::HAS_NEXT_2, objReg, idxReg);
  fs.branch(Opcode::IF_TRUE, top);
  fs.bind(e.breakLabel);
  // A break out of this loop does not kill the loop's own registers, so they are still live on
  // both paths that meet at the break label and are killed here once. Jumps that go further out
  // kill them through ownedRegs.
  fs.freeTemp(idxReg);
  fs.freeTemp(objReg);
}

void CodeGen::emitSwitch(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels) {
  // An int discriminant with dense int constant cases is a jump table.
  if (isIntSum(fs, s->expr) && !s->cases.empty()) {
    std::vector<int64_t> values;
    bool dense = true;
    for (const SwitchCase& c : s->cases) {
      if (!c.test) continue;
      const Constant* k = folder_.fold(c.test);
      // The range test comes before the cast, so infinities and huge numbers are never converted;
      // NaN already fails the trunc comparison. Duplicate values rule out a table, and the
      // comparison chain then lets the first match win.
      if (!k || k->kind != Constant::Kind::Number || std::trunc(k->number) != k->number ||
          std::fabs(k->number) > 1e9 || std::find(values.begin(), values.end(), static_cast<int64_t>(k->number)) != values.end()) {
        dense = false;
        break;
      }
      values.push_back(static_cast<int64_t>(k->number));
    }
    if (dense && !values.empty()) {
      int64_t lo = *std::min_element(values.begin(), values.end());
      int64_t hi = *std::max_element(values.begin(), values.end());
      int64_t span = hi - lo + 1;
      // Bounds the wasted entries. Cases 1, 2 and 10 span 10 with a limit of 4 * 3 + 8 = 20, so
      // they get a table; cases 0 and 100 span 101 against 16 and are compared one by one.
      if (span <= 4 * static_cast<int64_t>(values.size()) + 8 && span <= 1024) {
        emitSwitchTable(fs, s, labels, lo, span);
        return;
      }
    }
  }
  emitExpr(fs, s->expr);
  fs.op(Opcode::COERCE_ANY);
  uint32_t t = fs.allocTemp();
  fs.setLocal(t);
  std::vector<kvb::Label> caseLabels;
  int defaultIndex = -1;
  for (size_t i = 0; i < s->cases.size(); ++i) {
    caseLabels.push_back(fs.body->newLabel());
    if (!s->cases[i].test) {
      // The position of default is only remembered. The jump to it follows all the tests, so a
      // default written in the middle is still chosen last but keeps its place for fall-through.
      defaultIndex = static_cast<int>(i);
      continue;
    }
    fs.getLocal(t);
    emitExpr(fs, s->cases[i].test);
    fs.branch(Opcode::IF_STRICT_EQ, caseLabels[i]);
  }
  ControlEntry e{ControlEntry::Kind::Switch};
  e.ownedRegs = {t};
  e.labels = labels;
  e.breakLabel = fs.body->newLabel();
  e.scopeCount = fs.scopes.size();
  fs.branch(Opcode::JUMP, defaultIndex >= 0 ? caseLabels[defaultIndex] : e.breakLabel);
  fs.control.push_back(e);
  // The bodies are written one after another, so a case without a break runs on into the next.
  // Binding the label makes code reachable again after a case that ended in a break.
  for (size_t i = 0; i < s->cases.size(); ++i) {
    fs.bind(caseLabels[i]);
    emitStatements(fs, s->cases[i].body);
  }
  fs.control.pop_back();
  fs.bind(e.breakLabel);
  fs.freeTemp(t);
}

void CodeGen::emitSwitchTable(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels, int64_t lo,
                              int64_t span) {
  // The switch demands an int on the stack: SUBTRACT_INT or an explicit conversion gives one.
  StaticType intType = builtinType(StaticType::Kind::Int);
  emitValueFor(fs, s->expr, intType);
  // Shifts the lowest case to index 0: with cases 3 and 5, lo is 3, span is 3 and a value of 5
  // becomes index 2. Int wrap-around does no harm, since distinct values stay distinct after the
  // subtraction.
  if (lo != 0) {
    emitConstant(fs, Constant{Constant::Kind::Number, static_cast<double>(lo)});
    fs.op(Opcode::SUBTRACT_INT);
  } else {
    fs.op(Opcode::CONVERT_INT);
  }
  ControlEntry e{ControlEntry::Kind::Switch};
  e.labels = labels;
  e.breakLabel = fs.body->newLabel();
  e.scopeCount = fs.scopes.size();
  std::vector<kvb::Label> caseLabels;
  // Without a default clause, a value that matches nothing leaves the switch.
  kvb::Label defaultTarget = e.breakLabel;
  std::vector<kvb::Label> table(static_cast<size_t>(span), kvb::Label{});
  for (const SwitchCase& c : s->cases) {
    caseLabels.push_back(fs.body->newLabel());
    if (!c.test) {
      defaultTarget = caseLabels.back();
      continue;
    }
    // emitSwitch has checked that each test folds to a distinct whole number between lo and lo +
    // span - 1, so the index is in bounds and no entry is overwritten.
    table[static_cast<size_t>(static_cast<int64_t>(folder_.fold(c.test)->number) - lo)] = caseLabels.back();
  }
  // Holes are filled only now because default may come after other cases. For cases 3 and 5 the
  // table is case 3, default, case 5.
  for (kvb::Label& l : table)
    if (!l.valid()) l = defaultTarget;
  fs.lookupSwitch(defaultTarget, table);
  fs.control.push_back(e);
  for (size_t i = 0; i < s->cases.size(); ++i) {
    fs.bind(caseLabels[i]);
    emitStatements(fs, s->cases[i].body);
  }
  fs.control.pop_back();
  fs.bind(e.breakLabel);
}

// Leaves every control entry above `targetDepth` on the way to a jump or return: pops the
// with and catch scopes and runs the finally blocks, innermost first, with the handler ranges
// of the entries left suspended so the inlined code is not covered by them. The caller emits
// the jump and then calls resumeRanges.
void CodeGen::emitFinallyChain(FunctionState& fs, size_t targetDepth) {
  // Saved because the stacks are cut back while finally bodies are written. They are restored at
  // the end, as the source after the jump is still inside these statements.
  std::vector<ControlEntry> savedControl = fs.control;
  std::vector<ScopeEntry> savedScopes = fs.scopes;
  for (size_t i = fs.control.size(); i-- > targetDepth;) {
    ControlEntry entry = savedControl[i];
    if (entry.kind == ControlEntry::Kind::Scope) {
      fs.op(Opcode::POP_SCOPE);
      fs.scopes.resize(entry.scopeCount);
    }
    // Temporaries of the statements left die here, inside the handler ranges still open, so
    // those handlers never see them typed on one path and unset on another.
    for (uint32_t reg : entry.ownedRegs) fs.op(Opcode::KILL_LOCAL, reg);
    // Closed before the finally body is written, so an exception thrown by that inlined copy is
    // not sent back to the same try statement.
    if (entry.range) closeRange(fs, *entry.range);
    if (entry.kind == ControlEntry::Kind::Scope) {
    } else if (entry.kind == ControlEntry::Kind::Finally) {
      // The finally body must see only the statements around its try. A break or return inside it
      // would otherwise find this entry again and inline the same body without end.
      fs.control.resize(i);
      fs.scopes.resize(entry.scopeCount);
      int savedWith = fs.withDepth;
      // Recounted from the scopes that remain, so names in the finally body are not resolved as if
      // inside a with statement that has already been left.
      fs.withDepth = 0;
      for (const ScopeEntry& se : fs.scopes) fs.withDepth += se.isWith;
      emitStatement(fs, entry.finallyBody);
      fs.withDepth = savedWith;
      if (!fs.reachable) break;  // the finally block itself left (jump, return or throw)
    }
  }
  fs.control = savedControl;
  fs.scopes = savedScopes;
}

namespace {
// Takes the same depth as the emitFinallyChain call before it, and runs after the jump or return
// is written so that instruction stays outside the ranges.
void resumeRanges(CodeGen::FunctionState& fs, size_t targetDepth) {
  for (size_t i = targetDepth; i < fs.control.size(); ++i)
    if (fs.control[i].range) openRange(fs, *fs.control[i].range);
}
}  // namespace

void CodeGen::emitJump(FunctionState& fs, Stmt* s) {
  bool isBreak = s->kind == StmtKind::Break;
  int target = -1;
  // Searches from the innermost entry outwards. An unlabelled continue passes over a switch and
  // reaches the loop around it.
  for (int i = static_cast<int>(fs.control.size()) - 1; i >= 0; --i) {
    const ControlEntry& e = fs.control[i];
    if (!s->label.empty()) {
      if (std::find(e.labels.begin(), e.labels.end(), s->label) != e.labels.end()) {
        if (!isBreak && e.kind != ControlEntry::Kind::Loop) {
          error(fs, s->pos, "'continue' label '" + s->label + "' does not name a loop");
          return;
        }
        target = i;
        break;
      }
    } else if (e.kind == ControlEntry::Kind::Loop || (isBreak && e.kind == ControlEntry::Kind::Switch)) {
      target = i;
      break;
    }
  }
  if (target < 0) {
    if (!s->label.empty()) error(fs, s->pos, "label '" + s->label + "' was not found");
    else error(fs, s->pos, isBreak ? "'break' outside a loop or switch" : "'continue' outside a loop");
    return;
  }
  kvb::Label dest = isBreak ? fs.control[target].breakLabel : fs.control[target].continueLabel;
  // The target's own entry is not left, hence the + 1: a continue still needs the loop's
  // registers. With a loop holding a try-finally that holds a with, a break has target 0 and depth
  // 1: it pops the with scope, runs the finally block, then jumps.
  emitFinallyChain(fs, static_cast<size_t>(target) + 1);
  fs.branch(Opcode::JUMP, dest);
  resumeRanges(fs, static_cast<size_t>(target) + 1);
}

void CodeGen::emitReturn(FunctionState& fs, Stmt* s) {
  if (fs.kind == kScriptInit || fs.kind == kClassInit) {
    error(fs, s->pos, "'return' outside a function");
    return;
  }
  bool voidFunction = fs.hasReturnType && fs.returnType.kind == StaticType::Kind::Void;
  if (s->expr && (voidFunction || fs.kind == kInstanceInit)) {
    error(fs, s->expr->pos, fs.kind == kInstanceInit ? "a constructor may not return a value"
                                                     : "a function declared void may not return a value");
    return;
  }
  // A bare return is accepted when no return type is declared, or when it is void or untyped.
  if (!s->expr && fs.hasReturnType && !voidFunction && fs.returnType.kind != StaticType::Kind::Any) {
    error(fs, s->pos, "this function must return a value");
    return;
  }
  // Without a finally block there is nothing to run on the way out, and the scopes and registers
  // end with the call, so the unwinding is skipped.
  bool hasFinally = false;
  for (const ControlEntry& e : fs.control) hasFinally |= e.kind == ControlEntry::Kind::Finally;
  if (!s->expr) {
    if (hasFinally) emitFinallyChain(fs, 0);
    fs.op(Opcode::RETURN_VOID);
    if (hasFinally) resumeRanges(fs, 0);
    return;
  }
  StaticType valueType = fs.hasReturnType ? emitValueFor(fs, s->expr, fs.returnType) : emitExpr(fs, s->expr);
  if (!hasFinally) {
    if (fs.hasReturnType) coerceTo(fs, fs.returnType, valueType);
    fs.op(Opcode::RETURN_VALUE);
    return;
  }
  // The value is computed before the finally blocks run and is held untyped in a register
  // meanwhile. Its static type is lost that way, so it is coerced to the return type again after
  // being reloaded.
  fs.op(Opcode::COERCE_ANY);
  uint32_t t = fs.allocTemp();
  fs.setLocal(t);
  emitFinallyChain(fs, 0);
  fs.getLocal(t);
  if (fs.hasReturnType) coerceTo(fs, fs.returnType);
  fs.op(Opcode::RETURN_VALUE);
  fs.freeRegs.push_back(t);
  resumeRanges(fs, 0);
}

// A handler starts with an empty scope stack, so the first count scopes are pushed again from
// their registers, outermost first. The exception value stays on the operand stack throughout.
void CodeGen::restoreScopes(FunctionState& fs, size_t count) {
  for (size_t i = 0; i < count && i < fs.scopes.size(); ++i) {
    fs.getLocal(fs.scopes[i].reg);
    fs.op(fs.scopes[i].isWith ? Opcode::PUSH_WITH : Opcode::PUSH_SCOPE);
  }
}

void CodeGen::emitTry(FunctionState& fs, Stmt* s) {
  size_t scopeCount = fs.scopes.size();
  bool hasFinally = s->finallyBody != nullptr;
  // The control entries keep pointers to these locals, so both entries must be popped before this
  // method returns.
  TryRange finallyRange, catchRange;
  kvb::Label end = fs.body->newLabel();
  size_t baseDepth = fs.control.size();

  // Pushed outside the catch range and kept open over the catch bodies, so an exception thrown in
  // a catch clause still runs the finally block.
  if (hasFinally) {
    ControlEntry f{ControlEntry::Kind::Finally};
    f.finallyBody = s->finallyBody;
    f.scopeCount = scopeCount;
    f.range = &finallyRange;
    fs.control.push_back(f);
    openRange(fs, finallyRange);
  }
  if (!s->catches.empty()) {
    ControlEntry r{ControlEntry::Kind::Range};
    r.scopeCount = scopeCount;
    r.range = &catchRange;
    fs.control.push_back(r);
    openRange(fs, catchRange);
  }
  emitStatement(fs, s->body);
  if (!s->catches.empty()) {
    // Ends the range before any catch body is written, so an exception thrown in one clause is not
    // caught by the clauses beside it.
    closeRange(fs, catchRange);
    fs.control.pop_back();
  }
  // Normal completion: run the finally block and continue after the statement.
  auto leaveNormally = [&] {
    if (!fs.reachable) return;
    if (hasFinally) {
      // Writes a copy of the finally block for this exit, then reopens its range so that the catch
      // clauses written next are covered as well.
      emitFinallyChain(fs, baseDepth);
      fs.branch(Opcode::JUMP, end);
      resumeRanges(fs, baseDepth);
    } else {
      fs.branch(Opcode::JUMP, end);
    }
  };
  leaveNormally();

  // Catch clauses.
  // Closures in a catch body must see the catch variable by name: it then lives in a catch scope.
  bool catchScopes = fs.hasNested || fs.hasActivation;
  for (const CatchClause& c : s->catches) {
    if (catchRange.segments.empty()) break;  // nothing in the try body can throw into a handler
    StaticType type = c.type ? resolveType(c.type, &fs, fs.file) : StaticType{};
    uint32_t typeName = type.name;
    uint32_t varName = qname(publicNs_, c.name);
    uint32_t handlerIndex = 0;
    bool first = true;
    // One handler is added per segment and clause, so two segments and two clauses give four. Try
    // statements nested in the body added theirs while it was written, ahead of these.
    for (auto& seg : catchRange.segments) {
      uint32_t idx = fs.body->addRawHandler({seg.first, seg.second, fs.offset(), typeName, varName});
      // The handlers of one clause share type and variable name, so the first can stand for all of
      // them in NEW_CATCH.
      if (first) handlerIndex = idx;
      first = false;
    }
    // A handler is entered by an exception and not by a branch, so no label would mark this code
    // reachable.
    fs.reachable = true;
    restoreScopes(fs, scopeCount);
    if (catchScopes) {
      uint32_t cs = fs.allocTemp();
      // The exception is on the stack. NEW_CATCH puts the scope object above it, a copy goes to
      // the register, and SWAP brings the exception on top so that SET_SLOT stores it in slot 1.
      fs.op(Opcode::NEW_CATCH, handlerIndex);
      fs.op(Opcode::DUP);
      fs.setLocal(cs);
      fs.op(Opcode::SWAP);
      fs.op(Opcode::SET_SLOT, 1);
      fs.getLocal(cs);
      fs.op(Opcode::PUSH_SCOPE);
      fs.scopes.push_back({cs, false});
      ControlEntry scopeEntry{ControlEntry::Kind::Scope};
      scopeEntry.scopeCount = scopeCount;
      scopeEntry.ownedRegs = {cs};
      fs.control.push_back(scopeEntry);
      LocalVar lv;
      lv.where = LocalVar::Where::Slot;
      lv.reg = cs;
      lv.slot = 1;
      lv.type = type;
      fs.blockNames.push_back({c.name, lv});
      emitStatement(fs, c.body);
      fs.blockNames.pop_back();
      fs.control.pop_back();
      // Needed only when the body falls through; a break or continue out of it has popped the
      // scope in emitFinallyChain.
      if (fs.reachable) fs.op(Opcode::POP_SCOPE);
      fs.scopes.pop_back();
      fs.freeTemp(cs);
    } else {
      // The register is untyped: it may be live at a handler that other paths reach unset.
      uint32_t r = fs.allocTemp();
      fs.op(Opcode::COERCE_ANY);
      fs.setLocal(r);
      LocalVar lv;
      lv.reg = r;
      fs.blockNames.push_back({c.name, lv});
      // This entry has no label, so no jump can target it. It is there to have the register killed
      // when a jump leaves the catch body.
      ControlEntry owner{ControlEntry::Kind::Block};
      owner.scopeCount = fs.scopes.size();
      owner.ownedRegs = {r};
      fs.control.push_back(owner);
      emitStatement(fs, c.body);
      fs.control.pop_back();
      fs.blockNames.pop_back();
      fs.freeTemp(r);
    }
    leaveNormally();
  }

  if (hasFinally) {
    closeRange(fs, finallyRange);
    // Popped before the finally body is written below, so exits from that body do not run it
    // again.
    fs.control.pop_back();
    if (!finallyRange.segments.empty()) {
      uint32_t target = fs.offset();
      // Type 0 catches any exception, and name 0 means there is no catch variable.
      for (auto& seg : finallyRange.segments) fs.body->addRawHandler({seg.first, seg.second, target, 0, 0});
      fs.reachable = true;
      restoreScopes(fs, scopeCount);
      uint32_t t = fs.allocTemp();
      fs.setLocal(t);
      emitStatement(fs, s->finallyBody);
      if (fs.reachable) {
        fs.getLocal(t);
        // The exception is already back on the stack, so the register can be killed before the
        // rethrow, while this code is still reachable.
        fs.freeTemp(t);
        fs.op(Opcode::THROW);
      } else {
        fs.freeRegs.push_back(t);
      }
    }
  }
  // Reached only if the try body or a catch clause completed normally; otherwise the code after
  // the statement stays dead.
  fs.bind(end);
}

void CodeGen::emitWith(FunctionState& fs, Stmt* s) {
  emitExpr(fs, s->expr);
  fs.op(Opcode::COERCE_ANY);  // the register stays untyped on every path a handler sees
  uint32_t w = fs.allocTemp();
  // One copy of the object becomes the scope and the other stays in the register, from which
  // restoreScopes can push it again in a handler.
  fs.op(Opcode::DUP);
  fs.setLocal(w);
  fs.op(Opcode::PUSH_WITH);
  fs.scopes.push_back({w, true});
  ControlEntry e{ControlEntry::Kind::Scope};
  // Counts the scopes without this one, so cutting the list back to scopeCount removes the with
  // scope itself.
  e.scopeCount = fs.scopes.size() - 1;
  e.ownedRegs = {w};
  fs.control.push_back(e);
  fs.withDepth++;
  emitStatement(fs, s->body);
  fs.withDepth--;
  fs.control.pop_back();
  if (fs.reachable) fs.op(Opcode::POP_SCOPE);
  fs.scopes.pop_back();
  fs.freeTemp(w);
}

}  // namespace korvex::kvc
