// A hexadecimal listing of compiled code for debugging.
//
// Each page of a compilation is listed from its first instruction byte to its
// end, sixteen bytes a line with their addresses, pages in execution order
// (the entry page first). Unused page space is filled with INT3 (0xCC) by
// the emitter and left out. Save the bytes with writeCodeBytes and read them
// with `objdump -D -b binary -mi386:x86-64 file` for a disassembly.
#pragma once

#include <string>
#include <vector>

#include "jit/X64Assembler.h"

namespace korvex {

std::string formatCode(const CompiledCode& code);

// The bytes of one page from its first instruction to its end; the entry
// page is pages.back().
std::vector<uint8_t> pageCodeBytes(const CompiledCode& code, size_t page);

}  // namespace korvex
