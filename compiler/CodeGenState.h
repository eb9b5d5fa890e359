// CodeGenState: the generator's per-function state (private to the CodeGen sources).
//
// FunctionState owns the body being assembled and knows where every name of the function lives:
// a register, a slot of the activation object, or a slot of a catch scope. It tracks the scope
// stack as a list of registers (so a handler can rebuild it), the control stack (loops, labels,
// switch, with and catch scopes, try statements with finally blocks) for break, continue and
// return, and which temporary registers are free. Emission after a block end (jump, return,
// throw) is dropped until a label that some branch uses is bound, so no dead code is written.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/CodeGen.h"

namespace korvex::kvc {

enum FunctionKind { kScriptInit, kClassInit, kInstanceInit, kMethod, kClosure, kScriptFunction };

struct LocalVar {
  enum class Where : uint8_t { Register, Slot } where = Where::Register;
  uint32_t reg = 0;   // the register, or the register holding the slot's object
  uint32_t slot = 0;  // 1-based slot id
  StaticType type;
  bool isConst = false;
  bool selfName = false;  // the name of a named function expression, seen inside the function
};

struct ScopeEntry {
  uint32_t reg;
  bool isWith;
};

struct TryRange {
  std::vector<std::pair<uint32_t, uint32_t>> segments;  // code offsets [from, to)
  uint32_t openStart = 0;
  bool open = false;
};

struct ControlEntry {
  enum class Kind : uint8_t { Loop, Switch, Block, Scope, Finally, Range } kind;
  std::vector<std::string> labels;
  kvb::Label breakLabel;
  kvb::Label continueLabel;
  Stmt* finallyBody = nullptr;
  size_t scopeCount = 0;     // scope entries when the entry was made
  TryRange* range = nullptr; // Range entries: the handler range to suspend while leaving
  std::vector<uint32_t> ownedRegs;  // temporaries live while the entry is open; killed on leaving
};

// Inlined finally blocks can multiply code size; a body is cut off (with an error) beyond this,
// well inside the reach of 24-bit branch offsets.
inline constexpr uint32_t kMaxCodeSize = 4u << 20;

struct CodeGen::FunctionState {
  FunctionState* outer = nullptr;
  FunctionKind kind = kClosure;
  FunctionNode* node = nullptr;
  const SourceFile* file = nullptr;
  ClassInfo* cls = nullptr;
  bool isStatic = false;
  const FileContext* ctx = nullptr;
  int script = -1;
  uint32_t cachedNsSet = 0;
  kvb::BodyBuilder* body = nullptr;

  bool hasActivation = false;
  bool hasNested = false;  // catch variables need catch scopes: nested functions (or, in a script, with)
  uint32_t activationReg = 0;
  std::vector<kvb::Trait> activationTraits;
  std::unordered_map<std::string, LocalVar> locals;
  // Catch variables and other block-scoped names shadow locals while their block is open.
  std::vector<std::pair<std::string, LocalVar>> blockNames;
  uint32_t argumentsReg = 0;
  bool usesArguments = false;
  uint32_t paramCount = 0;
  uint32_t nextReg = 1;
  std::vector<uint32_t> freeRegs;
  std::vector<ScopeEntry> scopes;
  std::vector<ControlEntry> control;
  int withDepth = 0;  // open with statements and XML filters in this function
  bool setsDxns = false;  // the method has the flag that allows setting the default XML namespace
  std::vector<std::vector<uint32_t>> usedNamespaces;  // 'use namespace' per open block
  StaticType returnType;
  bool hasReturnType = false;
  bool reachable = true;
  bool deadTail = false;  // unreachable instructions follow the last block end
  bool tooLarge = false;  // the body passed kMaxCodeSize; the rest of it is not written
  std::unordered_map<uint32_t, bool> labelUsed;

  // Emission helpers that drop dead code.
  template <typename... Args>
  void op(kvb::Opcode opcode, Args... operands) {
    if (reachable) {
      body->op(opcode, operands...);
      deadTail = false;
    }
    if (isBlockEnd(opcode)) reachable = false;
  }
  void branch(kvb::Opcode opcode, kvb::Label target) {
    if (!reachable) return;
    body->branch(opcode, target);
    labelUsed[target.id] = true;
    if (opcode == kvb::Opcode::JUMP) reachable = false;
  }
  void lookupSwitch(kvb::Label defaultTarget, const std::vector<kvb::Label>& cases) {
    if (!reachable) return;
    body->lookupSwitch(defaultTarget, std::span<const kvb::Label>(cases.data(), cases.size()));
    labelUsed[defaultTarget.id] = true;
    for (const kvb::Label& l : cases) labelUsed[l.id] = true;
    reachable = false;
  }
  void bind(kvb::Label label) {
    body->bind(label);
    if (labelUsed.count(label.id)) reachable = true;
  }
  void bindLoopHead(kvb::Label label) {
    // A loop head is reached by falling in; bind it with LABEL for the back edge.
    if (reachable) body->bindLoopHead(label);
    else body->bind(label);
  }
  void getLocal(uint32_t reg) {
    if (reachable) body->getLocal(reg);
  }
  void setLocal(uint32_t reg) {
    if (reachable) body->setLocal(reg);
  }
  uint32_t allocTemp() {
    if (!freeRegs.empty()) {
      uint32_t r = freeRegs.back();
      freeRegs.pop_back();
      return r;
    }
    return nextReg++;
  }
  // The kill is written even after a block end: the verifier excludes a local killed anywhere in
  // a handler's range from that handler's merge, which is what makes a temporary that is still
  // live at a return or throw harmless to the handlers around it.
  void freeTemp(uint32_t reg) {
    body->op(kvb::Opcode::KILL_LOCAL, reg);
    if (!reachable) deadTail = true;
    freeRegs.push_back(reg);
  }
  uint32_t offset() const { return static_cast<uint32_t>(body->offset()); }
  bool inWith() const {
    for (const FunctionState* f = this; f; f = f->outer)
      if (f->withDepth > 0) return true;
    return false;
  }
  static bool isBlockEnd(kvb::Opcode opcode) {
    return opcode == kvb::Opcode::RETURN_VOID || opcode == kvb::Opcode::RETURN_VALUE ||
           opcode == kvb::Opcode::THROW || opcode == kvb::Opcode::JUMP;
  }
  const LocalVar* findLocal(const std::string& name) const {
    for (auto it = blockNames.rbegin(); it != blockNames.rend(); ++it)
      if (it->first == name) return &it->second;
    auto it = locals.find(name);
    return it == locals.end() ? nullptr : &it->second;
  }
};

// An assignable reference, split into the parts pushed before the value (the object, a key) and
// the final read or write instruction.
struct CodeGen::Ref {
  enum class Kind : uint8_t { Register, Slot, Name, Property, Index, Super, SuperIndex, Value } kind;
  uint32_t reg = 0;
  uint32_t slot = 0;
  uint32_t name = 0;      // multiname for the access
  uint32_t findName = 0;  // Name: multiname for the scope search
  bool strict = true;     // Name: FIND_PROPERTY_STRICT (a known definition) or FIND_PROPERTY
  bool descendants = false;  // Property/Index: read with GET_DESCENDANTS (x..name)
  bool thisMember = false;  // Name: the object is 'this' (GET_LOCAL_0) rather than a scope search
  int runtimeParts = 0;   // Property/Index: runtime name parts on the stack after the object
  Expr* object = nullptr;
  Expr* key = nullptr;
  Expr* qualifier = nullptr;  // runtime namespace expression
  uint32_t tempObject = 0, tempKey = 0, tempNs = 0;
  bool isConst = false;
  bool lexCall = false;     // a call through this reference passes no receiver (outer locals)
  bool dropWrite = false;   // Name: a write is evaluated and discarded (a function expression's name)
  const GlobalDef* global = nullptr;  // the known definition a Name resolved to
  const FunctionNode* callee = nullptr;  // the declaration of a known method or function
  StaticType type;
};

}  // namespace korvex::kvc
