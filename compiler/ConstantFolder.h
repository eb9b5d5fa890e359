// ConstantFolder: evaluates expressions made only of literals and operators at compile time, with
// the language's own conversion rules (number text, ToInt32/ToUint32, string concatenation), so
// that "1 << 4", "-1" or "'a' + 2" become one push. Results are memoised per node, which keeps the
// generator linear on long operator chains.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "compiler/Ast.h"

namespace korvex::kvc {

struct Constant {
  enum class Kind : uint8_t { Number, String, Boolean, Null, Undefined } kind = Kind::Undefined;
  double number = 0;
  bool boolean = false;
  std::string string;
};

class ConstantFolder {
public:
  // The value of e if it is a compile-time constant.
  const Constant* fold(const Expr* e);

  static double toNumber(const Constant& c);
  static std::string toString(const Constant& c);
  static bool toBoolean(const Constant& c);
  static int32_t toInt32(double d);
  static uint32_t toUint32(double d) { return static_cast<uint32_t>(toInt32(d)); }

private:
  std::optional<Constant> compute(const Expr* e);
  std::deque<Constant> values_;
};

}  // namespace korvex::kvc
