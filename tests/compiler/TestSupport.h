// Helpers shared by the compiler tests: compile sources in process and decode the unit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compiler/Compiler.h"
#include "format/InstructionDecoder.h"
#include "format/UnitDecoder.h"

namespace korvex::kvc::test {

// `errors` is filled on success and failure alike, but `unit` is meaningful only while `ok` is
// true. Pointers from `bodyOf` point into `unit` and must not outlive it.
struct Compiled {
  bool ok = false;
  std::string errors;
  std::vector<uint8_t> bytes;
  kvb::DecodedUnit unit;
};

inline Compiled compileSources(const std::vector<std::pair<std::string, std::string>>& sources) {
  Compiled c;
  Compiler compiler;
  for (auto& [name, text] : sources) compiler.addSource(name, text);
  c.ok = compiler.compile(c.bytes);
  c.errors = compiler.diagnostics().format();
  if (c.ok) {
    kvb::FormatError fe;
    // A unit that cannot be read back counts as a failed compile, so a test that checks only `ok`
    // also covers the encoding.
    if (!kvb::decodeUnit(c.bytes, c.unit, fe)) {
      c.ok = false;
      c.errors += "unit does not decode: " + fe.message;
    }
  }
  return c;
}

inline Compiled compileSource(const std::string& text) { return compileSources({{"test.ks", text}}); }

inline std::string nameOf(const kvb::DecodedUnit& u, uint32_t nameIndex) {
  // Index 0 is the any-name. An index past the table gives "*" as well, while a bad string index
  // gives "?".
  if (nameIndex == 0 || nameIndex >= u.names.size()) return "*";
  const kvb::NameEntry& n = u.names[nameIndex];
  return n.name < u.strings.size() ? u.strings[n.name] : "?";
}

// Opcodes of a body in code order.
inline std::vector<kvb::Opcode> opcodes(const kvb::MethodBody& body) {
  std::vector<kvb::Opcode> out;
  kvb::ByteReader reader(std::span<const uint8_t>(body.code.data(), body.code.size()));
  while (!reader.atEnd()) {
    kvb::DecodedInstruction insn;
    // Stops without an error at the first instruction that does not decode, so the result may
    // cover only the start of the code. To prove completeness, compare the end of the last
    // instruction with the code size, as `expectWellFormed` does.
    if (!kvb::decodeInstruction(reader, insn)) break;
    out.push_back(insn.opcode);
  }
  return out;
}

// The same walk as `opcodes`, but it keeps operands and offsets.
inline std::vector<kvb::DecodedInstruction> decodeBody(const kvb::MethodBody& body) {
  std::vector<kvb::DecodedInstruction> out;
  kvb::ByteReader reader(std::span<const uint8_t>(body.code.data(), body.code.size()));
  while (!reader.atEnd()) {
    kvb::DecodedInstruction insn;
    if (!kvb::decodeInstruction(reader, insn)) break;
    out.push_back(insn);
  }
  return out;
}

// Returns null when the method has no body.
inline const kvb::MethodBody* bodyOf(const kvb::DecodedUnit& u, uint32_t method) {
  for (const kvb::MethodBody& b : u.bodies)
    if (b.method == method) return &b;
  return nullptr;
}

// The method whose signature carries this debug name.
inline int methodNamed(const kvb::DecodedUnit& u, const std::string& name) {
  // The first match wins when several methods share a name. Check for -1 before using the result
  // as an index.
  for (size_t i = 0; i < u.methods.size(); ++i)
    if (u.methods[i].name < u.strings.size() && u.strings[u.methods[i].name] == name) return static_cast<int>(i);
  return -1;
}

inline bool contains(const std::vector<kvb::Opcode>& ops, kvb::Opcode op) {
  for (kvb::Opcode o : ops)
    if (o == op) return true;
  return false;
}

}  // namespace korvex::kvc::test
