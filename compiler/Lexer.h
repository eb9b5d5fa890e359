// Lexer: turns one SourceFile into tokens on demand. The parser pulls one token at a time and may
// save and restore the lexer position (for lookahead), and decides itself where a '/' starts a
// regular expression: it calls rescanRegExp() on a Slash or SlashAssign token in operand position.
// XML literals are not lexed: the parser reads their markup from the source text itself and uses
// reset() to lex each embedded {expression} and to resume after the literal.
// Token positions are the byte offset in the file plus a base (0 for the files given to the
// compiler; an included file is given a base of its own so that its positions are distinct, see
// Diagnostics::mapSource). position() and reset() work on plain offsets into the file.
// Errors (bad characters, unterminated strings and comments) are reported once and lexing goes on,
// so the lexer always terminates and always ends with an EndOfFile token.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/Diagnostics.h"
#include "compiler/SourceFile.h"
#include "compiler/Token.h"

namespace korvex::kvc {

class Lexer {
public:
  Lexer(const SourceFile& file, Diagnostics& diags);

  Token next();
  uint32_t position() const { return pos_; }
  void reset(uint32_t pos) { pos_ = pos; }
  uint32_t base() const { return base_; }
  void setBase(uint32_t base) { base_ = base; }

  // Re-reads a Slash/SlashAssign token as a regular-expression literal starting at its position.
  Token rescanRegExp(const Token& slash);

private:
  Token scanToken();
  bool skipSpaceAndComments();  // returns whether a line terminator was skipped
  Token scanNumber(uint32_t start);
  Token scanString(uint32_t start, char quote);
  Token scanIdentifier(uint32_t start);
  Token scanPunctuator(uint32_t start);
  void appendUtf8(std::string& out, uint32_t codePoint);
  int hexDigit(char c) const;
  void error(uint32_t offset, const std::string& message);

  const SourceFile& file_;
  Diagnostics& diags_;
  std::string_view src_;
  uint32_t pos_ = 0;
  uint32_t base_ = 0;
};

}  // namespace korvex::kvc
