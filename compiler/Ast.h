// Ast: the syntax tree the parser builds and the code generator walks. Nodes are plain records
// owned by one AstArena per compilation (they die together), linked by raw pointers. Every node
// carries the position of its first token for diagnostics: the byte offset in its SourceFile, or,
// for an included file, that offset plus the file's base (Diagnostics::mapSource).
//
// Expressions and statements are each one record with a kind and a small set of operand fields;
// the comment on every kind says which fields it uses. Type annotations are TypeRef records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/SourceFile.h"
#include "compiler/Token.h"

namespace korvex::kvc {

struct Expr;
struct Stmt;
struct FunctionNode;
struct ClassNode;

// A type annotation: '*', 'void', a (possibly dotted) name, or Base.<Param> (later).
struct TypeRef {
  enum class Kind : uint8_t { Any, Void, Name, Applied } kind = Kind::Any;
  uint32_t pos = 0;
  std::string name;       // local name
  std::string qualifier;  // dotted package path, empty when written without one
  TypeRef* param = nullptr;
};

struct MetadataItem {
  std::string key;  // empty when written without a key
  std::string value;
};

struct Metadata {
  uint32_t pos = 0;
  std::string name;
  std::vector<MetadataItem> items;
};

// Definition attributes as written. 'ns' is a user namespace attribute (ns function f()).
struct Attributes {
  bool isPublic = false, isPrivate = false, isProtected = false, isInternal = false;
  bool isStatic = false, isFinal = false, isOverride = false, isDynamic = false, isNative = false;
  std::string ns;
  uint32_t nsPos = 0;
  std::vector<Metadata> metadata;
};

enum class ExprKind : uint8_t {
  Number,       // number, isInteger
  String,       // name = value
  RegExp,       // name = pattern, flags
  Null, True, False, This,
  Identifier,   // name ("*" for any name); c = namespace qualifier (ns::name) or null; attribute for @name
  Member,       // a.name ("*" for a.*); c = qualifier; attribute for a.@name; descendants for a..name
  Index,        // a[b]; c = qualifier (a.ns::[b]); attribute for a.@[b] (a null: @[b] on the scope
                // chain); descendants for a..@[b]
  Call,         // a(list)
  New,          // new a(list)
  SuperMember,  // super.name (c = qualifier) or super[b] when b is set
  SuperCall,    // super(list), only as a statement in a constructor
  Unary,        // op a  (delete typeof void + - ~ !)
  Update,       // ++a, a++, --a, a--  (op, prefix)
  Binary,       // a op b  (arithmetic, comparison, in, instanceof, is, as, && || )
  Conditional,  // a ? b : c
  Assign,       // a op= b  (op is Assign or a compound assignment token)
  Comma,        // list
  Array,        // list; null entries are holes; type set: the vector literal new <type>[list]
  Object,       // keys[i] : list[i]
  Function,     // func
  TypeApply,    // a.<type>
  Xml,          // XML literal: name = "XML" or "XMLList"; list = parts; keys[i] = how part i is
                // converted: "" literal markup (a String), "e" content, "a" attribute value, "n" name
  Filter,       // a.(b): the items of a for which b, evaluated with the item in scope, is true
};

struct Expr {
  ExprKind kind;
  uint32_t pos = 0;
  Tok op = Tok::EndOfFile;
  bool prefix = false;
  bool isInteger = false;
  bool attribute = false;
  bool descendants = false;
  bool parenthesized = false;
  uint8_t foldState = 0;  // constant folding: 0 not yet tried, 1 not a constant, 2 folded
  uint32_t foldIndex = 0; // index of the folded value in the ConstantFolder
  double number = 0;
  std::string name;
  std::string flags;
  Expr* a = nullptr;
  Expr* b = nullptr;
  Expr* c = nullptr;
  std::vector<Expr*> list;
  std::vector<std::string> keys;
  FunctionNode* func = nullptr;
  TypeRef* type = nullptr;
};

struct VarDecl {
  uint32_t pos = 0;
  std::string name;
  TypeRef* type = nullptr;  // null when unannotated
  Expr* init = nullptr;
};

struct SwitchCase {
  uint32_t pos = 0;
  Expr* test = nullptr;  // null for default
  std::vector<Stmt*> body;
};

struct CatchClause {
  uint32_t pos = 0;
  std::string name;
  TypeRef* type = nullptr;  // null: catches everything
  Stmt* body = nullptr;
};

enum class StmtKind : uint8_t {
  Empty,
  Block,          // stmts
  Expression,     // expr
  Var,            // vars, isConst, attrs (null for a local declaration)
  If,             // expr, body, elseBody
  While,          // expr, body
  DoWhile,        // body, expr
  For,            // init (Var or Expression stmt, may be null), expr (test), expr2 (update), body
  ForIn,          // init (Var with one decl) or target expr; expr = object; body; each for 'for each'
  Break,          // label (may be empty)
  Continue,       // label
  Return,         // expr may be null
  Throw,          // expr
  Try,            // body, catches, finallyBody
  Switch,         // expr, cases
  Labeled,        // label, body
  With,           // expr, body
  Function,       // func (a function declaration or a class member)
  Class,          // cls (classes and interfaces)
  Package,        // name (dotted), stmts
  Import,         // name (dotted package), importName ("*" for all)
  UseNamespace,   // target (namespace reference expression)
  Namespace,      // name, expr (the URI string, may be null), attrs
  Include,        // name (file); isConst once resolved, its directives in stmts (spliced by the parser)
  DefaultXmlNamespace,  // expr
};

struct Stmt {
  StmtKind kind;
  uint32_t pos = 0;
  bool isConst = false;
  bool each = false;
  Expr* expr = nullptr;
  Expr* expr2 = nullptr;
  Expr* target = nullptr;
  Stmt* init = nullptr;
  Stmt* body = nullptr;
  Stmt* elseBody = nullptr;
  Stmt* finallyBody = nullptr;
  std::vector<Stmt*> stmts;
  std::vector<VarDecl> vars;
  std::vector<SwitchCase> cases;
  std::vector<CatchClause> catches;
  std::string label;
  std::string name;
  std::string importName;
  Attributes* attrs = nullptr;
  FunctionNode* func = nullptr;
  ClassNode* cls = nullptr;
};

struct Param {
  uint32_t pos = 0;
  std::string name;
  TypeRef* type = nullptr;
  Expr* defaultValue = nullptr;
};

struct FunctionNode {
  enum class Accessor : uint8_t { None, Getter, Setter } accessor = Accessor::None;
  uint32_t pos = 0;
  uint32_t endPos = 0;
  std::string name;  // empty for anonymous function expressions
  std::vector<Param> params;
  bool hasRest = false;
  std::string restName;
  TypeRef* restType = nullptr;
  TypeRef* returnType = nullptr;  // null when unannotated
  bool hasBody = false;           // false for native, interface and abstract declarations
  std::vector<Stmt*> body;
  Attributes* attrs = nullptr;
  const SourceFile* file = nullptr;
};

struct ClassNode {
  uint32_t pos = 0;
  bool isInterface = false;
  std::string name;
  TypeRef* base = nullptr;                // extends (classes); null for none
  std::vector<TypeRef*> interfaces;       // implements (classes) or extends (interfaces)
  std::vector<Stmt*> members;             // Var, Function, Namespace and static code statements
  Attributes* attrs = nullptr;
  const SourceFile* file = nullptr;
};

// One parsed source file.
struct Program {
  const SourceFile* file = nullptr;
  std::vector<Stmt*> stmts;
};

class AstArena {
public:
  Expr* expr(ExprKind kind, uint32_t pos) { return add(exprs_, kind, pos); }
  Stmt* stmt(StmtKind kind, uint32_t pos) { return add(stmts_, kind, pos); }
  FunctionNode* function(uint32_t pos) {
    funcs_.push_back(std::make_unique<FunctionNode>());
    funcs_.back()->pos = pos;
    return funcs_.back().get();
  }
  ClassNode* cls(uint32_t pos) {
    classes_.push_back(std::make_unique<ClassNode>());
    classes_.back()->pos = pos;
    return classes_.back().get();
  }
  TypeRef* type(TypeRef::Kind kind, uint32_t pos) {
    types_.push_back(std::make_unique<TypeRef>());
    types_.back()->kind = kind;
    types_.back()->pos = pos;
    return types_.back().get();
  }
  Attributes* attributes() {
    attrs_.push_back(std::make_unique<Attributes>());
    return attrs_.back().get();
  }

private:
  template <typename T, typename K>
  T* add(std::vector<std::unique_ptr<T>>& list, K kind, uint32_t pos) {
    list.push_back(std::make_unique<T>(T{kind}));
    list.back()->pos = pos;
    return list.back().get();
  }
  std::vector<std::unique_ptr<Expr>> exprs_;
  std::vector<std::unique_ptr<Stmt>> stmts_;
  std::vector<std::unique_ptr<FunctionNode>> funcs_;
  std::vector<std::unique_ptr<ClassNode>> classes_;
  std::vector<std::unique_ptr<TypeRef>> types_;
  std::vector<std::unique_ptr<Attributes>> attrs_;
};

}  // namespace korvex::kvc
