// Declarations: scripts, classes, interfaces, functions, namespaces and their traits; name and
// type resolution shared by the statement and expression generators.
#include <algorithm>

#include "compiler/CodeGen.h"
#include "compiler/CodeGenState.h"
#include "compiler/FunctionScan.h"

namespace korvex::kvc {

using kvb::Opcode;
using kvb::Trait;

// Package that declareProgram opens and wildcard-imports for each file, so the vector type can be
// written as a bare name without an import statement.
const char* const kVectorPackage = "__KVQ__.vec";

// publicNs_ has to be set before the loop, because each builtin's qname is built in that
// namespace. The entries carry no ClassInfo; resolveType adds one to its own copy when the
// compilation declares the type itself.
CodeGen::CodeGen(Diagnostics& diags, const ImportedDefinitions* imports) : diags_(diags), imports_(imports) {
  publicNs_ = writer_.publicNamespace();
  struct Builtin {
    const char* name;
    StaticType::Kind kind;
  };
  static const Builtin kBuiltins[] = {
      {"int", StaticType::Kind::Int},         {"uint", StaticType::Kind::Uint},
      {"Number", StaticType::Kind::Number},   {"Boolean", StaticType::Kind::Boolean},
      {"String", StaticType::Kind::String},   {"Object", StaticType::Kind::Object},
  };
  for (const Builtin& b : kBuiltins) {
    StaticType t;
    t.kind = b.kind;
    t.name = qname(publicNs_, b.name);
    builtinTypes_[b.name] = t;
  }
}

CodeGen::~CodeGen() = default;

void CodeGen::error(const SourceFile* file, uint32_t pos, const std::string& message) {
  diags_.error(file, pos, message);
}

void CodeGen::error(FunctionState& fs, uint32_t pos, const std::string& message) {
  diags_.error(fs.file, pos, message);
}

// Scans the six-entry table by kind. A kind outside it, such as Void, Null or Named, gives a
// default StaticType, that is Any with name 0.
StaticType CodeGen::builtinType(StaticType::Kind kind) {
  for (auto& [name, t] : builtinTypes_)
    if (t.kind == kind) return t;
  return {};
}

// The unnamed package has no namespace of its own: its public definitions live in publicNs_, so
// comparing a definition's ns with packageNs("") works as for a named package.
uint32_t CodeGen::packageNs(const std::string& package) {
  return package.empty() ? publicNs_ : writer_.packageNamespace(package);
}

// Lookups decide whether a definition is internal by comparing its ns with this result, so they
// rely on the writer giving one index for the same kind and name.
uint32_t CodeGen::internalNs(const std::string& package) {
  return writer_.namespaceEntry(kvb::NamespaceKind::PackageInternal, package);
}

// The namespace of a script-level definition: public means the package's namespace, internal
// (the default) the package-internal one. private and protected make no sense at this level.
uint32_t CodeGen::definitionNs(const Attributes* attrs, const std::string& package, const SourceFile* file,
                               uint32_t pos) {
  if (attrs) {
    // Reporting does not end the function: a usable namespace is still returned so that
    // declaration can go on, and compile stops later on the recorded error.
    if (attrs->isPrivate || attrs->isProtected)
      error(file, pos, "'private' and 'protected' may only be used on class members");
    if (attrs->isPublic) return packageNs(package);
    if (!attrs->ns.empty()) {
      // This runs while globals_ is still being filled, so only namespaces declared earlier are
      // found. Within a program the package blocks are declared before the file's own top level.
      auto range = globals_.equal_range(attrs->ns);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second.kind == GlobalDef::Kind::Namespace) return it->second.nsValue;
      error(file, attrs->nsPos, "namespace '" + attrs->ns + "' was not found");
    }
  }
  // Also the result after an unknown user namespace was reported, so callers get a valid index in
  // each case.
  return internalNs(package);
}

// Picks the namespace that decides who can see a class member. It needs the namespaces
// declareClass created for the class, and for user namespaces the class members declared so far,
// since declareClassMembers fills that table in source order.
uint32_t CodeGen::memberNs(const Attributes* attrs, ClassInfo* cls, const SourceFile* file, uint32_t pos) {
  // Interface members share one namespace derived from the interface's qualified name, which is
  // why access attributes are refused here.
  if (cls->node->isInterface) {
    if (attrs && (attrs->isPublic || attrs->isPrivate || attrs->isProtected || attrs->isInternal))
      error(file, pos, "interface members may not have access attributes");
    return cls->interfaceNs;
  }
  if (!attrs) return internalNs(cls->package);
  if (attrs->isPublic) return publicNs_;
  if (attrs->isPrivate) return cls->privateNs;
  // Static and instance protected members get separate namespaces. resolveNamespaceConstant makes
  // the same choice for protected:: from fs.isStatic, so the two must agree.
  if (attrs->isProtected) return attrs->isStatic ? cls->staticProtectedNs : cls->protectedNs;
  if (!attrs->ns.empty()) {
    // A user namespace declared at script level or in this class.
    auto range = globals_.equal_range(attrs->ns);
    // A script-level namespace wins over one of the same name declared in the class, because
    // globals_ is searched first.
    for (auto it = range.first; it != range.second; ++it)
      if (it->second.kind == GlobalDef::Kind::Namespace) return it->second.nsValue;
    auto m = cls->members.find(attrs->ns);
    if (m != cls->members.end())
      for (const MemberInfo& mi : m->second)
        if (mi.kind == MemberInfo::Kind::Namespace) return mi.nsValue;
    error(file, attrs->nsPos, "namespace '" + attrs->ns + "' was not found");
    return publicNs_;
  }
  return internalNs(cls->package);
}

// ---------------------------------------------------------------------------------------------
// Compilation driver

std::vector<uint8_t> CodeGen::compile(const std::vector<Program>& programs) {
  size_t n = programs.size();
  scriptCount_ = n;
  scriptClasses_.assign(n, {});
  scriptContexts_.assign(n, nullptr);
  // Every program is declared before imports and class headers are looked at, so a file may import
  // from, or extend a class of, a file that comes later in the list.
  for (size_t i = 0; i < n; ++i) declareProgram(programs[i], static_cast<int>(i));
  for (size_t i = 0; i < n; ++i) {
    checkImports(programs[i].stmts, programs[i].file);
    for (Stmt* s : programs[i].stmts)
      if (s->kind == StmtKind::Package) checkImports(s->stmts, programs[i].file);
  }
  resolveClassHeaders();
  // Member types and namespaces need the finished class headers, and emission needs the members of
  // every class, so this pass stands between the two.
  for (auto& c : classes_) declareClassMembers(c.get());
  // Ordering and emission start only from declarations without errors, so they need not cope with
  // half-resolved classes.
  if (diags_.hasErrors()) return {};
  orderClasses();
  for (ClassInfo* c : classOrder_) emitClass(c);
  for (size_t i = 0; i < n; ++i) {
    emitScript(programs[i], static_cast<int>(i));
  }
  // Emission reports errors of its own, so the check is repeated before the unit is written out.
  if (diags_.hasErrors()) return {};
  // A failure inside the writer becomes a diagnostic without a source position and the same empty
  // result as any other error, so callers have one failure path.
  try {
    return writer_.finish();
  } catch (const std::exception& e) {
    diags_.error(std::string("internal error while writing the unit: ") + e.what());
    return {};
  }
}

// Checks the imports of one statement list without descending into it; compile calls it again for
// each package block. It must run after all programs are declared, since it consults packagesSeen_
// and globals_.
void CodeGen::checkImports(const std::vector<Stmt*>& stmts, const SourceFile* file) {
  for (Stmt* s : stmts) {
    if (s->kind != StmtKind::Import) continue;
    bool known = packagesSeen_.count(s->name) || (imports_ && imports_->hasPackage(s->name));
    if (known && s->importName != "*") {
      bool found = false;
      auto range = globals_.equal_range(s->importName);
      // The namespace comparison admits only definitions in the package's public namespace. An
      // internal definition with the right name and package still counts as not found.
      for (auto it = range.first; it != range.second; ++it)
        if (it->second.package == s->name && it->second.ns == packageNs(s->name)) found = true;
      if (imports_)
        for (const ImportedDefinition* d : imports_->find(s->importName)) found |= d->package == s->name;
      if (!found) error(file, s->pos, "definition '" + s->name + "." + s->importName + "' was not found");
    } else if (!known && (strictImports_ || s->name.empty())) {
      // Without strict imports an unknown package is accepted silently, except when the import has
      // no package name at all.
      error(file, s->pos, "package '" + s->name + "' was not found");
    }
  }
}

void CodeGen::collectImports(const std::vector<Stmt*>& stmts, FileContext* ctx) {
  for (Stmt* s : stmts) {
    if (s->kind != StmtKind::Import) continue;
    if (s->importName == "*") ctx->wildcardImports.insert(s->name);
    else ctx->singleImports.insert({s->name, s->importName});
    uint32_t ns = packageNs(s->name);
    if (std::find(ctx->openNs.begin(), ctx->openNs.end(), ns) == ctx->openNs.end()) ctx->openNs.push_back(ns);
  }
}

// Builds the contexts of one file and declares its definitions. The order matters: file imports
// come first because package contexts copy them, then the package blocks, then the top level, and
// 'use namespace' last because it needs the namespaces already in globals_.
void CodeGen::declareProgram(const Program& program, int script) {
  contexts_.push_back(std::make_unique<FileContext>());
  // contexts_ holds pointers, so this raw pointer stays valid when the loop below adds package
  // contexts. ClassInfo keeps such a pointer too, so contexts must live as long as the generator.
  FileContext* top = contexts_.back().get();
  top->file = program.file;
  top->openNs = {publicNs_, internalNs(""), packageNs(kVectorPackage)};
  top->wildcardImports.insert(kVectorPackage);  // the vector package is always imported
  scriptContexts_[script] = top;
  collectImports(program.stmts, top);
  for (Stmt* s : program.stmts) {
    if (s->kind != StmtKind::Package) continue;
    contexts_.push_back(std::make_unique<FileContext>());
    FileContext* pkg = contexts_.back().get();
    pkg->file = program.file;
    pkg->package = s->name;
    pkg->inPackage = true;
    pkg->openNs = {publicNs_, internalNs(s->name)};
    // For an unnamed package block this would be publicNs_ again, which is already in the list.
    if (!s->name.empty()) pkg->openNs.push_back(packageNs(s->name));
    // These are copies: an import added to the package context by the collectImports call below
    // does not leak into the rest of the file.
    pkg->wildcardImports = top->wildcardImports;
    pkg->singleImports = top->singleImports;
    for (uint32_t ns : top->openNs)
      if (std::find(pkg->openNs.begin(), pkg->openNs.end(), ns) == pkg->openNs.end()) pkg->openNs.push_back(ns);
    collectImports(s->stmts, pkg);
    packageContexts_[s] = pkg;
    packagesSeen_.insert(s->name);
    declareDirectives(s->stmts, pkg, script);
  }
  // Package statements in this list land in the default case of declareDirectives, so their
  // contents are not declared a second time.
  declareDirectives(program.stmts, top, script);
  // 'use namespace' at the top of a file or package opens the namespace for everything in it.
  auto openUsed = [&](const std::vector<Stmt*>& stmts, FileContext* ctx) {
    for (Stmt* s : stmts) {
      // Only a plain, unqualified name can be looked up here; other namespace expressions are
      // passed over without an error.
      if (s->kind != StmtKind::UseNamespace || s->target->kind != ExprKind::Identifier || s->target->c) continue;
      auto range = globals_.equal_range(s->target->name);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second.kind == GlobalDef::Kind::Namespace &&
            std::find(ctx->openNs.begin(), ctx->openNs.end(), it->second.nsValue) == ctx->openNs.end())
          ctx->openNs.push_back(it->second.nsValue);
    }
  };
  openUsed(program.stmts, top);
  for (Stmt* s : program.stmts)
    if (s->kind == StmtKind::Package) openUsed(s->stmts, packageContexts_[s]);
}

// Script-level definitions, recursively through blocks (a var in a block at script level is a
// global like any other).
void CodeGen::declareDirectives(const std::vector<Stmt*>& stmts, FileContext* ctx, int script) {
  for (Stmt* s : stmts) {
    switch (s->kind) {
      case StmtKind::Class:
        declareClass(s->cls, ctx, script);
        break;
      case StmtKind::Function: {
        GlobalDef d;
        d.kind = GlobalDef::Kind::Function;
        d.package = ctx->package;
        d.name = s->func->name;
        // The namespace is part of the identity of a definition: the duplicate check below,
        // findClass and findGlobal all compare it.
        d.ns = definitionNs(s->attrs, ctx->package, ctx->file, s->pos);
        d.qname = qname(d.ns, d.name);
        d.script = script;
        d.func = s->func;
        d.decl = s;
        // Only an ordinary function outside a package block becomes a replaceable Function object.
        // Native functions and accessors are excluded even there.
        d.functionObject = !ctx->inPackage && !(s->attrs && s->attrs->isNative) && s->func->accessor == FunctionNode::Accessor::None;
        d.order = declarationCounter_++;
        auto range = globals_.equal_range(d.name);
        bool dup = false;
        // Only the same script counts. Two scripts may each define a function of this name, and
        // findGlobal then prefers the one belonging to the script being compiled.
        for (auto it = range.first; it != range.second; ++it)
          if (it->second.ns == d.ns && it->second.script == script) dup = true;
        if (dup) {
          error(ctx->file, s->pos, "'" + d.name + "' is already defined");
          break;
        }
        globals_.emplace(d.name, d);
        break;
      }
      case StmtKind::Var:
        declareGlobalVar(s, ctx, script);
        break;
      case StmtKind::Namespace: {
        GlobalDef d;
        d.kind = GlobalDef::Kind::Namespace;
        d.package = ctx->package;
        d.name = s->name;
        // ns is where the namespace's name is defined, while nsValue further down is the namespace
        // it stands for. Lookups of a user namespace return nsValue.
        d.ns = definitionNs(s->attrs, ctx->package, ctx->file, s->pos);
        d.qname = qname(d.ns, d.name);
        std::string uri;
        if (s->expr) {
          if (s->expr->kind != ExprKind::String) error(ctx->file, s->expr->pos, "a namespace URI must be a string literal");
          else uri = s->expr->name;
        } else {
          // Without a URI one is made from the package and name: namespace n in package a.b
          // becomes "a.b:n", and in the unnamed package just "n".
          uri = (ctx->package.empty() ? "" : ctx->package + ":") + s->name;
        }
        d.nsValue = writer_.namespaceEntry(kvb::NamespaceKind::Namespace, uri);
        d.script = script;
        d.decl = s;
        d.order = declarationCounter_++;
        globals_.emplace(d.name, d);
        break;
      }
      case StmtKind::Block:
        declareDirectives(s->stmts, ctx, script);
        break;
      case StmtKind::If:
      case StmtKind::While:
      case StmtKind::DoWhile:
      case StmtKind::Labeled:
      case StmtKind::With:
      case StmtKind::For:
      case StmtKind::ForIn:
      case StmtKind::Try:
      case StmtKind::Switch: {
        // Variables declared inside statements at script level are globals too.
        std::vector<Stmt*> inner;
        // The two scans yield flat lists of the var and function statements inside s, so this
        // switch needs no case for each nested statement form. Nothing else inside such statements
        // is declared.
        FunctionScan::collectVarStatements(s, inner);
        for (Stmt* v : inner) declareGlobalVar(v, ctx, script);
        std::vector<Stmt*> funcs;
        FunctionScan::collectFunctionStatements(s, funcs);
        // Sending the functions back through this method gives them the same namespace and
        // duplicate checks as functions written directly at script level.
        declareDirectives(funcs, ctx, script);
        break;
      }
      default:
        break;
    }
  }
}

// Declares each variable of one statement. A repeated name adds no second entry, so the first
// declaration supplies the type and the initial record.
void CodeGen::declareGlobalVar(Stmt* s, FileContext* ctx, int script) {
  for (const VarDecl& v : s->vars) {
    uint32_t ns = definitionNs(s->attrs, ctx->package, ctx->file, v.pos);
    // A second 'var' of the same name in the same script is the same variable.
    bool exists = false;
    auto range = globals_.equal_range(v.name);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.ns == ns && it->second.script == script) {
        // Repeating a name is allowed only when both declarations are 'var'. A const on either
        // side, or an existing function, class or namespace, is a conflict.
        if (it->second.kind != GlobalDef::Kind::Var || s->isConst) {
          error(ctx->file, v.pos, "'" + v.name + "' is already defined");
        } else if (v.type) {
          // A throwaway FunctionState hands the file's package and imports to resolveType. An
          // unannotated repeat is always accepted; with an annotation, var a:int followed by var
          // a:String is an error because kind and name differ.
          FunctionState tmp;
          tmp.ctx = ctx;
          tmp.file = ctx->file;
          if (!(resolveType(v.type, &tmp, ctx->file) == it->second.type))
            error(ctx->file, v.pos, "'" + v.name + "' is already declared with another type");
        }
        exists = true;
      }
    }
    if (exists) continue;
    GlobalDef d;
    d.kind = s->isConst ? GlobalDef::Kind::Const : GlobalDef::Kind::Var;
    d.package = ctx->package;
    d.name = v.name;
    d.ns = ns;
    d.qname = qname(ns, v.name);
    d.script = script;
    d.decl = s;
    // Points into the vars vector of the statement, so the syntax tree must outlive this record
    // and the vector must not grow afterwards.
    d.var = &v;
    d.order = declarationCounter_++;
    FunctionState tmp;
    tmp.ctx = ctx;
    tmp.file = ctx->file;
    // A variable without annotation gets the default type, Any.
    d.type = v.type ? resolveType(v.type, &tmp, ctx->file) : StaticType{};
    globals_.emplace(d.name, d);
  }
}

// Creates the ClassInfo with its namespaces and registers it as a global. Bases, interfaces and
// members stay unresolved here, because the classes they name may not be declared yet;
// resolveClassHeaders and declareClassMembers fill them in.
void CodeGen::declareClass(ClassNode* node, FileContext* ctx, int script) {
  auto info = std::make_unique<ClassInfo>();
  ClassInfo* c = info.get();
  c->node = node;
  c->ctx = ctx;
  c->package = ctx->package;
  c->name = node->name;
  c->script = script;
  if (!ctx->inPackage && node->attrs && node->attrs->isPublic)
    error(ctx->file, node->pos, "'public' classes must be defined in a package");
  c->ns = definitionNs(node->attrs, ctx->package, ctx->file, node->pos);
  c->qname = qname(c->ns, c->name);
  std::string qualified = (c->package.empty() ? "" : c->package + ":") + c->name;
  // Private namespaces are never shared; give each class its own, with a distinct URI.
  std::string privateUri = qualified;
  while (privateNsByClass_.count(privateUri)) privateUri += "$";
  // If a class a:B already took its name, the loop above has moved on to "a:B$", so the two
  // classes cannot reach each other's private members.
  c->privateNs = writer_.privateNamespace(privateUri);
  privateNsByClass_[privateUri] = c->privateNs;
  // The protected namespace is named by the plain "package:Name". resolveClassHeaders rebuilds
  // exactly this string for an imported base class, so both places have to change together.
  c->protectedNs = writer_.namespaceEntry(kvb::NamespaceKind::Protected, qualified);
  c->staticProtectedNs = writer_.namespaceEntry(kvb::NamespaceKind::StaticProtected, qualified);
  if (node->isInterface) c->interfaceNs = writer_.namespaceEntry(kvb::NamespaceKind::Namespace, qualified);
  // Classes must be unique by package and name across all scripts, unlike functions and variables,
  // which are compared within one script. The check precedes the insertion into classes_, or the
  // class would match itself.
  for (auto& other : classes_) {
    if (other->name == c->name && other->package == c->package) {
      error(ctx->file, node->pos, "class '" + c->name + "' is already defined");
      break;
    }
  }
  GlobalDef d;
  d.kind = GlobalDef::Kind::Class;
  d.package = c->package;
  d.name = c->name;
  d.ns = c->ns;
  d.qname = c->qname;
  d.cls = c;
  d.script = script;
  d.order = declarationCounter_++;
  globals_.emplace(d.name, d);
  // classes_ owns the record, while scriptClasses_, the global definition and StaticType hold raw
  // pointers to it. Moving the unique_ptr leaves the object where it is, so c stays valid.
  scriptClasses_[script].push_back(c);
  classes_.push_back(std::move(info));
}

// Resolves base classes and interfaces once every class of the compilation is declared.
void CodeGen::resolveClassHeaders() {
  for (auto& owned : classes_) {
    ClassInfo* c = owned.get();
    FunctionState tmp;
    tmp.ctx = c->ctx;
    tmp.file = c->ctx->file;
    ClassNode* node = c->node;
    // Only a baseless class named Object in the unnamed package is taken as the root; an Object
    // class in any other package gets a base like every other class.
    bool isRootObject = c->name == "Object" && c->package.empty() && !node->base && !node->isInterface;
    if (isRootObject) {
      c->baseName = 0;  // the root of every class hierarchy has no base (the builtin image defines it)
      c->baseIsObject = false;
    } else if (!node->isInterface) {
      if (node->base) {
        StaticType t = resolveType(node->base, &tmp, c->ctx->file);
        if (t.kind == StaticType::Kind::Named || t.kind == StaticType::Kind::Object) {
          // An imported base has a name but no ClassInfo, so base stays null and later walks along
          // the base chain end at this class.
          c->baseName = t.name;
          c->base = const_cast<ClassInfo*>(t.cls);
          c->baseIsObject = t.kind == StaticType::Kind::Object;
          if (!c->base && !c->baseIsObject) {
            // An imported base compiled by kvc keeps its protected members in (protected, "pkg:Name").
            bool ambiguous = false;
            // StaticType does not record the package, so the definition is looked up once more to
            // get it. For Base in a.b the protected namespace is then "a.b:Base", which
            // openNamespaceSet adds so that inherited protected members can be reached.
            if (const GlobalDef* g = findImported(node->base->qualifier, node->base->name, &tmp, ambiguous))
              c->importedBaseProtectedNs = writer_.namespaceEntry(
                  kvb::NamespaceKind::Protected, (g->package.empty() ? "" : g->package + ":") + g->name);
          }
          if (c->base && c->base->node->isInterface)
            error(c->ctx->file, node->base->pos, "a class may not extend an interface; use 'implements'");
          if (c->base && c->base->node->attrs && c->base->node->attrs->isFinal)
            error(c->ctx->file, node->base->pos, "class '" + c->base->name + "' is final and cannot be extended");
        } else if (t.kind != StaticType::Kind::Any || node->base->kind != TypeRef::Kind::Any) {
          // A name without an extendable kind means a builtin such as int. When the lookup itself
          // failed the name is 0 and resolveType has already reported it, so no second message is
          // given.
          if (t.name != 0) error(c->ctx->file, node->base->pos, "class '" + node->base->name + "' cannot be extended");
          c->baseName = builtinType(StaticType::Kind::Object).name;
        }
        // Reached without a name for 'extends *', which then counts as extending Object.
        if (!c->baseName) c->baseName = builtinType(StaticType::Kind::Object).name;
      } else {
        c->baseName = builtinType(StaticType::Kind::Object).name;
        // Where the compilation defines Object itself, it is the base to order classes after.
        ClassInfo* root = findClass("", "Object", &tmp);
        if (root && root->package.empty() && root != c) c->base = root;
      }
    }
    for (TypeRef* i : node->interfaces) {
      StaticType t = resolveType(i, &tmp, c->ctx->file);
      // Name 0 means the type was not resolved, which resolveType has reported, or was written as
      // '*'; neither can be recorded as an interface.
      if (!t.name) continue;
      if (t.cls && !t.cls->node->isInterface) {
        error(c->ctx->file, i->pos, "'" + i->name + "' is not an interface");
        continue;
      }
      c->interfaceNames.push_back(t.name);
      // An imported interface is recorded by name only, since there is no ClassInfo to link to.
      if (t.cls) c->interfaces.push_back(const_cast<ClassInfo*>(t.cls));
    }
  }
  // Reject inheritance cycles (they would make the class order and member lookup loop).
  for (auto& owned : classes_) {
    // This needs every base link in place, hence a second loop. The step limit ends walks that
    // enter a cycle not containing their start: with three classes where C extends A, A extends B
    // and B extends A, the walk from C never meets C and stops at step 4. A valid chain has fewer
    // steps than there are classes.
    ClassInfo* slow = owned.get();
    int steps = 0;
    for (ClassInfo* b = slow->base; b; b = b->base) {
      if (b == slow || ++steps > static_cast<int>(classes_.size())) {
        error(slow->ctx->file, slow->node->pos, "class '" + slow->name + "' inherits from itself");
        // Cutting the link and falling back to Object makes later walks through this class end.
        slow->base = nullptr;
        slow->baseName = builtinType(StaticType::Kind::Object).name;
        break;
      }
    }
  }
}

// Fills the member table of one class in source order. Functions and namespaces share the tail of
// the loop, where accessor pairs are merged; variables are added in their own branch because one
// statement can declare several.
void CodeGen::declareClassMembers(ClassInfo* c) {
  const SourceFile* file = c->ctx->file;
  for (Stmt* s : c->node->members) {
    MemberInfo m;
    std::string name;
    Attributes* attrs = s->attrs;
    FunctionState tmp;
    tmp.ctx = c->ctx;
    tmp.file = file;
    tmp.cls = c;
    if (s->kind == StmtKind::Function) {
      FunctionNode* f = s->func;
      name = f->name;
      m.kind = f->accessor == FunctionNode::Accessor::Getter   ? MemberInfo::Kind::Getter
               : f->accessor == FunctionNode::Accessor::Setter ? MemberInfo::Kind::Setter
                                                               : MemberInfo::Kind::Method;
      m.isStatic = attrs && attrs->isStatic;
      if (m.kind == MemberInfo::Kind::Method) m.func = f;
      // A static method or an accessor with the class's name is an ordinary member; only a plain
      // instance method becomes the constructor.
      if (name == c->name && !m.isStatic && m.kind == MemberInfo::Kind::Method) {
        c->constructor = f;
        if (c->node->isInterface) error(file, s->pos, "an interface may not declare a constructor");
        if (f->returnType) error(file, f->returnType->pos, "a constructor may not declare a return type");
        continue;  // the constructor is the instance initialiser, not a member
      }
      if (f->returnType) m.type = resolveType(f->returnType, &tmp, file);
      if (c->node->isInterface && m.isStatic) error(file, s->pos, "interface members may not be static");
    } else if (s->kind == StmtKind::Var) {
      for (const VarDecl& v : s->vars) {
        MemberInfo vm;
        vm.kind = s->isConst ? MemberInfo::Kind::Const : MemberInfo::Kind::Var;
        vm.isStatic = attrs && attrs->isStatic;
        vm.ns = memberNs(attrs, c, file, v.pos);
        vm.qname = qname(vm.ns, v.name);
        if (v.type) vm.type = resolveType(v.type, &tmp, file);
        auto& list = c->members[v.name];
        // Members clash only when both namespace and staticness agree, so a static and an instance
        // variable may share a name, as may a private and a public one.
        for (const MemberInfo& other : list)
          if (other.ns == vm.ns && other.isStatic == vm.isStatic)
            error(file, v.pos, "'" + v.name + "' is already defined in class '" + c->name + "'");
        list.push_back(vm);
      }
      continue;
    } else if (s->kind == StmtKind::Namespace) {
      name = s->name;
      m.kind = MemberInfo::Kind::Namespace;
      // Marked static because a namespace belongs to the class rather than to an instance;
      // findMember therefore returns it only when asked for statics.
      m.isStatic = true;
      // The generated URI includes the class, so namespace n of class C in a.b becomes "a.b:C/n"
      // and differs from a script-level n, which gives "a.b:n".
      std::string uri = s->expr && s->expr->kind == ExprKind::String ? s->expr->name
                                                                       : c->package + ":" + c->name + "/" + s->name;
      m.nsValue = writer_.namespaceEntry(kvb::NamespaceKind::Namespace, uri);
    } else {
      continue;  // static initialisation code
    }
    m.ns = memberNs(attrs, c, file, s->pos);
    m.qname = qname(m.ns, name);
    auto& list = c->members[name];
    bool merged = false;
    for (MemberInfo& other : list) {
      if (other.ns != m.ns || other.isStatic != m.isStatic) continue;
      // A getter and a setter combine in either order into one Accessor entry. A third accessor of
      // the name no longer forms a pair and is reported as a duplicate.
      bool pair = (other.kind == MemberInfo::Kind::Getter && m.kind == MemberInfo::Kind::Setter) ||
                  (other.kind == MemberInfo::Kind::Setter && m.kind == MemberInfo::Kind::Getter);
      if (pair) {
        // The property's type comes from the getter. If the setter came first, the entry still
        // holds the setter's return type, often void, and must be overwritten.
        if (m.kind == MemberInfo::Kind::Getter) other.type = m.type;
        other.kind = MemberInfo::Kind::Accessor;
        merged = true;
      } else {
        error(file, s->pos, "'" + name + "' is already defined in class '" + c->name + "'");
        // Set after an error too, so the rejected member is not added to the list.
        merged = true;
      }
    }
    if (!merged) list.push_back(m);
  }
}

// ---------------------------------------------------------------------------------------------
// Name and type lookup

ClassInfo* CodeGen::findClass(const std::string& qualifier, const std::string& name, FunctionState* fs) {
  // With a qualifier the package must match exactly, and neither imports nor internal access are
  // considered. Without one, imports and the current package decide what is visible.
  auto range = globals_.equal_range(name);
  ClassInfo* found = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    const GlobalDef& d = it->second;
    if (d.kind != GlobalDef::Kind::Class) continue;
    if (!qualifier.empty()) {
      if (d.package == qualifier) return d.cls;
      continue;
    }
    // Without a context only classes of the unnamed package can be found.
    const FileContext* ctx = fs ? fs->ctx : nullptr;
    bool visible = d.package.empty() || (ctx && (ctx->package == d.package || ctx->wildcardImports.count(d.package) ||
                                                  ctx->singleImports.count({d.package, name})));
    // Internal definitions are visible only inside their own package.
    if (visible && d.ns == internalNs(d.package) && ctx && ctx->package != d.package) visible = false;
    if (visible) {
      // The current package beats imports: in package a, the name X means a.X even if an imported
      // b.X was declared earlier. Among the others the first declared one stays.
      if (!found || d.package == (ctx ? ctx->package : "")) found = d.cls;
    }
  }
  return found;
}

// Searches the definitions of this compilation by local name. Imported ones are cached in the same
// map under a prefixed key, so they do not turn up here.
const GlobalDef* CodeGen::findGlobal(const std::string& name, FunctionState& fs) {
  auto range = globals_.equal_range(name);
  const GlobalDef* found = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    const GlobalDef& d = it->second;
    const FileContext* ctx = fs.ctx;
    bool samePackage = ctx && ctx->package == d.package;
    // An internal definition is visible only from its own package, and no import can change that.
    bool isInternal = d.ns == internalNs(d.package);
    bool visible;
    if (isInternal) visible = samePackage;
    else visible = d.package.empty() || samePackage ||
                   (ctx && (ctx->wildcardImports.count(d.package) || ctx->singleImports.count({d.package, name})));
    if (!visible) continue;
    // Prefer the definition of this very script, then of the same package.
    if (!found || (d.script == fs.script && found->script != fs.script)) found = &d;
  }
  return found;
}

const GlobalDef* CodeGen::findImported(const std::string& qualifier, const std::string& name, FunctionState* fs,
                                       bool& ambiguous) {
  // The first visible definition wins, and ambiguous tells the caller that another package offers
  // the same name; whether that is an error is left to the caller. With a qualifier all hits share
  // one package, so ambiguity cannot arise.
  ambiguous = false;
  if (!imports_) return nullptr;
  const ImportedDefinition* hit = nullptr;
  for (const ImportedDefinition* d : imports_->find(name)) {
    bool visible;
    if (!qualifier.empty()) visible = d->package == qualifier;
    else visible = d->package.empty() || (fs && fs->ctx &&
                                          (fs->ctx->package == d->package || fs->ctx->wildcardImports.count(d->package) ||
                                           fs->ctx->singleImports.count({d->package, name})));
    if (!visible) continue;
    if (hit && hit->package != d->package) ambiguous = true;
    if (!hit) hit = d;
  }
  if (!hit) return nullptr;
  // Imported definitions are cached as GlobalDefs so callers get one shape.
  std::string key = "\x01" + hit->package + ":" + name;
  // The key begins with a control byte and includes the package, so a.X and b.X are cached apart
  // and lookups by plain name miss both.
  auto it = globals_.find(key);
  if (it == globals_.end()) {
    GlobalDef g;
    g.kind = hit->kind == ImportedDefinition::Kind::Class || hit->kind == ImportedDefinition::Kind::Interface
                 ? GlobalDef::Kind::Class
             : hit->kind == ImportedDefinition::Kind::Function ? GlobalDef::Kind::Function
             : hit->kind == ImportedDefinition::Kind::Constant ? GlobalDef::Kind::Const
                                                               : GlobalDef::Kind::Var;
    g.package = hit->package;
    g.name = name;
    g.ns = packageNs(hit->package);
    g.qname = qname(g.ns, name);
    // type, cls and func keep their defaults for imported definitions; their details have to be
    // read through source.
    g.imported = true;
    g.source = hit;
    it = globals_.emplace(key, g);
  }
  // The pointer stays valid as more definitions are added, because inserting into a multimap does
  // not move its elements.
  return &it->second;
}

// Turns an annotation into a StaticType. The search order is builtin names, classes of this
// compilation, then imports. Failure is reported here and yields Any with name 0, so callers can
// test the name and need not report again.
StaticType CodeGen::resolveType(const TypeRef* t, FunctionState* fs, const SourceFile* file) {
  StaticType out;
  if (!t) return out;
  switch (t->kind) {
    case TypeRef::Kind::Any:
      return out;
    case TypeRef::Kind::Void:
      out.kind = StaticType::Kind::Void;
      return out;
    case TypeRef::Kind::Applied: {
      // Base.<Param>: a parameterised type name; only the vector class takes a parameter.
      TypeRef base = *t;
      // The copy without its parameter is resolved as a plain name, which applies the usual import
      // rules to the vector class and reports an unknown base once.
      base.kind = TypeRef::Kind::Name;
      base.param = nullptr;
      StaticType b = resolveType(&base, fs, file);
      if (!b.name) return out;
      if (t->name != "Vector") {
        error(file, t->pos, "type '" + t->name + "' does not take a type argument");
        return out;
      }
      // Parameters may be nested: for Vector.<Vector.<int>> this call first builds the name for
      // Vector.<int>, which then becomes the parameter of the outer name. A parameter of '*'
      // passes 0.
      StaticType p = resolveType(t->param, fs, file);
      if (p.kind == StaticType::Kind::Void) {
        error(file, t->param->pos, "'void' is not a type argument");
        return out;
      }
      uint32_t param = p.name;
      out.kind = StaticType::Kind::Named;
      out.name = writer_.typeName(b.name, {param});
      return out;
    }
    case TypeRef::Kind::Name:
      break;
  }
  if (t->qualifier.empty()) {
    auto b = builtinTypes_.find(t->name);
    if (b != builtinTypes_.end()) {
      // The primitive types keep their kind even where the compilation defines them (the builtin
      // image declares int, String, Object... itself).
      out = b->second;
      // Only cls is added, giving access to the declared members while the primitive kind stays.
      ClassInfo* local = findClass("", t->name, fs);
      if (local && local->package.empty()) out.cls = local;
      return out;
    }
  }
  // A class of this compilation hides an imported one of the same name, so ambiguity is only
  // examined further down, among imports.
  if (ClassInfo* c = findClass(t->qualifier, t->name, fs)) {
    out.kind = StaticType::Kind::Named;
    out.name = c->qname;
    out.cls = c;
    return out;
  }
  bool ambiguous = false;
  const GlobalDef* g = findImported(t->qualifier, t->name, fs, ambiguous);
  if (g && g->kind == GlobalDef::Kind::Class) {
    // The first hit is still returned after the error, which avoids follow-up messages about a
    // missing type.
    if (ambiguous) error(file, t->pos, "type '" + t->name + "' is ambiguous; qualify it with its package");
    out.kind = StaticType::Kind::Named;
    out.name = g->qname;
    return out;
  }
  std::string full = t->qualifier.empty() ? t->name : t->qualifier + "." + t->name;
  error(file, t->pos, "type '" + full + "' was not found");
  return out;
}

// Walks from cls towards its bases and returns the nearest match, so an override hides the
// inherited member. Apart from the private check, namespaces are not compared. owner may be null
// and is written only on success.
const MemberInfo* CodeGen::findMember(ClassInfo* cls, const std::string& name, bool wantStatic, ClassInfo** owner) {
  int steps = 0;
  // resolveClassHeaders has already cut inheritance cycles; the step limit is a second guard
  // against an endless walk.
  for (ClassInfo* c = cls; c && steps < 10000; c = c->base, ++steps) {
    auto it = c->members.find(name);
    if (it != c->members.end()) {
      for (const MemberInfo& m : it->second) {
        if (m.isStatic != wantStatic) continue;
        // Private members of a base class are not visible from a derived class.
        if (c != cls && m.ns == c->privateNs) continue;
        if (owner) *owner = c;
        return &m;
      }
    }
    if (wantStatic) break;  // static members are not inherited
  }
  return nullptr;
}

// Collects the namespaces in which an unqualified name is looked up at this point: the file or
// package context, the enclosing class with its protected bases, and the 'use namespace' blocks of
// all enclosing functions.
uint32_t CodeGen::openNamespaceSet(FunctionState& fs) {
  // The cached index is reused until it is zeroed, so code that changes usedNamespaces must reset
  // it or names keep the old set.
  if (fs.cachedNsSet) return fs.cachedNsSet;
  std::vector<uint32_t> set;
  auto add = [&](uint32_t ns) {
    // Skips 0, which marks a namespace the class does not have, such as importedBaseProtectedNs
    // for a local base, and drops duplicates.
    if (ns && std::find(set.begin(), set.end(), ns) == set.end()) set.push_back(ns);
  };
  if (fs.ctx)
    for (uint32_t ns : fs.ctx->openNs) add(ns);
  else
    add(publicNs_);
  ClassInfo* cls = nullptr;
  // A closure inside a method finds its class through the outer states. The loop does not stop at
  // the first hit, so the outermost state with a class decides.
  for (FunctionState* f = &fs; f; f = f->outer)
    if (f->cls) cls = f->cls;
  if (cls) {
    // Only the class's own private namespace is opened, whereas protected ones are added for every
    // base, which is what makes inherited protected members reachable and private ones not.
    add(cls->privateNs);
    int steps = 0;
    for (ClassInfo* c = cls; c && steps < 10000; c = c->base, ++steps) {
      add(c->protectedNs);
      add(c->staticProtectedNs);
      add(c->importedBaseProtectedNs);
    }
  }
  for (FunctionState* f = &fs; f; f = f->outer)
    for (auto& block : f->usedNamespaces)
      for (uint32_t ns : block) add(ns);
  fs.cachedNsSet = writer_.namespaceSet(std::span<const uint32_t>(set.data(), set.size()));
  return fs.cachedNsSet;
}

uint32_t CodeGen::str(const std::string& s) {
  auto it = stringCache_.find(s);
  if (it != stringCache_.end()) return it->second;
  uint32_t index = writer_.string(s);
  stringCache_.emplace(s, index);
  return index;
}

uint32_t CodeGen::qname(uint32_t ns, const std::string& name) {
  // Packs both indices into one key, the namespace in the high half: namespace 3 with string 7
  // gives 0x0000000300000007. Distinct pairs therefore never share a key.
  uint64_t key = (static_cast<uint64_t>(ns) << 32) | str(name);
  auto it = qnameCache_.find(key);
  if (it != qnameCache_.end()) return it->second;
  uint32_t index = writer_.qname(ns, name);
  qnameCache_.emplace(key, index);
  return index;
}

uint32_t CodeGen::multiname(FunctionState& fs, const std::string& name) {
  uint32_t set = openNamespaceSet(fs);
  // Built like the key in qname but kept in a separate cache, because a namespace set and a
  // namespace can have the same index.
  uint64_t key = (static_cast<uint64_t>(set) << 32) | str(name);
  auto it = multinameCache_.find(key);
  if (it != multinameCache_.end()) return it->second;
  uint32_t index = writer_.multiname(name, set);
  multinameCache_.emplace(key, index);
  return index;
}

uint32_t CodeGen::multinameLate(FunctionState& fs) { return writer_.multinameLate(openNamespaceSet(fs)); }

// A property name in the open namespaces; "*" is the any-name (string index 0), which the XML
// objects match against every child or attribute.
uint32_t CodeGen::propertyName(FunctionState& fs, const std::string& name, bool attribute) {
  if (name == "*") {
    kvb::NameEntry n;
    n.kind = attribute ? kvb::NameKind::MultinameA : kvb::NameKind::Multiname;
    n.nsSet = openNamespaceSet(fs);
    return writer_.name(n);
  }
  return attribute ? writer_.multinameAttribute(name, openNamespaceSet(fs)) : multiname(fs, name);
}

uint32_t CodeGen::qualifiedName(uint32_t ns, const std::string& name, bool attribute) {
  if (name == "*" || attribute) {
    kvb::NameEntry n;
    n.kind = attribute ? kvb::NameKind::QNameA : kvb::NameKind::QName;
    n.ns = ns;
    // Name index 0 means any name; passing "*" through str would instead ask for a property
    // literally called "*".
    n.name = name == "*" ? 0 : str(name);
    return writer_.name(n);
  }
  return qname(ns, name);
}

// A namespace known at compile time: public, private, protected, internal, or a declared namespace.
bool CodeGen::resolveNamespaceConstant(Expr* e, FunctionState& fs, uint32_t& ns) {
  // Returning false means that e is no compile-time namespace, and ns is then left untouched.
  // Keywords are tested first, then locals, the class and globals.
  if (e->kind != ExprKind::Identifier || e->c) return false;
  ClassInfo* cls = nullptr;
  for (FunctionState* f = &fs; f; f = f->outer)
    if (f->cls) cls = f->cls;
  const std::string& n = e->name;
  // *::name: namespace entry 0 is any namespace.
  if (n == "*") {
    ns = 0;
    return true;
  }
  if (n == "public") {
    // Inside a class 'public' is the plain public namespace, as in memberNs; at script level it is
    // the package's namespace, as in definitionNs.
    ns = cls || !fs.ctx ? publicNs_ : packageNs(fs.ctx->package);
    return true;
  }
  if (n == "internal") {
    ns = internalNs(fs.ctx ? fs.ctx->package : "");
    return true;
  }
  if (n == "private" || n == "protected") {
    if (!cls) {
      error(fs, e->pos, "'" + n + "' may only be used inside a class");
      // Answers true after the error, so the caller carries on with a valid namespace and does not
      // treat the keyword as a variable.
      ns = publicNs_;
      return true;
    }
    ns = n == "private" ? cls->privateNs : (fs.isStatic ? cls->staticProtectedNs : cls->protectedNs);
    return true;
  }
  // A local variable of this name hides any declared namespace, so its value is not known at
  // compile time.
  if (fs.findLocal(n)) return false;
  if (cls) {
    auto it = cls->members.find(n);
    if (it != cls->members.end())
      for (const MemberInfo& m : it->second)
        if (m.kind == MemberInfo::Kind::Namespace) {
          ns = m.nsValue;
          return true;
        }
  }
  auto range = globals_.equal_range(n);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.kind == GlobalDef::Kind::Namespace) {
      ns = it->second.nsValue;
      return true;
    }
  return false;
}

std::vector<uint32_t> CodeGen::metadataIndices(const std::vector<Metadata>& md) {
  std::vector<uint32_t> out;
  for (const Metadata& m : md) {
    kvb::MetadataRecord r;
    r.name = str(m.name);
    // An item written without a key is stored with key index 0 instead of the index of an empty
    // string.
    for (const MetadataItem& item : m.items) r.items.push_back({item.key.empty() ? 0 : str(item.key), str(item.value)});
    out.push_back(writer_.metadata(r));
  }
  return out;
}

}  // namespace korvex::kvc
