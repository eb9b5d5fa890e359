// Expressions: constants, references (locals, activation and catch slots, scope lookups,
// properties, super), calls and construction, operators, literals and function expressions.
#include <cmath>

#include "compiler/CodeGen.h"
#include "compiler/CodeGenState.h"
#include "compiler/FunctionScan.h"

namespace korvex::kvc {

using kvb::Opcode;

namespace {

// The eight operators that have a matching conditional branch in branchFor. Instanceof, In and Is
// give a Boolean too but are left out, because emitCondition would otherwise send them to
// branchFor, whose default case treats them as strict inequality.
bool isComparison(Tok op) {
  switch (op) {
    case Tok::Less: case Tok::LessEqual: case Tok::Greater: case Tok::GreaterEqual: case Tok::Equal:
    case Tok::NotEqual: case Tok::StrictEqual: case Tok::StrictNotEqual:
      return true;
    default:
      return false;
  }
}

// The false sense of an ordering test uses the IF_NOT_ forms and not the opposite comparison,
// because NaN makes both orderings false. For NaN < 1 with jumpIfTrue false, IF_NOT_LT jumps as it
// must, while IF_GE would fall through. Equality has true opposites, so IF_EQ and IF_NE simply
// swap. Callers check isComparison first, since the default case stands for StrictNotEqual.
Opcode branchFor(Tok op, bool jumpIfTrue) {
  switch (op) {
    case Tok::Less: return jumpIfTrue ? Opcode::IF_LT : Opcode::IF_NOT_LT;
    case Tok::LessEqual: return jumpIfTrue ? Opcode::IF_LE : Opcode::IF_NOT_LE;
    case Tok::Greater: return jumpIfTrue ? Opcode::IF_GT : Opcode::IF_NOT_GT;
    case Tok::GreaterEqual: return jumpIfTrue ? Opcode::IF_GE : Opcode::IF_NOT_GE;
    case Tok::Equal: return jumpIfTrue ? Opcode::IF_EQ : Opcode::IF_NE;
    case Tok::NotEqual: return jumpIfTrue ? Opcode::IF_NE : Opcode::IF_EQ;
    case Tok::StrictEqual: return jumpIfTrue ? Opcode::IF_STRICT_EQ : Opcode::IF_STRICT_NE;
    default: return jumpIfTrue ? Opcode::IF_STRICT_NE : Opcode::IF_STRICT_EQ;
  }
}

// The arithmetic instruction of a binary or compound-assignment operator; NOP when none.
Opcode arithmeticFor(Tok op) {
  switch (op) {
    case Tok::Plus: case Tok::PlusAssign: return Opcode::ADD;
    case Tok::Minus: case Tok::MinusAssign: return Opcode::SUBTRACT;
    case Tok::Star: case Tok::StarAssign: return Opcode::MULTIPLY;
    case Tok::Slash: case Tok::SlashAssign: return Opcode::DIVIDE;
    case Tok::Percent: case Tok::PercentAssign: return Opcode::MODULO;
    case Tok::ShiftLeft: case Tok::ShiftLeftAssign: return Opcode::SHIFT_LEFT;
    case Tok::ShiftRight: case Tok::ShiftRightAssign: return Opcode::SHIFT_RIGHT;
    case Tok::ShiftRightUnsigned: case Tok::ShiftRightUnsignedAssign: return Opcode::SHIFT_RIGHT_UNSIGNED;
    case Tok::Ampersand: case Tok::AmpersandAssign: return Opcode::BIT_AND;
    case Tok::Bar: case Tok::BarAssign: return Opcode::BIT_OR;
    case Tok::Caret: case Tok::CaretAssign: return Opcode::BIT_XOR;
    default: return Opcode::NOP;
  }
}

}  // namespace

// Builds the type of a value whose run-time representation is certain because an instruction just
// produced it. Any, Null and Void start from an empty StaticType and not from builtinType, and the
// kind is then written over either start. The exact flag is what lets coerceTo drop a conversion,
// so it may be set only when the value on the stack really has that kind.
StaticType CodeGen::exactType(StaticType::Kind kind) {
  StaticType t = kind == StaticType::Kind::Any || kind == StaticType::Kind::Null || kind == StaticType::Kind::Void
                     ? StaticType{}
                     : builtinType(kind);
  t.kind = kind;
  t.exact = true;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Types at stores and merges

void CodeGen::coerceTo(FunctionState& fs, const StaticType& t, const StaticType& source) {
  using K = StaticType::Kind;
  // A declared type is not enough to skip the conversion; the source must be exact. Any, Named and
  // Object are excluded here because equal kinds do not settle them: two Named types can be
  // different classes, which the next test decides by name, and a target of Any still gets its
  // COERCE_ANY so that merging paths agree on the type.
  if (source.exact && source.kind == t.kind && t.kind != K::Any && t.kind != K::Named && t.kind != K::Object) return;
  if (source.exact && t.kind == K::Named && source.kind == K::Named && source.name == t.name) return;
  switch (t.kind) {
    case K::Any: fs.op(Opcode::COERCE_ANY); break;
    case K::Int: fs.op(Opcode::CONVERT_INT); break;
    case K::Uint: fs.op(Opcode::CONVERT_UINT); break;
    case K::Number: fs.op(Opcode::CONVERT_NUMBER); break;
    case K::Boolean: fs.op(Opcode::CONVERT_BOOLEAN); break;
    case K::String: fs.op(Opcode::COERCE_STRING); break;
    case K::Object: fs.op(Opcode::COERCE_OBJECT); break;
    case K::Named: fs.op(Opcode::COERCE, t.name); break;
    // Null and Void describe values and not storage, so a target of either kind is treated as
    // untyped.
    case K::Void:
    case K::Null: fs.op(Opcode::COERCE_ANY); break;
  }
}

// Finds the common type of two paths that meet, for emitLogical and emitConditional. Differing
// numeric kinds widen to Number: int -1 and uint 4294967295 fit in neither integer type together,
// but both are exact as a double. Named, Object, Null and Void give the untyped result even when
// both sides match, so those values are merged with COERCE_ANY.
StaticType CodeGen::mergeType(const StaticType& a, const StaticType& b) {
  using K = StaticType::Kind;
  if (a.kind == b.kind && a.kind != K::Named && a.kind != K::Null && a.kind != K::Void && a.kind != K::Object) return a;
  if (a.isNumeric() && b.isNumeric()) return builtinType(K::Number);
  return {};
}

// The type an expression will have, without emitting it (literals and a few operators).
StaticType CodeGen::peekType(FunctionState& fs, Expr* e) {
  using K = StaticType::Kind;
  // Folding comes first so that a constant expression is typed by its value and not by its
  // operator.
  if (const Constant* c = folder_.fold(e)) {
    switch (c->kind) {
      case Constant::Kind::Number:
        // A non-negative whole number below 2^31 is Int: 5 gives Int, while 2147483648, 1.5 and -1
        // give Number. emitConstant may push -1 as an int all the same; coerceTo then sees exact
        // Int against Number and adds the conversion, so a cautious guess here costs an
        // instruction but stays correct.
        return std::trunc(c->number) == c->number && std::fabs(c->number) < 2147483648.0 && !std::signbit(c->number)
                   ? builtinType(K::Int)
                   : builtinType(K::Number);
      case Constant::Kind::String: return builtinType(K::String);
      case Constant::Kind::Boolean: return builtinType(K::Boolean);
      // Null and undefined have no useful storage type, so a merge with one of them ends up
      // untyped.
      default: return {};
    }
  }
  switch (e->kind) {
    case ExprKind::Binary:
      if (isComparison(e->op) || e->op == Tok::Instanceof || e->op == Tok::In || e->op == Tok::Is)
        return builtinType(K::Boolean);
      // Plus is missing from this list because it may concatenate, and its result is unknown until
      // the operands are emitted.
      if (e->op == Tok::Minus || e->op == Tok::Star || e->op == Tok::Slash || e->op == Tok::Percent)
        return builtinType(K::Number);
      return {};
    case ExprKind::Unary:
      if (e->op == Tok::Bang || e->op == Tok::Delete) return builtinType(K::Boolean);
      if (e->op == Tok::Typeof) return builtinType(K::String);
      return {};
    default:
      return {};
  }
}

// An identifier chain a.b.c naming a known package (and not starting with a visible variable).
bool CodeGen::packagePath(FunctionState& fs, Expr* e, std::string& out) {
  std::vector<std::string> parts;
  // Collects the names from the right: for a.b.c the parts become c, b and then a below, and the
  // loop further down joins them in reverse. A qualifier, attribute or descendant access ends the
  // chain, and the identifier test that follows then rejects it.
  while (e && e->kind == ExprKind::Member && !e->c && !e->attribute && !e->descendants) {
    parts.push_back(e->name);
    e = e->a;
  }
  if (!e || e->kind != ExprKind::Identifier || e->c) return false;
  // A local of this function or of one around it hides a package with the same first name, so the
  // chain is then an ordinary property access.
  for (FunctionState* f = &fs; f; f = f->outer)
    if (f->findLocal(e->name)) return false;
  parts.push_back(e->name);
  out.clear();
  for (size_t i = parts.size(); i-- > 0;) out += (out.empty() ? "" : ".") + parts[i];
  // The whole path must be a known package. A mere prefix of one returns false, though out has
  // already been filled by then.
  return packagesSeen_.count(out) || (imports_ && imports_->hasPackage(out));
}

// Resolves an expression as a type, trying builtin names, then classes of this compilation, then
// imported classes. A class of this compilation comes back with its ClassInfo in cls; an imported
// one has a name but a null cls. Callers that need members or constructors therefore test t.cls as
// well as the result.
bool CodeGen::typeExpression(FunctionState& fs, Expr* e, StaticType& out) {
  std::string qualifier, name;
  if (!typeExpressionName(fs, e, qualifier, name)) return false;
  // Builtin names are matched only without a qualifier, so a class called String in some package
  // is still found under its package.
  if (qualifier.empty()) {
    auto b = builtinTypes_.find(name);
    if (b != builtinTypes_.end()) {
      out = b->second;
      return true;
    }
  }
  if (ClassInfo* c = findClass(qualifier, name, &fs)) {
    out = StaticType{StaticType::Kind::Named, c->qname, c};
    return true;
  }
  bool ambiguous = false;
  const GlobalDef* g = findImported(qualifier, name, &fs, ambiguous);
  if (g && g->kind == GlobalDef::Kind::Class) {
    out = StaticType{StaticType::Kind::Named, g->qname, nullptr};
    return true;
  }
  return false;
}

// Gives the imported definition behind a class name, used by emitCall to check the arguments of a
// static method. It returns null when a class or script-level definition of this compilation has
// the name, or when several imports match, since checking against the wrong signature would reject
// a correct call.
const ImportedDefinition* CodeGen::importedClass(FunctionState& fs, Expr* e) {
  std::string qualifier, name;
  if (!typeExpressionName(fs, e, qualifier, name)) return nullptr;
  if (findClass(qualifier, name, &fs) || (qualifier.empty() && findGlobal(name, fs))) return nullptr;
  bool ambiguous = false;
  const GlobalDef* g = findImported(qualifier, name, &fs, ambiguous);
  if (!g || ambiguous || g->kind != GlobalDef::Kind::Class) return nullptr;
  return g->source;
}

// The qualifier and name of a type written as an expression: a name that no local shadows, or a
// name in a known package.
bool CodeGen::typeExpressionName(FunctionState& fs, Expr* e, std::string& qualifier, std::string& name) {
  // The out parameters can be filled in even when the result is false. The qualifier is built by
  // appending, so it must arrive empty, as both callers here pass it.
  if (e->kind == ExprKind::Identifier && !e->c) {
    name = e->name;
    for (FunctionState* f = &fs; f; f = f->outer)
      if (f->findLocal(name)) return false;
  } else if (e->kind == ExprKind::Member && !e->c && !e->attribute && !e->descendants) {
    name = e->name;
    Expr* q = e->a;
    std::vector<std::string> parts;
    while (q && q->kind == ExprKind::Member && !q->c) {
      parts.push_back(q->name);
      q = q->a;
    }
    if (!q || q->kind != ExprKind::Identifier || q->c) return false;
    parts.push_back(q->name);
    for (size_t i = parts.size(); i-- > 0;) qualifier += (qualifier.empty() ? "" : ".") + parts[i];
    // Without this test obj.Name would count as a type name for any object called obj. The left
    // part has to be a package seen in this compilation or one the imports provide.
    if (!packagesSeen_.count(qualifier) && !(imports_ && imports_->hasPackage(qualifier))) return false;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// References

bool CodeGen::makeRef(FunctionState& fs, Expr* e, Ref& ref, bool forWrite) {
  switch (e->kind) {
    case ExprKind::Identifier: {
      if (e->attribute) {
        // @name: looked up on the scope chain, where a with or filter object provides it.
        ref.kind = Ref::Kind::Name;
        ref.strict = false;
        if (e->c) {
          uint32_t ns = 0;
          if (!resolveNamespaceConstant(e->c, fs, ns)) {
            error(fs, e->c->pos, "'" + e->c->name + "' is not a namespace known at compile time");
            return false;
          }
          ref.name = ref.findName = qualifiedName(ns, e->name, true);
        } else {
          ref.name = ref.findName = propertyName(fs, e->name, true);
        }
        return true;
      }
      if (e->b) {
        error(fs, e->pos, "a qualified name with a computed local name needs an object ('obj.ns::[name]')");
        return false;
      }
      if (e->c) {
        uint32_t ns = 0;
        if (!resolveNamespaceConstant(e->c, fs, ns)) {
          // ns::name with a Namespace value: the object is found on the scope chain by the same
          // run-time qualified name.
          ref.kind = Ref::Kind::Property;
          // The namespace is a run-time operand here, so the name entry holds just the local part,
          // and refPrepare must push the qualifier before every instruction that uses the name.
          ref.qualifier = e->c;
          ref.runtimeParts = 1;
          kvb::NameEntry n;
          n.kind = kvb::NameKind::RTQName;
          // Name index 0 in the constant pool stands for the wildcard, so '*' must not be stored
          // as a string.
          n.name = e->name == "*" ? 0 : str(e->name);
          ref.name = ref.findName = writer_.name(n);
          ref.strict = !forWrite;
          return true;
        }
        ref.kind = Ref::Kind::Name;
        ref.name = ref.findName = qualifiedName(ns, e->name, false);
        // A strict search for a wildcard could fail for want of a definite name, so '*' is
        // searched for non-strictly even when it is read.
        ref.strict = !forWrite && e->name != "*";
        return true;
      }
      const std::string& name = e->name;
      // Locals of this function and of the functions around it.
      for (FunctionState* f = &fs; f; f = f->outer) {
        if (const LocalVar* lv = f->findLocal(name)) {
          ref.type = lv->type;
          ref.isConst = lv->isConst;
          // Direct access to a register or slot is valid only in the function that owns it and
          // outside any with statement, because a with object may hold a property of the same
          // name. In the other cases the local is reached by its public name on the scope chain.
          if (f == &fs && fs.withDepth == 0) {
            ref.kind = lv->where == LocalVar::Where::Register ? Ref::Kind::Register : Ref::Kind::Slot;
            ref.reg = lv->reg;
            ref.slot = lv->slot;
            // Stores go through coerceTo, so a register or slot holds a value of its declared
            // type. That is not assumed below, where the scope search may find some other
            // property.
            ref.type.exact = true;
          } else {
            ref.kind = Ref::Kind::Name;
            ref.name = ref.findName = qname(publicNs_, name);
            // Marks a local of an outer function, so that emitCall uses CALL_PROPERTY_LEX and the
            // activation object holding the variable is not passed to the function as its
            // receiver.
            ref.lexCall = f != &fs;
            ref.type.exact = false;
            // A named function expression's own name is read-only: an assignment to it inside the
            // function is evaluated and has no effect, unless a with statement between the
            // function and the assignment may hold a property of that name.
            if (lv->selfName && forWrite) {
              bool withBetween = false;
              // Walks from the assigning function out to, but not including, the function whose
              // scope holds the name. A single with in any of them means the write may have a real
              // target, so it is kept.
              for (FunctionState* g = &fs; g != f; g = g->outer) withBetween |= g->withDepth > 0;
              ref.dropWrite = !withBetween;
            }
          }
          return true;
        }
        // Only a closure sees the locals of the function around it; for any other kind the walk
        // stops after its own locals.
        if (f->kind != kClosure) break;
      }
      // Inside a with statement (of this function or of one around a closure) the with object
      // comes first on the scope chain, and its properties are public: a name that is not a local
      // is looked up by the open namespaces, so the with object's property of that name is found
      // before a class member or a script-level definition that is bound in another namespace.
      if (fs.inWith()) {
        ref.kind = Ref::Kind::Name;
        ref.name = ref.findName = multiname(fs, name);
        ref.strict = !forWrite;
        return true;
      }
      // Members of the enclosing class and its bases.
      FunctionState* methodFs = nullptr;
      // The nearest enclosing function with a class decides the member scope, so a closure inside
      // a method still resolves the members of that method's class.
      for (FunctionState* f = &fs; f; f = f->outer)
        if (f->cls) {
          methodFs = f;
          break;
        }
      if (methodFs) {
        ClassInfo* cls = methodFs->cls;
        ClassInfo* owner = nullptr;
        // In a static method instance members are not looked up here, so that a static or
        // script-level meaning can be found first; the check after the static search reports the
        // misuse.
        const MemberInfo* m = methodFs->isStatic ? nullptr : findMember(cls, name, false, &owner);
        if (m) {
          ref.kind = Ref::Kind::Name;
          ref.name = ref.findName = m->qname;
          // An inherited protected member is bound under the protected namespaces of the class
          // chain; the open namespace set names them all.
          if (owner != cls && m->ns == owner->protectedNs) ref.name = ref.findName = multiname(fs, name);
          ref.type = m->type;
          // Knowing the function lets emitCall check the argument count at compile time.
          ref.callee = m->func;
          if (forWrite && m->kind == MemberInfo::Kind::Getter) {
            error(fs, e->pos, "property '" + name + "' is read-only");
            return false;
          }
          // Methods count as constant so that emitAssign and emitUpdate refuse to overwrite them.
          ref.isConst = m->kind == MemberInfo::Kind::Const || m->kind == MemberInfo::Kind::Method;
          // Register 0 is the right receiver only directly in the method: a closure has its own
          // receiver, and a with object must be searched first. When this is false the member is
          // found through the scope chain.
          ref.thisMember = methodFs == &fs && fs.withDepth == 0;
          return true;
        }
        // Static members of base classes are visible by their bare name, and the nearest class
        // wins because the walk starts at the class itself.
        for (ClassInfo* c = cls; c; c = c->base) {
          m = findMember(c, name, true, nullptr);
          if (m) {
            ref.kind = Ref::Kind::Name;
            ref.name = ref.findName = m->qname;
            ref.type = m->type;
            ref.callee = m->func;
            ref.isConst = m->kind == MemberInfo::Kind::Const || m->kind == MemberInfo::Kind::Method ||
                          m->kind == MemberInfo::Kind::Namespace;
            return true;
          }
          if (!methodFs->isStatic && findMember(c, name, false, nullptr)) break;
        }
        // Reached when no static member has the name. Without this error the name would go on to
        // the script-level search and could silently bind to something unrelated.
        if (methodFs->isStatic && findMember(cls, name, false, nullptr)) {
          error(fs, e->pos, "instance member '" + name + "' may not be used in a static method");
          return false;
        }
      }
      // Script-level definitions of this compilation, then imported ones.
      if (const GlobalDef* g = findGlobal(name, fs)) {
        ref.kind = Ref::Kind::Name;
        ref.name = ref.findName = g->qname;
        ref.type = g->type;
        // A function that is kept as a function object can be assigned like a variable; other
        // definitions that are not variables cannot.
        ref.isConst = g->kind != GlobalDef::Kind::Var && !g->functionObject;
        ref.global = g;
        ref.callee = g->kind == GlobalDef::Kind::Function ? g->func : nullptr;
        return true;
      }
      bool ambiguous = false;
      if (const GlobalDef* g = findImported("", name, &fs, ambiguous)) {
        // The error is recorded, but the definition found is still used, so generation goes on and
        // can report further errors.
        if (ambiguous) error(fs, e->pos, "'" + name + "' is ambiguous; qualify it with its package");
        ref.kind = Ref::Kind::Name;
        ref.name = ref.findName = g->qname;
        ref.isConst = g->kind == GlobalDef::Kind::Class || g->kind == GlobalDef::Kind::Const;
        ref.global = g;
        return true;
      }
      // Nothing known has this name, so it is left to the run time under the open namespaces.
      // Reading it uses the strict search, which raises a ReferenceError if the name is missing;
      // writing uses the plain one.
      ref.kind = Ref::Kind::Name;
      ref.name = ref.findName = multiname(fs, name);
      ref.strict = !forWrite;
      return true;
    }
    case ExprKind::Member: {
      // a.b.name where a.b is a package: the definition itself, not a property chain.
      if (!e->c && !e->attribute && !e->descendants) {
        std::string package;
        if (packagePath(fs, e->a, package)) {
          const GlobalDef* def = nullptr;
          // Several packages may define the same name, so the entries under it are filtered by
          // package and by that package's public namespace. An internal definition does not match
          // and is not reachable through the package path.
          auto range = globals_.equal_range(e->name);
          for (auto it = range.first; it != range.second; ++it)
            if (it->second.package == package && it->second.ns == packageNs(package)) def = &it->second;
          bool ambiguous = false;
          if (!def) def = findImported(package, e->name, &fs, ambiguous);
          if (def) {
            ref.kind = Ref::Kind::Name;
            ref.name = ref.findName = def->qname;
            ref.type = def->type;
            ref.isConst = def->kind != GlobalDef::Kind::Var;
            ref.global = def;
            ref.callee = def->kind == GlobalDef::Kind::Function ? def->func : nullptr;
            return true;
          }
          // Only a package compiled here is known well enough to report the missing name. For one
          // known just through imports the expression goes on as an ordinary property access.
          if (packagesSeen_.count(package)) {
            error(fs, e->pos, "package '" + package + "' has no public definition '" + e->name + "'");
            return false;
          }
        }
      }
      ref.kind = Ref::Kind::Property;
      ref.object = e->a;
      ref.descendants = e->descendants;
      // A descendant search gives a new list and not a place, so there is nothing to store into.
      // emitUnary also passes forWrite for delete, which is why the message names both.
      if (e->descendants && forWrite) {
        error(fs, e->pos, "the result of '..' cannot be assigned or deleted");
        return false;
      }
      if (e->c) {
        uint32_t ns = 0;
        if (resolveNamespaceConstant(e->c, fs, ns)) {
          ref.name = qualifiedName(ns, e->name, e->attribute);
        } else {
          ref.qualifier = e->c;
          ref.runtimeParts = 1;
          kvb::NameEntry n;
          n.kind = e->attribute ? kvb::NameKind::RTQNameA : kvb::NameKind::RTQName;
          n.name = e->name == "*" ? 0 : str(e->name);
          ref.name = writer_.name(n);
        }
        return true;
      }
      // Attributes, descendants and the wildcard are not declared class members, so the member
      // lookups below are skipped for them.
      if (e->attribute || e->descendants || e->name == "*") {
        ref.name = propertyName(fs, e->name, e->attribute);
        return true;
      }
      // this.x and C.x for members known to this compilation get their exact qualified name.
      ClassInfo* cls = nullptr;
      bool isStatic = false;
      for (FunctionState* f = &fs; f; f = f->outer)
        if (f->cls) {
          cls = f->cls;
          isStatic = f->isStatic;
          break;
        }
      // In a closure 'this' is whatever the caller passes and in static code it is the class
      // object, so the exact member name is used only directly in instance code.
      if (e->a->kind == ExprKind::This && cls && !isStatic && fs.kind != kClosure) {
        ClassInfo* owner = nullptr;
        if (const MemberInfo* m = findMember(cls, e->name, false, &owner)) {
          ref.name = owner != cls && m->ns == owner->protectedNs ? multiname(fs, e->name) : m->qname;
          ref.type = m->type;
          ref.callee = m->func;
          if (forWrite && m->kind == MemberInfo::Kind::Getter) {
            error(fs, e->pos, "property '" + e->name + "' is read-only");
            return false;
          }
          ref.isConst = m->kind == MemberInfo::Kind::Const || m->kind == MemberInfo::Kind::Method;
          return true;
        }
      }
      StaticType t;
      // C.x with a class of this compilation binds to the static member. An imported class has a
      // null cls and falls to the multiname below.
      if (typeExpression(fs, e->a, t) && t.cls) {
        if (const MemberInfo* m = findMember(const_cast<ClassInfo*>(t.cls), e->name, true, nullptr)) {
          ref.name = m->qname;
          ref.type = m->type;
          ref.callee = m->func;
          if (forWrite && m->kind == MemberInfo::Kind::Getter) {
            error(fs, e->pos, "property '" + e->name + "' is read-only");
            return false;
          }
          ref.isConst = m->kind == MemberInfo::Kind::Const || m->kind == MemberInfo::Kind::Method;
          return true;
        }
      }
      ref.name = multiname(fs, e->name);
      return true;
    }
    case ExprKind::Index: {
      ref.kind = Ref::Kind::Index;
      ref.object = e->a;
      ref.key = e->b;
      ref.descendants = e->descendants;
      if (e->descendants && forWrite) {
        error(fs, e->pos, "the result of '..' cannot be assigned or deleted");
        return false;
      }
      // runtimeParts counts the name operands on the stack: 2 for a namespace and a key, 1 for a
      // key alone. A namespace known at compile time is still pushed, because the late name entry
      // carries neither part; ref.slot holds its index, and a null ref.qualifier tells refPrepare
      // to read it there.
      if (e->c) {
        uint32_t ns = 0;
        if (!resolveNamespaceConstant(e->c, fs, ns)) ref.qualifier = e->c;
        else ref.slot = ns;  // the compile-time namespace, pushed with PUSH_NAMESPACE
        ref.runtimeParts = 2;
        ref.name = e->attribute ? writer_.rtqnameLateAttribute() : writer_.rtqnameLate();
      } else {
        ref.runtimeParts = 1;
        ref.name = e->attribute ? writer_.multinameLateAttribute(openNamespaceSet(fs)) : multinameLate(fs);
      }
      // @[key] without a qualifier is the one computed name that may lack an object, because
      // refPrepare can search the scope chain for it.
      if (!e->a && !(e->attribute && !e->c)) {
        error(fs, e->pos, "a computed qualified name needs an object");
        return false;
      }
      return true;
    }
    case ExprKind::SuperMember: {
      bool inMethod = false;
      // The f == &fs condition limits this to the current function itself, so a closure inside a
      // method is refused: its register 0 need not be the instance whose base class is meant.
      for (FunctionState* f = &fs; f; f = f->outer)
        if (f->cls && !f->isStatic && (f->kind == kMethod || f->kind == kInstanceInit) && f == &fs) inMethod = true;
      if (!inMethod) {
        error(fs, e->pos, "'super' may only be used in instance methods and constructors");
        return false;
      }
      if (e->b) {
        ref.kind = Ref::Kind::SuperIndex;
        ref.key = e->b;
        ref.name = multinameLate(fs);
        ref.runtimeParts = 1;
      } else {
        ref.kind = Ref::Kind::Super;
        // The open namespaces serve as the fallback; when the base class is known and declares the
        // member, its exact name and type replace it.
        ref.name = multiname(fs, e->name);
        if (fs.cls && fs.cls->base) {
          if (const MemberInfo* m = findMember(fs.cls->base, e->name, false, nullptr)) {
            ref.name = m->qname;
            ref.type = m->type;
          }
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Pushes what the final instruction needs below the value: nothing for a register, one object for
// most kinds, and up to object, namespace and key for computed names. With keepParts, operands
// made of several values are also copied into temporaries so that refDupParts can push them again.
// The operand expressions then run once, and obj[f()] += 1 calls f a single time.
void CodeGen::refPrepare(FunctionState& fs, Ref& ref, bool keepParts) {
  switch (ref.kind) {
    case Ref::Kind::Register:
    case Ref::Kind::Value:
      return;
    case Ref::Kind::Slot:
      // The register holds the object that owns the slot; GET_SLOT and SET_SLOT take that object
      // from the stack.
      fs.getLocal(ref.reg);
      return;
    case Ref::Kind::Name:
      if (ref.thisMember) fs.op(Opcode::GET_LOCAL_0);
      else fs.op(ref.strict ? Opcode::FIND_PROPERTY_STRICT : Opcode::FIND_PROPERTY, ref.findName);
      return;
    case Ref::Kind::Super:
      fs.op(Opcode::GET_LOCAL_0);
      return;
    case Ref::Kind::Property:
      if (ref.object) {
        emitExpr(fs, ref.object);
      } else {
        // With no object given, the namespace is needed twice: the scope search uses up the first
        // one while finding the object, and the access itself takes the second, pushed below.
        emitExpr(fs, ref.qualifier);
        fs.op(Opcode::COERCE, qname(publicNs_, "Namespace"));
        fs.op(ref.strict ? Opcode::FIND_PROPERTY_STRICT : Opcode::FIND_PROPERTY, ref.findName);
      }
      if (ref.qualifier) {
        emitExpr(fs, ref.qualifier);
        fs.op(Opcode::COERCE, qname(publicNs_, "Namespace"));
        if (keepParts) {
          ref.tempNs = fs.allocTemp();
          // Stores run from the top of the stack down, so the namespace is saved before the
          // object. Both are then pushed again in their first order, leaving the stack as if
          // nothing had been saved.
          fs.setLocal(ref.tempNs);
          ref.tempObject = fs.allocTemp();
          fs.setLocal(ref.tempObject);
          fs.getLocal(ref.tempObject);
          fs.getLocal(ref.tempNs);
        }
      }
      return;
    case Ref::Kind::Index:
    case Ref::Kind::SuperIndex:
      uint32_t scopeKey = 0;
      if (ref.kind == Ref::Kind::SuperIndex) {
        fs.op(Opcode::GET_LOCAL_0);
      } else if (ref.object) {
        emitExpr(fs, ref.object);
      } else {
        // @[key]: the object is found on the scope chain by the same name; the key is computed once.
        emitExpr(fs, ref.key);
        fs.op(Opcode::COERCE_ANY);
        scopeKey = fs.allocTemp();
        fs.setLocal(scopeKey);
        fs.getLocal(scopeKey);
        fs.op(Opcode::FIND_PROPERTY, ref.name);
      }
      if (ref.runtimeParts == 2) {
        if (ref.qualifier) {
          emitExpr(fs, ref.qualifier);
          fs.op(Opcode::COERCE, qname(publicNs_, "Namespace"));
        } else {
          fs.op(Opcode::PUSH_NAMESPACE, ref.slot);
        }
      }
      // Zero means no saved key, since register 0 holds the receiver and is not given out as a
      // temporary. Reusing the saved key keeps its expression from running a second time.
      if (scopeKey) {
        fs.getLocal(scopeKey);
        fs.freeTemp(scopeKey);
      } else {
        emitExpr(fs, ref.key);
      }
      // A name with a run-time namespace takes its local part as a string. A plain key is left as
      // it is, so an array index stays a number.
      if (ref.runtimeParts == 2) fs.op(Opcode::COERCE_STRING);
      if (keepParts) {
        ref.tempKey = fs.allocTemp();
        fs.setLocal(ref.tempKey);
        // The same top-down order as above, with the key on top: for object, namespace, key the
        // key is saved first and the object last, then they are pushed back object first.
        if (ref.runtimeParts == 2) {
          ref.tempNs = fs.allocTemp();
          fs.setLocal(ref.tempNs);
        }
        ref.tempObject = fs.allocTemp();
        fs.setLocal(ref.tempObject);
        fs.getLocal(ref.tempObject);
        if (ref.tempNs) fs.getLocal(ref.tempNs);
        fs.getLocal(ref.tempKey);
      }
      return;
  }
}

// Leaves the operands on the stack twice, one set for refGet and one for the later refSet. It
// relies on refPrepare having run with keepParts: a single DUP is enough when there is one object,
// but with several operands it would copy just the topmost one, so those come from the
// temporaries.
void CodeGen::refDupParts(FunctionState& fs, Ref& ref) {
  if (ref.tempObject) {
    fs.getLocal(ref.tempObject);
    if (ref.tempNs) fs.getLocal(ref.tempNs);
    if (ref.tempKey) fs.getLocal(ref.tempKey);
    return;
  }
  switch (ref.kind) {
    case Ref::Kind::Register:
    case Ref::Kind::Value:
      return;
    default:
      fs.op(Opcode::DUP);
      return;
  }
}

// Uses up one set of operands and leaves the value. Only a register or slot keeps an exact type.
// For a property found at run time the declared type is a hint, so exact is cleared and later
// stores still convert the value.
StaticType CodeGen::refGet(FunctionState& fs, Ref& ref) {
  switch (ref.kind) {
    case Ref::Kind::Register:
      fs.getLocal(ref.reg);
      return ref.type;
    case Ref::Kind::Slot: {
      fs.op(Opcode::GET_SLOT, ref.slot);
      return ref.type;
    }
    case Ref::Kind::Super:
    case Ref::Kind::SuperIndex:
      fs.op(Opcode::GET_SUPER, ref.name);
      break;
    case Ref::Kind::Value:
      return {};
    default:
      fs.op(ref.descendants ? Opcode::GET_DESCENDANTS : Opcode::GET_PROPERTY, ref.name);
      break;
  }
  StaticType t = ref.type;
  t.exact = false;
  return t;
}

// Expects the operands from refPrepare with the value on top and removes them all. For a Value
// reference there is nowhere to store, so the value is just popped, which keeps the stack
// balanced.
void CodeGen::refSet(FunctionState& fs, Ref& ref) {
  switch (ref.kind) {
    case Ref::Kind::Register: fs.setLocal(ref.reg); return;
    case Ref::Kind::Slot: fs.op(Opcode::SET_SLOT, ref.slot); return;
    case Ref::Kind::Super:
    case Ref::Kind::SuperIndex: fs.op(Opcode::SET_SUPER, ref.name); return;
    case Ref::Kind::Value: fs.op(Opcode::POP); return;
    case Ref::Kind::Name:
      // The right side has already run for its effects, so what remains is to remove the two stack
      // entries SET_PROPERTY would have taken.
      if (ref.dropWrite) {
        fs.op(Opcode::POP);  // the value
        fs.op(Opcode::POP);  // the object the scope search found
        return;
      }
      fs.op(Opcode::SET_PROPERTY, ref.name);
      return;
    default: fs.op(Opcode::SET_PROPERTY, ref.name); return;
  }
}

void CodeGen::refRelease(FunctionState& fs, Ref& ref) {
  if (ref.tempKey) fs.freeTemp(ref.tempKey);
  if (ref.tempNs) fs.freeTemp(ref.tempNs);
  if (ref.tempObject) fs.freeTemp(ref.tempObject);
  // Clearing the fields makes a second release do nothing, and keeps refDupParts from reading
  // registers that may since have been given to something else.
  ref.tempKey = ref.tempNs = ref.tempObject = 0;
}

// ---------------------------------------------------------------------------------------------
// Expressions

StaticType CodeGen::emitConstant(FunctionState& fs, const Constant& c) {
  using K = StaticType::Kind;
  switch (c.kind) {
    case Constant::Kind::Null: fs.op(Opcode::PUSH_NULL); return exactType(K::Null);
    case Constant::Kind::Undefined: fs.op(Opcode::PUSH_UNDEFINED); return exactType(K::Void);
    case Constant::Kind::Boolean:
      fs.op(c.boolean ? Opcode::PUSH_TRUE : Opcode::PUSH_FALSE);
      return exactType(K::Boolean);
    case Constant::Kind::String: fs.op(Opcode::PUSH_STRING, str(c.string)); return exactType(K::String);
    case Constant::Kind::Number: {
      double d = c.number;
      // NaN compares unequal to itself, so it would fail the integral test below and be stored in
      // the number pool; it has an instruction of its own instead.
      if (std::isnan(d)) {
        fs.op(Opcode::PUSH_NAN);
        return exactType(K::Number);
      }
      // Negative zero is equal to 0 but must keep its sign, since 1 / -0 is -Infinity, so it is
      // sent to PUSH_DOUBLE. Infinity passes the integral test but lies outside each range below
      // and ends there too.
      bool integral = std::trunc(d) == d && !(d == 0 && std::signbit(d));
      // The narrowest form is chosen from here down: 127 is a byte, 200 a short, 40000 an entry in
      // the int pool, 3000000000 one in the uint pool, and 4294967296 or 1.5 a double. The
      // returned type follows the instruction, so coerceTo knows which conversion is still needed.
      if (integral && d >= -128 && d <= 127) {
        fs.op(Opcode::PUSH_BYTE, static_cast<int>(d));
        return exactType(K::Int);
      }
      if (integral && d >= -32768 && d <= 32767) {
        fs.op(Opcode::PUSH_SHORT, static_cast<int>(d));
        return exactType(K::Int);
      }
      if (integral && d >= -2147483648.0 && d <= 2147483647.0) {
        fs.op(Opcode::PUSH_INT, writer_.integer(static_cast<int32_t>(d)));
        return exactType(K::Int);
      }
      if (integral && d >= 0 && d <= 4294967295.0) {
        fs.op(Opcode::PUSH_UINT, writer_.unsignedInteger(static_cast<uint32_t>(d)));
        return exactType(K::Uint);
      }
      fs.op(Opcode::PUSH_DOUBLE, writer_.number(d));
      return exactType(K::Number);
    }
  }
  return {};
}

// With needValue the code leaves one value on the stack, without it none. Assignments, updates,
// calls and unary operators take the flag themselves, because they can often avoid making the
// value at all; the remaining kinds make it and the end of the method pops it. The returned type
// describes the value that was pushed.
StaticType CodeGen::emitExpr(FunctionState& fs, Expr* e, bool needValue) {
  using K = StaticType::Kind;
  switch (e->kind) {
    case ExprKind::Assign: return emitAssign(fs, e, needValue);
    case ExprKind::Update: return emitUpdate(fs, e, needValue);
    case ExprKind::Call: return emitCall(fs, e, needValue);
    case ExprKind::SuperCall: {
      if (fs.kind != kInstanceInit || !fs.cls) {
        error(fs, e->pos, "'super()' may only be called in a constructor");
        return {};
      }
      fs.op(Opcode::GET_LOCAL_0);
      emitArguments(fs, e->list);
      fs.op(Opcode::CONSTRUCT_SUPER, e->list.size());
      // CONSTRUCT_SUPER leaves nothing on the stack, so a value has to be supplied when the call
      // is used inside a larger expression.
      if (needValue) fs.op(Opcode::PUSH_UNDEFINED);
      return {};
    }
    case ExprKind::Comma:
      // Operands before the last run for their effects alone. The list must not be empty, since
      // the last element decides the result.
      for (size_t i = 0; i + 1 < e->list.size(); ++i) emitExpr(fs, e->list[i], false);
      return emitExpr(fs, e->list.back(), needValue);
    case ExprKind::Conditional:
      // A conditional used as a statement needs no common type for its arms, so both are emitted
      // without a value. One that folds to a constant is left to the folding step below, which
      // then emits nothing.
      if (!needValue && !folder_.fold(e)) {
        kvb::Label elseLabel = fs.body->newLabel(), end = fs.body->newLabel();
        emitCondition(fs, e->a, elseLabel, false);
        emitExpr(fs, e->b, false);
        fs.branch(Opcode::JUMP, end);
        fs.bind(elseLabel);
        emitExpr(fs, e->c, false);
        fs.bind(end);
        return {};
      }
      break;
    default:
      break;
  }
  StaticType t;
  if (const Constant* c = folder_.fold(e)) {
    if (!needValue) return {};
    return emitConstant(fs, *c);
  }
  switch (e->kind) {
    case ExprKind::This: {
      fs.op(Opcode::GET_LOCAL_0);
      FunctionState* f = &fs;
      // 'this' has a known class only directly in instance code. In static code and closures it
      // stays untyped.
      if (f->cls && f->kind != kClosure) {
        t = f->isStatic ? StaticType{} : StaticType{K::Named, f->cls->qname, f->cls, true};
        if (f->isStatic) t.exact = false;
      }
      break;
    }
    case ExprKind::RegExp: t = emitRegExp(fs, e); break;
    case ExprKind::Identifier: {
      if (isOwnClassInStaticCode(fs, e)) {
        fs.op(Opcode::GET_LOCAL_0);
        break;
      }
      Ref ref{Ref::Kind::Value};
      if (!makeRef(fs, e, ref, false)) return {};
      // Within a with statement makeRef returns before it sets ref.global, so there undefined, NaN
      // and Infinity are really looked up and a property of the with object can hide them.
      if (ref.kind == Ref::Kind::Name && ref.global && ref.global->imported && ref.global->package.empty()) {
        // The global constants of the builtin library are pushed directly.
        if (e->name == "undefined") {
          if (needValue) fs.op(Opcode::PUSH_UNDEFINED);
          return exactType(K::Void);
        }
        if (e->name == "NaN") {
          if (needValue) fs.op(Opcode::PUSH_NAN);
          return exactType(K::Number);
        }
        if (e->name == "Infinity") {
          if (needValue) fs.op(Opcode::PUSH_DOUBLE, writer_.number(INFINITY));
          return exactType(K::Number);
        }
      }
      // GET_LEX joins the strict search and the read in one instruction, so it is used only where
      // both take the same name and the search is strict. A member reached through 'this' skips
      // the search instead.
      if (ref.kind == Ref::Kind::Name && !ref.thisMember && ref.strict && ref.findName == ref.name) {
        fs.op(Opcode::GET_LEX, ref.name);
        t = ref.type;
        t.exact = false;
      } else {
        refPrepare(fs, ref, false);
        t = refGet(fs, ref);
      }
      break;
    }
    case ExprKind::Member:
    case ExprKind::Index:
    case ExprKind::SuperMember: {
      Ref ref{Ref::Kind::Value};
      if (!makeRef(fs, e, ref, false)) return {};
      refPrepare(fs, ref, false);
      t = refGet(fs, ref);
      break;
    }
    case ExprKind::New: t = emitNew(fs, e); break;
    case ExprKind::Unary: return emitUnary(fs, e, needValue);
    case ExprKind::Binary:
      if (e->op == Tok::AndAnd || e->op == Tok::OrOr) t = emitLogical(fs, e);
      else t = emitBinary(fs, e);
      break;
    case ExprKind::Conditional: t = emitConditional(fs, e); break;
    case ExprKind::Array: t = emitArrayLiteral(fs, e); break;
    case ExprKind::Object: t = emitObjectLiteral(fs, e); break;
    case ExprKind::Function: t = emitFunctionExpr(fs, e); break;
    case ExprKind::TypeApply:
      emitExpr(fs, e->a);
      emitTypeValue(fs, e->type, e->pos);
      fs.op(Opcode::APPLY_TYPE, 1);
      break;
    case ExprKind::Xml: t = emitXml(fs, e); break;
    case ExprKind::Filter: t = emitFilter(fs, e); break;
    default:
      error(fs, e->pos, "unsupported expression");
      return {};
  }
  // The branches that handle needValue themselves have returned by now, so what is left here is
  // one unwanted value.
  if (!needValue) fs.op(Opcode::POP);
  return t;
}

// A call of a function or method known at compile time must pass an argument count it accepts.
void CodeGen::checkArgumentCount(FunctionState& fs, const FunctionNode* fn, size_t argc, uint32_t pos,
                                 const std::string& what) {
  ArgumentRange range;
  range.known = true;
  // A null fn means a constructor that was not declared. The range then stays at zero parameters,
  // so any argument is an error.
  if (fn) {
    range.declared = static_cast<uint32_t>(fn->params.size());
    // Parameters without a default are the required ones: for f(a, b = 1) declared is 2 and
    // required is 1, so one or two arguments pass.
    for (const Param& p : fn->params)
      if (!p.defaultValue) ++range.required;
    range.open = fn->hasRest;
    // A function that reads 'arguments' may be written for any count.
    auto known = usesArguments_.find(fn);
    // Scanning walks the whole function body, so the answer is kept for each function and later
    // calls to it reuse the result.
    if (known == usesArguments_.end()) {
      FunctionScan scan;
      scan.scan(fn->body);
      known = usesArguments_.emplace(fn, scan.usesArguments).first;
    }
    range.open |= known->second;
  }
  checkArgumentRange(fs, range, argc, pos, what);
}

void CodeGen::checkArgumentRange(FunctionState& fs, const ArgumentRange& range, size_t argc, uint32_t pos,
                                 const std::string& what) {
  if (range.accepts(argc)) return;
  // Words the range by its shape: 2 required of 2 gives '2', 1 of 3 gives '1 to 3', and an open
  // list with 1 required gives '1 or more'.
  std::string expected = range.required == range.declared || range.open
                             ? std::to_string(range.required) + (range.open ? " or more" : "")
                             : std::to_string(range.required) + " to " + std::to_string(range.declared);
  error(fs, pos, "wrong number of arguments to " + what + ": expected " + expected + ", got " + std::to_string(argc));
}

// A type as a run-time value, for APPLY_TYPE: * is null, Vector.<T> is applied in turn.
void CodeGen::emitTypeValue(FunctionState& fs, const TypeRef* t, uint32_t pos) {
  switch (t->kind) {
    case TypeRef::Kind::Any:
      fs.op(Opcode::PUSH_NULL);
      return;
    case TypeRef::Kind::Void:
      error(fs, pos, "'void' is not a type argument");
      return;
    // The same type without its parameter is emitted first, then the parameter, then APPLY_TYPE
    // joins them. For Vector.<Vector.<int>> that pushes Vector, Vector and int, and two APPLY_TYPE
    // instructions build the inner type and then the outer one.
    case TypeRef::Kind::Applied: {
      TypeRef base = *t;
      base.kind = TypeRef::Kind::Name;
      base.param = nullptr;
      emitTypeValue(fs, &base, pos);
      emitTypeValue(fs, t->param, pos);
      fs.op(Opcode::APPLY_TYPE, 1);
      return;
    }
    case TypeRef::Kind::Name: {
      StaticType st = resolveType(t, &fs, fs.file);
      // A type with no name, such as an untyped result, is passed as null, the same form the
      // wildcard takes.
      if (st.name) fs.op(Opcode::GET_LEX, st.name);
      else fs.op(Opcode::PUSH_NULL);
      return;
    }
  }
}

// Leaves one value per argument, in source order. Callers give the list size to the call
// instruction, so each argument must push exactly one value.
void CodeGen::emitArguments(FunctionState& fs, const std::vector<Expr*>& args) {
  for (Expr* a : args) emitExpr(fs, a);
}

// Emits a test that jumps to target when the condition equals jumpIfTrue and otherwise falls
// through with the stack unchanged. Negation and the logical operators become branches, so no
// Boolean has to be built for them.
void CodeGen::emitCondition(FunctionState& fs, Expr* e, kvb::Label target, bool jumpIfTrue) {
  if (const Constant* c = folder_.fold(e)) {
    // A constant condition becomes a plain jump or no code at all: while testing true with
    // jumpIfTrue false, nothing is emitted.
    if (ConstantFolder::toBoolean(*c) == jumpIfTrue) fs.branch(Opcode::JUMP, target);
    return;
  }
  // A negation is handled by flipping the jump sense, which saves the NOT instruction; !!a flips
  // it twice.
  if (e->kind == ExprKind::Unary && e->op == Tok::Bang) {
    emitCondition(fs, e->a, target, !jumpIfTrue);
    return;
  }
  if (e->kind == ExprKind::Binary && (e->op == Tok::AndAnd || e->op == Tok::OrOr)) {
    bool isAnd = e->op == Tok::AndAnd;
    if (isAnd != jumpIfTrue) {
      // a && b jumping when false, a || b jumping when true: either operand decides alone.
      emitCondition(fs, e->a, target, jumpIfTrue);
      emitCondition(fs, e->b, target, jumpIfTrue);
    } else {
      // The opposite case needs both operands to agree. For a && b jumping when true, a false a
      // goes to skip without running b, and only a true b reaches target.
      kvb::Label skip = fs.body->newLabel();
      emitCondition(fs, e->a, skip, !jumpIfTrue);
      emitCondition(fs, e->b, target, jumpIfTrue);
      fs.bind(skip);
    }
    return;
  }
  if (e->kind == ExprKind::Binary && isComparison(e->op)) {
    emitExpr(fs, e->a);
    emitExpr(fs, e->b);
    fs.branch(branchFor(e->op, jumpIfTrue), target);
    return;
  }
  emitExpr(fs, e);
  fs.branch(jumpIfTrue ? Opcode::IF_TRUE : Opcode::IF_FALSE, target);
}

// Tries the call forms from the most specific to the most general: a conversion, a named property
// call, a super call, and at last a call of a plain function value. The named form keeps the
// object it was found on as the receiver, so obj.f() must not be split into a read and a call.
StaticType CodeGen::emitCall(FunctionState& fs, Expr* e, bool needValue) {
  using K = StaticType::Kind;
  Expr* callee = e->a;
  size_t argc = e->list.size();
  // Conversions written as calls: int(x), String(x), and casts to classes of this compilation.
  if (argc == 1) {
    StaticType t;
    if (typeExpression(fs, callee, t)) {
      bool builtinConversion = t.kind == K::Int || t.kind == K::Uint || t.kind == K::Number ||
                               t.kind == K::Boolean || t.kind == K::String;
      // A class that is merely imported has no cls and goes on as an ordinary call. One compiled
      // here becomes COERCE, which checks the type and does not construct an object.
      if (builtinConversion || (t.kind == K::Named && t.cls)) {
        emitExpr(fs, e->list[0]);
        switch (t.kind) {
          case K::Int: fs.op(Opcode::CONVERT_INT); break;
          case K::Uint: fs.op(Opcode::CONVERT_UINT); break;
          case K::Number: fs.op(Opcode::CONVERT_NUMBER); break;
          case K::Boolean: fs.op(Opcode::CONVERT_BOOLEAN); break;
          case K::String: fs.op(Opcode::CONVERT_STRING); break;
          default: fs.op(Opcode::COERCE, t.name); break;
        }
        if (!needValue) fs.op(Opcode::POP);
        // The conversion instruction has just fixed the type, so a store into the same type needs
        // no second one.
        t.exact = true;
        return t;
      }
    }
  }
  Ref ref{Ref::Kind::Value};
  bool isRef = (callee->kind == ExprKind::Identifier || callee->kind == ExprKind::Member ||
                callee->kind == ExprKind::Index || callee->kind == ExprKind::SuperMember) &&
               makeRef(fs, callee, ref, false);
  // x..name() calls the value the descendant search gives, with no receiver.
  if (isRef && !ref.descendants &&
      (ref.kind == Ref::Kind::Name || ref.kind == Ref::Kind::Property || ref.kind == Ref::Kind::Index)) {
    if (ref.callee) {
      checkArgumentCount(fs, ref.callee, argc, e->pos, "'" + ref.callee->name + "'");
    } else if (ref.kind == Ref::Kind::Name && ref.global && ref.global->source &&
               ref.global->kind == GlobalDef::Kind::Function) {
      // A function of an imported unit: its signature is known.
      checkArgumentRange(fs, ref.global->source->arguments, argc, e->pos, "'" + ref.global->name + "'");
    } else if (callee->kind == ExprKind::Member && !callee->c && !callee->attribute && !callee->descendants) {
      // A static method of an imported class: C.m(...).
      if (const ImportedDefinition* cls = importedClass(fs, callee->a)) {
        auto method = cls->staticMethods.find(callee->name);
        if (method != cls->staticMethods.end())
          checkArgumentRange(fs, method->second, argc, e->pos, "'" + cls->name + "." + callee->name + "'");
      }
    }
    refPrepare(fs, ref, false);
    emitArguments(fs, e->list);
    // This form is used with no variant that drops its result, so an unused result is popped by
    // hand.
    if (ref.lexCall) {
      fs.op(Opcode::CALL_PROPERTY_LEX, ref.name, argc);
      if (!needValue) fs.op(Opcode::POP);
    } else {
      fs.op(needValue ? Opcode::CALL_PROPERTY : Opcode::CALL_PROPERTY_VOID, ref.name, argc);
    }
    return {};
  }
  if (isRef && (ref.kind == Ref::Kind::Super || ref.kind == Ref::Kind::SuperIndex)) {
    refPrepare(fs, ref, false);
    emitArguments(fs, e->list);
    fs.op(needValue ? Opcode::CALL_SUPER : Opcode::CALL_SUPER_VOID, ref.name, argc);
    return {};
  }
  // Reached for registers, slots and descendant results, where only the function value is at hand.
  if (isRef) {
    refPrepare(fs, ref, false);
    refGet(fs, ref);
  } else {
    emitExpr(fs, callee);
  }
  // CALL takes the function, a receiver and then the arguments. A function value carries no object
  // of its own, so the global object is passed as the receiver.
  fs.op(Opcode::GET_GLOBAL_SCOPE);
  emitArguments(fs, e->list);
  fs.op(Opcode::CALL, argc);
  if (!needValue) fs.op(Opcode::POP);
  return {};
}

// In a class's static code (its initialiser and static methods, not closures in them) the class's own
// name, unless a local shadows it, is the receiver: the class object. Its global slot is only set once
// the class initialiser has returned, so a lookup by name would find nothing while it runs.
bool CodeGen::isOwnClassInStaticCode(const FunctionState& fs, const Expr* e) const {
  if (e->kind != ExprKind::Identifier || e->a || e->c || e->attribute) return false;
  if (!fs.cls || !fs.isStatic || fs.kind == kClosure || fs.withDepth != 0) return false;
  return e->name == fs.cls->name && !fs.findLocal(e->name);
}

// Construction by name uses CONSTRUCT_PROPERTY, which finds and constructs in one step; a computed
// value is pushed and used with CONSTRUCT. The argument count is checked where the class is part
// of this compilation, and interfaces are refused there as well.
StaticType CodeGen::emitNew(FunctionState& fs, Expr* e) {
  Expr* callee = e->a;
  size_t argc = e->list.size();
  if (isOwnClassInStaticCode(fs, callee)) {
    ClassInfo* cls = fs.cls;
    if (cls->node->isInterface) error(fs, e->pos, "interface '" + cls->name + "' cannot be instantiated");
    else checkArgumentCount(fs, cls->constructor, argc, e->pos, "the constructor of '" + cls->name + "'");
    fs.op(Opcode::GET_LOCAL_0);
    emitArguments(fs, e->list);
    fs.op(Opcode::CONSTRUCT, argc);
    return {};
  }
  Ref ref{Ref::Kind::Value};
  bool isRef = (callee->kind == ExprKind::Identifier || callee->kind == ExprKind::Member ||
                callee->kind == ExprKind::Index) &&
               makeRef(fs, callee, ref, false);
  // Registers, slots and descendant results have no property to construct by name, so they take
  // the value path below.
  if (isRef && !ref.descendants &&
      (ref.kind == Ref::Kind::Name || ref.kind == Ref::Kind::Property || ref.kind == Ref::Kind::Index)) {
    StaticType t;
    if (typeExpression(fs, callee, t) && t.cls) {
      if (t.cls->node->isInterface) error(fs, e->pos, "interface '" + t.cls->name + "' cannot be instantiated");
      else if (t.cls->constructor) checkArgumentCount(fs, t.cls->constructor, argc, e->pos, "the constructor of '" + t.cls->name + "'");
      else if (argc > 0) checkArgumentCount(fs, nullptr, argc, e->pos, "the constructor of '" + t.cls->name + "'");
    }
    refPrepare(fs, ref, false);
    emitArguments(fs, e->list);
    fs.op(Opcode::CONSTRUCT_PROPERTY, ref.name, argc);
    return {};
  }
  if (isRef) {
    refPrepare(fs, ref, false);
    refGet(fs, ref);
  } else {
    emitExpr(fs, callee);
  }
  emitArguments(fs, e->list);
  fs.op(Opcode::CONSTRUCT, argc);
  return {};
}

// A simple assignment pushes the target's operands before the right side, so obj runs before value
// in obj.x = value. A compound one reads the old value through a second copy of the operands and
// then stores through the first. Both end in the same conversion and store.
StaticType CodeGen::emitAssign(FunctionState& fs, Expr* e, bool needValue) {
  Ref ref{Ref::Kind::Value};
  if (!makeRef(fs, e->a, ref, true)) {
    error(fs, e->a->pos, "invalid assignment target");
    return {};
  }
  // The check comes before any code is emitted, so a refused assignment leaves nothing behind on
  // the stack.
  if (ref.isConst) {
    error(fs, e->a->pos, "'" + e->a->name + "' is a constant or method and cannot be assigned");
    return {};
  }
  StaticType valueType;
  if (e->op == Tok::Assign) {
    refPrepare(fs, ref, false);
    // The target type is passed on because an int target permits the 32-bit add and subtract.
    valueType = emitValueFor(fs, e->b, ref.type);
  } else {
    refPrepare(fs, ref, true);
    refDupParts(fs, ref);
    StaticType current = refGet(fs, ref);
    if (e->op == Tok::AndAndAssign || e->op == Tok::OrOrAssign) {
      kvb::Label end = fs.body->newLabel();
      // Both paths into end must carry the same type, so the old value is coerced here and the new
      // one after it is emitted. When the right side is skipped, the old value is the one left on
      // the stack and is still stored back.
      fs.op(Opcode::COERCE_ANY);
      fs.op(Opcode::DUP);
      fs.branch(e->op == Tok::AndAndAssign ? Opcode::IF_FALSE : Opcode::IF_TRUE, end);
      fs.op(Opcode::POP);
      emitExpr(fs, e->b);
      fs.op(Opcode::COERCE_ANY);
      fs.bind(end);
    } else {
      StaticType operand = emitExpr(fs, e->b);
      bool intTarget = ref.type.kind == StaticType::Kind::Int;
      // All three types must be int, and the two operands exact. If the current value were only
      // declared int, or the operand could be a string, += might have to concatenate or add
      // fractions, which the int instruction cannot do.
      if (intTarget && current.exact && current.kind == StaticType::Kind::Int && operand.exact &&
          operand.kind == StaticType::Kind::Int && (e->op == Tok::PlusAssign || e->op == Tok::MinusAssign)) {
        // int += int stored as int: the 32-bit wrapping add is exactly ToInt32 of the sum.
        fs.op(e->op == Tok::PlusAssign ? Opcode::ADD_INT : Opcode::SUBTRACT_INT);
        valueType = exactType(StaticType::Kind::Int);
      } else {
        fs.op(arithmeticFor(e->op));
      }
      // These operators give a Number whatever the operands are. += is left without an exact type
      // because it may produce a string, so coerceTo converts its result for a typed target.
      bool numericResult = e->op == Tok::MinusAssign || e->op == Tok::StarAssign || e->op == Tok::SlashAssign ||
                           e->op == Tok::PercentAssign;
      if (valueType.exact) {
        // already int from the 32-bit instruction
      } else if (numericResult) {
        valueType = exactType(StaticType::Kind::Number);
      } else if (e->op == Tok::ShiftRightUnsignedAssign) {
        valueType = exactType(StaticType::Kind::Uint);
      } else if (e->op != Tok::PlusAssign) {
        valueType = exactType(StaticType::Kind::Int);
      }
    }
  }
  coerceTo(fs, ref.type, valueType);
  // The value of the assignment is the converted one: with i declared int, the result of i = 2.7
  // is 2. An untyped target promises nothing, so exact is cleared again for it.
  StaticType result = ref.type.kind == StaticType::Kind::Any ? StaticType{} : ref.type;
  result.exact = true;
  if (ref.type.kind == StaticType::Kind::Any) result.exact = false;
  if (needValue) {
    // A register store takes just the value, so the copy stays on the stack. Other stores also
    // take the operands beneath it, and the copy is parked in a temporary until they are gone.
    if (ref.kind == Ref::Kind::Register) {
      fs.op(Opcode::DUP);
      refSet(fs, ref);
    } else {
      fs.op(Opcode::DUP);
      uint32_t t = fs.allocTemp();
      fs.setLocal(t);
      refSet(fs, ref);
      fs.getLocal(t);
      fs.freeTemp(t);
    }
  } else {
    refSet(fs, ref);
  }
  refRelease(fs, ref);
  return result;
}

// Follows the read, change and store order of a compound assignment. The prefix form saves the
// value after the conversion to the target type, the postfix form saves the old value before the
// change, and neither saves anything when the result is unused.
StaticType CodeGen::emitUpdate(FunctionState& fs, Expr* e, bool needValue) {
  using K = StaticType::Kind;
  Ref ref{Ref::Kind::Value};
  if (!makeRef(fs, e->a, ref, true)) {
    error(fs, e->a->pos, "invalid increment or decrement operand");
    return {};
  }
  if (ref.isConst) {
    error(fs, e->a->pos, "'" + e->a->name + "' is a constant or method and cannot be changed");
    return {};
  }
  bool inc = e->op == Tok::PlusPlus;
  // Typed registers have dedicated instructions.
  if (ref.kind == Ref::Kind::Register && (ref.type.kind == K::Int || ref.type.kind == K::Number)) {
    bool isInt = ref.type.kind == K::Int;
    Opcode op = isInt ? (inc ? Opcode::INC_LOCAL_INT : Opcode::DEC_LOCAL_INT) : (inc ? Opcode::INC_LOCAL : Opcode::DEC_LOCAL);
    // Postfix reads the register before the instruction and prefix after it: with i at 5, i++
    // leaves 5 and ++i leaves 6, and the register holds 6 either way.
    if (needValue && !e->prefix) fs.getLocal(ref.reg);
    fs.op(op, ref.reg);
    if (needValue && e->prefix) fs.getLocal(ref.reg);
    return exactType(ref.type.kind);
  }
  refPrepare(fs, ref, true);
  refDupParts(fs, ref);
  refGet(fs, ref);
  bool isInt = ref.type.kind == K::Int;
  // The old value is converted before it is copied, so the result of a postfix update is a number
  // even if the variable held the string "5".
  fs.op(isInt ? Opcode::CONVERT_INT : Opcode::CONVERT_NUMBER);
  uint32_t t = 0;
  if (needValue && !e->prefix) {
    fs.op(Opcode::DUP);
    t = fs.allocTemp();
    fs.setLocal(t);
  }
  fs.op(isInt ? (inc ? Opcode::INCREMENT_INT : Opcode::DECREMENT_INT) : (inc ? Opcode::INCREMENT : Opcode::DECREMENT));
  coerceTo(fs, ref.type, exactType(isInt ? K::Int : K::Number));
  if (needValue && e->prefix) {
    fs.op(Opcode::DUP);
    t = fs.allocTemp();
    fs.setLocal(t);
  }
  refSet(fs, ref);
  refRelease(fs, ref);
  // Zero means nothing was saved. The value is pushed only after refSet, which needed the operands
  // and the new value at the top of the stack.
  if (t) {
    fs.getLocal(t);
    fs.freeTemp(t);
  }
  // Only a typed prefix result has been converted to the declared type. A postfix result is the
  // old value as converted to int or Number, even when the target is a uint.
  return e->prefix && ref.type.kind != K::Any ? ref.type : exactType(isInt ? K::Int : K::Number);
}

StaticType CodeGen::emitUnary(FunctionState& fs, Expr* e, bool needValue) {
  using K = StaticType::Kind;
  StaticType t;
  switch (e->op) {
    case Tok::Delete: {
      Expr* a = e->a;
      if (a->kind == ExprKind::Member || a->kind == ExprKind::Index) {
        Ref ref{Ref::Kind::Value};
        // Asking for write access refuses descendant searches and keeps the scope search
        // non-strict, so deleting a name that does not exist raises no ReferenceError.
        if (!makeRef(fs, a, ref, true)) return {};
        refPrepare(fs, ref, false);
        fs.op(Opcode::DELETE_PROPERTY, ref.name);
      } else if (a->kind == ExprKind::Identifier && a->c) {
        Ref ref{Ref::Kind::Value};
        if (!makeRef(fs, a, ref, true)) return {};
        if (ref.kind == Ref::Kind::Property) {
          refPrepare(fs, ref, false);
        } else {
          fs.op(Opcode::FIND_PROPERTY, ref.findName);
        }
        fs.op(Opcode::DELETE_PROPERTY, ref.name);
      } else if (a->kind == ExprKind::Identifier && !a->c) {
        Ref ref{Ref::Kind::Value};
        if (!makeRef(fs, a, ref, true)) return {};
        // Only a name with no script-level definition behind it that is not reached through 'this'
        // may be a dynamic property, so only that is looked up and deleted.
        if (ref.kind == Ref::Kind::Name && !ref.global && !ref.thisMember) {
          fs.op(Opcode::FIND_PROPERTY, ref.findName);
          fs.op(Opcode::DELETE_PROPERTY, ref.name);
        } else {
          fs.op(Opcode::PUSH_FALSE);  // declared variables cannot be deleted
        }
      } else {
        // The operand is not a reference, so there is nothing to delete. It still runs for its
        // effects, and the result is true.
        emitExpr(fs, a, false);
        fs.op(Opcode::PUSH_TRUE);
      }
      t = exactType(K::Boolean);
      break;
    }
    case Tok::Typeof: {
      Expr* a = e->a;
      Ref ref{Ref::Kind::Value};
      // Names with a known definition and members reached through 'this' go the normal way,
      // because for them the lookup needs no leniency.
      if (a->kind == ExprKind::Identifier && !a->c && makeRef(fs, a, ref, false) && ref.kind == Ref::Kind::Name &&
          !ref.thisMember && !ref.global) {
        // typeof of an undeclared name is "undefined", not a ReferenceError.
        fs.op(Opcode::FIND_PROPERTY, ref.findName);
        fs.op(Opcode::GET_PROPERTY, ref.name);
      } else {
        emitExpr(fs, a);
      }
      fs.op(Opcode::TYPE_OF);
      t = exactType(K::String);
      break;
    }
    case Tok::Void:
      emitExpr(fs, e->a, false);
      fs.op(Opcode::PUSH_UNDEFINED);
      t = exactType(K::Void);
      break;
    case Tok::Minus:
      emitExpr(fs, e->a);
      fs.op(Opcode::NEGATE);
      t = exactType(K::Number);
      break;
    case Tok::Plus:
      emitExpr(fs, e->a);
      fs.op(Opcode::CONVERT_NUMBER);
      t = exactType(K::Number);
      break;
    case Tok::Tilde:
      emitExpr(fs, e->a);
      fs.op(Opcode::BIT_NOT);
      t = exactType(K::Int);
      break;
    case Tok::Bang:
      emitExpr(fs, e->a);
      fs.op(Opcode::NOT);
      t = exactType(K::Boolean);
      break;
    default:
      error(fs, e->pos, "unsupported unary operator");
      return {};
  }
  if (!needValue) fs.op(Opcode::POP);
  return t;
}

// A value about to be stored into a target of type `target`. An int target makes int + int and
// int - int plainly 32-bit operations: ToInt32 of the exact sum is the wrapped sum. (Products are
// not: a double product above 2^53 has lost the low bits that ToInt32 would keep.)
// The whole tree must be int: wrapping an inner sum would change an outer string concatenation.
bool CodeGen::isIntSum(FunctionState& fs, Expr* e) {
  // A constant counts only if it is a whole number in the int range. Negative zero is refused
  // because an int cannot hold its sign.
  if (const Constant* c = folder_.fold(e))
    return c->kind == Constant::Kind::Number && std::trunc(c->number) == c->number && c->number >= -2147483648.0 &&
           c->number <= 2147483647.0 && !(c->number == 0 && std::signbit(c->number));
  if (e->kind == ExprKind::Identifier && !e->c && fs.withDepth == 0) {
    const LocalVar* lv = fs.findLocal(e->name);
    // The declared type is enough, since a local variable holds a value already converted to int.
    // Only this function's own locals are asked about; a captured variable is read by name and its
    // type is not exact.
    return lv && lv->type.kind == StaticType::Kind::Int;
  }
  if (e->kind == ExprKind::Binary && (e->op == Tok::Plus || e->op == Tok::Minus)) return isIntSum(fs, e->a) && isIntSum(fs, e->b);
  return false;
}

StaticType CodeGen::emitValueFor(FunctionState& fs, Expr* e, const StaticType& target) {
  // Example: with int locals a = 2147483647 and b = 1, ADD_INT gives -2147483648, the same as
  // converting the exact sum 2147483648 to int. A sum that folds to a constant is left to
  // emitExpr, which pushes the value directly.
  if (target.kind == StaticType::Kind::Int && e->kind == ExprKind::Binary && (e->op == Tok::Plus || e->op == Tok::Minus) &&
      !folder_.fold(e) && isIntSum(fs, e)) {
    // The operands are passed on with the same int target, so in a + b - 1 the inner sum becomes
    // ADD_INT too. Leaves are variables or constants and go through emitExpr.
    emitValueFor(fs, e->a, target);
    emitValueFor(fs, e->b, target);
    fs.op(e->op == Tok::Plus ? Opcode::ADD_INT : Opcode::SUBTRACT_INT);
    return exactType(StaticType::Kind::Int);
  }
  return emitExpr(fs, e);
}

StaticType CodeGen::emitBinary(FunctionState& fs, Expr* e) {
  using K = StaticType::Kind;
  if (e->op == Tok::Is || e->op == Tok::As) {
    StaticType type;
    emitExpr(fs, e->a);
    // A type named in the source goes into the instruction itself. Anything else, such as a
    // variable holding a class, is evaluated and checked by the late form, which takes the type
    // from the stack.
    if (typeExpression(fs, e->b, type) && type.name) {
      fs.op(e->op == Tok::Is ? Opcode::IS_TYPE : Opcode::AS_TYPE, type.name);
    } else {
      emitExpr(fs, e->b);
      fs.op(e->op == Tok::Is ? Opcode::IS_TYPE_LATE : Opcode::AS_TYPE_LATE);
    }
    return e->op == Tok::Is ? exactType(K::Boolean) : StaticType{};
  }
  StaticType a = emitExpr(fs, e->a);
  StaticType b = emitExpr(fs, e->b);
  switch (e->op) {
    case Tok::Plus:
      fs.op(Opcode::ADD);
      // Both sides must be exactly numeric before the sum may be called a Number, since one string
      // would turn it into a concatenation. Even int + int is a Number here: 2147483647 + 1 does
      // not fit an int.
      if (a.exact && b.exact && a.isNumeric() && b.isNumeric()) return exactType(K::Number);
      return {};
    case Tok::Minus: case Tok::Star: case Tok::Slash: case Tok::Percent:
      fs.op(arithmeticFor(e->op));
      return exactType(K::Number);
    case Tok::ShiftLeft: case Tok::ShiftRight: case Tok::Ampersand: case Tok::Bar: case Tok::Caret:
      fs.op(arithmeticFor(e->op));
      return exactType(K::Int);
    case Tok::ShiftRightUnsigned:
      fs.op(Opcode::SHIFT_RIGHT_UNSIGNED);
      return exactType(K::Uint);
    case Tok::Equal: fs.op(Opcode::EQUALS); break;
    // Inequality is built as equality and then NOT, which is correct because the two are true
    // opposites. The ordering operators each have an instruction and are not built this way, as
    // NaN makes both a < b and a >= b false.
    case Tok::NotEqual: fs.op(Opcode::EQUALS); fs.op(Opcode::NOT); break;
    case Tok::StrictEqual: fs.op(Opcode::STRICT_EQUALS); break;
    case Tok::StrictNotEqual: fs.op(Opcode::STRICT_EQUALS); fs.op(Opcode::NOT); break;
    case Tok::Less: fs.op(Opcode::LESS_THAN); break;
    case Tok::LessEqual: fs.op(Opcode::LESS_EQUALS); break;
    case Tok::Greater: fs.op(Opcode::GREATER_THAN); break;
    case Tok::GreaterEqual: fs.op(Opcode::GREATER_EQUALS); break;
    case Tok::Instanceof: fs.op(Opcode::INSTANCE_OF); break;
    case Tok::In: fs.op(Opcode::IN); break;
    default:
      error(fs, e->pos, "unsupported binary operator");
      return {};
  }
  return exactType(K::Boolean);
}

StaticType CodeGen::emitLogical(FunctionState& fs, Expr* e) {
  // The common type has to be chosen before either side is emitted, because the left side is
  // converted before the right side's real type is known. If peekType cannot tell, the merge is
  // untyped, which fits any value.
  StaticType t = mergeType(peekType(fs, e->a), peekType(fs, e->b));
  kvb::Label end = fs.body->newLabel();
  StaticType a = emitExpr(fs, e->a);
  coerceTo(fs, t, a);
  // One copy is tested and the other is the result when the right side is skipped. If evaluation
  // goes on, the POP below removes it, so each path reaches end with one value.
  fs.op(Opcode::DUP);
  fs.branch(e->op == Tok::AndAnd ? Opcode::IF_FALSE : Opcode::IF_TRUE, end);
  fs.op(Opcode::POP);
  StaticType b = emitExpr(fs, e->b);
  coerceTo(fs, t, b);
  fs.bind(end);
  // Both paths were converted to t, so the type is certain unless it is Any.
  t.exact = t.kind != StaticType::Kind::Any;
  return t;
}

StaticType CodeGen::emitConditional(FunctionState& fs, Expr* e) {
  StaticType t = mergeType(peekType(fs, e->b), peekType(fs, e->c));
  kvb::Label elseLabel = fs.body->newLabel(), end = fs.body->newLabel();
  emitCondition(fs, e->a, elseLabel, false);
  StaticType b = emitExpr(fs, e->b);
  // Each arm is converted before the paths join, so for c ? 1 : 2.5 the int 1 becomes a Number
  // like the other arm.
  coerceTo(fs, t, b);
  fs.branch(Opcode::JUMP, end);
  fs.bind(elseLabel);
  StaticType c = emitExpr(fs, e->c);
  coerceTo(fs, t, c);
  fs.bind(end);
  t.exact = t.kind != StaticType::Kind::Any;
  return t;
}

StaticType CodeGen::emitFunctionExpr(FunctionState& fs, Expr* e) {
  if (e->func->name.empty()) {
    // An anonymous function has no name to bind, so the closure is made in the current scope; the
    // text passed here is just a label.
    uint32_t mi = emitFunction(e->func, &fs, kClosure, nullptr, false, fs.ctx, "<anonymous>");
    fs.op(Opcode::NEW_FUNCTION, mi);
    return {};
  }
  // A named function expression sees its own name: the closure is made inside a scope object
  // that holds it under that name, and only the closure's scope chain contains that object. The
  // name is a dynamic property of the object, which only a with-scope is searched for, so the
  // object is pushed as one.
  const std::string& name = e->func->name;
  uint32_t holder = fs.allocTemp();
  fs.op(Opcode::NEW_OBJECT, 0);
  fs.op(Opcode::DUP);
  fs.setLocal(holder);
  fs.op(Opcode::PUSH_WITH);
  LocalVar self;
  self.where = LocalVar::Where::Slot;
  self.reg = holder;
  self.selfName = true;
  // The entry exists only while the body is generated. It lets makeRef find the name as a local of
  // the enclosing function and see that it is read-only; left in place, it would make the name
  // visible to the code that follows.
  fs.blockNames.push_back({name, self});
  uint32_t mi = emitFunction(e->func, &fs, kClosure, nullptr, false, fs.ctx, name);
  fs.blockNames.pop_back();
  fs.op(Opcode::NEW_FUNCTION, mi);
  // One copy of the closure stays as the expression's value. The other goes under the holder
  // object with SWAP, because SET_PROPERTY wants the object below the value.
  fs.op(Opcode::DUP);
  fs.getLocal(holder);
  fs.op(Opcode::SWAP);
  fs.op(Opcode::SET_PROPERTY, qname(publicNs_, name));
  // The closure has captured its scope chain at NEW_FUNCTION, so it keeps the holder after the
  // object leaves the current scope.
  fs.op(Opcode::POP_SCOPE);
  fs.freeTemp(holder);
  return {};
}

StaticType CodeGen::emitObjectLiteral(FunctionState& fs, Expr* e) {
  // keys and list run in parallel. Each property pushes its name and then its value, and
  // NEW_OBJECT is given the number of pairs, not of stack entries.
  for (size_t i = 0; i < e->list.size(); ++i) {
    fs.op(Opcode::PUSH_STRING, str(e->keys[i]));
    emitExpr(fs, e->list[i]);
  }
  fs.op(Opcode::NEW_OBJECT, e->list.size());
  return {};
}

StaticType CodeGen::emitArrayLiteral(FunctionState& fs, Expr* e) {
  if (e->type) return emitVectorLiteral(fs, e);
  for (Expr* x : e->list) {
    // A null entry is a gap, as in [1, , 3]. It is filled with undefined so that later elements
    // keep their index and the count stays 3.
    if (x) emitExpr(fs, x);
    else fs.op(Opcode::PUSH_UNDEFINED);
  }
  fs.op(Opcode::NEW_ARRAY, e->list.size());
  return {};
}

// Builds the object by constructing RegExp with the pattern and the flags as two strings. The code
// runs on each evaluation, so a literal in a loop gives a new object every time round.
StaticType CodeGen::emitRegExp(FunctionState& fs, Expr* e) {
  uint32_t regexp = qname(publicNs_, "RegExp");
  fs.op(Opcode::FIND_PROPERTY_STRICT, regexp);
  fs.op(Opcode::PUSH_STRING, str(e->name));
  fs.op(Opcode::PUSH_STRING, str(e->flags));
  fs.op(Opcode::CONSTRUCT_PROPERTY, regexp, 2);
  return {};
}

// new <T>[a, b]: Vector.<T> constructed with the length, then filled element by element (the
// vector converts each value to T as it is stored).
StaticType CodeGen::emitVectorLiteral(FunctionState& fs, Expr* e) {
  TypeRef applied;
  applied.kind = TypeRef::Kind::Applied;
  applied.pos = e->pos;
  applied.name = "Vector";
  applied.param = e->type;
  StaticType type = resolveType(&applied, &fs, fs.file);
  emitTypeValue(fs, &applied, e->pos);
  Constant length;
  length.kind = Constant::Kind::Number;
  length.number = static_cast<double>(e->list.size());
  emitConstant(fs, length);
  fs.op(Opcode::CONSTRUCT, 1);
  // The computed-name entry is requested only if there are elements to store, so an empty literal
  // asks for none.
  uint32_t index = e->list.empty() ? 0 : multinameLate(fs);
  for (size_t i = 0; i < e->list.size(); ++i) {
    // The copy is used up by the store, and the vector underneath stays as the result of the
    // expression.
    fs.op(Opcode::DUP);
    Constant at;
    at.kind = Constant::Kind::Number;
    at.number = static_cast<double>(i);
    emitConstant(fs, at);
    emitExpr(fs, e->list[i]);
    fs.op(Opcode::SET_PROPERTY, index);
  }
  // The value comes from a constructor found at run time, so its type is passed on as a hint and
  // stores still check it.
  type.exact = false;
  return type;
}

// An XML literal: the class (XML or XMLList) constructed from the concatenated text of its parts.
// Embedded values are escaped for their place, so a value never adds markup of its own.
StaticType CodeGen::emitXml(FunctionState& fs, Expr* e) {
  uint32_t cls = qname(publicNs_, e->name);
  fs.op(Opcode::FIND_PROPERTY_STRICT, cls);
  if (e->list.empty()) fs.op(Opcode::PUSH_STRING, str(""));
  for (size_t i = 0; i < e->list.size(); ++i) {
    // The mode tells what each part is: empty for literal markup, whose text is in the name field,
    // 'e' for a value in element content, 'a' for one in an attribute, and any other for a value
    // that is just turned into a string.
    const std::string& mode = e->keys[i];
    if (mode.empty()) {
      fs.op(Opcode::PUSH_STRING, str(e->list[i]->name));
    } else {
      emitExpr(fs, e->list[i]);
      fs.op(mode == "e" ? Opcode::ESCAPE_XML_ELEMENT : mode == "a" ? Opcode::ESCAPE_XML_ATTRIBUTE : Opcode::CONVERT_STRING);
    }
    // The first part has nothing to join with. After it each ADD joins the text so far with the
    // next part, and since both are strings it concatenates.
    if (i > 0) fs.op(Opcode::ADD);
  }
  fs.op(Opcode::CONSTRUCT_PROPERTY, cls, 1);
  return {};
}

// a.(b): CHECK_FILTER on a, then a loop over its items (HAS_NEXT_2 / NEXT_VALUE) that evaluates b
// with the item as a with-scope and appends the items for which it holds to a new XMLList. The
// item register backs the scope entry, so a handler around the expression can rebuild the scopes.
StaticType CodeGen::emitFilter(FunctionState& fs, Expr* e) {
  emitExpr(fs, e->a);
  fs.op(Opcode::CHECK_FILTER);
  fs.op(Opcode::COERCE_ANY);
  uint32_t objReg = fs.allocTemp();
  fs.setLocal(objReg);
  fs.op(Opcode::PUSH_BYTE, 0);
  uint32_t idxReg = fs.allocTemp();
  fs.setLocal(idxReg);
  uint32_t listName = qname(publicNs_, "XMLList");
  fs.op(Opcode::FIND_PROPERTY_STRICT, listName);
  fs.op(Opcode::CONSTRUCT_PROPERTY, listName, 0);
  fs.op(Opcode::COERCE_ANY);
  uint32_t resultReg = fs.allocTemp();
  fs.setLocal(resultReg);
  uint32_t itemReg = fs.allocTemp();

  kvb::Label test = fs.body->newLabel(), top = fs.body->newLabel(), skip = fs.body->newLabel();
  // The test stands at the bottom of the loop, so entry jumps there first and an empty list never
  // runs the body.
  fs.branch(Opcode::JUMP, test);
  fs.body->bindLoopHead(top);
  // The branch back to top comes later in the code, so the label is marked used by hand. The jump
  // above ended the reachable code, and reachable is set again or the body would count as dead.
  fs.labelUsed[top.id] = true;
  fs.reachable = true;
  fs.getLocal(objReg);
  fs.getLocal(idxReg);
  fs.op(Opcode::NEXT_VALUE);
  fs.op(Opcode::COERCE_ANY);
  fs.op(Opcode::DUP);
  fs.setLocal(itemReg);
  fs.op(Opcode::PUSH_WITH);
  // Recorded together with PUSH_WITH and removed with POP_SCOPE, so that the compiler's view of
  // the scope stack matches the run-time one. The raised withDepth makes makeRef search the item
  // first for names in the condition, even for locals.
  fs.scopes.push_back({itemReg, true});
  fs.withDepth++;
  emitCondition(fs, e->b, skip, false);
  fs.getLocal(resultReg);
  // The key is the loop position and not a count of the kept items. At position 3 at most two
  // items have been kept, so the key is past the end of the list and the store adds an item
  // without replacing one.
  fs.getLocal(idxReg);
  fs.getLocal(itemReg);
  fs.op(Opcode::SET_PROPERTY, multinameLate(fs));
  // Both outcomes of the condition meet here with the scope still pushed, so the single POP_SCOPE
  // below serves both. A skip label placed after it would leave the scope of each rejected item on
  // the stack.
  fs.bind(skip);
  fs.withDepth--;
  fs.op(Opcode::POP_SCOPE);
  fs.scopes.pop_back();
  fs.bind(test);
  // HAS_NEXT_2 advances the position held in idxReg and may replace the object in objReg, so both
  // registers must stay reserved until the loop is over.
  fs.op(Opcode::HAS_NEXT_2, objReg, idxReg);
  fs.branch(Opcode::IF_TRUE, top);
  fs.getLocal(resultReg);
  fs.freeTemp(itemReg);
  fs.freeTemp(resultReg);
  fs.freeTemp(idxReg);
  fs.freeTemp(objReg);
  return {};
}

}  // namespace korvex::kvc
