/*
 * Computes the value of constant subtrees from the leaves up. fold() is the entry: it answers from
 * the result noted in the node or calls compute(), which gets the operands through fold() again,
 * converts them with the static helpers and applies the operator. Nodes hold indexes into values_,
 * so a tree must stay with the folder that first folded it.
 */
#include "compiler/ConstantFolder.h"

#include <cmath>

#include "compiler/NumberText.h"

namespace korvex::kvc {

// Reduces the value modulo 2^32 before the casts, because casting an out-of-range double to an
// integer is undefined. 4294967297 becomes 1; -1 becomes 4294967295 and then -1 again. NaN and the
// infinities give 0.
int32_t ConstantFolder::toInt32(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::trunc(d);
  double m = std::fmod(t, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

// Null counts as 0 but undefined as NaN, so null + 1 folds to 1 and (void 0) + 1 to NaN.
double ConstantFolder::toNumber(const Constant& c) {
  switch (c.kind) {
    case Constant::Kind::Number: return c.number;
    case Constant::Kind::String: return stringToNumber(c.string);
    case Constant::Kind::Boolean: return c.boolean ? 1 : 0;
    case Constant::Kind::Null: return 0;
    case Constant::Kind::Undefined: return NAN;
  }
  return NAN;
}

std::string ConstantFolder::toString(const Constant& c) {
  switch (c.kind) {
    case Constant::Kind::Number: return numberToString(c.number);
    case Constant::Kind::String: return c.string;
    case Constant::Kind::Boolean: return c.boolean ? "true" : "false";
    case Constant::Kind::Null: return "null";
    case Constant::Kind::Undefined: return "undefined";
  }
  return "";
}

// Strings are tested only for emptiness, so '0' is true. Zero of either sign, NaN, null and
// undefined are false.
bool ConstantFolder::toBoolean(const Constant& c) {
  switch (c.kind) {
    case Constant::Kind::Number: return c.number != 0 && !std::isnan(c.number);
    case Constant::Kind::String: return !c.string.empty();
    case Constant::Kind::Boolean: return c.boolean;
    default: return false;
  }
}

const Constant* ConstantFolder::fold(const Expr* e) {
  // The memo lives in the node (it depends only on the node's subtree); the folder owns the values.
  Expr* node = const_cast<Expr*>(e);
  // State 0 is not tried yet, 1 is not constant, 2 has a value at foldIndex. Noting failures too
  // avoids walking the same subtree again.
  if (node->foldState == 0) {
    std::optional<Constant> c = compute(e);
    if (c) {
      node->foldIndex = static_cast<uint32_t>(values_.size());
      // A deque keeps earlier elements in place on push_back; compute() relies on this, holding a
      // pointer to its left operand while folding the right one appends more.
      values_.push_back(std::move(*c));
      node->foldState = 2;
    } else {
      node->foldState = 1;
    }
  }
  return node->foldState == 2 ? &values_[node->foldIndex] : nullptr;
}

std::optional<Constant> ConstantFolder::compute(const Expr* e) {
  auto number = [](double d) {
    Constant c;
    c.kind = Constant::Kind::Number;
    c.number = d;
    return c;
  };
  auto boolean = [](bool b) {
    Constant c;
    c.kind = Constant::Kind::Boolean;
    c.boolean = b;
    return c;
  };
  switch (e->kind) {
    case ExprKind::Number: return number(e->number);
    case ExprKind::String: {
      Constant c;
      c.kind = Constant::Kind::String;
      c.string = e->name;
      return c;
    }
    case ExprKind::True: return boolean(true);
    case ExprKind::False: return boolean(false);
    case ExprKind::Null: {
      Constant c;
      c.kind = Constant::Kind::Null;
      return c;
    }
    case ExprKind::Unary: {
      if (e->op == Tok::Void) {
        // The operand's value is dropped, but it must still be constant, or a call inside it would
        // vanish from the program.
        if (!fold(e->a)) return std::nullopt;
        return Constant{};
      }
      if (e->op != Tok::Minus && e->op != Tok::Plus && e->op != Tok::Tilde && e->op != Tok::Bang) return std::nullopt;
      const Constant* a = fold(e->a);
      if (!a) return std::nullopt;
      switch (e->op) {
        case Tok::Minus: return number(-toNumber(*a));
        case Tok::Plus: return number(toNumber(*a));
        case Tok::Tilde: return number(~toInt32(toNumber(*a)));
        default: return boolean(!toBoolean(*a));
      }
    }
    case ExprKind::Binary: {
      const Constant* a = fold(e->a);
      if (!a) return std::nullopt;
      // Both sides must be constant even for && and ||, so false && f() is not folded.
      const Constant* b = fold(e->b);
      if (!b) return std::nullopt;
      double x = toNumber(*a), y = toNumber(*b);
      switch (e->op) {
        case Tok::Plus:
          if (a->kind == Constant::Kind::String || b->kind == Constant::Kind::String) {
            Constant c;
            c.kind = Constant::Kind::String;
            c.string = toString(*a) + toString(*b);
            // Past the limit this node counts as not constant, while its operands keep their own
            // folded values.
            if (c.string.size() > 65536) return std::nullopt;  // keep the pool reasonable
            return c;
          }
          return number(x + y);
        case Tok::Minus: return number(x - y);
        case Tok::Star: return number(x * y);
        case Tok::Slash: return number(x / y);
        case Tok::Percent: return number(std::fmod(x, y));
        // Only the low 5 bits of the count are used, so 1 << 33 gives 2. Shifting unsigned avoids
        // signed overflow and the cast brings the sign back: 1 << 31 gives -2147483648.
        case Tok::ShiftLeft: return number(static_cast<int32_t>(toUint32(x) << (toUint32(y) & 31)));
        case Tok::ShiftRight: return number(toInt32(x) >> (toUint32(y) & 31));
        // Stays unsigned, so the result is never negative: -1 >>> 28 gives 15.
        case Tok::ShiftRightUnsigned: return number(toUint32(x) >> (toUint32(y) & 31));
        case Tok::Ampersand: return number(toInt32(x) & toInt32(y));
        case Tok::Bar: return number(toInt32(x) | toInt32(y));
        case Tok::Caret: return number(toInt32(x) ^ toInt32(y));
        // The result is one of the operands, not a boolean: 2 && 5 gives 5 and 0 && 5 gives 0.
        case Tok::AndAnd: return toBoolean(*a) ? *b : *a;
        case Tok::OrOr: return toBoolean(*a) ? *a : *b;
        default: return std::nullopt;
      }
    }
    case ExprKind::Conditional: {
      const Constant* c = fold(e->a);
      if (!c) return std::nullopt;
      // Only the chosen arm has to be constant, so true ? 1 : f() folds to 1.
      const Constant* r = fold(toBoolean(*c) ? e->b : e->c);
      if (!r) return std::nullopt;
      return *r;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace korvex::kvc
