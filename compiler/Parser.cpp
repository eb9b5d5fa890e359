/*
 * Turns one source file into a syntax tree by recursive descent, with one current token and
 * on-demand lookahead. Directive lists drive the work: definitions go to their own parsers, and
 * the rest falls through to statements and then expressions, whose operators are grouped by
 * precedence. Nodes come from the arena and point back to the source file, which therefore has to
 * outlive them. A syntax error is reported and thrown, then caught in the nearest directive or
 * case list, which skips ahead and goes on, so one run can report several errors. XML literals
 * leave the token stream and scan raw characters, so lexer offsets and token positions must be
 * kept in step.
 */
#include "compiler/Parser.h"

#include "compiler/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace korvex::kvc {

namespace {

bool isAssignOp(Tok k) {
  switch (k) {
    case Tok::Assign: case Tok::PlusAssign: case Tok::MinusAssign: case Tok::StarAssign:
    case Tok::SlashAssign: case Tok::PercentAssign: case Tok::ShiftLeftAssign:
    case Tok::ShiftRightAssign: case Tok::ShiftRightUnsignedAssign: case Tok::AmpersandAssign:
    case Tok::BarAssign: case Tok::CaretAssign: case Tok::AndAndAssign: case Tok::OrOrAssign:
      return true;
    default:
      return false;
  }
}

// These words reach the parser as plain identifiers, so they are compared by text and stay usable
// as ordinary names. isAttributeStart decides from the next token whether such a word is an
// attribute.
bool isContextualAttribute(const std::string& s) {
  return s == "static" || s == "final" || s == "override" || s == "dynamic" || s == "native";
}

}  // namespace

Parser::Parser(const SourceFile& file, AstArena& arena, Diagnostics& diags, IncludeHandler* includes,
               uint32_t base)
    : file_(file), arena_(arena), diags_(diags), includes_(includes), lexer_(file, diags) {
  // The base has to be set before the first advance(), because token positions include it and the
  // first token is read right there. Subtracting the base from a token position gives an index
  // into this file's text.
  lexer_.setBase(base);
  advance();
}

// Keeps the end of the token being consumed before replacing it. Code that swaps tok_ by hand, as
// the regular expression case does, must set it before calling this so that prevEnd_ is right.
void Parser::advance() {
  prevEnd_ = tok_.end;
  tok_ = lexer_.next();
}

// Lexes one token past the current one and puts the lexer back, leaving tok_ and prevEnd_ alone.
// The lexer stands just after tok_ between calls, so saving its position is enough.
Token Parser::peek() {
  uint32_t save = lexer_.position();
  Token t = lexer_.next();
  lexer_.reset(save);
  return t;
}

bool Parser::accept(Tok kind) {
  if (tok_.kind != kind) return false;
  advance();
  return true;
}

// Does not return: it reports the error and throws, and code after a call relies on that. Problems
// that leave the tree usable, such as a repeated attribute, go straight to diags_ instead and
// parsing continues.
void Parser::fail(uint32_t offset, const std::string& message) {
  diags_.error(&file_, offset, message);
  throw ParseError{};
}

// Describes the current token, so it has to be called before that token is consumed. Identifiers
// are quoted with their own text, while numbers and strings show only the name of their token
// kind.
void Parser::failHere(const std::string& message) {
  std::string found = tok_.kind == Tok::Identifier ? "'" + tok_.text + "'"
                      : tok_.kind == Tok::EndOfFile ? std::string("end of file")
                      : tok_.kind == Tok::Number || tok_.kind == Tok::String ? std::string(tokenText(tok_.kind))
                                                                             : "'" + std::string(tokenText(tok_.kind)) + "'";
  fail(tok_.start, message + ", found " + found);
}

void Parser::expect(Tok kind) {
  if (!accept(kind)) failHere(std::string("expected '") + tokenText(kind) + "'");
}

std::string Parser::expectIdentifier(const char* what) {
  if (tok_.kind != Tok::Identifier) failHere(std::string("expected ") + what);
  std::string name = tok_.text;
  advance();
  return name;
}

// After '.', any identifier or reserved word names a property.
std::string Parser::expectPropertyName() {
  // Keywords carry their spelling in tokenText rather than in tok_.text, so the name is taken from
  // a different place for each. This is what lets 'a.default' parse as a member access.
  if (tok_.kind == Tok::Identifier || isKeyword(tok_.kind)) {
    std::string name = tok_.kind == Tok::Identifier ? tok_.text : tokenText(tok_.kind);
    advance();
    return name;
  }
  failHere("expected a property name");
}

// A statement may end without ';' before '}', at the end of the file, or when the next token
// starts a new line. So 'a = 1' and 'b = 2' on two lines are two statements, while on one line
// they are an error.
void Parser::consumeSemicolon() {
  if (accept(Tok::Semicolon)) return;
  if (at(Tok::RightBrace) || at(Tok::EndOfFile) || tok_.newlineBefore) return;
  failHere("expected ';'");
}

// Bounds recursion so that deeply nested input gives an error rather than exhausting the stack.
// Each normal exit pairs this with leave(), but a thrown ParseError skips those calls, so the
// catch blocks restore depth_ from a saved copy. The count is undone before failing here, since
// this level was not entered.
void Parser::enter() {
  if (++depth_ > kMaxDepth) {
    --depth_;
    fail(tok_.start, "program is nested too deeply");
  }
}

// Skips to a likely statement start: after a ';', before a '}' or a statement keyword that
// begins a new line. Always consumes at least one token unless at '}' or the end.
void Parser::synchronize() {
  bool first = true;
  while (!at(Tok::EndOfFile)) {
    if (at(Tok::Semicolon)) {
      advance();
      return;
    }
    if (at(Tok::RightBrace)) {
      if (first) advance();
      return;
    }
    // The keyword test waits until a token has been skipped. Otherwise an error raised on a
    // keyword at the start of a line would stop here at once without moving forward.
    if (!first && tok_.newlineBefore) {
      switch (tok_.kind) {
        case Tok::Var: case Tok::Const: case Tok::Function: case Tok::Class: case Tok::If:
        case Tok::For: case Tok::While: case Tok::Do: case Tok::Return: case Tok::Switch:
        case Tok::Try: case Tok::Throw: case Tok::Public: case Tok::Private: case Tok::Package:
        case Tok::Import: case Tok::Interface:
          return;
        default:
          break;
      }
    }
    first = false;
    advance();
  }
}

// Syntax errors are caught inside parseDirectives, so a program is returned even for bad input,
// holding the statements that did parse. The caller learns of errors through the diagnostics, not
// from the result.
Program Parser::parseProgram() {
  Program program;
  program.file = &file_;
  parseDirectives(program.stmts, Context::Script, Tok::EndOfFile);
  return program;
}

// Appends directives to out until the end token or the end of the file, and leaves the end token
// for the caller to check. It is shared by scripts, packages, classes, function bodies, blocks and
// included files, so an error inside a nested body is handled there and does not discard the
// enclosing definition.
void Parser::parseDirectives(std::vector<Stmt*>& out, Context context, Tok end) {
  while (!at(end) && !at(Tok::EndOfFile)) {
    uint32_t before = tok_.start;
    int depth = depth_;
    try {
      Stmt* s = parseDirective(context);
      // A resolved include is replaced by its statements, so later passes see them as if written
      // here. One that was not opened keeps isConst false and stays in the list as an Include
      // node.
      if (s && s->kind == StmtKind::Include && s->isConst) {
        out.insert(out.end(), s->stmts.begin(), s->stmts.end());  // an included file, in place
      } else if (s) {
        out.push_back(s);
      }
    } catch (const ParseError&) {
      // The throw bypassed the leave() calls between the failure and this point. Without restoring
      // the saved value, each error would use up some of the depth limit for the rest of the file.
      depth_ = depth;
      synchronize();
      if (at(Tok::RightBrace) && end == Tok::RightBrace) return;
      if (tok_.start == before && !at(Tok::EndOfFile)) advance();  // always make progress
    }
  }
}

// Decides by one token of lookahead, without consuming anything. 'public::x' is a qualified name,
// so an access word followed by '::' is not an attribute. An identifier counts only if the next
// token is on the same line and can continue a definition, which keeps 'static = 3' an ordinary
// assignment.
bool Parser::isAttributeStart() {
  switch (tok_.kind) {
    case Tok::Public: case Tok::Private: case Tok::Protected: case Tok::Internal:
      return peek().kind != Tok::ColonColon;
    case Tok::Identifier: {
      Token n = peek();
      if (n.newlineBefore) return false;
      bool defNext = n.kind == Tok::Function || n.kind == Tok::Var || n.kind == Tok::Const ||
                     n.kind == Tok::Class || n.kind == Tok::Interface || n.kind == Tok::Public ||
                     n.kind == Tok::Private || n.kind == Tok::Protected || n.kind == Tok::Internal ||
                     (n.kind == Tok::Identifier && (isContextualAttribute(n.text) || n.text == "namespace"));
      if (isContextualAttribute(tok_.text)) return defNext;
      // A user namespace attribute: ns function f(), ns var x.
      return n.kind == Tok::Function || n.kind == Tok::Var || n.kind == Tok::Const;
    }
    default:
      return false;
  }
}

// Collects metadata and attribute words in any order isAttributeStart allows, stopping at the
// first token that is neither. Repeats and clashes are reported without throwing, so the
// definition that follows is still parsed. The result may be empty when '[' turned out not to be
// metadata.
Attributes* Parser::parseAttributes() {
  Attributes* attrs = arena_.attributes();
  for (;;) {
    if (at(Tok::LeftBracket)) {
      if (!tryParseMetadata(attrs->metadata)) break;
      continue;
    }
    if (!isAttributeStart()) break;
    uint32_t pos = tok_.start;
    bool dup = false;
    switch (tok_.kind) {
      case Tok::Public: dup = attrs->isPublic; attrs->isPublic = true; break;
      case Tok::Private: dup = attrs->isPrivate; attrs->isPrivate = true; break;
      case Tok::Protected: dup = attrs->isProtected; attrs->isProtected = true; break;
      case Tok::Internal: dup = attrs->isInternal; attrs->isInternal = true; break;
      default: {
        const std::string& s = tok_.text;
        if (s == "static") { dup = attrs->isStatic; attrs->isStatic = true; }
        else if (s == "final") { dup = attrs->isFinal; attrs->isFinal = true; }
        else if (s == "override") { dup = attrs->isOverride; attrs->isOverride = true; }
        else if (s == "dynamic") { dup = attrs->isDynamic; attrs->isDynamic = true; }
        else if (s == "native") { dup = attrs->isNative; attrs->isNative = true; }
        else {
          dup = !attrs->ns.empty();
          attrs->ns = s;
          attrs->nsPos = pos;
        }
        break;
      }
    }
    if (dup) diags_.error(&file_, pos, "attribute given twice");
    advance();
  }
  // Adds the flags as 0 or 1, with a user namespace counting as an access attribute too. 'public
  // private var x' gives 2 and is reported, while 'public static' gives 1.
  int access = attrs->isPublic + attrs->isPrivate + attrs->isProtected + attrs->isInternal + !attrs->ns.empty();
  if (access > 1) diags_.error(&file_, tok_.start, "only one access attribute is allowed on a definition");
  return attrs;
}

// '[' Name ( '(' [key '='] "value" , ... ')' )? ']' in front of a definition. On anything else
// the lexer is rewound and false is returned, so the '[' is read again as an array literal.
bool Parser::tryParseMetadata(std::vector<Metadata>& out) {
  // Three things make up the parser's place in the input: the lexer position, the current token
  // and prevEnd_. All three are restored together, since restoring only the lexer would leave tok_
  // pointing at a later token.
  uint32_t save = lexer_.position();
  Token saveTok = tok_;
  uint32_t savePrev = prevEnd_;
  auto rewind = [&] {
    lexer_.reset(save);
    tok_ = saveTok;
    prevEnd_ = savePrev;
    return false;
  };
  Metadata md;
  md.pos = tok_.start;
  advance();
  if (!at(Tok::Identifier)) return rewind();
  md.name = tok_.text;
  advance();
  if (accept(Tok::LeftParen)) {
    while (!at(Tok::RightParen)) {
      MetadataItem item;
      if (at(Tok::Identifier)) {
        item.key = tok_.text;
        advance();
        if (!accept(Tok::Assign)) {
          item.value = item.key;  // [Name(flag)]: a bare word is a value without a key
          item.key.clear();
          md.items.push_back(item);
          if (!accept(Tok::Comma)) break;
          continue;
        }
      }
      if (!at(Tok::String) && !at(Tok::Identifier) && !at(Tok::Number) && !at(Tok::True) && !at(Tok::False)) {
        return rewind();
      }
      // A number is stored as it was spelled, cut from the source rather than formatted from its
      // value. With a base of 1000, a token from 1010 to 1013 is the three characters at index 10
      // of this file.
      item.value = at(Tok::Number) ? std::string(file_.text().substr(tok_.start - lexer_.base(), tok_.end - tok_.start))
                   : at(Tok::True) ? std::string("true") : at(Tok::False) ? std::string("false") : tok_.text;
      advance();
      md.items.push_back(item);
      if (!accept(Tok::Comma)) break;
    }
    if (!accept(Tok::RightParen)) return rewind();
  }
  if (!accept(Tok::RightBracket)) return rewind();
  // Metadata must be followed by a definition (or more metadata).
  bool definition = at(Tok::LeftBracket) || at(Tok::Class) || at(Tok::Interface) || at(Tok::Function) ||
                    at(Tok::Var) || at(Tok::Const) || at(Tok::Public) || at(Tok::Private) ||
                    at(Tok::Protected) || at(Tok::Internal) || (at(Tok::Identifier) && isAttributeStart());
  if (!definition) return rewind();
  // The item is added only after the whole form and what follows it have been accepted, so a
  // rewind leaves nothing behind in out.
  out.push_back(std::move(md));
  return true;
}

// Chooses between definitions and statements by context. Packages are limited to Script,
// attributes are not looked for inside a Block, and an interface body rejects anything that is not
// a definition with its own message. The lookahead tests come first because 'include' and
// 'namespace' are also ordinary identifiers.
Stmt* Parser::parseDirective(Context context) {
  if (at(Tok::Package)) {
    if (context != Context::Script) fail(tok_.start, "a package may only appear at the top level of a file");
    return parsePackage();
  }
  if (at(Tok::Import)) return parseImport();
  if (at(Tok::Use)) {
    uint32_t pos = tok_.start;
    advance();
    if (!atIdentifier("namespace")) failHere("expected 'namespace' after 'use'");
    advance();
    Stmt* s = arena_.stmt(StmtKind::UseNamespace, pos);
    s->target = parseAssignment();
    consumeSemicolon();
    return s;
  }
  // 'include' is a directive only when a string follows on the same line; otherwise it is parsed
  // like any other name.
  if (atIdentifier("include") && peek().kind == Tok::String && !peek().newlineBefore) {
    Stmt* s = arena_.stmt(StmtKind::Include, tok_.start);
    advance();
    s->name = tok_.text;
    uint32_t namePos = tok_.start;
    advance();
    consumeSemicolon();
    if (includes_) {
      // The position moves to the file name, so that the include handler is given the place of the
      // string rather than of the word 'include'.
      s->pos = namePos;
      parseInclude(s, context);
    }
    return s;
  }
  bool definitionContext = context != Context::Block;
  if (definitionContext && (at(Tok::LeftBracket) || isAttributeStart())) {
    uint32_t pos = tok_.start;
    Attributes* attrs = parseAttributes();
    // '[' was tried as metadata and rewound, and no attribute word was found either, so the
    // current token is still '['.
    if (attrs->metadata.empty() && !attrs->isPublic && !attrs->isPrivate && !attrs->isProtected &&
        !attrs->isInternal && !attrs->isStatic && !attrs->isFinal && !attrs->isOverride &&
        !attrs->isDynamic && !attrs->isNative && attrs->ns.empty()) {
      return parseStatement();  // '[' was an array literal
    }
    Stmt* s = parseDefinition(attrs, context);
    if (!s) fail(pos, "attributes must be followed by a definition");
    return s;
  }
  // 'function' followed directly by '(' has no name, so it is left to the expression grammar.
  // 'namespace' needs a name on the same line to be a definition, which keeps it usable as an
  // identifier.
  if (at(Tok::Class) || at(Tok::Interface) || (at(Tok::Function) && peek().kind != Tok::LeftParen) ||
      at(Tok::Const) || (atIdentifier("namespace") && peek().kind == Tok::Identifier && !peek().newlineBefore) ||
      (at(Tok::Var) && context != Context::Block)) {
    Stmt* s = parseDefinition(arena_.attributes(), context);
    if (s) return s;
  }
  if (context == Context::Interface) failHere("expected a method declaration in an interface");
  return parseStatement();
}

// The directives of an included file, parsed in the context of the include. isConst marks the
// statement as resolved: its stmts replace it.
void Parser::parseInclude(Stmt* s, Context context) {
  uint32_t base = 0;
  const SourceFile* file = includes_->open(s->name, file_, s->pos, base);
  if (!file) return;
  // The nested parser shares the arena and diagnostics but has its own lexer, so this parser's
  // current token is untouched while the other file is read. It gets its own base, which keeps its
  // token positions relative to that file.
  Parser sub(*file, arena_, diags_, includes_, base);
  // Carrying the depth over makes the nesting limit cover the including code as well, since both
  // parsers run on the same stack.
  sub.depth_ = depth_;
  sub.parseDirectives(s->stmts, context, Tok::EndOfFile);
  // Pairs with a successful open(); the early return above has nothing to close. Syntax errors in
  // the included file are caught by its own parseDirectives, so they do not skip this call.
  includes_->close();
  s->isConst = true;
}

// Returns null, with nothing consumed, when the current token starts no definition. The caller
// then either reports the stray attributes or tries a statement.
Stmt* Parser::parseDefinition(Attributes* attrs, Context context) {
  switch (tok_.kind) {
    case Tok::Class:
    case Tok::Interface:
      if (context == Context::Class || context == Context::Interface || context == Context::Function)
        fail(tok_.start, "classes and interfaces may only be defined in a package or at the top level");
      return parseClass(attrs, at(Tok::Interface));
    case Tok::Function:
      return parseFunctionDefinition(attrs, context);
    case Tok::Var:
    case Tok::Const: {
      if (context == Context::Interface) fail(tok_.start, "an interface may not declare variables");
      Stmt* s = parseVariableDefinition(attrs, false);
      consumeSemicolon();
      return s;
    }
    default:
      if (atIdentifier("namespace")) return parseNamespaceDefinition(attrs);
      return nullptr;
  }
}

Stmt* Parser::parsePackage() {
  Stmt* s = arena_.stmt(StmtKind::Package, tok_.start);
  advance();
  if (at(Tok::Identifier)) {
    s->name = tok_.text;
    advance();
    while (accept(Tok::Dot)) s->name += "." + expectIdentifier("a package name");
  }
  expect(Tok::LeftBrace);
  parseDirectives(s->stmts, Context::Package, Tok::RightBrace);
  expect(Tok::RightBrace);
  return s;
}

// Splits the dotted path at its last dot: 'import a.b.C' gives name 'a.b' and importName 'C'. With
// 'import a.b.*' the whole path is the package name and importName is '*'.
Stmt* Parser::parseImport() {
  Stmt* s = arena_.stmt(StmtKind::Import, tok_.start);
  advance();
  std::string path = expectIdentifier("a package name");
  std::string last;
  for (;;) {
    if (!accept(Tok::Dot)) break;
    if (accept(Tok::Star)) {
      last = "*";
      break;
    }
    std::string part = expectPropertyName();
    path += "." + part;
  }
  if (last == "*") {
    s->name = path;
    s->importName = "*";
  } else {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
      s->importName = path;  // import C; a top-level definition
    } else {
      s->name = path.substr(0, dot);
      s->importName = path.substr(dot + 1);
    }
  }
  consumeSemicolon();
  return s;
}

// Reads the dotted name by moving the previous part into the qualifier at each dot. For 'a.b.C'
// the qualifier grows from 'a' to 'a.b' and the name ends as 'C'. A type argument after '.<' is
// parsed by recursion, so it counts towards the depth limit.
TypeRef* Parser::parseTypeName() {
  uint32_t pos = tok_.start;
  if (accept(Tok::Star)) return arena_.type(TypeRef::Kind::Any, pos);
  if (accept(Tok::Void)) return arena_.type(TypeRef::Kind::Void, pos);
  TypeRef* t = arena_.type(TypeRef::Kind::Name, pos);
  t->name = expectIdentifier("a type name");
  while (at(Tok::Dot)) {
    advance();
    if (!t->qualifier.empty()) t->qualifier += ".";
    t->qualifier += t->name;
    t->name = expectPropertyName();
  }
  if (at(Tok::DotLess)) {
    advance();
    enter();
    TypeRef* applied = arena_.type(TypeRef::Kind::Applied, pos);
    applied->name = t->name;
    applied->qualifier = t->qualifier;
    applied->param = parseTypeName();
    expectTypeClose();
    leave();
    return applied;
  }
  return t;
}

// The '>' that closes a type argument list; '>>' and friends are split so that
// Vector.<Vector.<int>> closes two lists.
void Parser::expectTypeClose() {
  // The default case throws, so rest is set wherever the switch is left by break.
  Tok rest;
  switch (tok_.kind) {
    case Tok::Greater: advance(); return;
    case Tok::ShiftRight: rest = Tok::Greater; break;
    case Tok::ShiftRightUnsigned: rest = Tok::ShiftRight; break;
    case Tok::GreaterEqual: rest = Tok::Assign; break;
    case Tok::ShiftRightAssign: rest = Tok::GreaterEqual; break;
    case Tok::ShiftRightUnsignedAssign: rest = Tok::ShiftRightAssign; break;
    default: failHere("expected '>' to close the type argument");
  }
  // Consumes one '>' by shrinking the current token in place, without moving the lexer. In
  // 'Vector.<Vector.<int>>' the inner list turns '>>' into '>', which the outer list then
  // consumes. '>=' becomes '=', so an initializer may follow the type without a space.
  tok_.kind = rest;
  tok_.start += 1;
  // The remainder sits directly behind the '>' just removed, so it must not count as the start of
  // a new line when a semicolon is looked for.
  tok_.newlineBefore = false;
}

TypeRef* Parser::parseTypeAnnotation() {
  if (!accept(Tok::Colon)) return nullptr;
  return parseTypeName();
}

// Members go through parseDirectives, so a broken member is skipped and the rest of the class is
// kept. An interface may extend several others, which are stored in the same list that a class
// uses for 'implements'; base is set only for a class. Attributes are stored on the class node,
// not on the statement.
Stmt* Parser::parseClass(Attributes* attrs, bool isInterface) {
  enter();
  Stmt* s = arena_.stmt(StmtKind::Class, tok_.start);
  advance();
  ClassNode* c = arena_.cls(s->pos);
  c->isInterface = isInterface;
  c->attrs = attrs;
  c->file = &file_;
  c->pos = tok_.start;
  c->name = expectIdentifier(isInterface ? "an interface name" : "a class name");
  if (accept(Tok::Extends)) {
    if (isInterface) {
      do c->interfaces.push_back(parseTypeName());
      while (accept(Tok::Comma));
    } else {
      c->base = parseTypeName();
    }
  }
  if (!isInterface && accept(Tok::Implements)) {
    do c->interfaces.push_back(parseTypeName());
    while (accept(Tok::Comma));
  }
  expect(Tok::LeftBrace);
  parseDirectives(c->members, isInterface ? Context::Interface : Context::Class, Tok::RightBrace);
  expect(Tok::RightBrace);
  s->cls = c;
  leave();
  return s;
}

// parseFunctionRest accepts a function with or without a body; whether one is wanted is judged
// here. Interface and native methods must have none and other functions must have one. A wrong
// choice is reported without throwing, so the node is kept.
Stmt* Parser::parseFunctionDefinition(Attributes* attrs, Context context) {
  uint32_t pos = tok_.start;
  advance();
  Stmt* s = arena_.stmt(StmtKind::Function, pos);
  s->attrs = attrs;
  s->func = parseFunctionRest(pos, context == Context::Class || context == Context::Interface, true, context);
  s->func->attrs = attrs;
  bool bodyless = context == Context::Interface || attrs->isNative;
  if (context == Context::Interface && s->func->hasBody)
    diags_.error(&file_, pos, "interface methods may not have a body");
  if (attrs->isNative && s->func->hasBody) diags_.error(&file_, pos, "native methods may not have a body");
  if (!bodyless && !s->func->hasBody) diags_.error(&file_, pos, "function '" + s->func->name + "' needs a body");
  return s;
}

// Parses from after the 'function' keyword to the end of the body, for methods, nested functions
// and function expressions alike. Callers choose whether accessors are allowed and a name is
// required, and they check hasBody afterwards, since a missing body is only recorded here.
FunctionNode* Parser::parseFunctionRest(uint32_t pos, bool allowAccessor, bool requireName, Context context) {
  enter();
  FunctionNode* f = arena_.function(pos);
  f->file = &file_;
  if (allowAccessor && at(Tok::Identifier) && (tok_.text == "get" || tok_.text == "set")) {
    Token n = peek();
    // 'get' and 'set' are also valid function names. 'function get size()' has a name after the
    // word and is an accessor, while 'function get()' has '(' there and is a method called 'get'.
    if (n.kind == Tok::Identifier || isKeyword(n.kind)) {
      f->accessor = tok_.text == "get" ? FunctionNode::Accessor::Getter : FunctionNode::Accessor::Setter;
      advance();
    }
  }
  // An accessor is reached like a property, so it may be named by a keyword; other functions need
  // an identifier.
  if (at(Tok::Identifier) || (f->accessor != FunctionNode::Accessor::None && isKeyword(tok_.kind))) {
    f->name = expectPropertyName();
  } else if (requireName) {
    failHere("expected a function name");
  }
  expect(Tok::LeftParen);
  while (!at(Tok::RightParen)) {
    if (accept(Tok::Ellipsis)) {
      f->hasRest = true;
      f->restName = expectIdentifier("a parameter name");
      f->restType = parseTypeAnnotation();
      // Leaving the loop makes the rest parameter the last one, because the ')' expected below
      // rejects anything after it.
      break;
    }
    Param p;
    p.pos = tok_.start;
    p.name = expectIdentifier("a parameter name");
    p.type = parseTypeAnnotation();
    // Once a parameter has a default, those after it need one too: 'f(a, b = 1, c)' is reported at
    // c. Checking only the previous parameter is enough, and parsing goes on after the report.
    if (accept(Tok::Assign)) p.defaultValue = parseAssignment();
    else if (!f->params.empty() && f->params.back().defaultValue)
      diags_.error(&file_, p.pos, "a required parameter may not follow an optional one");
    f->params.push_back(p);
    if (!accept(Tok::Comma)) break;
  }
  expect(Tok::RightParen);
  f->returnType = parseTypeAnnotation();
  if (f->accessor == FunctionNode::Accessor::Getter && (!f->params.empty() || f->hasRest))
    diags_.error(&file_, pos, "a getter takes no parameters");
  if (f->accessor == FunctionNode::Accessor::Setter && (f->params.size() != 1 || f->hasRest))
    diags_.error(&file_, pos, "a setter takes exactly one parameter");
  if (at(Tok::LeftBrace)) {
    advance();
    f->hasBody = true;
    parseDirectives(f->body, Context::Function, Tok::RightBrace);
    // Recorded while '}' is still the current token, so endPos is the position of the closing
    // brace.
    f->endPos = tok_.start;
    expect(Tok::RightBrace);
  } else {
    consumeSemicolon();
  }
  (void)context;
  leave();
  return f;
}

// Leaves the terminator to the caller, because in a for header the list is followed by ';' or
// 'in'. In that header noIn keeps an initializer from taking 'in' as an operator, so the loop can
// see it.
Stmt* Parser::parseVariableDefinition(Attributes* attrs, bool noIn) {
  Stmt* s = arena_.stmt(StmtKind::Var, tok_.start);
  s->isConst = at(Tok::Const);
  s->attrs = attrs;
  advance();
  do {
    VarDecl d;
    d.pos = tok_.start;
    d.name = expectIdentifier("a variable name");
    d.type = parseTypeAnnotation();
    if (accept(Tok::Assign)) d.init = parseAssignment(noIn);
    s->vars.push_back(d);
  } while (accept(Tok::Comma));
  return s;
}

Stmt* Parser::parseNamespaceDefinition(Attributes* attrs) {
  Stmt* s = arena_.stmt(StmtKind::Namespace, tok_.start);
  s->attrs = attrs;
  advance();
  s->name = expectIdentifier("a namespace name");
  if (accept(Tok::Assign)) s->expr = parseAssignment();
  consumeSemicolon();
  return s;
}

// ---------------------------------------------------------------------------------------------
// Statements

Stmt* Parser::parseStatement() {
  enter();
  // The operator count starts again for each statement, so the limit applies to long expressions
  // and not to files with many short statements.
  chainLength_ = 0;
  Stmt* s = nullptr;
  uint32_t pos = tok_.start;
  switch (tok_.kind) {
    case Tok::LeftBrace:
      s = parseBlock();
      break;
    case Tok::Semicolon:
      advance();
      s = arena_.stmt(StmtKind::Empty, pos);
      break;
    case Tok::Var:
    case Tok::Const:
      s = parseVariableDefinition(nullptr, false);
      consumeSemicolon();
      break;
    case Tok::Function:
      // A function without a name cannot be a declaration, so it is parsed as an expression
      // statement. The jump enters the shared expression code below with the keyword still
      // current.
      if (peek().kind != Tok::LeftParen) {
        advance();
        s = arena_.stmt(StmtKind::Function, pos);
        s->func = parseFunctionRest(pos, false, true, Context::Function);
        if (!s->func->hasBody) diags_.error(&file_, pos, "function '" + s->func->name + "' needs a body");
        break;
      }
      goto expression;
    case Tok::If:
      s = parseIf();
      break;
    case Tok::While:
      advance();
      s = arena_.stmt(StmtKind::While, pos);
      expect(Tok::LeftParen);
      s->expr = parseExpression();
      expect(Tok::RightParen);
      s->body = parseStatement();
      break;
    case Tok::Do:
      advance();
      s = arena_.stmt(StmtKind::DoWhile, pos);
      s->body = parseStatement();
      expect(Tok::While);
      expect(Tok::LeftParen);
      s->expr = parseExpression();
      expect(Tok::RightParen);
      // The semicolon is optional here even when the next statement is on the same line, so
      // consumeSemicolon would be too strict.
      accept(Tok::Semicolon);
      break;
    case Tok::For:
      s = parseFor();
      break;
    case Tok::Break:
      s = parseBreakContinue(StmtKind::Break);
      break;
    case Tok::Continue:
      s = parseBreakContinue(StmtKind::Continue);
      break;
    case Tok::Return:
      advance();
      s = arena_.stmt(StmtKind::Return, pos);
      // A value has to begin on the same line as 'return'. With a line break after the keyword,
      // the statement ends there and the next line is a statement of its own.
      if (!at(Tok::Semicolon) && !at(Tok::RightBrace) && !at(Tok::EndOfFile) && !tok_.newlineBefore)
        s->expr = parseExpression();
      consumeSemicolon();
      break;
    case Tok::Throw:
      advance();
      s = arena_.stmt(StmtKind::Throw, pos);
      if (tok_.newlineBefore) fail(tok_.start, "a line break may not follow 'throw'");
      s->expr = parseExpression();
      consumeSemicolon();
      break;
    case Tok::Try:
      s = parseTry();
      break;
    case Tok::Switch:
      s = parseSwitch();
      break;
    case Tok::With:
      advance();
      s = arena_.stmt(StmtKind::With, pos);
      expect(Tok::LeftParen);
      s->expr = parseExpression();
      expect(Tok::RightParen);
      s->body = parseStatement();
      break;
    case Tok::Class:
    case Tok::Interface:
      fail(pos, "classes and interfaces may only be defined in a package or at the top level");
    case Tok::Package:
      fail(pos, "a package may only appear at the top level of a file");
    case Tok::Import:
      s = parseImport();
      break;
    case Tok::Default:
      if (peek().kind == Tok::Identifier) {
        advance();
        if (!atIdentifier("xml")) failHere("expected 'xml' after 'default'");
        advance();
        if (!atIdentifier("namespace")) failHere("expected 'namespace' after 'default xml'");
        advance();
        expect(Tok::Assign);
        s = arena_.stmt(StmtKind::DefaultXmlNamespace, pos);
        s->expr = parseAssignment();
        consumeSemicolon();
        break;
      }
      goto expression;
    case Tok::Identifier:
      // An identifier directly followed by ':' is a label. The two advances consume the name and
      // the colon, so the label text has to be copied first.
      if (peek().kind == Tok::Colon) {
        s = arena_.stmt(StmtKind::Labeled, pos);
        s->label = tok_.text;
        advance();
        advance();
        s->body = parseStatement();
        break;
      }
      [[fallthrough]];
    default:
    expression:
      s = arena_.stmt(StmtKind::Expression, pos);
      s->expr = parseExpression();
      consumeSemicolon();
      break;
  }
  leave();
  return s;
}

Stmt* Parser::parseBlock() {
  Stmt* s = arena_.stmt(StmtKind::Block, tok_.start);
  expect(Tok::LeftBrace);
  parseDirectives(s->stmts, Context::Block, Tok::RightBrace);
  expect(Tok::RightBrace);
  return s;
}

Stmt* Parser::parseIf() {
  Stmt* s = arena_.stmt(StmtKind::If, tok_.start);
  advance();
  expect(Tok::LeftParen);
  s->expr = parseExpression();
  expect(Tok::RightParen);
  s->body = parseStatement();
  // In 'if (a) if (b) x; else y;' the inner statement is parsed first and takes the 'else', so an
  // 'else' belongs to the nearest 'if'.
  if (accept(Tok::Else)) s->elseBody = parseStatement();
  return s;
}

// The two loop forms differ only after their first part, so that part is read with 'in' switched
// off as an operator, and the next token decides. In 'for (var k in o)' the declaration stops
// after k and 'in' selects the ForIn form. Otherwise the same part becomes the initializer of a
// three-part loop, where each part may be empty.
Stmt* Parser::parseFor() {
  uint32_t pos = tok_.start;
  advance();
  bool each = false;
  if (atIdentifier("each")) {
    each = true;
    advance();
  }
  expect(Tok::LeftParen);
  Stmt* init = nullptr;
  Expr* target = nullptr;
  if (at(Tok::Var) || at(Tok::Const)) {
    init = parseVariableDefinition(nullptr, true);
  } else if (!at(Tok::Semicolon)) {
    target = parseExpression(true);
  }
  if (accept(Tok::In)) {
    Stmt* s = arena_.stmt(StmtKind::ForIn, pos);
    s->each = each;
    if (init) {
      if (init->vars.size() != 1) fail(init->pos, "a for-in loop declares exactly one variable");
      s->init = init;
    } else {
      if (!target) fail(pos, "expected a variable or reference before 'in'");
      s->target = target;
    }
    s->expr = parseExpression();
    expect(Tok::RightParen);
    s->body = parseStatement();
    return s;
  }
  if (each) fail(pos, "'for each' needs the form 'for each (x in object)'");
  Stmt* s = arena_.stmt(StmtKind::For, pos);
  if (target) {
    s->init = arena_.stmt(StmtKind::Expression, target->pos);
    s->init->expr = target;
  } else {
    s->init = init;
  }
  expect(Tok::Semicolon);
  if (!at(Tok::Semicolon)) s->expr = parseExpression();
  expect(Tok::Semicolon);
  if (!at(Tok::RightParen)) s->expr2 = parseExpression();
  expect(Tok::RightParen);
  s->body = parseStatement();
  return s;
}

Stmt* Parser::parseBreakContinue(StmtKind kind) {
  Stmt* s = arena_.stmt(kind, tok_.start);
  advance();
  // A label has to be on the same line, so an identifier on the next line begins a new statement
  // rather than naming the target.
  if (at(Tok::Identifier) && !tok_.newlineBefore) {
    s->label = tok_.text;
    advance();
  }
  consumeSemicolon();
  return s;
}

Stmt* Parser::parseSwitch() {
  Stmt* s = arena_.stmt(StmtKind::Switch, tok_.start);
  advance();
  expect(Tok::LeftParen);
  s->expr = parseExpression();
  expect(Tok::RightParen);
  expect(Tok::LeftBrace);
  bool sawDefault = false;
  while (!at(Tok::RightBrace) && !at(Tok::EndOfFile)) {
    SwitchCase c;
    c.pos = tok_.start;
    if (accept(Tok::Case)) {
      c.test = parseExpression();
    } else if (accept(Tok::Default)) {
      if (sawDefault) diags_.error(&file_, c.pos, "a switch may have only one default clause");
      sawDefault = true;
    } else {
      failHere("expected 'case' or 'default'");
    }
    expect(Tok::Colon);
    while (!at(Tok::Case) && !at(Tok::Default) && !at(Tok::RightBrace) && !at(Tok::EndOfFile)) {
      uint32_t before = tok_.start;
      int depth = depth_;
      // Errors are caught for single statements, as in parseDirectives, so a bad statement does
      // not discard the clauses around it. Depth is restored for the same reason as there.
      try {
        c.body.push_back(parseDirective(Context::Block));
      } catch (const ParseError&) {
        depth_ = depth;
        synchronize();
        if (tok_.start == before && !at(Tok::EndOfFile) && !at(Tok::RightBrace)) advance();
      }
    }
    s->cases.push_back(std::move(c));
  }
  expect(Tok::RightBrace);
  return s;
}

Stmt* Parser::parseTry() {
  Stmt* s = arena_.stmt(StmtKind::Try, tok_.start);
  advance();
  s->body = parseBlock();
  while (at(Tok::Catch)) {
    CatchClause c;
    c.pos = tok_.start;
    advance();
    expect(Tok::LeftParen);
    c.name = expectIdentifier("a catch variable");
    c.type = parseTypeAnnotation();
    expect(Tok::RightParen);
    c.body = parseBlock();
    s->catches.push_back(c);
  }
  if (accept(Tok::Finally)) s->finallyBody = parseBlock();
  // Both parts are optional on their own, so the check can only be made once all catch clauses and
  // the finally clause have been looked for. It is reported at the 'try' keyword.
  if (s->catches.empty() && !s->finallyBody) fail(s->pos, "a try statement needs a catch or finally clause");
  return s;
}

// ---------------------------------------------------------------------------------------------
// Expressions

Expr* Parser::parseExpression(bool noIn) {
  Expr* e = parseAssignment(noIn);
  if (!at(Tok::Comma)) return e;
  Expr* comma = arena_.expr(ExprKind::Comma, e->pos);
  comma->list.push_back(e);
  while (accept(Tok::Comma)) comma->list.push_back(parseAssignment(noIn));
  return comma;
}

// The left side is parsed as an ordinary expression and checked only once an assignment operator
// follows. The right side recurses into this method, which groups to the right: 'a = b = 1'
// assigns b first. '(a) = 1' passes too, because parentheses set a flag and leave the node's kind
// as it was.
Expr* Parser::parseAssignment(bool noIn) {
  enter();
  Expr* lhs = parseConditional(noIn);
  if (isAssignOp(tok_.kind)) {
    Tok op = tok_.kind;
    uint32_t pos = tok_.start;
    bool reference = lhs->kind == ExprKind::Identifier || lhs->kind == ExprKind::Member ||
                     lhs->kind == ExprKind::Index || lhs->kind == ExprKind::SuperMember;
    if (!reference) fail(pos, "invalid assignment target");
    advance();
    Expr* e = arena_.expr(ExprKind::Assign, lhs->pos);
    e->op = op;
    e->a = lhs;
    e->b = parseAssignment(noIn);
    leave();
    return e;
  }
  leave();
  return lhs;
}

Expr* Parser::parseConditional(bool noIn) {
  Expr* cond = parseBinary(1, noIn);
  if (!at(Tok::Question)) return cond;
  advance();
  Expr* e = arena_.expr(ExprKind::Conditional, cond->pos);
  e->a = cond;
  // The middle part is closed off by ':', so 'in' is an operator there even inside a for header.
  // The last part has no such end and keeps the caller's setting.
  e->b = parseAssignment(false);
  expect(Tok::Colon);
  e->c = parseAssignment(noIn);
  return e;
}

// Larger numbers bind tighter, and 0 means the token is no binary operator here. Returning 0 for
// 'in' under noIn is what stops an expression before the 'in' of a loop header. The weakest real
// level is 1, which is where parseConditional starts.
int Parser::binaryPrecedence(Tok kind, bool noIn) const {
  switch (kind) {
    case Tok::OrOr: return 1;
    case Tok::AndAnd: return 2;
    case Tok::Bar: return 3;
    case Tok::Caret: return 4;
    case Tok::Ampersand: return 5;
    case Tok::Equal: case Tok::NotEqual: case Tok::StrictEqual: case Tok::StrictNotEqual: return 6;
    case Tok::Less: case Tok::Greater: case Tok::LessEqual: case Tok::GreaterEqual:
    case Tok::Instanceof: case Tok::Is: case Tok::As:
      return 7;
    case Tok::In: return noIn ? 0 : 7;
    case Tok::ShiftLeft: case Tok::ShiftRight: case Tok::ShiftRightUnsigned: return 8;
    case Tok::Plus: case Tok::Minus: return 9;
    case Tok::Star: case Tok::Slash: case Tok::Percent: return 10;
    default: return 0;
  }
}

Expr* Parser::parseBinary(int minPrecedence, bool noIn) {
  Expr* left = parseUnary();
  for (;;) {
    int prec = binaryPrecedence(tok_.kind, noIn);
    if (prec == 0 || prec < minPrecedence) break;
    Tok op = tok_.kind;
    // Operator chains build left-deep trees that later passes walk recursively; bound them.
    if (++chainLength_ > kMaxChain) fail(tok_.start, "expression is too long");
    advance();
    enter();
    // Asking for prec + 1 on the right makes equal operators group to the left. For 'a + b * c -
    // d', '+' is 9, so the right side accepts only 10 and takes 'b * c'. The '-' at 9 ends it, and
    // this loop then builds '(a + b * c) - d'.
    Expr* right = parseBinary(prec + 1, noIn);
    leave();
    Expr* e = arena_.expr(ExprKind::Binary, left->pos);
    e->op = op;
    e->a = left;
    e->b = right;
    left = e;
  }
  return left;
}

Expr* Parser::parseUnary() {
  uint32_t pos = tok_.start;
  switch (tok_.kind) {
    case Tok::Delete: case Tok::Void: case Tok::Typeof: case Tok::Plus: case Tok::Minus:
    case Tok::Tilde: case Tok::Bang: {
      Tok op = tok_.kind;
      advance();
      enter();
      Expr* e = arena_.expr(ExprKind::Unary, pos);
      e->op = op;
      e->a = parseUnary();
      leave();
      if (op == Tok::Delete && e->a->kind != ExprKind::Identifier && e->a->kind != ExprKind::Member &&
          e->a->kind != ExprKind::Index) {
        // delete of a non-reference is legal and yields true; nothing to check here.
      }
      return e;
    }
    case Tok::PlusPlus:
    case Tok::MinusMinus: {
      Tok op = tok_.kind;
      advance();
      enter();
      Expr* e = arena_.expr(ExprKind::Update, pos);
      e->op = op;
      e->prefix = true;
      // The operand is parsed as any unary expression and then checked, so '++a.b' is accepted and
      // '++-a' is reported at its operand.
      e->a = parseUnary();
      leave();
      if (e->a->kind != ExprKind::Identifier && e->a->kind != ExprKind::Member &&
          e->a->kind != ExprKind::Index && e->a->kind != ExprKind::SuperMember)
        fail(e->a->pos, "invalid increment or decrement operand");
      return e;
    }
    default:
      return parsePostfix();
  }
}

Expr* Parser::parsePostfix() {
  Expr* e = parseLeftHandSide();
  // An operator on a new line belongs to what follows: 'a', a line break and '++b' are two
  // statements.
  if ((at(Tok::PlusPlus) || at(Tok::MinusMinus)) && !tok_.newlineBefore) {
    if (e->kind != ExprKind::Identifier && e->kind != ExprKind::Member && e->kind != ExprKind::Index &&
        e->kind != ExprKind::SuperMember)
      fail(e->pos, "invalid increment or decrement operand");
    Expr* u = arena_.expr(ExprKind::Update, e->pos);
    u->op = tok_.kind;
    u->a = e;
    advance();
    return u;
  }
  return e;
}

Expr* Parser::parseLeftHandSide() {
  enter();
  Expr* e;
  if (at(Tok::New)) {
    uint32_t pos = tok_.start;
    advance();
    if (at(Tok::Less)) {
      // new <T>[a, b, c]: a vector literal.
      advance();
      TypeRef* type = parseTypeName();
      expectTypeClose();
      if (!at(Tok::LeftBracket)) failHere("expected '[' to start the vector literal");
      e = parseArrayLiteral();
      e->pos = pos;
      e->type = type;
      // Holes are stored as null entries by parseArrayLiteral. They are turned down here, so the
      // list of a vector literal has no null entries.
      for (Expr* x : e->list)
        if (!x) fail(pos, "a vector literal may not have holes");
      e = parseMemberSuffixes(e, true);
      leave();
      return e;
    }
    e = arena_.expr(ExprKind::New, pos);
    // The callee is read without calls, so the first '(' supplies the constructor's arguments
    // instead of calling the callee. In 'new a.b(c).d' the callee is 'a.b', the argument is c, and
    // '.d' is applied to the new object by the suffix pass below.
    Expr* callee = at(Tok::New) ? parseLeftHandSide() : parseMemberSuffixes(parsePrimary(), false);
    e->a = callee;
    if (at(Tok::LeftParen)) parseArguments(e->list);
    e = parseMemberSuffixes(e, true);
  } else {
    e = parseMemberSuffixes(parsePrimary(), true);
  }
  leave();
  return e;
}

// Expects '::' to be consumed already. The qualifier goes into c, and a is left for the caller,
// since only a member access has an object: 'ns::x' stands alone, while in 'o.ns::x' the suffix
// loop fills in o.
Expr* Parser::parseQualifiedAfter(Expr* qualifier, uint32_t pos) {
  // qualifier '::' (name | '[' expr ']' | '*')
  if (accept(Tok::LeftBracket)) {
    Expr* e = arena_.expr(ExprKind::Index, pos);
    e->c = qualifier;
    e->b = parseExpression();
    expect(Tok::RightBracket);
    return e;
  }
  Expr* e = arena_.expr(ExprKind::Identifier, pos);
  e->c = qualifier;
  if (accept(Tok::Star)) e->name = "*";
  else e->name = expectPropertyName();
  return e;
}

// Wraps e in one more node per suffix, so 'a.b[c]' becomes an Index whose object is the Member
// 'a.b'. It loops rather than recurses, so the depth limit does not bound it and a step count does
// instead. With allowCalls false, '(' ends the chain and is left for the caller.
Expr* Parser::parseMemberSuffixes(Expr* e, bool allowCalls) {
  int steps = 0;
  for (;; ++steps) {
    if (steps > 100000) fail(tok_.start, "expression is too long");
    uint32_t pos = tok_.start;
    if (at(Tok::Dot) || at(Tok::DotDot)) {
      bool descendants = at(Tok::DotDot);
      advance();
      if (at(Tok::LeftParen) && !descendants) {
        // a.(predicate): an XML filter.
        advance();
        enter();
        Expr* f = arena_.expr(ExprKind::Filter, e->pos);
        f->a = e;
        f->b = parseExpression();
        expect(Tok::RightParen);
        leave();
        e = f;
        continue;
      }
      Expr* m = arena_.expr(ExprKind::Member, e->pos);
      m->a = e;
      m->descendants = descendants;
      if (accept(Tok::At)) {
        m->attribute = true;
        if (at(Tok::LeftBracket)) {
          advance();
          // 'a.@[expr]' has a computed name, so the Member node made above is turned into an Index
          // that keeps its object and its flags.
          m->kind = ExprKind::Index;
          m->b = parseExpression();
          expect(Tok::RightBracket);
          e = m;
          continue;
        }
      }
      if (accept(Tok::Star)) {
        m->name = "*";
      } else {
        m->name = expectPropertyName();
      }
      if (at(Tok::ColonColon)) {
        // a.ns::name, a.ns::[expr], a.@ns::name
        advance();
        // What was read as a member name turns out to be a namespace. For 'a.ns::x' the name 'ns'
        // moves into a new identifier, and the Member node m is dropped for one that holds object
        // a, qualifier ns and name x.
        Expr* qualifier = arena_.expr(ExprKind::Identifier, pos);
        qualifier->name = m->name;
        Expr* q = parseQualifiedAfter(qualifier, e->pos);
        q->a = e;
        q->kind = q->kind == ExprKind::Identifier ? ExprKind::Member : ExprKind::Index;
        q->attribute = m->attribute;
        q->descendants = descendants;
        e = q;
        continue;
      }
      e = m;
    } else if (at(Tok::DotLess)) {
      advance();
      Expr* t = arena_.expr(ExprKind::TypeApply, e->pos);
      t->a = e;
      t->type = parseTypeName();
      expectTypeClose();
      e = t;
    } else if (at(Tok::LeftBracket)) {
      advance();
      Expr* m = arena_.expr(ExprKind::Index, e->pos);
      m->a = e;
      m->b = parseExpression();
      expect(Tok::RightBracket);
      e = m;
    } else if (allowCalls && at(Tok::LeftParen)) {
      Expr* c = arena_.expr(ExprKind::Call, e->pos);
      c->a = e;
      parseArguments(c->list);
      e = c;
    } else {
      return e;
    }
  }
}

void Parser::parseArguments(std::vector<Expr*>& out) {
  expect(Tok::LeftParen);
  while (!at(Tok::RightParen)) {
    out.push_back(parseAssignment());
    if (!accept(Tok::Comma)) break;
  }
  expect(Tok::RightParen);
}

Expr* Parser::parsePrimary() {
  uint32_t pos = tok_.start;
  Expr* e = nullptr;
  switch (tok_.kind) {
    case Tok::Number:
      e = arena_.expr(ExprKind::Number, pos);
      e->number = tok_.number;
      e->isInteger = tok_.integerLiteral;
      advance();
      return e;
    case Tok::String:
      e = arena_.expr(ExprKind::String, pos);
      e->name = tok_.text;
      advance();
      return e;
    case Tok::Null: advance(); return arena_.expr(ExprKind::Null, pos);
    case Tok::True: advance(); return arena_.expr(ExprKind::True, pos);
    case Tok::False: advance(); return arena_.expr(ExprKind::False, pos);
    case Tok::This: advance(); return arena_.expr(ExprKind::This, pos);
    case Tok::Slash:
    case Tok::SlashAssign: {
      // Where an operand is expected, '/' cannot be division, so the lexer reads it again as a
      // regular expression. '/=' is handled too, because a pattern may begin with '='. The new
      // token replaces tok_ before advance() so that prevEnd_ becomes the end of the literal.
      Token re = lexer_.rescanRegExp(tok_);
      e = arena_.expr(ExprKind::RegExp, pos);
      e->name = re.text;
      e->flags = re.flags;
      tok_ = re;
      advance();
      return e;
    }
    case Tok::LeftParen: {
      advance();
      e = parseExpression();
      expect(Tok::RightParen);
      e->parenthesized = true;
      return e;
    }
    case Tok::LeftBracket:
      return parseArrayLiteral();
    case Tok::LeftBrace:
      return parseObjectLiteral();
    case Tok::Function: {
      advance();
      e = arena_.expr(ExprKind::Function, pos);
      e->func = parseFunctionRest(pos, false, false, Context::Function);
      if (!e->func->hasBody) fail(pos, "a function expression needs a body");
      return e;
    }
    case Tok::Super: {
      advance();
      if (at(Tok::LeftParen)) {
        e = arena_.expr(ExprKind::SuperCall, pos);
        parseArguments(e->list);
        return e;
      }
      e = arena_.expr(ExprKind::SuperMember, pos);
      if (accept(Tok::Dot)) {
        e->name = expectPropertyName();
      } else if (accept(Tok::LeftBracket)) {
        e->b = parseExpression();
        expect(Tok::RightBracket);
      } else {
        failHere("expected '.', '[' or '(' after 'super'");
      }
      return e;
    }
    case Tok::Less:
      return parseXmlLiteral();
    case Tok::At: {
      // @name, @*, @ns::name: an attribute of the innermost with or filter object.
      advance();
      if (accept(Tok::LeftBracket)) {
        e = arena_.expr(ExprKind::Index, pos);  // @[name]: no object; found on the scope chain
        e->attribute = true;
        e->b = parseExpression();
        expect(Tok::RightBracket);
        return e;
      }
      e = arena_.expr(ExprKind::Identifier, tok_.start);
      e->attribute = true;
      if (accept(Tok::Star)) {
        e->name = "*";
      } else {
        e->name = expectPropertyName();
        if (at(Tok::ColonColon)) {
          advance();
          // The name just read becomes the qualifier. Without an object there is nothing to index,
          // so the computed form '@ns::[expr]' is rejected.
          Expr* q = parseQualifiedAfter(e, pos);
          if (q->kind != ExprKind::Identifier) fail(pos, "a computed attribute name needs an object ('x.@[name]')");
          q->attribute = true;
          return q;
        }
      }
      return e;
    }
    case Tok::Public: case Tok::Private: case Tok::Protected: case Tok::Internal:
    case Tok::Star:
    case Tok::Identifier: {
      e = arena_.expr(ExprKind::Identifier, pos);
      e->name = tok_.kind == Tok::Identifier ? tok_.text : tokenText(tok_.kind);
      // Access words and '*' have a meaning here only as qualifiers, as in 'public::x' or '*::x'.
      // Without '::' they are an error, while a plain identifier stands on its own.
      bool namespaceWord = tok_.kind != Tok::Identifier;
      advance();
      if (at(Tok::ColonColon)) {
        advance();
        return parseQualifiedAfter(e, pos);
      }
      if (namespaceWord) fail(pos, std::string("expected '::' after '") + e->name + "'");
      return e;
    }
    case Tok::Void:
      advance();
      e = arena_.expr(ExprKind::Identifier, pos);
      e->name = "void";
      return e;
    default:
      failHere("expected an expression");
  }
}

Expr* Parser::parseArrayLiteral() {
  Expr* e = arena_.expr(ExprKind::Array, tok_.start);
  expect(Tok::LeftBracket);
  while (!at(Tok::RightBracket)) {
    // A comma where an element should start marks a hole. '[1,,2]' gives 1, null, 2, whereas the
    // trailing comma in '[1,]' adds nothing. Code that walks the list has to expect null entries.
    if (at(Tok::Comma)) {
      advance();
      e->list.push_back(nullptr);  // a hole
      continue;
    }
    e->list.push_back(parseAssignment());
    if (!accept(Tok::Comma)) break;
  }
  expect(Tok::RightBracket);
  return e;
}

Expr* Parser::parseObjectLiteral() {
  Expr* e = arena_.expr(ExprKind::Object, tok_.start);
  expect(Tok::LeftBrace);
  while (!at(Tok::RightBrace)) {
    std::string key;
    if (at(Tok::String)) {
      key = tok_.text;
      advance();
    } else if (at(Tok::Number)) {
      // Numeric keys are stored as the text the number converts to, so '1.50' becomes the key
      // '1.5', the same as the string form.
      key = numberToString(tok_.number);
      advance();
    } else {
      key = expectPropertyName();
    }
    expect(Tok::Colon);
    // keys and list grow together, so entry n of one belongs to entry n of the other. Repeated
    // keys are kept in source order, and a trailing comma is allowed.
    e->keys.push_back(key);
    e->list.push_back(parseAssignment());
    if (!accept(Tok::Comma)) break;
  }
  expect(Tok::RightBrace);
  return e;
}

namespace {

// Bytes from 0x80 up count as name characters, so names in UTF-8 are taken whole without decoding.
// The argument is unsigned because std::isalpha must not be given a negative value. ':' is
// included, so a prefixed name is read as one piece.
bool isXmlNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool isXmlNameChar(unsigned char c) {
  return isXmlNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// An XML or XMLList literal, from the '<' token to the end of its markup. The result is an Xml
// expression whose parts, concatenated, give the text that XML (or XMLList) is constructed from:
// literal markup as written, and embedded expressions with the conversion their place needs
// (keys: "e" element content, "a" attribute value, "n" a name). Tags must nest and literal names
// must match; computed names are checked when the text is parsed at run time.
Expr* Parser::parseXmlLiteral() {
  const std::string_view src = file_.text();
  const uint32_t base = lexer_.base();
  const uint32_t startPos = tok_.start;
  // From here i is the scan position, an index into this file's text. Token positions have the
  // base added and lexer_.reset takes an offset without it, so conversions are needed in both
  // directions.
  size_t i = tok_.start - base;
  Expr* xml = arena_.expr(ExprKind::Xml, startPos);
  xml->name = "XML";
  std::string text;
  // Reads past the end give a zero character, so lookahead such as at(i + 1) needs no bounds
  // check. This name hides the parser's own at(), which is why token tests in the lambdas are
  // written with 'this->'.
  auto at = [&](size_t k) -> char { return k < src.size() ? src[k] : '\0'; };
  auto startsWith = [&](size_t k, std::string_view w) { return src.substr(std::min(k, src.size()), w.size()) == w; };
  // After an error, recovery resumes at the next line: lexing the rest of the markup as tokens would
  // only add noise.
  auto failAt = [&](size_t k, const std::string& message) {
    diags_.error(&file_, static_cast<uint32_t>(k) + base, message);
    size_t resume = std::min(src.find('\n', k), src.size());
    lexer_.reset(static_cast<uint32_t>(resume));
    advance();
    throw ParseError{};
  };
  // Ends the current run of literal markup as a String part with an empty key, which sets it apart
  // from embedded expressions. Each part adds one entry to both list and keys, so the two stay the
  // same length.
  auto flush = [&]() {
    if (text.empty()) return;
    Expr* part = arena_.expr(ExprKind::String, startPos);
    part->name = std::move(text);
    text.clear();
    xml->list.push_back(part);
    xml->keys.emplace_back();
  };
  // {expression} at i: parsed by the expression grammar; i ends after the '}'.
  auto embed = [&](const char* mode) {
    flush();
    lexer_.reset(static_cast<uint32_t>(i + 1));
    advance();
    if (this->at(Tok::RightBrace)) failAt(i, "empty embedded expression in an XML literal");
    enter();
    Expr* value = parseExpression();
    leave();
    if (!this->at(Tok::RightBrace)) failHere("expected '}' to end the embedded expression");
    i = tok_.end - base;
    xml->list.push_back(value);
    xml->keys.emplace_back(mode);
  };
  // A tag or attribute name at i, copied to the text; returns the literal name ("" when computed).
  auto name = [&](const char* what) -> std::string {
    if (at(i) == '{') {
      embed("n");
      return "";
    }
    size_t begin = i;
    if (!isXmlNameStart(static_cast<unsigned char>(at(i)))) failAt(i, std::string("expected ") + what);
    while (i < src.size() && isXmlNameChar(static_cast<unsigned char>(src[i]))) ++i;
    std::string n(src.substr(begin, i - begin));
    text += n;
    return n;
  };
  auto skipSpace = [&]() {
    size_t begin = i;
    while (i < src.size() && isXmlSpace(src[i])) text += src[i++];
    return i > begin;
  };
  // Comments, CDATA sections and processing instructions at i ('<!--', '<![CDATA[', '<?').
  auto markup = [&]() -> bool {
    const char* close = nullptr;
    const char* what = nullptr;
    if (startsWith(i, "<!--")) close = "-->", what = "unterminated XML comment";
    else if (startsWith(i, "<![CDATA[")) close = "]]>", what = "unterminated CDATA section";
    else if (startsWith(i, "<?")) close = "?>", what = "unterminated XML processing instruction";
    else return false;
    size_t end = src.find(close, i + 2);
    if (end == std::string_view::npos) failAt(i, what);
    end += std::strlen(close);
    text.append(src.substr(i, end - i));
    i = end;
    return true;
  };

  struct Open {
    std::string name;  // "" for a computed name
    size_t pos;
  };
  std::vector<Open> open;
  // A start tag at i (after checking for '</' and markup); returns whether it left an open element.
  auto startTag = [&]() -> bool {
    size_t tagPos = i;
    text += '<';
    ++i;
    std::string tag = name("an XML element name");
    std::vector<std::string> attributes;
    for (;;) {
      // Remembers whether whitespace came before this point, because an attribute needs some in
      // front of it while '>' and '/>' do not.
      bool space = skipSpace();
      if (i >= src.size()) failAt(tagPos, "unterminated XML tag");
      if (at(i) == '/' && at(i + 1) == '>') {
        text += "/>";
        i += 2;
        return false;
      }
      if (at(i) == '>') {
        text += '>';
        ++i;
        open.push_back({tag, tagPos});
        return true;
      }
      if (!space) failAt(i, "expected '>', '/>' or whitespace and an attribute in the XML tag");
      size_t attrPos = i;
      std::string attr = name("an XML attribute name");
      if (attr.empty()) {
        // <a {attributes}>: a computed name, or, without '=', the text of whole attributes.
        size_t afterName = i;
        while (afterName < src.size() && isXmlSpace(src[afterName])) ++afterName;
        // The look ahead for '=' leaves i where it was, so any whitespace is still there for the
        // next round, which requires it before another attribute. In '<a {x}>' the next character
        // is '>', so x stands for whole attributes.
        if (at(afterName) != '=') continue;
      }
      // Only literal names can be compared, so computed ones are left out of the duplicate check.
      if (!attr.empty()) {
        if (std::find(attributes.begin(), attributes.end(), attr) != attributes.end())
          failAt(attrPos, "XML attribute '" + attr + "' is given twice");
        attributes.push_back(attr);
      }
      skipSpace();
      if (at(i) != '=') failAt(i, "expected '=' after the XML attribute name");
      text += '=';
      ++i;
      skipSpace();
      char quote = at(i);
      if (quote == '{') {
        // The quotes are supplied here because the source has none around an embedded value. '<a
        // b={x}/>' gives the markup '<a b="', then x with the key 'a', then '"/>'.
        text += '"';
        embed("a");
        text += '"';
      } else if (quote == '"' || quote == '\'') {
        size_t end = i + 1;
        // A quoted value is copied with its quotes, and braces in it are not expressions:
        // 'b="{x}"' keeps the text '{x}'.
        while (end < src.size() && src[end] != quote) {
          if (src[end] == '<') failAt(end, "'<' is not allowed in an XML attribute value");
          ++end;
        }
        if (end >= src.size()) failAt(i, "unterminated XML attribute value");
        text.append(src.substr(i, end + 1 - i));
        i = end + 1;
      } else {
        failAt(i, "expected a quoted value or '{' after '=' in the XML tag");
      }
    }
  };

  if (at(i + 1) == '>') {
    // <>...</>: an XMLList literal; its text is the content between the markers.
    xml->name = "XMLList";
    // '<>' cannot be an element name, so it serves as the stack entry for the list itself. Neither
    // '<>' nor its closing '</>' is added to the text.
    open.push_back({"<>", i});
    i += 2;
  } else if (!markup()) {
    // If the literal is a single comment, CDATA section, processing instruction or self-closing
    // tag, nothing is left open, so the loop below does not run and the literal ends there.
    startTag();
  }
  // The stack of open elements decides where the literal ends: closing the outermost one stops the
  // scan, and what follows is ordinary code again. If the text runs out first, the error points at
  // the innermost opening tag, not at the end of the file.
  while (!open.empty()) {
    if (i >= src.size()) {
      const Open& o = open.back();
      failAt(o.pos, o.name == "<>" ? std::string("XML list literal is not closed with '</>'")
                    : o.name.empty() ? std::string("XML element is not closed")
                                     : "XML element '<" + o.name + ">' is not closed");
    }
    char c = src[i];
    if (c == '{') {
      embed("e");
    } else if (c == '<' && at(i + 1) == '/') {
      size_t closePos = i;
      Open o = open.back();
      // '</>' closes only a list that is the innermost open entry. Inside an element it fails
      // below, since '>' cannot start a name.
      if (o.name == "<>" && at(i + 2) == '>') {
        i += 3;
        open.pop_back();
        continue;
      }
      text += "</";
      i += 2;
      std::string closing = name("an XML element name in the closing tag");
      skipSpace();
      if (at(i) != '>') failAt(i, "expected '>' to end the XML closing tag");
      text += '>';
      ++i;
      if (o.name == "<>") failAt(closePos, "closing tag '</" + closing + ">' in an XML list literal that ends with '</>'");
      // The names are compared only when both are literal, so '<a></{x}>' is accepted here.
      if (!o.name.empty() && !closing.empty() && closing != o.name)
        failAt(closePos, "closing tag '</" + closing + ">' does not match '<" + o.name + ">'");
      open.pop_back();
    } else if (c == '<') {
      if (!markup()) startTag();
    } else {
      text += c;
      ++i;
    }
  }
  flush();
  // Token reading resumes right behind the markup, which makes the next token the one after the
  // literal, as callers expect of a parsed primary.
  lexer_.reset(static_cast<uint32_t>(i));
  advance();
  return xml;
}

}  // namespace korvex::kvc
