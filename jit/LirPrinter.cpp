/*
 * Renders instructions as text: formatLir walks the buffer in index order, and formatLirIns lays
 * out one record according to its opcode. Operands appear as the index of the record that defines
 * them and are never expanded in place.
 */
#include "jit/LirPrinter.h"

#include <cinttypes>
#include <cstdio>

namespace korvex {

namespace {

// A null operand prints as "?", for example the target of a forward branch not yet bound.
std::string ref(const LirIns* ins) { return ins ? "v" + std::to_string(ins->index) : "?"; }

}  // namespace

std::string formatLirIns(const LirIns* ins) {
  LirOpcode op = ins->op;
  const char* name = lirName(op) ? lirName(op) : "?";
  std::string out;
  // LABEL is named whatever its result kind, because branch lines refer to it by that name.
  if (ins->resultKind() != LirKind::V || op == LirOpcode::LABEL) out = ref(ins) + (op == LirOpcode::LABEL ? ": " : " = ");
  out += name;
  char text[64];
  switch (op) {
    case LirOpcode::IMM16:
    case LirOpcode::IMM32:
      out += " " + std::to_string(ins->immI());
      break;
    case LirOpcode::QIMM:
      std::snprintf(text, sizeof text, " 0x%" PRIx64, ins->immBits());
      out += text;
      break;
    case LirOpcode::IMM64:
      // Seventeen significant digits tell any two different finite doubles apart; 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, " %.17g", ins->immD());
      out += text;
      break;
    case LirOpcode::PARAM:
    case LirOpcode::QPARAM:
    case LirOpcode::DPARAM:
      out += " " + std::to_string(ins->disp);
      break;
    case LirOpcode::STACK_ALLOC:
      out += " " + std::to_string(ins->disp);
      break;
    default:
      if (ins->isCall()) {
        out += " ";
        out += ins->callInfo && ins->callInfo->name ? ins->callInfo->name : "?";
        out += "(";
        // argc includes an indirect call's target address, so that shows up as the last argument.
        for (unsigned i = 0; i < ins->argc; i++) out += (i ? ", " : "") + ref(ins->args[i]);
        out += ")";
      } else if (lirHasFlag(op, lirflags::kBranch)) {
        // An unconditional JUMP has a null condition and prints only its target.
        if (ins->a) out += " " + ref(ins->a);
        out += " -> " + ref(ins->target);
      } else if (lirHasFlag(op, lirflags::kLoad) || op == LirOpcode::LOAD_CONST || op == LirOpcode::QLOAD_CONST ||
                 op == LirOpcode::LOAD64_CONST || op == LirOpcode::LOAD_BYTE_CONST) {
        // A negative number brings its own minus sign, so only the plus is added: "+8" but "-8".
        out += " [" + ref(ins->a) + (ins->disp < 0 ? "" : "+") + std::to_string(ins->disp) + "]";
      } else if (op == LirOpcode::STORE || op == LirOpcode::STORE_NEAR || op == LirOpcode::QSTORE ||
                 op == LirOpcode::STORE64 || op == LirOpcode::STORE64_NEAR) {
        out += " " + ref(ins->a) + ", [" + ref(ins->b) + (ins->disp < 0 ? "" : "+") + std::to_string(ins->disp) + "]";
      } else {
        unsigned n = lirInfo(op).operands;
        if (n >= 1) out += " " + ref(ins->a);
        if (n >= 2) out += ", " + ref(ins->b);
      }
      break;
  }
  return out;
}

std::string formatLir(const LirBuffer& buffer) {
  std::string out;
  for (size_t i = 0; i < buffer.size(); i++) {
    out += formatLirIns(buffer.at(i));
    out += "\n";
  }
  return out;
}

}  // namespace korvex
