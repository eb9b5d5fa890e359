/*
 * Cuts source text into tokens, moving pos_ forward as it reads. next() calls scanToken, which
 * skips blanks and comments, picks a scanner from the first byte and records whether a line break
 * came before. The scanners work in plain file offsets, and next() adds base_ to the result. After
 * a bad character the identifier and punctuator scanners report it, step over it and call
 * scanToken again, so the caller still receives a token. rescanRegExp is the one scanner that
 * moves back, to re-read a slash.
 */
#include "compiler/Lexer.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace korvex::kvc {

namespace {

// tokenText indexes this array by the numeric value of Tok, so the entries must keep the order of
// the enumeration.
const char* const kTokenTexts[] = {
#define TOKEN(name, text) text,
#define KEYWORD(name, text) text,
#include "compiler/Tokens.def"
#undef TOKEN
#undef KEYWORD
};

// TOKEN expands to nothing here, so only the keywords enter the map. It is built on the first call
// and kept.
const std::unordered_map<std::string_view, Tok>& keywordTable() {
  static const std::unordered_map<std::string_view, Tok> table = {
#define TOKEN(name, text)
#define KEYWORD(name, text) {text, Tok::name},
#include "compiler/Tokens.def"
#undef TOKEN
#undef KEYWORD
  };
  return table;
}

// Every byte from 0x80 up counts as an identifier character, so UTF-8 letters pass through
// undecoded. The Unicode spaces also begin with such bytes, which is why the number and identifier
// scanners test unicodeSpaceLength as well.
bool isIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool isIdentPart(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// The byte length of the non-ASCII white space or line terminator at pos in UTF-8 text (0 when
// there is none): the no-break space, the other space separators (U+1680, U+2000-U+200A,
// U+202F, U+205F, U+3000), the byte order mark, and the line and paragraph separators. These
// end an identifier or a number just as an ASCII space does.
size_t unicodeSpaceLength(std::string_view src, size_t pos, bool* lineTerminator) {
  // Positions past the end read as 0, which matches none of the sequences below, so a sequence cut
  // off at the end of the text yields 0.
  auto at = [&](size_t i) { return pos + i < src.size() ? static_cast<unsigned char>(src[pos + i]) : 0u; };
  unsigned b0 = at(0), b1 = at(1), b2 = at(2);
  if (lineTerminator) *lineTerminator = false;
  if (b0 == 0xC2 && b1 == 0xA0) return 2;
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
  // U+2003, for example, is E2 80 83 and falls in the first range.
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) return 3;
  if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) {
    if (lineTerminator) *lineTerminator = true;
    return 3;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;
  return 0;
}

}  // namespace

const char* tokenText(Tok kind) { return kTokenTexts[static_cast<size_t>(kind)]; }
// Holds as long as As is the first keyword in Tok and no other kind of token follows the keywords.
bool isKeyword(Tok kind) { return kind >= Tok::As; }

// The lexer keeps references to file and diags and a view of the text, so both objects must
// outlive it.
Lexer::Lexer(const SourceFile& file, Diagnostics& diags) : file_(file), diags_(diags), src_(file.text()) {
  // A byte-order mark at the start of the file is not part of the program.
  if (src_.size() >= 3 && static_cast<unsigned char>(src_[0]) == 0xEF &&
      static_cast<unsigned char>(src_[1]) == 0xBB && static_cast<unsigned char>(src_[2]) == 0xBF) {
    // src_ still contains the mark, so offsets count its three bytes and the first token starts at
    // 3 or later.
    pos_ = 3;
  }
}

// offset is the plain position in the file, without base_, because the file is passed along with
// it.
void Lexer::error(uint32_t offset, const std::string& message) { diags_.error(&file_, offset, message); }

int Lexer::hexDigit(char c) const {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point and does not reject surrogates, which
// scanString relies on. For 0xE9 the two-byte branch gives C3 A9.
void Lexer::appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Lexer::skipSpaceAndComments() {
  bool newline = false;
  bool terminator = false;
  while (pos_ < src_.size()) {
    char c = src_[pos_];
    // A // comment stops in front of its line end, so the next round comes here and records the
    // line break.
    if (c == '\n' || c == '\r') {
      newline = true;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
      while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
    } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '*') {
      uint32_t start = pos_;
      pos_ += 2;
      bool closed = false;
      while (pos_ < src_.size()) {
        if (src_[pos_] == '*' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
          pos_ += 2;
          closed = true;
          break;
        }
        // A line break inside a block comment counts as one before the next token.
        if (src_[pos_] == '\n' || src_[pos_] == '\r') newline = true;
        ++pos_;
      }
      // The error points at the opening of the comment. By now pos_ is at the end of the text, so
      // an EndOfFile token follows.
      if (!closed) error(start, "unterminated comment");
    } else if (size_t n = unicodeSpaceLength(src_, pos_, &terminator)) {
      pos_ += static_cast<uint32_t>(n);
      // unicodeSpaceLength clears terminator on each call, so a line break found earlier has to be
      // kept in newline.
      if (terminator) newline = true;
    } else {
      break;
    }
  }
  return newline;
}

Token Lexer::next() {
  Token tok = scanToken();
  // From here on the positions include base_; rescanRegExp takes it off again before using them as
  // offsets.
  tok.start += base_;
  tok.end += base_;
  return tok;
}

Token Lexer::scanToken() {
  bool newline = skipSpaceAndComments();
  Token tok;
  uint32_t start = pos_;
  if (pos_ >= src_.size()) {
    tok.kind = Tok::EndOfFile;
    // The end token is empty and pos_ does not move, so further calls keep returning EndOfFile.
    tok.start = tok.end = static_cast<uint32_t>(src_.size());
  } else {
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c >= '0' && c <= '9') {
      tok = scanNumber(start);
    } else if (c == '.' && pos_ + 1 < src_.size() && src_[pos_ + 1] >= '0' && src_[pos_ + 1] <= '9') {
      // A dot directly followed by a digit starts a number, so ".5" is one token and not a Dot and
      // a 5.
      tok = scanNumber(start);
    } else if (c == '"' || c == '\'') {
      tok = scanString(start, static_cast<char>(c));
    } else if (isIdentStart(c) || c == '\\') {
      tok = scanIdentifier(start);
    } else {
      tok = scanPunctuator(start);
    }
  }
  // Set last, since the scanners return fresh tokens and do not know what was skipped before them.
  tok.newlineBefore = newline;
  return tok;
}

Token Lexer::scanNumber(uint32_t start) {
  Token tok;
  tok.kind = Tok::Number;
  tok.start = start;
  if (src_[pos_] == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
    pos_ += 2;
    // The value builds up in a double, so a long literal loses low digits instead of wrapping.
    // 0x1F runs 1, then 1 * 16 + 15 = 31.
    double value = 0;
    uint32_t digits = pos_;
    while (pos_ < src_.size() && hexDigit(src_[pos_]) >= 0) value = value * 16 + hexDigit(src_[pos_++]);
    if (pos_ == digits) error(start, "hexadecimal literal without digits");
    tok.number = value;
    tok.integerLiteral = true;
  } else {
    // Stays true only without a point or an exponent: "1.0" has the value 1 but is not an integer
    // literal. A leading zero does not mean octal, so "010" is 10.
    bool integer = true;
    while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      integer = false;
      ++pos_;
      while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      uint32_t save = pos_;
      ++pos_;
      if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
        integer = false;
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      } else {
        // Going back to the 'e' and stepping over it alone leaves a sign for the next token: "1e+"
        // reports the error, yields 1 and then a Plus.
        pos_ = save;
        error(start, "malformed exponent in number literal");
        ++pos_;
      }
    }
    // strtod needs a terminated string, and the view into the source does not end at the number.
    std::string text(src_.substr(start, pos_ - start));
    tok.number = std::strtod(text.c_str(), nullptr);
    tok.integerLiteral = integer;
  }
  // The first byte of a no-break space passes isIdentStart, hence the second test. For something
  // like "3in" the letters are swallowed after the error, so they do not come back as a separate
  // token.
  if (pos_ < src_.size() && isIdentStart(static_cast<unsigned char>(src_[pos_])) &&
      !unicodeSpaceLength(src_, pos_, nullptr)) {
    error(pos_, "identifier starts immediately after number literal");
    while (pos_ < src_.size() && isIdentPart(static_cast<unsigned char>(src_[pos_])) &&
           !unicodeSpaceLength(src_, pos_, nullptr))
      ++pos_;
  }
  tok.end = pos_;
  return tok;
}

// text receives the decoded contents without quotes, while start and end span the literal as
// written, quotes included.
Token Lexer::scanString(uint32_t start, char quote) {
  Token tok;
  tok.kind = Tok::String;
  tok.start = start;
  ++pos_;
  for (;;) {
    // The line end is not consumed, so the next token is still marked as following a line break.
    if (pos_ >= src_.size() || src_[pos_] == '\n' || src_[pos_] == '\r') {
      error(start, "unterminated string literal");
      break;
    }
    char c = src_[pos_++];
    if (c == quote) break;
    if (c != '\\') {
      tok.text += c;
      continue;
    }
    // A backslash as the last character goes back to the top of the loop, which reports the
    // unterminated literal.
    if (pos_ >= src_.size()) continue;
    char e = src_[pos_++];
    switch (e) {
      case 'n': tok.text += '\n'; break;
      case 't': tok.text += '\t'; break;
      case 'r': tok.text += '\r'; break;
      case 'b': tok.text += '\b'; break;
      case 'f': tok.text += '\f'; break;
      case 'v': tok.text += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // Octal escapes: \0 to \377, at most three digits (two when the first is 4 to 7).
        uint32_t value = static_cast<uint32_t>(e - '0');
        // "\101" reads three digits and gives 65, the letter A. "\400" starts with 4, so only
        // "\40" is taken, giving a space, and the final 0 is ordinary text.
        int more = e <= '3' ? 2 : 1;
        while (more-- > 0 && pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '7')
          value = value * 8 + static_cast<uint32_t>(src_[pos_++] - '0');
        appendUtf8(tok.text, value);
        break;
      }
      case '\r':
        // CR LF after a backslash is one line end, so both are skipped; otherwise the LF would end
        // the literal as unterminated.
        if (pos_ < src_.size() && src_[pos_] == '\n') ++pos_;
        break;  // line continuation
      case '\n': break;
      case 'x':
      case 'u': {
        int count = e == 'x' ? 2 : 4;
        uint32_t cp = 0;
        // The length is checked before any digit is read, so the loop cannot run past the end.
        bool ok = pos_ + count <= src_.size();
        for (int i = 0; ok && i < count; ++i) {
          int d = hexDigit(src_[pos_ + i]);
          if (d < 0) ok = false;
          else cp = cp * 16 + d;
        }
        if (!ok) {
          tok.text += e;  // not a valid escape: the character stands for itself
          break;
        }
        pos_ += count;
        // A surrogate pair written as two \u escapes is one code point.
        if (e == 'u' && cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= src_.size() && src_[pos_] == '\\' &&
            src_[pos_ + 1] == 'u') {
          uint32_t lo = 0;
          bool okLo = true;
          for (int i = 0; i < 4; ++i) {
            int d = hexDigit(src_[pos_ + 2 + i]);
            if (d < 0) okLo = false;
            else lo = lo * 16 + d;
          }
          // Without a low surrogate here pos_ stays put, and the second escape is decoded on its
          // own in the next round.
          if (okLo && lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            pos_ += 6;
          }
        }
        // A lone surrogate keeps its own three-byte form, which the loader's decoder reads back as
        // that one unit: the literal "\ud800" is the one-unit string 0xD800, as in any engine of
        // this language family, and not U+FFFD.
        appendUtf8(tok.text, cp);
        break;
      }
      // Other escaped characters, including quotes and the backslash itself, lose the backslash
      // and are kept.
      default: tok.text += e; break;
    }
  }
  tok.end = pos_;
  return tok;
}

Token Lexer::scanIdentifier(uint32_t start) {
  Token tok;
  tok.start = start;
  while (pos_ < src_.size()) {
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (isIdentPart(c) && !unicodeSpaceLength(src_, pos_, nullptr)) {
      tok.text += static_cast<char>(c);
      ++pos_;
    } else if (c == '\\' && pos_ + 5 < src_.size() + 0 && src_[pos_ + 1] == 'u') {
      uint32_t cp = 0;
      bool ok = true;
      for (int i = 0; i < 4; ++i) {
        int d = pos_ + 2 + i < src_.size() ? hexDigit(src_[pos_ + 2 + i]) : -1;
        if (d < 0) ok = false;
        else cp = cp * 16 + d;
      }
      // Stops in front of the malformed escape. If a name has been collected it is returned, and
      // the next scan begins at the backslash.
      if (!ok) break;
      appendUtf8(tok.text, cp);
      pos_ += 6;
    } else {
      break;
    }
  }
  // Nothing was collected, so the text began with a backslash that opens no valid escape. Stepping
  // over it before scanning again ensures progress.
  if (tok.text.empty()) {
    error(start, "unexpected character '\\'");
    ++pos_;
    return scanToken();
  }
  tok.end = pos_;
  auto& table = keywordTable();
  auto it = table.find(std::string_view(src_).substr(start, pos_ - start));
  tok.kind = it != table.end() ? it->second : Tok::Identifier;
  return tok;
}

// The first entry that matches wins, so a spelling must come before every shorter one it begins
// with: ">>>=" ahead of ">>>", ">>" and ">". New entries have to keep that order.
Token Lexer::scanPunctuator(uint32_t start) {
  // Longest match over the punctuator spellings (at most four characters).
  static const struct {
    const char* text;
    Tok kind;
  } kPunctuators[] = {
      {">>>=", Tok::ShiftRightUnsignedAssign},
      {"===", Tok::StrictEqual}, {"!==", Tok::StrictNotEqual}, {">>>", Tok::ShiftRightUnsigned},
      {"<<=", Tok::ShiftLeftAssign}, {">>=", Tok::ShiftRightAssign}, {"...", Tok::Ellipsis},
      {"&&=", Tok::AndAndAssign}, {"||=", Tok::OrOrAssign},
      {"==", Tok::Equal}, {"!=", Tok::NotEqual}, {"<=", Tok::LessEqual}, {">=", Tok::GreaterEqual},
      {"++", Tok::PlusPlus}, {"--", Tok::MinusMinus}, {"<<", Tok::ShiftLeft}, {">>", Tok::ShiftRight},
      {"&&", Tok::AndAnd}, {"||", Tok::OrOr}, {"+=", Tok::PlusAssign}, {"-=", Tok::MinusAssign},
      {"*=", Tok::StarAssign}, {"/=", Tok::SlashAssign}, {"%=", Tok::PercentAssign},
      {"&=", Tok::AmpersandAssign}, {"|=", Tok::BarAssign}, {"^=", Tok::CaretAssign},
      {"::", Tok::ColonColon}, {"..", Tok::DotDot}, {".<", Tok::DotLess},
      {"(", Tok::LeftParen}, {")", Tok::RightParen}, {"[", Tok::LeftBracket}, {"]", Tok::RightBracket},
      {"{", Tok::LeftBrace}, {"}", Tok::RightBrace}, {";", Tok::Semicolon}, {",", Tok::Comma},
      {".", Tok::Dot}, {"?", Tok::Question}, {":", Tok::Colon}, {"@", Tok::At}, {"=", Tok::Assign},
      {"<", Tok::Less}, {">", Tok::Greater}, {"+", Tok::Plus}, {"-", Tok::Minus}, {"*", Tok::Star},
      {"/", Tok::Slash}, {"%", Tok::Percent}, {"&", Tok::Ampersand}, {"|", Tok::Bar},
      {"^", Tok::Caret}, {"!", Tok::Bang}, {"~", Tok::Tilde},
  };
  std::string_view rest = src_.substr(pos_);
  // Computed once, on the first call, and sized from the table, so the two always match in length.
  static const auto lengths = [] {
    std::array<uint8_t, sizeof kPunctuators / sizeof kPunctuators[0]> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::strlen(kPunctuators[i].text));
    return out;
  }();
  for (size_t i = 0; i < lengths.size(); ++i) {
    const auto& p = kPunctuators[i];
    // rest has at least one character, because scanToken calls this only in front of the end of
    // the text.
    if (p.text[0] != rest[0]) continue;
    size_t n = lengths[i];
    if (rest.size() >= n && rest.compare(0, n, p.text) == 0) {
      Token tok;
      tok.kind = p.kind;
      tok.start = start;
      pos_ += static_cast<uint32_t>(n);
      tok.end = pos_;
      return tok;
    }
  }
  unsigned char c = static_cast<unsigned char>(src_[pos_]);
  // Only printable ASCII is quoted in the message; control characters get the general wording.
  if (c >= 0x20 && c < 0x7F) {
    error(start, std::string("unexpected character '") + static_cast<char>(c) + "'");
  } else {
    error(start, "unexpected character");
  }
  ++pos_;
  return scanToken();
}

// based must come from next() under the current base_, which is subtracted to get back to a file
// offset. Resetting pos_ drops whatever was lexed after the slash.
Token Lexer::rescanRegExp(const Token& based) {
  Token slash = based;
  slash.start -= base_;
  // Reading resumes one past the slash, not at the token's end, so the '=' of a SlashAssign
  // belongs to the pattern: "/=x/" gives "=x".
  pos_ = slash.start + 1;
  Token tok;
  tok.kind = Tok::RegExp;
  tok.start = based.start;
  tok.newlineBefore = slash.newlineBefore;
  bool inClass = false;
  for (;;) {
    if (pos_ >= src_.size() || src_[pos_] == '\n' || src_[pos_] == '\r') {
      error(slash.start, "unterminated regular expression literal");
      break;
    }
    char c = src_[pos_++];
    if (c == '\\') {
      tok.text += c;
      // The escaped character is copied along with its backslash and not examined, so "\/" does
      // not end the literal and "\[" does not open a class.
      if (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') tok.text += src_[pos_++];
      continue;
    }
    // Inside brackets a slash is part of the pattern: "/[/]/" has the text "[/]".
    if (c == '[') inClass = true;
    else if (c == ']') inClass = false;
    else if (c == '/' && !inClass) break;
    tok.text += c;
  }
  while (pos_ < src_.size() && isIdentPart(static_cast<unsigned char>(src_[pos_]))) tok.flags += src_[pos_++];
  tok.end = pos_ + base_;
  return tok;
}

}  // namespace korvex::kvc
