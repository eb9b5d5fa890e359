// Opcodes of the JIT's intermediate form and their static properties.
//
// Every opcode is listed once in LirOpcodes.def; this header turns the table
// into the LirOpcode enumeration and a 256-entry information table indexed by
// the opcode byte. Bit 6 of an opcode selects its double (64-bit) variant and
// bit 7 its 64-bit integer/pointer variant, so `op & ~0x40` or `op & 0x7F`
// name the 32-bit counterpart where one exists.
#pragma once

#include <cstdint>

namespace korvex {

enum class LirOpcode : uint8_t {
#define LIR_OP(name, number, operands, result, flags) name = number,
#include "jit/LirOpcodes.def"
#undef LIR_OP
};

// The kind of value an instruction produces.
enum class LirKind : uint8_t {
  V,  // no value
  I,  // 32-bit integer
  Q,  // 64-bit integer or pointer
  D,  // double
  C,  // condition (0 or 1 as a value)
  P,  // pair of values for a conditional move
};

namespace lirflags {
inline constexpr uint8_t kCse = 1;
inline constexpr uint8_t kEffect = 2;
inline constexpr uint8_t kCall = 4;
inline constexpr uint8_t kBranch = 8;
inline constexpr uint8_t kLoad = 16;
}  // namespace lirflags

struct LirOpcodeInfo {
  const char* name;  // null for unused opcode numbers
  uint8_t operands;
  LirKind result;
  uint8_t flags;
};

// Indexed by the opcode byte.
extern const LirOpcodeInfo kLirOpcodeInfo[256];

inline const LirOpcodeInfo& lirInfo(LirOpcode op) { return kLirOpcodeInfo[static_cast<uint8_t>(op)]; }
inline const char* lirName(LirOpcode op) { return lirInfo(op).name; }
inline LirKind lirResultKind(LirOpcode op) { return lirInfo(op).result; }
inline bool lirHasFlag(LirOpcode op, uint8_t flag) { return (lirInfo(op).flags & flag) != 0; }
inline bool isValidLirOpcode(uint8_t byte) { return kLirOpcodeInfo[byte].name != nullptr; }

// An integer immediate: the opcode with bit 0 cleared is IMM16 (so IMM16 or
// IMM32). QIMM and IMM64 are not integer immediates in this sense.
inline bool isIntImmOpcode(LirOpcode op) { return (static_cast<uint8_t>(op) & ~1u) == 32; }

// The comparisons usable as conditions: 26-30, 53-63 and their quad forms.
inline bool isComparisonOpcode(LirOpcode op) {
  uint8_t b = static_cast<uint8_t>(op);
  if (b >= 0x80) b &= 0x7F;
  else if (b >= 64) return false;
  return (b >= 26 && b <= 30) || (b >= 53 && b <= 63);
}

inline bool isDoubleComparison(LirOpcode op) {
  uint8_t b = static_cast<uint8_t>(op);
  return b >= 26 && b <= 30;
}

inline bool isCallOpcode(LirOpcode op) { return lirHasFlag(op, lirflags::kCall); }

}  // namespace korvex
