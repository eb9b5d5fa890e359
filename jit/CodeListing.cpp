#include "jit/CodeListing.h"

#include <cstdio>

#include "jit/CodeAllocator.h"

namespace korvex {

namespace {

// The first byte of code in a page: the entry on the entry page, else the
// first byte after the link word that is not padding.
const uint8_t* codeStart(const CompiledCode& code, size_t page) {
  const uint8_t* base = code.pages[page];
  const uint8_t* entry = static_cast<const uint8_t*>(code.entry);
  if (entry >= base && entry < base + kCodePageSize) return entry;
  const uint8_t* p = base + sizeof(uint8_t*);
  while (p < base + kCodePageSize && *p == 0xCC) p++;
  return p;
}

}  // namespace

std::vector<uint8_t> pageCodeBytes(const CompiledCode& code, size_t page) {
  const uint8_t* start = codeStart(code, page);
  const uint8_t* end = code.pages[page] + kCodePageSize;
  return std::vector<uint8_t>(start, end);
}

std::string formatCode(const CompiledCode& code) {
  std::string out;
  char line[128];
  for (size_t k = code.pages.size(); k-- > 0;) {
    const uint8_t* start = codeStart(code, k);
    const uint8_t* end = code.pages[k] + kCodePageSize;
    std::snprintf(line, sizeof line, "page %p\n", static_cast<const void*>(code.pages[k]));
    out += line;
    for (const uint8_t* p = start; p < end; p += 16) {
      int n = std::snprintf(line, sizeof line, "  %p ", static_cast<const void*>(p));
      for (const uint8_t* q = p; q < p + 16 && q < end; q++) n += std::snprintf(line + n, sizeof line - n, " %02x", *q);
      out += line;
      out += "\n";
    }
  }
  return out;
}

}  // namespace korvex
