// Token: one lexical token with its kind, its byte range in the source, whether a line terminator
// precedes it (for automatic semicolon insertion and restricted productions), and its value.
// Identifier and string values are decoded (escapes applied) into UTF-8; numbers are doubles with a
// flag that says whether the literal was written as an integer.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::kvc {

enum class Tok : uint8_t {
#define TOKEN(name, text) name,
#define KEYWORD(name, text) name,
#include "compiler/Tokens.def"
#undef TOKEN
#undef KEYWORD
};

const char* tokenText(Tok kind);
bool isKeyword(Tok kind);

struct Token {
  Tok kind = Tok::EndOfFile;
  bool newlineBefore = false;
  bool integerLiteral = false;  // a number written without fraction or exponent
  uint32_t start = 0;
  uint32_t end = 0;
  double number = 0;
  std::string text;   // identifier name, keyword text, decoded string, regexp body
  std::string flags;  // regexp flags
};

}  // namespace korvex::kvc
