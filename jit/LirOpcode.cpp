/*
 * Expands LirOpcodes.def into a table at compile time and publishes it as the 256-entry array that
 * the header's lookups index.
 */
#include "jit/LirOpcode.h"

namespace korvex {

namespace {

// Numbers that the list does not mention keep a null name, by which isValidLirOpcode recognises
// them as unused.
struct InfoTable {
  LirOpcodeInfo entries[256] = {};
  constexpr InfoTable() {
    using namespace lirflags;
#define LIR_OP(name, number, operands, result, flags) \
  entries[number] = LirOpcodeInfo{#name, operands, LirKind::result, static_cast<uint8_t>(flags)};
#include "jit/LirOpcodes.def"
#undef LIR_OP
  }
};

constexpr InfoTable kTable;

}  // namespace

const LirOpcodeInfo kLirOpcodeInfo[256] = {
#define E(i) kTable.entries[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
#undef E
};

}  // namespace korvex
