// Parser: recursive descent from tokens to the Ast of one source file. Errors are reported to the
// Diagnostics and the parser resynchronises at the next statement boundary, so one run reports
// several errors and every input ends in a (possibly partial) Program. Nesting is bounded
// (kMaxDepth) so that deeply nested hostile input is an error, never a native stack overflow.
//
// XML literals are read from the source text directly (parseXmlLiteral): the markup is kept as
// written, and each embedded {expression} is parsed with the ordinary expression grammar.
//
// Grammar notes: semicolons are inserted before '}', at the end of input and after a line
// terminator; 'return', 'break', 'continue' and 'throw' and postfix '++'/'--' are restricted
// productions. Metadata '[Name(...)]' is recognised only in front of a definition; anywhere else
// '[' starts an array literal.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/Ast.h"
#include "compiler/Diagnostics.h"
#include "compiler/Lexer.h"

namespace korvex::kvc {

// Opens the files that 'include' directives name. The parser parses an included file in place of
// the directive, as if its text stood there, with positions of the file's own (see
// Diagnostics::mapSource).
class IncludeHandler {
public:
  virtual ~IncludeHandler() = default;
  // The source `path` names, seen from `from`; null, with an error reported at `pos`, when it
  // cannot be read or would include itself. Every successful open is followed by one close().
  virtual const SourceFile* open(const std::string& path, const SourceFile& from, uint32_t pos,
                                 uint32_t& base) = 0;
  virtual void close() = 0;
};

class Parser {
public:
  static constexpr int kMaxDepth = 400;
  static constexpr int kMaxChain = 10000;  // operators in one statement's expression chains

  Parser(const SourceFile& file, AstArena& arena, Diagnostics& diags, IncludeHandler* includes = nullptr,
         uint32_t base = 0);

  Program parseProgram();

private:
  struct ParseError {};
  enum class Context : uint8_t { Script, Package, Class, Interface, Function, Block };

  // Tokens.
  void advance();
  bool at(Tok kind) const { return tok_.kind == kind; }
  bool atIdentifier(const char* text) const { return tok_.kind == Tok::Identifier && tok_.text == text; }
  bool accept(Tok kind);
  void expect(Tok kind);
  std::string expectIdentifier(const char* what);
  std::string expectPropertyName();
  void consumeSemicolon();
  Token peek();
  [[noreturn]] void fail(uint32_t offset, const std::string& message);
  [[noreturn]] void failHere(const std::string& message);
  void synchronize();
  void enter();
  void leave() { --depth_; }

  // Directives and definitions.
  void parseDirectives(std::vector<Stmt*>& out, Context context, Tok end);
  Stmt* parseDirective(Context context);
  bool tryParseMetadata(std::vector<Metadata>& out);
  bool isAttributeStart();
  Attributes* parseAttributes();
  Stmt* parseDefinition(Attributes* attrs, Context context);
  Stmt* parsePackage();
  Stmt* parseImport();
  Stmt* parseClass(Attributes* attrs, bool isInterface);
  Stmt* parseFunctionDefinition(Attributes* attrs, Context context);
  FunctionNode* parseFunctionRest(uint32_t pos, bool allowAccessor, bool requireName, Context context);
  Stmt* parseVariableDefinition(Attributes* attrs, bool noIn);
  Stmt* parseNamespaceDefinition(Attributes* attrs);
  TypeRef* parseTypeAnnotation();
  TypeRef* parseTypeName();
  void expectTypeClose();

  // Statements.
  Stmt* parseStatement();
  Stmt* parseBlock();
  Stmt* parseIf();
  Stmt* parseFor();
  Stmt* parseSwitch();
  Stmt* parseTry();
  Stmt* parseBreakContinue(StmtKind kind);

  // Expressions.
  Expr* parseExpression(bool noIn = false);
  Expr* parseAssignment(bool noIn = false);
  Expr* parseConditional(bool noIn);
  Expr* parseBinary(int minPrecedence, bool noIn);
  Expr* parseUnary();
  Expr* parsePostfix();
  Expr* parseLeftHandSide();
  Expr* parseMemberSuffixes(Expr* e, bool allowCalls);
  Expr* parsePrimary();
  Expr* parseQualifiedAfter(Expr* qualifier, uint32_t pos);
  Expr* parseArrayLiteral();
  Expr* parseXmlLiteral();
  void parseInclude(Stmt* s, Context context);
  Expr* parseObjectLiteral();
  void parseArguments(std::vector<Expr*>& out);
  int binaryPrecedence(Tok kind, bool noIn) const;

  const SourceFile& file_;
  AstArena& arena_;
  Diagnostics& diags_;
  IncludeHandler* includes_ = nullptr;
  Lexer lexer_;
  Token tok_;
  uint32_t prevEnd_ = 0;
  int depth_ = 0;
  int chainLength_ = 0;
};

}  // namespace korvex::kvc
