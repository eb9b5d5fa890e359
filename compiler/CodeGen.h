// CodeGen: turns the parsed programs of one compilation into a bytecode unit through the format
// toolkit's UnitWriter. One script record per source file (the last file is the entry script),
// one class per class or interface, one method per function, with bodies written by the Assembler.
//
// The code it writes keeps the invariants the verifier checks at every join:
//  - the operand stack is empty between statements; values live across statements in registers;
//  - untyped locals are stored through COERCE_ANY and typed locals through their conversion, so a
//    register has one static type on every path; temporary registers are killed after use;
//  - both arms of ?:, && and || are coerced to one type before they meet;
//  - every backward-branch target starts with LABEL;
//  - at an exception handler the scope stack is rebuilt from registers (this, the activation,
//    with objects, catch scopes), so scope depths agree after a try statement.
// A function that contains nested functions or 'with' keeps its variables in an activation object
// (so closures and with-scopes see them by name); every other function keeps them in registers.
// finally blocks are inlined on every exit path, with a catch-all handler that runs the block and
// rethrows; the handler ranges exclude the inlined copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/Ast.h"
#include "compiler/ConstantFolder.h"
#include "compiler/Diagnostics.h"
#include "compiler/ImportedDefinitions.h"
#include "format/UnitWriter.h"

namespace korvex::kvc {

struct FileContext;

// The static type of a value as far as the generator tracks it.
struct StaticType {
  enum class Kind : uint8_t { Any, Int, Uint, Number, Boolean, String, Object, Void, Null, Named };
  Kind kind = Kind::Any;
  uint32_t name = 0;  // type multiname (Named, and the builtin kinds once resolved)
  const struct ClassInfo* cls = nullptr;
  bool exact = false;  // the verifier is sure to see exactly this type on the stack
  bool operator==(const StaticType& o) const { return kind == o.kind && name == o.name; }
  bool isNumeric() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Number; }
};

struct MemberInfo {
  enum class Kind : uint8_t { Var, Const, Method, Getter, Setter, Accessor, Namespace } kind = Kind::Var;
  bool isStatic = false;
  uint32_t ns = 0;     // namespace pool index
  uint32_t qname = 0;  // name pool index
  StaticType type;     // slot type, or method return type
  uint32_t nsValue = 0;  // Namespace members: the namespace they stand for
  FunctionNode* func = nullptr;  // Method members: the declaration (for argument checks)
};

struct ClassInfo {
  ClassNode* node = nullptr;
  FunctionNode* constructor = nullptr;
  const FileContext* ctx = nullptr;
  std::string package;
  std::string name;
  uint32_t ns = 0;     // namespace of the class definition
  uint32_t qname = 0;  // its name
  uint32_t privateNs = 0, protectedNs = 0, staticProtectedNs = 0;
  uint32_t interfaceNs = 0;  // interfaces: the namespace of their members
  uint32_t importedBaseProtectedNs = 0;  // the protected namespace of a base from another unit
  ClassInfo* base = nullptr;  // base class in this compilation, if any
  uint32_t baseName = 0;      // base class name (0: none, for interfaces)
  bool baseIsObject = true;
  std::vector<uint32_t> interfaceNames;
  std::vector<ClassInfo*> interfaces;
  std::unordered_map<std::string, std::vector<MemberInfo>> members;
  int script = -1;
  uint32_t classIndex = 0;
  bool ordered = false;   // placed in the class order
  bool visiting = false;  // on the ordering walk's path
};

// A definition at script level: a variable, constant, function, class or namespace.
// The lexical context of a file's top level or of one package block: its package and imports.
struct FileContext {
  const SourceFile* file = nullptr;
  std::string package;
  bool inPackage = false;
  std::vector<uint32_t> openNs;  // namespaces open in this context (public, package, imports)
  std::set<std::string> wildcardImports;
  std::set<std::pair<std::string, std::string>> singleImports;
};

struct GlobalDef {
  enum class Kind : uint8_t { Var, Const, Function, Class, Namespace } kind = Kind::Var;
  std::string package;
  std::string name;
  uint32_t ns = 0;
  uint32_t qname = 0;
  StaticType type;
  ClassInfo* cls = nullptr;
  uint32_t nsValue = 0;  // Namespace definitions
  int script = -1;
  int order = 0;          // declaration order, for stable slot numbering
  bool imported = false;
  const ImportedDefinition* source = nullptr;  // imported definitions: what the unit declared
  FunctionNode* func = nullptr;  // Function definitions
  // A function declared in a script outside any package block is a Function object in a
  // variable of the global object, as in ECMAScript programs: it has a prototype, can be
  // constructed and can be replaced. Functions in packages are methods of the global object.
  bool functionObject = false;
  Stmt* decl = nullptr;          // the declaring statement
  const VarDecl* var = nullptr;  // Var and Const definitions
};

class CodeGen {
public:
  CodeGen(Diagnostics& diags, const ImportedDefinitions* imports);
  ~CodeGen();

  // Compiles the programs (one script each; the last is the entry script). Returns the unit bytes,
  // or an empty vector when errors were reported.
  std::vector<uint8_t> compile(const std::vector<Program>& programs);

  // With imported units, an import of an unknown package or definition is an error; without,
  // imports of packages outside the compilation are taken on trust (the images may not exist).
  void setStrictImports(bool strict) { strictImports_ = strict; }

  // C++ source of the native method, class and script tables (see NativesWriter.cpp).
  std::string nativesSource(const std::string& imageName, size_t unitSize) const;

  // The native declarations met (for the natives table writer), in method-index order.
  struct NativeMethod {
    uint32_t method;
    std::string owner;  // qualified class name or "" for script functions
    std::string name;
    bool isStatic;
    int classIndex;
    int scriptIndex;
    std::string accessor;  // "", "get" or "set"
  };
  const std::vector<NativeMethod>& nativeMethods() const { return natives_; }
  struct ClassSummary {
    std::string qualifiedName;
    uint32_t classIndex;
    std::vector<Metadata> metadata;
  };
  const std::vector<ClassSummary>& classes() const { return classSummaries_; }

  struct FunctionState;
  struct Ref;

private:
  // Declarations (CodeGenDecl.cpp).
  void declareProgram(const Program& program, int script);
  void declareDirectives(const std::vector<Stmt*>& stmts, FileContext* ctx, int script);
  void declareClass(ClassNode* node, FileContext* ctx, int script);
  void declareGlobalVar(Stmt* s, FileContext* ctx, int script);
  void collectImports(const std::vector<Stmt*>& stmts, FileContext* ctx);
  void resolveClassHeaders();
  void declareClassMembers(ClassInfo* cls);
  void emitScript(const Program& program, int script);
  void emitClass(ClassInfo* cls);
  void emitClassDefinitions(const std::vector<ClassInfo*>& classes, FunctionState& fs);
  uint32_t emitFunction(FunctionNode* fn, FunctionState* outer, int kind, ClassInfo* cls, bool isStatic,
                        const FileContext* ctx, const std::string& debugName,
                        const std::function<void(FunctionState&)>& prologue = {});
  bool isOwnClassInStaticCode(const FunctionState& fs, const Expr* e) const;
  void orderClasses();
  bool sameSignature(FunctionNode* a, ClassInfo* aOwner, FunctionNode* b, ClassInfo* bOwner);
  void visitClassOrder(ClassInfo* c);
  std::optional<kvb::OptionalValue> constantValue(Expr* e, const StaticType& type);
  void emitScriptStatements(FunctionState& fs, const std::vector<Stmt*>& stmts, FileContext* ctx);
  uint32_t methodSignature(FunctionNode* fn, FunctionState& fs, uint8_t extraFlags);
  std::vector<uint32_t> metadataIndices(const std::vector<Metadata>& md);

  // Names and types.
  uint32_t str(const std::string& s);
  uint32_t qname(uint32_t ns, const std::string& name);
  uint32_t publicNs() { return publicNs_; }
  uint32_t packageNs(const std::string& package);
  uint32_t internalNs(const std::string& package);
  uint32_t definitionNs(const Attributes* attrs, const std::string& package, const SourceFile* file,
                        uint32_t pos);
  uint32_t memberNs(const Attributes* attrs, ClassInfo* cls, const SourceFile* file, uint32_t pos);
  uint32_t openNamespaceSet(FunctionState& fs);
  uint32_t multiname(FunctionState& fs, const std::string& name);
  uint32_t multinameLate(FunctionState& fs);
  uint32_t propertyName(FunctionState& fs, const std::string& name, bool attribute);
  uint32_t qualifiedName(uint32_t ns, const std::string& name, bool attribute);
  StaticType resolveType(const TypeRef* t, FunctionState* fs, const SourceFile* file);
  StaticType builtinType(StaticType::Kind kind);
  ClassInfo* findClass(const std::string& qualifier, const std::string& name, FunctionState* fs);
  const GlobalDef* findGlobal(const std::string& name, FunctionState& fs);
  const GlobalDef* findImported(const std::string& qualifier, const std::string& name, FunctionState* fs,
                                bool& ambiguous);
  const MemberInfo* findMember(ClassInfo* cls, const std::string& name, bool wantStatic, ClassInfo** owner);
  bool resolveNamespaceConstant(Expr* e, FunctionState& fs, uint32_t& ns);

  // Statements (CodeGenStmt.cpp).
  void emitStatements(FunctionState& fs, const std::vector<Stmt*>& stmts);
  void emitStatement(FunctionState& fs, Stmt* s);
  void emitVar(FunctionState& fs, Stmt* s);
  void emitIf(FunctionState& fs, Stmt* s);
  void emitLoop(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels);
  void emitForIn(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels);
  void emitSwitch(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels);
  void emitSwitchTable(FunctionState& fs, Stmt* s, const std::vector<std::string>& labels, int64_t lo, int64_t span);
  void emitTry(FunctionState& fs, Stmt* s);
  void emitWith(FunctionState& fs, Stmt* s);
  void emitJump(FunctionState& fs, Stmt* s);
  void emitReturn(FunctionState& fs, Stmt* s);
  void emitFinallyChain(FunctionState& fs, size_t targetDepth);
  void restoreScopes(FunctionState& fs, size_t count);

  // Expressions (CodeGenExpr.cpp).
  StaticType emitExpr(FunctionState& fs, Expr* e, bool needValue = true);
  StaticType emitConstant(FunctionState& fs, const Constant& c);
  void emitCondition(FunctionState& fs, Expr* e, kvb::Label target, bool jumpIfTrue);
  StaticType emitCall(FunctionState& fs, Expr* e, bool needValue);
  StaticType emitNew(FunctionState& fs, Expr* e);
  StaticType emitAssign(FunctionState& fs, Expr* e, bool needValue);
  StaticType emitUpdate(FunctionState& fs, Expr* e, bool needValue);
  StaticType emitUnary(FunctionState& fs, Expr* e, bool needValue);
  StaticType emitBinary(FunctionState& fs, Expr* e);
  StaticType emitValueFor(FunctionState& fs, Expr* e, const StaticType& target);
  bool isIntSum(FunctionState& fs, Expr* e);
  StaticType emitLogical(FunctionState& fs, Expr* e);
  StaticType emitConditional(FunctionState& fs, Expr* e);
  StaticType emitFunctionExpr(FunctionState& fs, Expr* e);
  StaticType emitObjectLiteral(FunctionState& fs, Expr* e);
  StaticType emitArrayLiteral(FunctionState& fs, Expr* e);
  StaticType emitRegExp(FunctionState& fs, Expr* e);
  StaticType emitVectorLiteral(FunctionState& fs, Expr* e);
  StaticType emitXml(FunctionState& fs, Expr* e);
  StaticType emitFilter(FunctionState& fs, Expr* e);
  void emitArguments(FunctionState& fs, const std::vector<Expr*>& args);
  void emitTypeValue(FunctionState& fs, const TypeRef* t, uint32_t pos);
  void checkArgumentCount(FunctionState& fs, const FunctionNode* fn, size_t argc, uint32_t pos, const std::string& what);
  void checkArgumentRange(FunctionState& fs, const ArgumentRange& range, size_t argc, uint32_t pos,
                          const std::string& what);
  // The imported class that `e` names (a, or pkg.a), unless a definition of this compilation or a
  // local has the name.
  const ImportedDefinition* importedClass(FunctionState& fs, Expr* e);
  bool typeExpressionName(FunctionState& fs, Expr* e, std::string& qualifier, std::string& name);
  StaticType peekType(FunctionState& fs, Expr* e);
  void coerceTo(FunctionState& fs, const StaticType& t, const StaticType& source = {});
  StaticType mergeType(const StaticType& a, const StaticType& b);
  bool typeExpression(FunctionState& fs, Expr* e, StaticType& out);
  bool packagePath(FunctionState& fs, Expr* e, std::string& out);
  StaticType exactType(StaticType::Kind kind);

  // References (CodeGenExpr.cpp).
  bool makeRef(FunctionState& fs, Expr* e, Ref& ref, bool forWrite);
  void refPrepare(FunctionState& fs, Ref& ref, bool keepParts);
  void refDupParts(FunctionState& fs, Ref& ref);
  StaticType refGet(FunctionState& fs, Ref& ref);
  void refSet(FunctionState& fs, Ref& ref);
  void refRelease(FunctionState& fs, Ref& ref);

  void error(const SourceFile* file, uint32_t pos, const std::string& message);
  void error(FunctionState& fs, uint32_t pos, const std::string& message);

  Diagnostics& diags_;
  const ImportedDefinitions* imports_;
  kvb::UnitWriter writer_;
  ConstantFolder folder_;
  uint32_t publicNs_ = 0;

  std::vector<std::unique_ptr<ClassInfo>> classes_;
  std::vector<ClassInfo*> classOrder_;  // class indices in the unit (bases first)
  std::multimap<std::string, GlobalDef> globals_;  // by local name
  std::map<std::string, StaticType> builtinTypes_;
  size_t scriptCount_ = 0;
  std::vector<std::vector<ClassInfo*>> scriptClasses_;
  std::vector<NativeMethod> natives_;
  std::vector<ClassSummary> classSummaries_;
  struct ScriptNatives {
    int script;
    std::vector<Metadata> metadata;
  };
  std::vector<ScriptNatives> scriptNatives_;
  bool strictImports_ = false;
  void checkImports(const std::vector<Stmt*>& stmts, const SourceFile* file);
  std::map<std::string, uint32_t> privateNsByClass_;
  std::map<const FunctionNode*, uint32_t> scriptFunctionMethods_;
  int declarationCounter_ = 0;
  // Pool lookups go through these caches: the writer keys its pools by encoded bytes.
  std::unordered_map<std::string, uint32_t> stringCache_;
  std::unordered_map<uint64_t, uint32_t> qnameCache_;
  std::unordered_map<uint64_t, uint32_t> multinameCache_;
  std::unordered_map<const FunctionNode*, bool> usesArguments_;
  std::set<std::string> packagesSeen_;
  std::vector<std::unique_ptr<FileContext>> contexts_;
  std::map<const Stmt*, FileContext*> packageContexts_;
  std::vector<FileContext*> scriptContexts_;
};

}  // namespace korvex::kvc
