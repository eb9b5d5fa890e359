// Functions, classes and scripts: method signatures, prologues (scope, activation, parameters,
// hoisted declarations), instance and class initialisers, and the records that bind them.
#include <algorithm>
#include <cmath>

#include "compiler/CodeGen.h"
#include "compiler/CodeGenState.h"
#include "compiler/FunctionScan.h"

namespace korvex::kvc {

using kvb::Opcode;
using kvb::Trait;

namespace {

// Slot id 0 lets the loader number a type's slots after those of its bases: a declared id would
// have to stay clear of every base's slots (the code reaches these slots by name, never by number).
// Activation slots are the exception: the code reads them by number, and activations have no base.
constexpr uint32_t kAutoSlot = 0;

// Both bounds are inclusive. NaN and the infinities fail the first test, and negative zero is
// refused because an integer would lose its sign: 3.0 passes, 3.5 and -0.0 do not.
bool isIntegral(double d, double lo, double hi) {
  return std::isfinite(d) && std::trunc(d) == d && d >= lo && d <= hi && !(d == 0 && std::signbit(d));
}

}  // namespace

// A constant default or initial value for a parameter or slot, in the pool form the unit stores;
// none when the expression is not a compile-time constant of a kind that fits the type.
std::optional<kvb::OptionalValue> CodeGen::constantValue(Expr* e, const StaticType& type) {
  // Callers pass a declaration's initialiser unchecked, so a missing one ends here as "no
  // constant".
  if (!e) return std::nullopt;
  // These names are matched before folding. An undefined constant has index 0 and kind Undefined,
  // the same pair a trait gets when it has no value at all.
  if (e->kind == ExprKind::Identifier && !e->c && e->name == "undefined") {
    if (type.kind != StaticType::Kind::Any) return std::nullopt;
    return kvb::OptionalValue{0, kvb::ValueKind::Undefined};
  }
  // Neither value has an integer form, so a slot typed Int or Uint gets no constant and is left to
  // the caller.
  if (e->kind == ExprKind::Identifier && !e->c && (e->name == "NaN" || e->name == "Infinity")) {
    if (type.kind != StaticType::Kind::Any && type.kind != StaticType::Kind::Number) return std::nullopt;
    return kvb::OptionalValue{writer_.number(e->name == "NaN" ? NAN : INFINITY), kvb::ValueKind::Double};
  }
  const Constant* c = folder_.fold(e);
  if (!c) return std::nullopt;
  using K = StaticType::Kind;
  switch (c->kind) {
    // These four types cannot hold null. Any other type takes it, including named classes.
    case Constant::Kind::Null:
      if (type.kind == K::Int || type.kind == K::Uint || type.kind == K::Number || type.kind == K::Boolean)
        return std::nullopt;
      return kvb::OptionalValue{static_cast<uint32_t>(kvb::ValueKind::Null), kvb::ValueKind::Null};
    case Constant::Kind::Undefined:
      if (type.kind != K::Any) return std::nullopt;
      return kvb::OptionalValue{0, kvb::ValueKind::Undefined};
    case Constant::Kind::Boolean:
      if (type.kind != K::Any && type.kind != K::Boolean && type.kind != K::Object) return std::nullopt;
      // The constant kinds without a pool entry carry their own kind as a nonzero index.
      return kvb::OptionalValue{static_cast<uint32_t>(c->boolean ? kvb::ValueKind::True : kvb::ValueKind::False),
                                c->boolean ? kvb::ValueKind::True : kvb::ValueKind::False};
    case Constant::Kind::String:
      if (type.kind != K::Any && type.kind != K::String && type.kind != K::Object) return std::nullopt;
      return kvb::OptionalValue{str(c->string), kvb::ValueKind::Utf8};
    case Constant::Kind::Number: {
      double d = c->number;
      // A number that does not fit gives no constant instead of a rounded one. For a field such as
      // an Int set to 1.5, emitClass then emits code that evaluates and coerces it at run time;
      // for a parameter default, emitFunction reports an error.
      if (type.kind == K::Int) {
        if (!isIntegral(d, -2147483648.0, 2147483647.0)) return std::nullopt;
        return kvb::OptionalValue{writer_.integer(static_cast<int32_t>(d)), kvb::ValueKind::Int};
      }
      // The range here starts at zero: 4294967295 is accepted and -1 is refused.
      if (type.kind == K::Uint) {
        if (!isIntegral(d, 0, 4294967295.0)) return std::nullopt;
        return kvb::OptionalValue{writer_.unsignedInteger(static_cast<uint32_t>(d)), kvb::ValueKind::Uint};
      }
      if (type.kind != K::Any && type.kind != K::Number && type.kind != K::Object) return std::nullopt;
      // Untyped and Object targets prefer the integer form, so 7 is stored as Int while
      // 3000000000, which is over the upper bound, is stored as Double. A Number target takes
      // Double even for 7.
      if (type.kind != K::Number && isIntegral(d, -2147483648.0, 2147483647.0))
        return kvb::OptionalValue{writer_.integer(static_cast<int32_t>(d)), kvb::ValueKind::Int};
      return kvb::OptionalValue{writer_.number(d), kvb::ValueKind::Double};
    }
  }
  return std::nullopt;
}

// Class indices: a class comes after its base and its interfaces, since the loader resolves those
// names while it reads the class records in order.
void CodeGen::orderClasses() {
  // A class may be reached several times, from this loop and through its subclasses; the ordered
  // flag makes the later visits do nothing.
  for (auto& c : classes_) visitClassOrder(c.get());
  // The index is the position in classOrder_. emitClass compares it with the index the writer
  // hands out, so classes must be emitted in this same order.
  for (size_t i = 0; i < classOrder_.size(); ++i) classOrder_[i]->classIndex = static_cast<uint32_t>(i);
}

// Depth-first walk that appends a class after everything it depends on. If C extends B and B
// implements I, visiting C goes to B, then to I, and the list becomes I, B, C with indices 0, 1,
// 2.
void CodeGen::visitClassOrder(ClassInfo* c) {
  // The visiting flag ends the recursion when the inheritance graph has a cycle: with A and B
  // extending each other, the second visit to A returns at once, and B is appended before A.
  if (c->ordered || c->visiting) return;
  c->visiting = true;
  if (c->base) visitClassOrder(c->base);
  for (ClassInfo* i : c->interfaces) visitClassOrder(i);
  c->visiting = false;
  c->ordered = true;
  classOrder_.push_back(c);
}

// Compiles one function and returns its method index. Registers are laid out in a fixed order: 0
// is the receiver, then the parameters, then the rest or arguments array, then the activation,
// then hoisted variables. The prologue callback runs after the hoisted declarations are set up and
// before the body's statements. Hoisted functions are compiled by recursion, with this state as
// their outer one.
uint32_t CodeGen::emitFunction(FunctionNode* fn, FunctionState* outer, int kind, ClassInfo* cls, bool isStatic,
                               const FileContext* ctx, const std::string& debugName,
                               const std::function<void(FunctionState&)>& prologue) {
  FunctionState fs;
  fs.outer = outer;
  fs.kind = static_cast<FunctionKind>(kind);
  fs.node = fn;
  fs.cls = cls;
  fs.isStatic = isStatic;
  fs.ctx = ctx;
  fs.file = ctx ? ctx->file : nullptr;
  // A closure inherits the script number from its enclosing function and a method takes it from
  // its class; with neither, it stays -1.
  fs.script = outer ? outer->script : cls ? cls->script : -1;
  // 'use namespace' in a class body applies to all of its methods.
  if (cls) {
    fs.usedNamespaces.emplace_back();
    for (Stmt* s : cls->node->members) {
      uint32_t ns = 0;
      if (s->kind == StmtKind::UseNamespace && resolveNamespaceConstant(s->target, fs, ns))
        fs.usedNamespaces.back().push_back(ns);
    }
  }

  FunctionScan scan;
  // The body is scanned before any code is emitted, because the signature flags, the choice
  // between registers and slots and the hoisted names must be settled before the first
  // instruction.
  if (fn) scan.scan(fn->body);
  bool native = fn && fn->attrs && fn->attrs->isNative;
  // An interface's methods have no code, but its class initialiser still gets a body, hence the
  // exception for kClassInit.
  bool bodyless = native || (cls && cls->node->isInterface && kind != kClassInit) || (fn && !fn->hasBody);
  // Registers belong to one call and cannot be seen by a nested function or found by name through
  // a scope, so in these two cases the variables move to slots of an activation object.
  fs.hasActivation = !bodyless && (scan.hasNestedFunctions || scan.hasWith);
  fs.hasNested = scan.hasNestedFunctions;

  // Signature.
  kvb::MethodSignature sig;
  // Kept parallel to the parameter list, so the code that binds parameters below need not resolve
  // their types again.
  std::vector<StaticType> paramTypes;
  if (fn) {
    bool sawOptional = false;
    for (const Param& p : fn->params) {
      StaticType t = p.type ? resolveType(p.type, &fs, fs.file) : StaticType{};
      paramTypes.push_back(t);
      sig.paramTypes.push_back(t.name);
      if (p.defaultValue) {
        sawOptional = true;
        auto v = constantValue(p.defaultValue, t);
        if (!v) {
          // After the error a placeholder is still stored, so the number of optional values stays
          // in step with the parameters.
          error(fs, p.defaultValue->pos, "the default value of parameter '" + p.name +
                                             "' must be a constant of its type");
          v = kvb::OptionalValue{0, kvb::ValueKind::Undefined};
        }
        sig.optionals.push_back(*v);
      } else if (sawOptional) {
        // Optional values line up with the end of the parameter list, so a parameter without a
        // default that follows one with a default needs an entry too. For (a, b = 1, c) the list
        // is 1 for b and undefined for c.
        sig.optionals.push_back({0, kvb::ValueKind::Undefined});
      }
    }
    if (fn->returnType) {
      fs.returnType = resolveType(fn->returnType, &fs, fs.file);
      fs.hasReturnType = true;
      sig.returnType = fs.returnType.kind == StaticType::Kind::Void ? qname(publicNs_, "void")
                                                                    : fs.returnType.name;
    }
    if (fn->hasRest) sig.flags |= kvb::method_flags::kNeedRest;
  }
  // A parameter, hoisted variable or rest array called "arguments" hides the implicit one, and
  // then the arguments array need not be built.
  bool argumentsShadowed = false;
  if (fn) {
    for (const Param& p : fn->params) argumentsShadowed |= p.name == "arguments";
    for (Stmt* v : scan.varStatements)
      for (const VarDecl& d : v->vars) argumentsShadowed |= d.name == "arguments";
    argumentsShadowed |= fn->hasRest && fn->restName == "arguments";
  }
  fs.usesArguments = scan.usesArguments && !argumentsShadowed && fn;
  // The rest array and the arguments array would share the one register after the parameters, so a
  // method can ask for one or the other. Clearing the flag keeps both request flags from being
  // set.
  if (fs.usesArguments && fn->hasRest) {
    error(fs, fn->pos, "'arguments' may not be used in a function with a rest parameter");
    fs.usesArguments = false;
  }
  if (fs.usesArguments) sig.flags |= kvb::method_flags::kNeedArguments;
  if (fs.hasActivation) sig.flags |= kvb::method_flags::kNeedActivation;
  if (native) sig.flags |= kvb::method_flags::kNative;
  if (scan.setsDefaultXmlns && !bodyless) {
    sig.flags |= kvb::method_flags::kSetsDxns;
    fs.setsDxns = true;
  }
  sig.name = str(debugName);
  uint32_t mi = writer_.method(sig);
  // Such a method consists of its signature alone: no body is created and the prologue is not
  // called.
  if (bodyless) return mi;

  // This address is held while nested functions add methods and bodies to the same writer, so a
  // body must not move once it has been handed out.
  fs.body = &writer_.body(mi);
  fs.paramCount = fn ? static_cast<uint32_t>(fn->params.size()) : 0;
  fs.nextReg = fs.paramCount + 1;
  uint32_t restReg = 0;
  // The array arrives in the register just after the parameters, so it must be reserved before any
  // other. With two parameters it is register 3. Zero can mean "none" because register 0 holds the
  // receiver.
  if (fn && (fn->hasRest || fs.usesArguments)) restReg = fs.nextReg++;

  StaticType arrayType;
  arrayType.kind = StaticType::Kind::Named;
  arrayType.name = qname(publicNs_, "Array");

  // Scope: methods, initialisers and scripts put their receiver on the scope stack.
  if (kind != kClosure && kind != kScriptFunction) {
    fs.op(Opcode::GET_LOCAL_0);
    fs.op(Opcode::PUSH_SCOPE);
    // fs.scopes mirrors the run-time scope stack and names the register that holds the scope's
    // object, so a push emitted here needs its entry.
    fs.scopes.push_back({0, false});
  }

  uint32_t slotId = 0;
  // Adds a variable to the activation object. The trait and the LocalVar must carry the same slot
  // number, since code reaches the variable by that number. Ids start at 1, because 0 would leave
  // the numbering to the loader. activationReg is copied into the variable, so it must be set
  // before the first call.
  auto declareSlot = [&](const std::string& name, const StaticType& t, bool isConst) {
    LocalVar lv;
    lv.where = LocalVar::Where::Slot;
    lv.reg = fs.activationReg;
    lv.slot = ++slotId;
    lv.type = t;
    lv.isConst = isConst;
    uint32_t qn = qname(publicNs_, name);
    fs.activationTraits.push_back(isConst ? Trait::constant(qn, lv.slot, t.name, 0, kvb::ValueKind::Undefined)
                                          : Trait::slot(qn, lv.slot, t.name));
    fs.locals[name] = lv;
  };

  if (fs.hasActivation) {
    fs.activationReg = fs.nextReg++;
    fs.op(Opcode::NEW_ACTIVATION);
    // One copy goes to a register, from which slots are written by number, and the other becomes
    // the scope that nested functions and name lookups see.
    fs.op(Opcode::DUP);
    fs.setLocal(fs.activationReg);
    fs.op(Opcode::PUSH_SCOPE);
    fs.scopes.push_back({fs.activationReg, false});
  }

  // Parameters, the rest array and arguments.
  if (fn) {
    for (size_t i = 0; i < fn->params.size(); ++i) {
      const Param& p = fn->params[i];
      if (fs.locals.count(p.name)) error(fs, p.pos, "parameter '" + p.name + "' is declared twice");
      if (fs.hasActivation) {
        declareSlot(p.name, paramTypes[i], false);
        fs.getLocal(fs.activationReg);
        // The caller delivers arguments in registers, so with an activation they are copied to
        // their slots before any code reads them. Parameter i sits in register i + 1, after the
        // receiver.
        fs.getLocal(static_cast<uint32_t>(i + 1));
        fs.op(Opcode::SET_SLOT, fs.locals[p.name].slot);
      } else {
        LocalVar lv;
        lv.reg = static_cast<uint32_t>(i + 1);
        lv.type = paramTypes[i];
        fs.locals[p.name] = lv;
      }
    }
    if (restReg) {
      std::string name = fn->hasRest ? fn->restName : "arguments";
      if (fn->hasRest && fn->restType) {
        StaticType rt = resolveType(fn->restType, &fs, fs.file);
        // The value is an array whatever the annotation says, so an untyped rest parameter or the
        // public Array type are the two accepted forms.
        if (rt.kind != StaticType::Kind::Any && !(rt.kind == StaticType::Kind::Named && rt.name == arrayType.name))
          error(fs, fn->restType->pos, "a rest parameter must be of type Array");
      }
      if (fs.hasActivation) {
        declareSlot(name, arrayType, false);
        fs.getLocal(fs.activationReg);
        fs.getLocal(restReg);
        fs.op(Opcode::SET_SLOT, fs.locals[name].slot);
      } else {
        LocalVar lv;
        lv.reg = restReg;
        lv.type = arrayType;
        fs.locals[name] = lv;
      }
    }
  }

  // Hoisted variables.
  for (Stmt* v : scan.varStatements) {
    for (const VarDecl& d : v->vars) {
      StaticType t = d.type ? resolveType(d.type, &fs, fs.file) : StaticType{};
      auto existing = fs.locals.find(d.name);
      // The name may also be that of a parameter. The first declaration keeps its type and its
      // value: in a function with parameter x, a later "var x" emits nothing here and x still
      // holds the argument.
      if (existing != fs.locals.end()) {
        // 'var' twice is one variable; a second annotation must agree.
        if (d.type && !(existing->second.type == t))
          error(fs, d.pos, "'" + d.name + "' is already declared with another type");
        continue;
      }
      if (fs.hasActivation) {
        declareSlot(d.name, t, v->isConst);
      } else {
        LocalVar lv;
        lv.reg = fs.nextReg++;
        lv.type = t;
        lv.isConst = v->isConst;
        fs.locals[d.name] = lv;
        // Typed registers hold their type's default from the start, so every path agrees.
        if (t.kind != StaticType::Kind::Any) {
          // "pushed" tells coerceTo what type is on the stack, so it must describe the value the
          // switch really pushes, not the type of the variable.
          StaticType pushed = exactType(t.kind);
          switch (t.kind) {
            case StaticType::Kind::Int: fs.op(Opcode::PUSH_BYTE, 0); break;
            // The byte push yields an Int, so a Uint variable goes through a conversion even
            // though zero looks the same in both types.
            case StaticType::Kind::Uint: fs.op(Opcode::PUSH_BYTE, 0); pushed = exactType(StaticType::Kind::Int); break;
            case StaticType::Kind::Number: fs.op(Opcode::PUSH_NAN); break;
            case StaticType::Kind::Boolean: fs.op(Opcode::PUSH_FALSE); break;
            default: fs.op(Opcode::PUSH_NULL); pushed = exactType(StaticType::Kind::Null); break;
          }
          coerceTo(fs, t, pushed);
          fs.setLocal(lv.reg);
        }
      }
    }
  }
  // Hoisted function declarations.
  for (Stmt* f : scan.functionStatements) {
    // A function that shares its name with a parameter or variable reuses that storage. The other
    // names get a slot, which needs the activation, so this relies on the scan reporting nested
    // functions whenever it lists a function statement.
    if (!fs.locals.count(f->func->name)) declareSlot(f->func->name, StaticType{}, false);
  }
  // A separate loop, because the bodies compiled here may refer to functions declared later; their
  // names are in fs.locals by now. When two declarations share a name, the later one is stored
  // last and wins.
  for (Stmt* f : scan.functionStatements) {
    uint32_t inner = emitFunction(f->func, &fs, kClosure, nullptr, false, ctx, f->func->name);
    const LocalVar& lv = fs.locals[f->func->name];
    fs.op(Opcode::NEW_FUNCTION, inner);
    if (lv.where == LocalVar::Where::Slot) {
      fs.getLocal(lv.reg);
      // SET_SLOT wants the object below the value. The function was pushed first, so the swap puts
      // it on top, where the coercion then applies to it.
      fs.op(Opcode::SWAP);
      coerceTo(fs, lv.type);
      fs.op(Opcode::SET_SLOT, lv.slot);
    } else {
      coerceTo(fs, lv.type);
      fs.setLocal(lv.reg);
    }
  }

  if (prologue) prologue(fs);
  if (fn) emitStatements(fs, fn->body);
  if (fs.reachable) {
    // Control can run off the end of the body here. That is an error for a declared type other
    // than void or Any; initialisers are exempt because they return nothing.
    if (fs.hasReturnType && fs.returnType.kind != StaticType::Kind::Void && fs.returnType.kind != StaticType::Kind::Any &&
        kind != kInstanceInit && kind != kClassInit && fn) {
      error(fs, fn->endPos ? fn->endPos : fn->pos, "function '" + debugName + "' does not return a value on every path");
    }
    fs.op(Opcode::RETURN_VOID);
  } else if (fs.deadTail) {
    fs.body->op(Opcode::RETURN_VOID);  // the code must end in a block end, even after dead kills
  }
  // Copied at the end, when the slots have been declared. The list is empty for a function that
  // keeps its variables in registers.
  fs.body->traits = fs.activationTraits;
  return mi;
}

// Two declarations agree when their parameter count, optional count, parameter types and return
// type are the same (an override or an interface implementation must agree exactly).
bool CodeGen::sameSignature(FunctionNode* a, ClassInfo* aOwner, FunctionNode* b, ClassInfo* bOwner) {
  // Rest parameters count as part of the signature, so a function with one does not agree with a
  // function without one.
  if (a->params.size() != b->params.size() || a->hasRest != b->hasRest) return false;
  // Each side gets its own state with the context of its owner, because the same type name can
  // resolve differently under another file's imports.
  FunctionState fa, fb;
  fa.ctx = aOwner->ctx;
  fa.file = aOwner->ctx->file;
  fa.cls = aOwner;
  fb.ctx = bOwner->ctx;
  fb.file = bOwner->ctx->file;
  fb.cls = bOwner;
  for (size_t i = 0; i < a->params.size(); ++i) {
    // The presence of a default is compared, not its value: (x = 1) agrees with (x = 2), but not
    // with (x).
    if ((a->params[i].defaultValue == nullptr) != (b->params[i].defaultValue == nullptr)) return false;
    if (!(resolveType(a->params[i].type, &fa, fa.file) == resolveType(b->params[i].type, &fb, fb.file))) return false;
  }
  return resolveType(a->returnType, &fa, fa.file) == resolveType(b->returnType, &fb, fb.file);
}

// Emits one class: member traits and method bodies first, then the interface check, the two
// initialisers and finally the record that ties them together. orderClasses must have run before,
// and classes must be passed in the order it set, because classIndex is used here before the
// writer assigns the real index.
void CodeGen::emitClass(ClassInfo* c) {
  const FileContext* ctx = c->ctx;
  const SourceFile* file = ctx->file;
  ClassNode* node = c->node;
  bool isInterface = node->isInterface;
  std::vector<Trait> instanceTraits, staticTraits;
  FunctionNode* ctor = nullptr;
  // Package "a.b" and class "C" give "a.b.C"; without a package the name stands alone.
  std::string qualified = (c->package.empty() ? "" : c->package + ".") + c->name;

  for (Stmt* s : node->members) {
    Attributes* attrs = s->attrs;
    bool isStatic = attrs && attrs->isStatic;
    if (s->kind == StmtKind::Var) {
      for (const VarDecl& v : s->vars) {
        const MemberInfo* m = findMember(c, v.name, isStatic, nullptr);
        if (!m) continue;
        // A constant initial value lives in the trait and needs no code. The initialisers below
        // repeat this same test to find the fields that do need code; if the two tests differed, a
        // value would be lost or set twice.
        std::optional<kvb::OptionalValue> value = constantValue(v.init, m->type);
        Trait t = s->isConst ? Trait::constant(m->qname, kAutoSlot, m->type.name, value ? value->index : 0,
                                               value ? value->kind : kvb::ValueKind::Undefined)
                             : Trait::slot(m->qname, kAutoSlot, m->type.name, value ? value->index : 0,
                                           value ? value->kind : kvb::ValueKind::Undefined);
        if (attrs && !attrs->metadata.empty()) t.withMetadata(metadataIndices(attrs->metadata));
        (isStatic ? staticTraits : instanceTraits).push_back(t);
      }
    } else if (s->kind == StmtKind::Function) {
      FunctionNode* f = s->func;
      // The constructor is set aside rather than given a method trait; it is compiled further down
      // as the instance initialiser. A static function or an accessor with the class's name is an
      // ordinary member.
      if (f->name == c->name && !isStatic && f->accessor == FunctionNode::Accessor::None) {
        if (ctor) error(file, s->pos, "class '" + c->name + "' has more than one constructor");
        ctor = f;
        continue;
      }
      // Accessor kind is not compared, so for a getter and setter pair the last match is taken.
      // Just its qname and namespace are used below.
      const MemberInfo* m = nullptr;
      auto it = c->members.find(f->name);
      if (it != c->members.end())
        for (const MemberInfo& mi : it->second)
          if (mi.isStatic == isStatic && mi.kind != MemberInfo::Kind::Var && mi.kind != MemberInfo::Kind::Const &&
              mi.kind != MemberInfo::Kind::Namespace)
            m = &mi;
      if (!m) continue;
      // A getter for size in class a.b.C is named "a.b.C/get size".
      std::string debugName = qualified + "/" + (f->accessor == FunctionNode::Accessor::Getter   ? "get "
                                                 : f->accessor == FunctionNode::Accessor::Setter ? "set "
                                                                                                 : "") + f->name;
      uint32_t method = emitFunction(f, nullptr, kMethod, c, isStatic, ctx, debugName);
      // The signature has no code, so this record keeps what is needed to bind it: the method
      // index together with its class, name and role.
      if (attrs && attrs->isNative) {
        natives_.push_back({method, qualified, f->name, isStatic, static_cast<int>(c->classIndex), c->script,
                            f->accessor == FunctionNode::Accessor::Getter   ? "get"
                            : f->accessor == FunctionNode::Accessor::Setter ? "set"
                                                                            : ""});
      }
      Trait t = f->accessor == FunctionNode::Accessor::Getter   ? Trait::getter(m->qname, 0, method)
                : f->accessor == FunctionNode::Accessor::Setter ? Trait::setter(m->qname, 0, method)
                                                                : Trait::method(m->qname, 0, method);
      if (attrs && attrs->isFinal) t.final();
      // Overriding: with a base known to this compilation, 'override' must be exactly right.
      if (!isStatic && !isInterface) {
        bool overrides = false;
        // False when the direct base is a class that has no ClassInfo. Then nothing can be said
        // about whether an override is justified.
        bool baseKnown = c->base != nullptr || c->baseIsObject;
        ClassInfo* owner = nullptr;
        const MemberInfo* inherited = c->base ? findMember(c->base, f->name, false, &owner) : nullptr;
        if (inherited && inherited->ns == m->ns) overrides = true;
        // A class's protected namespace is its own, so a protected method and its override have
        // different namespace numbers. They match by role instead: the inherited one is in its
        // owner's protected namespace and the new one in this class's.
        if (inherited && owner && inherited->ns == owner->protectedNs && m->ns == c->protectedNs) overrides = true;
        for (ClassInfo* b = c->base; b; b = b->base)
          if (!b->base && !b->baseIsObject) baseKnown = false;  // the chain reaches an imported class
        // The flag is set as written in the source, even when the base cannot be checked; an error
        // needs a fully known chain.
        if (attrs && attrs->isOverride) {
          t.override();
          if (baseKnown && !overrides)
            error(file, s->pos, "method '" + f->name + "' is marked 'override' but overrides nothing");
        } else if (overrides) {
          error(file, s->pos, "method '" + f->name + "' overrides a method of class '" + owner->name +
                                  "' and must be marked 'override'");
        }
        if (overrides && owner) {
          auto& list = owner->node->members;
          for (Stmt* bs : list) {
            // Looks for the declaration with the same name and the same accessor kind. Where the
            // owner has just a getter and this class adds a setter, nothing matches and neither
            // check applies.
            if (bs->kind != StmtKind::Function || bs->func->name != f->name || bs->func->accessor != f->accessor) continue;
            if (bs->attrs && bs->attrs->isFinal)
              error(file, s->pos, "method '" + f->name + "' is final in class '" + owner->name + "'");
            else if (!sameSignature(bs->func, owner, f, c))
              error(file, s->pos, "method '" + f->name + "' must have the same parameters and return type as in class '" +
                                      owner->name + "'");
          }
        }
      }
      if (attrs && !attrs->metadata.empty()) t.withMetadata(metadataIndices(attrs->metadata));
      (isStatic ? staticTraits : instanceTraits).push_back(t);
    } else if (s->kind == StmtKind::Namespace) {
      const MemberInfo* m = findMember(c, s->name, true, nullptr);
      if (!m) continue;
      // A namespace member becomes a static constant whose value is the namespace itself, so it
      // needs no initialiser code.
      staticTraits.push_back(Trait::constant(m->qname, kAutoSlot, qname(publicNs_, "Namespace"),
                                             m->nsValue, kvb::ValueKind::Namespace));
    }
  }

  // Every member of the interfaces a class implements must be defined, public and alike.
  if (!isInterface) {
    // Interfaces declared on base classes are checked again for this class, since an override here
    // could change what satisfies them.
    std::vector<ClassInfo*> pending(c->interfaces.begin(), c->interfaces.end());
    for (ClassInfo* b = c->base; b; b = b->base) pending.insert(pending.end(), b->interfaces.begin(), b->interfaces.end());
    // Interfaces that extend one another in a cycle would keep refilling the list, so the walk
    // stops after a fixed number of steps.
    size_t guard = 0;
    while (!pending.empty() && ++guard < 10000) {
      ClassInfo* i = pending.back();
      pending.pop_back();
      pending.insert(pending.end(), i->interfaces.begin(), i->interfaces.end());
      for (Stmt* is : i->node->members) {
        if (is->kind != StmtKind::Function) continue;
        FunctionNode* want = is->func;
        bool found = false, alike = false;
        // Searches from the class itself towards its bases, so the nearest definition decides. A
        // match that is not public leaves "found" false, and the search goes on in the next base.
        for (ClassInfo* k = c; k && !found; k = k->base) {
          for (Stmt* ms : k->node->members) {
            if (ms->kind != StmtKind::Function || ms->func->name != want->name || ms->func->accessor != want->accessor ||
                (ms->attrs && ms->attrs->isStatic))
              continue;
            found = ms->attrs && ms->attrs->isPublic;
            alike = sameSignature(want, i, ms->func, k);
            break;
          }
        }
        std::string what = std::string(want->accessor == FunctionNode::Accessor::Getter   ? "getter"
                                       : want->accessor == FunctionNode::Accessor::Setter ? "setter"
                                                                                          : "method") +
                           " '" + want->name + "' of interface '" + i->name + "'";
        if (!found) error(file, node->pos, "class '" + c->name + "' must define the public " + what);
        else if (!alike) error(file, node->pos, "class '" + c->name + "' defines the " + what + " with another signature");
      }
    }
  }

  // The instance initialiser: field initialisers, then the constructor body; super() is called
  // first unless the body calls it itself.
  FunctionNode synthetic;
  // A class with no base name, such as the root class, has no constructor above it to call.
  bool needsSuper = !isInterface && c->baseName != 0;
  FunctionScan ctorScan;
  if (ctor) ctorScan.scan(ctor->body);
  if (ctor && ctorScan.hasSuperCall) needsSuper = false;
  uint32_t iinit;
  if (isInterface) {
    kvb::MethodSignature sig;
    sig.name = str(qualified);
    iinit = writer_.method(sig);
  } else {
    // A class without a constructor gets an empty one, so its field initialisers and the call to
    // the base constructor still have a method to run in.
    if (!ctor) {
      synthetic.pos = node->pos;
      synthetic.hasBody = true;
      synthetic.file = file;
      ctor = &synthetic;
    }
    iinit = emitFunction(ctor, nullptr, kInstanceInit, c, false, ctx, qualified, [&](FunctionState& fs) {
      for (Stmt* s : node->members) {
        if (s->kind != StmtKind::Var || (s->attrs && s->attrs->isStatic)) continue;
        for (const VarDecl& v : s->vars) {
          if (!v.init) continue;
          const MemberInfo* m = findMember(c, v.name, false, nullptr);
          if (!m || constantValue(v.init, m->type)) continue;
          // The receiver goes below the value, as INIT_PROPERTY takes the object first and the
          // value on top.
          fs.op(Opcode::GET_LOCAL_0);
          emitExpr(fs, v.init);
          coerceTo(fs, m->type);
          fs.op(Opcode::INIT_PROPERTY, m->qname);
        }
      }
      // Fields are set before the base constructor runs, so if that constructor calls a method
      // overridden here, the method sees their initial values. When the body calls super() itself,
      // this step is left out, or the base would be constructed twice.
      if (needsSuper) {
        fs.op(Opcode::GET_LOCAL_0);
        fs.op(Opcode::CONSTRUCT_SUPER, 0);
      }
    });
    if (ctor->attrs && ctor->attrs->isNative)
      natives_.push_back({iinit, qualified, c->name, false, static_cast<int>(c->classIndex), c->script, "construct"});
  }

  // The class initialiser: static initialisers and static code, in source order.
  FunctionNode cinitNode;
  cinitNode.pos = node->pos;
  cinitNode.hasBody = true;
  cinitNode.file = file;
  // The receiver is the class object here, so register 0 is the target of static fields. Static
  // initialisers and loose statements are emitted in one pass, so a statement sees the computed
  // static values above it and not those below it.
  uint32_t cinit = emitFunction(&cinitNode, nullptr, kClassInit, c, true, ctx, qualified + "$cinit", [&](FunctionState& fs) {
    for (Stmt* s : node->members) {
      if (s->kind == StmtKind::Var) {
        if (!(s->attrs && s->attrs->isStatic)) continue;
        for (const VarDecl& v : s->vars) {
          if (!v.init) continue;
          const MemberInfo* m = findMember(c, v.name, true, nullptr);
          if (!m || constantValue(v.init, m->type)) continue;
          fs.op(Opcode::GET_LOCAL_0);
          emitExpr(fs, v.init);
          coerceTo(fs, m->type);
          fs.op(Opcode::INIT_PROPERTY, m->qname);
        }
      } else if (s->kind != StmtKind::Function && s->kind != StmtKind::Namespace && s->kind != StmtKind::Import &&
                 s->kind != StmtKind::UseNamespace) {
        if (isInterface) {
          error(file, s->pos, "an interface may only declare methods");
          continue;
        }
        emitStatement(fs, s);
      } else if (s->kind == StmtKind::UseNamespace) {
        // Kept apart from the other statements so that an interface may contain it without the
        // error above.
        emitStatement(fs, s);
      }
    }
  });

  kvb::InstanceRecord inst;
  inst.name = c->qname;
  inst.baseName = isInterface ? 0 : c->baseName;
  if (isInterface) inst.flags |= kvb::instance_flags::kInterface;
  // Classes are sealed unless marked dynamic, and this holds for interfaces as well.
  if (!(node->attrs && node->attrs->isDynamic)) inst.flags |= kvb::instance_flags::kSealed;
  if (node->attrs && node->attrs->isFinal) inst.flags |= kvb::instance_flags::kFinal;
  if (!isInterface) inst.protectedNs = c->protectedNs;
  inst.interfaces = c->interfaceNames;
  inst.initializer = iinit;
  inst.traits = instanceTraits;
  kvb::ClassRecord cls;
  cls.initializer = cinit;
  cls.traits = staticTraits;
  uint32_t index = writer_.addClass(inst, cls);
  // NEW_CLASS and the class trait both refer to classIndex, so a different index from the writer
  // would bind the name to another class.
  if (index != c->classIndex) diags_.error("internal error: class index mismatch for " + qualified);
  ClassSummary summary;
  summary.qualifiedName = qualified;
  summary.classIndex = index;
  if (node->attrs) summary.metadata = node->attrs->metadata;
  classSummaries_.push_back(summary);
}

// Creates the class objects of one script, bases first: the base class chain is pushed on the
// scope stack so the new class's methods see inherited statics, then NEW_CLASS and the trait.
void CodeGen::emitClassDefinitions(const std::vector<ClassInfo*>& classes, FunctionState& fs) {
  // Filtering classOrder_ rather than using the argument directly keeps bases ahead of their
  // subclasses, which the lookups by name below depend on.
  std::vector<ClassInfo*> ordered;
  for (ClassInfo* c : classOrder_)
    if (std::find(classes.begin(), classes.end(), c) != classes.end()) ordered.push_back(c);
  uint32_t objectName = builtinType(StaticType::Kind::Object).name;
  for (ClassInfo* c : ordered) {
    // The global object stays at the bottom of the operand stack until INIT_PROPERTY stores the
    // finished class on it. It is fetched before the branch below, which may pop the scope it
    // comes from.
    fs.op(Opcode::GET_GLOBAL_SCOPE);
    std::vector<uint32_t> chain;
    if (!c->node->isInterface && c->baseName != 0) {
      for (ClassInfo* b = c->base; b; b = b->base) chain.push_back(b->qname);
      ClassInfo* top = c;
      while (top->base) top = top->base;
      // The topmost known class may extend one that has no ClassInfo; that one is added by name.
      // Object is left to the next line, so it is not pushed twice.
      if (top->baseName && top->baseName != objectName) chain.push_back(top->baseName);
      if (chain.empty() || chain.back() != objectName) chain.push_back(objectName);
      // Collected from the nearest base outwards but pushed outermost first. For C extends B
      // extends A extends Object the list is B, A, Object and the pushes are Object, A, B, which
      // leaves the direct base innermost.
      std::reverse(chain.begin(), chain.end());
      for (uint32_t n : chain) {
        fs.op(Opcode::GET_LEX, n);
        fs.op(Opcode::PUSH_SCOPE);
      }
      // The base class is pushed once more as a value, because NEW_CLASS takes it from the operand
      // stack and not from the scope stack.
      fs.op(Opcode::GET_LEX, c->baseName);
    } else {
      // A class without a base (an interface, the root class) is made with an empty scope
      // stack: there is no base class object that could be the innermost scope entry.
      fs.op(Opcode::POP_SCOPE);
      fs.op(Opcode::PUSH_NULL);
    }
    fs.op(Opcode::NEW_CLASS, c->classIndex);
    // The scopes come off after NEW_CLASS, since the class captures the scope stack as it stands
    // at that instruction. The count is zero for a class without a base.
    for (size_t i = 0; i < chain.size(); ++i) fs.op(Opcode::POP_SCOPE);
    fs.op(Opcode::INIT_PROPERTY, c->qname);
    // Puts back the script's own scope popped above. The condition must stay the exact opposite of
    // the one that built the chain, or the scope stack would be left one entry short or one too
    // deep.
    if (c->node->isInterface || c->baseName == 0) {
      fs.op(Opcode::GET_LOCAL_0);
      fs.op(Opcode::PUSH_SCOPE);
    }
  }
}

void CodeGen::emitScriptStatements(FunctionState& fs, const std::vector<Stmt*>& stmts, FileContext* ctx) {
  for (Stmt* s : stmts) {
    // A package's statements run in place, as part of the same script initialiser, but names in
    // them resolve through the package's own context.
    if (s->kind == StmtKind::Package) {
      FileContext* pkg = packageContexts_[s];
      const FileContext* saved = fs.ctx;
      fs.ctx = pkg;
      // The cached namespace set belongs to the context that was current when it was built, so it
      // is dropped both on entering the package and on leaving it.
      fs.cachedNsSet = 0;
      emitScriptStatements(fs, s->stmts, pkg);
      fs.ctx = saved;
      fs.cachedNsSet = 0;
      continue;
    }
    emitStatement(fs, s);
  }
}

// Builds the script initialiser and then the script's record. At run time the order is function
// objects, classes, statements. The traits are built last because a function's trait needs the
// method index that compiling it produces.
void CodeGen::emitScript(const Program& program, int script) {
  FileContext* top = scriptContexts_[script];
  FunctionScan scan;
  scan.scan(program.stmts);
  // The packages' contents are scanned explicitly, with results gathered in the same scan object,
  // because their statements are emitted into this initialiser too.
  for (Stmt* s : program.stmts)
    if (s->kind == StmtKind::Package) scan.scan(s->stmts);
  kvb::MethodSignature sig;
  sig.name = str(program.file->name());
  if (scan.setsDefaultXmlns) sig.flags |= kvb::method_flags::kSetsDxns;
  uint32_t mi = writer_.method(sig);
  FunctionState fs;
  fs.kind = kScriptInit;
  fs.ctx = top;
  fs.file = program.file;
  fs.script = script;
  fs.setsDxns = scan.setsDefaultXmlns;
  fs.body = &writer_.body(mi);
  // Register 0 holds the script's global object and there are no parameters.
  fs.nextReg = 1;
  // Script variables are traits of the global object, which nested functions can reach by name, so
  // no activation is needed.
  fs.hasActivation = false;
  // Catch variables live in catch scopes (found by name) when closures, with statements or XML
  // filters may look them up; otherwise in registers.
  fs.hasNested = scan.hasNestedFunctions || scan.hasWith;
  fs.op(Opcode::GET_LOCAL_0);
  fs.op(Opcode::PUSH_SCOPE);
  fs.scopes.push_back({0, false});
  // Function objects first, in declaration order: like every declaration, they exist before
  // any statement of the script runs.
  {
    std::vector<const GlobalDef*> functions;
    for (auto& [name, d] : globals_)
      if (d.script == script && !d.imported && d.kind == GlobalDef::Kind::Function && d.functionObject)
        functions.push_back(&d);
    // The order of the globals_ container is not taken as declaration order, so the functions are
    // sorted to keep the output independent of it.
    std::sort(functions.begin(), functions.end(),
              [](const GlobalDef* a, const GlobalDef* b) { return a->order < b->order; });
    for (const GlobalDef* d : functions) {
      uint32_t fm = emitFunction(d->func, nullptr, kScriptFunction, nullptr, false, top, d->name);
      // The trait loop below looks the method index up here; a function without an entry gets no
      // trait.
      scriptFunctionMethods_[d->func] = fm;
      fs.op(Opcode::GET_LOCAL_0);
      fs.op(Opcode::NEW_FUNCTION, fm);
      fs.op(Opcode::INIT_PROPERTY, d->qname);
    }
  }
  // Placed between the function objects and the statements, so that a statement anywhere in the
  // script can use a class declared further down.
  emitClassDefinitions(scriptClasses_[script], fs);
  emitScriptStatements(fs, program.stmts, top);
  if (fs.reachable) fs.op(Opcode::RETURN_VOID);
  else if (fs.deadTail) fs.body->op(Opcode::RETURN_VOID);

  // The script's traits, in declaration order.
  std::vector<const GlobalDef*> defs;
  for (auto& [name, d] : globals_)
    if (d.script == script && !d.imported) defs.push_back(&d);
  std::sort(defs.begin(), defs.end(), [](const GlobalDef* a, const GlobalDef* b) { return a->order < b->order; });
  std::vector<Trait> traits;
  for (const GlobalDef* d : defs) {
    switch (d->kind) {
      case GlobalDef::Kind::Var:
      case GlobalDef::Kind::Const: {
        // A const with a constant value carries it in the trait and has it from the start. A var
        // gets no value here, even for a constant initialiser.
        std::optional<kvb::OptionalValue> value =
            d->kind == GlobalDef::Kind::Const && d->var ? constantValue(d->var->init, d->type) : std::nullopt;
        Trait t = d->kind == GlobalDef::Kind::Const
                      ? Trait::constant(d->qname, kAutoSlot, d->type.name, value ? value->index : 0,
                                        value ? value->kind : kvb::ValueKind::Undefined)
                      : Trait::slot(d->qname, kAutoSlot, d->type.name);
        if (d->decl && d->decl->attrs && !d->decl->attrs->metadata.empty())
          t.withMetadata(metadataIndices(d->decl->attrs->metadata));
        traits.push_back(t);
        break;
      }
      case GlobalDef::Kind::Function: {
        auto it = scriptFunctionMethods_.find(d->func);
        if (it == scriptFunctionMethods_.end()) break;
        // A function object lives in a slot, which the initialiser above fills with INIT_PROPERTY.
        // Other functions are bound directly as methods and need no code.
        Trait t = d->functionObject ? Trait::slot(d->qname, kAutoSlot) : Trait::method(d->qname, 0, it->second);
        if (d->decl && d->decl->attrs && !d->decl->attrs->metadata.empty())
          t.withMetadata(metadataIndices(d->decl->attrs->metadata));
        traits.push_back(t);
        break;
      }
      case GlobalDef::Kind::Class: {
        // The trait names the class by index; the class object itself is created and stored by
        // emitClassDefinitions.
        Trait t = Trait::classTrait(d->qname, kAutoSlot, d->cls->classIndex);
        if (d->cls->node->attrs && !d->cls->node->attrs->metadata.empty())
          t.withMetadata(metadataIndices(d->cls->node->attrs->metadata));
        traits.push_back(t);
        break;
      }
      case GlobalDef::Kind::Namespace:
        traits.push_back(Trait::constant(d->qname, kAutoSlot, qname(publicNs_, "Namespace"), d->nsValue,
                                         kvb::ValueKind::Namespace));
        break;
    }
  }
  kvb::ScriptRecord rec;
  rec.initializer = mi;
  rec.traits = traits;
  writer_.addScript(rec);
}

}  // namespace korvex::kvc
