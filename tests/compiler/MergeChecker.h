// MergeChecker: a small model of the verifier's join rules, for testing the code kvc writes
// before a runtime verifier exists. It walks every path of a body from the entry and from each
// handler with an abstract frame (a coarse type per local, scope entry and stack entry) and
// reports the first join where the types cannot be reconciled (value types must agree; the
// untyped group and the reference types each merge among themselves), where depths differ, or
// where a backward branch would change the state of its target. Locals killed inside a handler's
// range do not take part in the handler's merge, as in the verifier.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace korvex::kvc::test {

// The order is tied to the table in vtName, which is indexed by the enumerator's value: a new type
// needs its name at the same position there.
enum class VT : uint8_t { Any, Int, Uint, Number, Boolean, Object, Void, String, Null, Ref };

inline const char* vtName(VT t) {
  static const char* const names[] = {"*", "int", "uint", "Number", "Boolean", "Object", "void", "String", "null", "ref"};
  return names[static_cast<int>(t)];
}

// check() seeds the entry frame at offset 0 and then drains a worklist of offsets. run() walks
// forward from one of them, step() applies each instruction to the frame, and mergeInto() records
// the frame at branch targets and handlers, queueing an offset again when its state widened.
// Nothing is cleared between calls, so each object serves one check().
class MergeChecker {
public:
  // Only references are kept, so the unit and the body must outlive the checker.
  MergeChecker(const kvb::DecodedUnit& u, const kvb::MethodBody& b) : u_(u), b_(b) {}

  // Empty when every join is sound; otherwise a description of the first bad one.
  std::string check() {
    code_ = decodeBody(b_);
    // Branch targets and exception ranges are byte offsets, so this map leads from an offset to
    // its instruction, and an offset missing from it is not the start of one.
    for (size_t i = 0; i < code_.size(); ++i) index_[code_[i].offset] = i;
    for (const kvb::ExceptionRecord& h : b_.exceptions) {
      // One entry is made per handler, in the order of b_.exceptions, because run() uses the same
      // index for both. Both ends of the range are inclusive. A register number that is too large
      // is passed over here and reported by step() if the instruction is reached.
      std::vector<bool> killed(b_.localCount, false);
      for (const auto& insn : code_)
        if (insn.offset >= h.from && insn.offset <= h.to && insn.opcode == kvb::Opcode::KILL_LOCAL &&
            insn.operands[0] < killed.size())
          killed[insn.operands[0]] = true;
      killedInRange_.push_back(killed);
    }
    Frame entry;
    entry.locals.assign(b_.localCount, VT::Any);
    const kvb::MethodSignature& sig = u_.methods[b_.method];
    // Register 0 is written unconditionally, so a body needs a localCount of at least 1.
    // Parameters follow from register 1: for (int, String) the frame starts as ref, int, String,
    // and the remaining registers are *.
    entry.locals[0] = VT::Ref;
    for (size_t i = 0; i < sig.paramTypes.size() && i + 1 < entry.locals.size(); ++i)
      entry.locals[i + 1] = typeOfName(sig.paramTypes[i]);
    // The rest or arguments array takes the register after the last parameter, which is register 3
    // for two parameters.
    if ((sig.flags & (kvb::method_flags::kNeedRest | kvb::method_flags::kNeedArguments)) &&
        sig.paramTypes.size() + 1 < entry.locals.size())
      entry.locals[sig.paramTypes.size() + 1] = VT::Ref;
    // This first merge only stores the frame and queues offset 0. With no code at all it fails,
    // since offset 0 is then not in index_.
    if (!mergeInto(0, entry, 0)) return problem_;
    // The loop ends because an entry can widen only once: Object or void to *, String or null to
    // ref. Neither * nor ref widens any further.
    while (!work_.empty()) {
      size_t at = work_.back();
      work_.pop_back();
      if (!run(at)) return problem_;
    }
    return "";
  }

private:
  // A frame is the state before an instruction. The last element of stack is its top, and the last
  // of scopes is the innermost scope.
  struct Frame {
    std::vector<VT> locals, scopes, stack;
  };

  // Object and void count as value types here, so neither of them ever joins with a reference.
  static bool valueType(VT t) {
    return t == VT::Int || t == VT::Uint || t == VT::Number || t == VT::Boolean || t == VT::Object || t == VT::Void;
  }
  static bool anyGroup(VT t) { return t == VT::Any || t == VT::Object || t == VT::Void; }
  static bool refType(VT t) { return !valueType(t) && t != VT::Any; }
  // Object with void gives *, and String with null gives ref. int with uint, int with *, and
  // Object with String have no common type, which the caller reports as a bad join.
  static std::optional<VT> common(VT a, VT b) {
    if (a == b) return a;
    if (anyGroup(a) && anyGroup(b)) return VT::Any;
    if (refType(a) && refType(b)) return VT::Ref;
    return std::nullopt;
  }

  // Name 0 stands for "no type" and gives *, as does an index beyond the name table. A class
  // without a case of its own is just ref.
  VT typeOfName(uint32_t name) const {
    if (name == 0 || name >= u_.names.size()) return VT::Any;
    std::string n = nameOf(u_, name);
    if (n == "int") return VT::Int;
    if (n == "uint") return VT::Uint;
    if (n == "Number") return VT::Number;
    if (n == "Boolean") return VT::Boolean;
    if (n == "String") return VT::String;
    if (n == "Object") return VT::Object;
    if (n == "void") return VT::Void;
    return VT::Ref;
  }

  // The result is false so that callers can record the problem and leave in one statement.
  bool fail(size_t offset, const std::string& what) {
    problem_ = "method " + std::to_string(b_.method) + " at " + std::to_string(offset) + ": " + what;
    return false;
  }

  // Both vectors must have the same length, as only that of into is checked. mergeInto() compares
  // the stack and scope depths first, and the locals of every frame have localCount entries.
  bool mergeVector(std::vector<VT>& into, const std::vector<VT>& from, const std::vector<bool>* skip, bool backward,
                   size_t at, const char* what) {
    for (size_t i = 0; i < into.size(); ++i) {
      if (skip && i < skip->size() && (*skip)[i]) continue;
      std::optional<VT> c = common(into[i], from[i]);
      if (!c) return fail(at, std::string(what) + " " + std::to_string(i) + ": " + vtName(into[i]) + " vs " + vtName(from[i]));
      if (*c != into[i]) {
        // The target was already walked with the narrower type. For example, a local that is null
        // at a loop head and String at the branch back would become ref, so the code must coerce
        // it before the loop.
        if (backward) return fail(at, std::string("backward branch changes ") + what + " " + std::to_string(i));
        into[i] = *c;
        changed_ = true;
      }
    }
    return true;
  }

  bool mergeInto(size_t target, const Frame& f, size_t from, const std::vector<bool>* skip = nullptr) {
    auto idx = index_.find(target);
    if (idx == index_.end()) return fail(from, "branch into the middle of an instruction at " + std::to_string(target));
    auto it = states_.find(target);
    if (it == states_.end()) {
      Frame copy = f;
      // Later merges skip the killed locals, so their stored type would never be corrected.
      // Storing * keeps the handler from relying on whatever type the first arrival had.
      if (skip)
        for (size_t i = 0; i < copy.locals.size(); ++i)
          if ((*skip)[i]) copy.locals[i] = VT::Any;
      states_[target] = copy;
      work_.push_back(target);
      return true;
    }
    Frame& s = it->second;
    if (s.stack.size() != f.stack.size()) return fail(from, "stack depths differ at " + std::to_string(target));
    if (s.scopes.size() != f.scopes.size()) return fail(from, "scope depths differ at " + std::to_string(target));
    // A branch to itself counts as backward too.
    bool backward = target <= from;
    changed_ = false;
    if (!mergeVector(s.locals, f.locals, skip, backward, from, "local")) return false;
    if (!mergeVector(s.scopes, f.scopes, nullptr, backward, from, "scope")) return false;
    if (!mergeVector(s.stack, f.stack, nullptr, backward, from, "stack entry")) return false;
    // Without a change the walk from this target would give the same result, so it is not queued
    // again.
    if (changed_) work_.push_back(target);
    return true;
  }

  VT pushedType(const kvb::DecodedInstruction& insn) const {
    using O = kvb::Opcode;
    switch (insn.opcode) {
      case O::PUSH_BYTE: case O::PUSH_SHORT: case O::PUSH_INT: case O::CONVERT_INT: case O::COERCE_INT:
      case O::BIT_AND: case O::BIT_OR: case O::BIT_XOR: case O::BIT_NOT: case O::SHIFT_LEFT: case O::SHIFT_RIGHT:
      case O::INCREMENT_INT: case O::DECREMENT_INT: case O::NEGATE_INT: case O::ADD_INT: case O::SUBTRACT_INT:
      case O::MULTIPLY_INT: case O::HAS_NEXT:
        return VT::Int;
      case O::PUSH_UINT: case O::CONVERT_UINT: case O::COERCE_UINT: case O::SHIFT_RIGHT_UNSIGNED:
        return VT::Uint;
      case O::PUSH_DOUBLE: case O::PUSH_NAN: case O::CONVERT_NUMBER: case O::COERCE_NUMBER: case O::NEGATE:
      case O::INCREMENT: case O::DECREMENT: case O::SUBTRACT: case O::MULTIPLY: case O::DIVIDE: case O::MODULO:
        return VT::Number;
      case O::PUSH_TRUE: case O::PUSH_FALSE: case O::CONVERT_BOOLEAN: case O::COERCE_BOOLEAN: case O::NOT:
      case O::EQUALS: case O::STRICT_EQUALS: case O::LESS_THAN: case O::LESS_EQUALS: case O::GREATER_THAN:
      case O::GREATER_EQUALS: case O::INSTANCE_OF: case O::IS_TYPE: case O::IS_TYPE_LATE: case O::IN:
      case O::HAS_NEXT_2: case O::DELETE_PROPERTY:
        return VT::Boolean;
      case O::PUSH_STRING: case O::CONVERT_STRING: case O::COERCE_STRING: case O::TYPE_OF:
      case O::ESCAPE_XML_ELEMENT: case O::ESCAPE_XML_ATTRIBUTE:
        return VT::String;
      case O::PUSH_NULL: return VT::Null;
      case O::PUSH_UNDEFINED: return VT::Void;
      case O::COERCE_OBJECT: case O::NEW_OBJECT: return VT::Object;
      // The result type is named by the operand, so a coerce to String gives String and one to any
      // other class gives ref.
      case O::COERCE: return typeOfName(insn.operands[0]);
      case O::NEW_ARRAY: case O::NEW_FUNCTION: case O::NEW_ACTIVATION: case O::NEW_CATCH: case O::NEW_CLASS:
      case O::PUSH_NAMESPACE:
        return VT::Ref;
      // Property reads and calls end up here. Their * does not join with int or String, so the
      // code has to coerce such a value before a typed join.
      default:
        return VT::Any;
    }
  }

  // Follows one straight run from start, on a copy of its state, until the run flows into an
  // offset that has a state, jumps away or ends its block.
  bool run(size_t start) {
    Frame f = states_[start];
    size_t i = index_[start];
    for (; i < code_.size(); ++i) {
      const kvb::DecodedInstruction& insn = code_[i];
      // The start is exempt because its own state is the one being walked. Past it, i is at least
      // one beyond the start, so code_[i - 1] exists.
      if (insn.offset != start) {
        auto st = states_.find(insn.offset);
        if (st != states_.end()) return mergeInto(insn.offset, f, code_[i - 1].offset);
      }
      // Handlers: the frame before a throwing instruction (or the first of the range) reaches them.
      for (size_t h = 0; h < b_.exceptions.size(); ++h) {
        const kvb::ExceptionRecord& r = b_.exceptions[h];
        if (insn.offset < r.from || insn.offset > r.to) continue;
        // A change made by an instruction that cannot throw reaches the handler with the next one
        // that can. The first instruction of the range always counts, so the handler gets a state
        // even if nothing in the range throws.
        if (!insn.info->canThrow && insn.offset != r.from) continue;
        Frame hf;
        // A handler starts with no scopes and only the caught value on the stack, whatever the
        // depths were at the throw. Type 0 catches everything, so the value is *.
        hf.locals = f.locals;
        hf.stack = {r.type ? typeOfName(r.type) : VT::Any};
        if (!mergeInto(r.target, hf, insn.offset, &killedInRange_[h])) return false;
      }
      // This must come after the handler merges, which need the frame before the instruction, and
      // before the branch merges, which need the condition or switch index already popped.
      if (!step(insn, f)) return false;
      using O = kvb::Opcode;
      if (insn.info->hasBranchTarget()) {
        if (!mergeInto(static_cast<size_t>(insn.branchTarget()), f, insn.offset)) return false;
        // Other branches also fall through, so the walk goes on with the same frame.
        if (insn.opcode == O::JUMP) return true;
      } else if (insn.opcode == O::LOOKUP_SWITCH) {
        // The bound is inclusive: caseTargets() + 1 targets are merged.
        for (uint64_t c = 0; c <= insn.caseTargets(); ++c)
          if (!mergeInto(static_cast<size_t>(kvb::switchTarget(b_.code, insn, c)), f, insn.offset))
            return false;
        return true;
      }
      if (insn.info->endsBlock()) return true;
    }
    return fail(code_.empty() ? 0 : code_.back().offset, "code falls off the end");
  }

  bool pop(Frame& f, size_t n, size_t at) {
    if (f.stack.size() < n) return fail(at, "stack underflow");
    f.stack.resize(f.stack.size() - n);
    return true;
  }

  // Instructions that touch locals or scopes, or whose result depends on the frame, are handled
  // one by one. The rest go by the opcode table below the switch: pop, then push.
  bool step(const kvb::DecodedInstruction& insn, Frame& f) {
    using O = kvb::Opcode;
    size_t at = insn.offset;
    auto local = [&](uint32_t r) -> VT* {
      if (r >= f.locals.size()) {
        fail(at, "register " + std::to_string(r) + " out of range");
        return nullptr;
      }
      return &f.locals[r];
    };
    switch (insn.opcode) {
      case O::GET_LOCAL: case O::GET_LOCAL_0: case O::GET_LOCAL_1: case O::GET_LOCAL_2: case O::GET_LOCAL_3: {
        // The short forms have consecutive opcodes from 0xD0, so 0xD2 reads register 2. The set
        // forms start at 0xD4 in the same way.
        uint32_t r = insn.opcode == O::GET_LOCAL ? insn.operands[0] : static_cast<uint32_t>(insn.opcode) - 0xD0;
        VT* l = local(r);
        if (!l) return false;
        f.stack.push_back(*l);
        return true;
      }
      case O::SET_LOCAL: case O::SET_LOCAL_0: case O::SET_LOCAL_1: case O::SET_LOCAL_2: case O::SET_LOCAL_3: {
        uint32_t r = insn.opcode == O::SET_LOCAL ? insn.operands[0] : static_cast<uint32_t>(insn.opcode) - 0xD4;
        VT* l = local(r);
        // When the register is out of range, local() has already recorded the problem, and
        // reporting underflow here would overwrite it.
        if (!l || f.stack.empty()) return l ? fail(at, "stack underflow") : false;
        *l = f.stack.back();
        f.stack.pop_back();
        return true;
      }
      case O::KILL_LOCAL: {
        VT* l = local(insn.operands[0]);
        if (!l) return false;
        *l = VT::Any;
        return true;
      }
      case O::INC_LOCAL_INT: case O::DEC_LOCAL_INT: case O::INC_LOCAL: case O::DEC_LOCAL: {
        VT* l = local(insn.operands[0]);
        if (!l) return false;
        *l = insn.opcode == O::INC_LOCAL_INT || insn.opcode == O::DEC_LOCAL_INT ? VT::Int : VT::Number;
        return true;
      }
      // The object register may be replaced by the step, so it becomes *. A loop must therefore
      // already hold * there at its head: ref at the head and * at the branch back have no common
      // type. The index register has to be int and stays so.
      case O::HAS_NEXT_2: {
        VT* o = local(insn.operands[0]);
        VT* x = local(insn.operands[1]);
        if (!o || !x) return false;
        if (*x != VT::Int) return fail(at, "HAS_NEXT_2 index register is not int");
        *o = VT::Any;
        f.stack.push_back(VT::Boolean);
        return true;
      }
      case O::DUP:
        if (f.stack.empty()) return fail(at, "stack underflow");
        f.stack.push_back(f.stack.back());
        return true;
      case O::SWAP:
        if (f.stack.size() < 2) return fail(at, "stack underflow");
        std::swap(f.stack[f.stack.size() - 1], f.stack[f.stack.size() - 2]);
        return true;
      case O::PUSH_SCOPE: case O::PUSH_WITH:
        if (f.stack.empty()) return fail(at, "stack underflow");
        f.scopes.push_back(f.stack.back());
        f.stack.pop_back();
        return true;
      case O::POP_SCOPE:
        if (f.scopes.empty()) return fail(at, "scope underflow");
        f.scopes.pop_back();
        return true;
      case O::GET_SCOPE_OBJECT:
        if (insn.operands[0] >= f.scopes.size()) return fail(at, "scope index out of range");
        f.stack.push_back(f.scopes[insn.operands[0]]);
        return true;
      case O::ADD: {
        // Numeric operands give Number; otherwise String or Object by nullness, which this model
        // does not track, so the result is only known to be untyped-compatible.
        if (f.stack.size() < 2) return fail(at, "stack underflow");
        VT a = f.stack[f.stack.size() - 2], b = f.stack.back();
        auto numeric = [](VT t) { return t == VT::Int || t == VT::Uint || t == VT::Number; };
        f.stack.resize(f.stack.size() - 2);
        // int + uint gives Number, while int + String gives Object. That Object joins with * but
        // not with String, so a concatenation needs a coerce before it meets a String.
        f.stack.push_back(numeric(a) && numeric(b) ? VT::Number : VT::Object);
        return true;
      }
      case O::LOOKUP_SWITCH:
        if (f.stack.empty() || f.stack.back() != VT::Int) return fail(at, "switch index is not int");
        f.stack.pop_back();
        return true;
      default:
        break;
    }
    // A multiname may take parts of itself from the stack at run time. Those entries are popped
    // along with the ordinary operands, so leaving them out would shift every depth that follows.
    int parts = 0;
    const kvb::OperandLayout layout = insn.info->operands();
    for (int k = 0; k < layout.count; ++k)
      if (layout.kinds[static_cast<size_t>(k)] == kvb::OperandKind::Multiname && insn.operands[static_cast<size_t>(k)] < u_.names.size())
        parts = kvb::runtimeNameParts(u_.names[insn.operands[static_cast<size_t>(k)]].kind);
    if (!pop(f, static_cast<size_t>(stackPops(insn, parts)), at)) return false;
    for (int k = 0; k < insn.info->pushes; ++k) f.stack.push_back(pushedType(insn));
    return true;
  }

  const kvb::DecodedUnit& u_;
  const kvb::MethodBody& b_;
  std::vector<kvb::DecodedInstruction> code_;
  std::map<size_t, size_t> index_;
  // Frames are kept only for the entry, branch targets and handlers, keyed by byte offset, and not
  // for each instruction.
  std::map<size_t, Frame> states_;
  std::vector<size_t> work_;
  std::vector<std::vector<bool>> killedInRange_;
  std::string problem_;
  // Set by mergeVector() and cleared by mergeInto() before its three merges, so it tells whether
  // any of them widened the target.
  bool changed_ = false;
};

}  // namespace korvex::kvc::test
