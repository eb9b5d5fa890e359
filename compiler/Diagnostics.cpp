/*
 * Collects errors and prints them with their source line. Included files first get a position
 * range from mapSource(); error() later uses those ranges to turn a mapped position back into a
 * file and a local offset, which format() shows as line and column.
 */
#include "compiler/Diagnostics.h"

#include <algorithm>

namespace korvex::kvc {

uint32_t Diagnostics::mapSource(const SourceFile* file) {
  // The extra 1 gives the end-of-file position to this file and keeps empty files apart: 10 bytes
  // at 0x80000000 put the next base at 0x8000000B. The 64-bit sum cannot wrap before the check.
  uint64_t end = static_cast<uint64_t>(nextBase_) + file->size() + 1;
  if (end > 0xFFFFFFFFu) return 0;
  uint32_t base = nextBase_;
  mapped_.push_back({base, file});
  nextBase_ = static_cast<uint32_t>(end);
  return base;
}

void Diagnostics::error(const SourceFile* file, uint32_t offset, std::string message) {
  if (offset >= kMappedBase && !mapped_.empty()) {
    // Finds the first base above the offset, then steps back to the range holding it. The file
    // found replaces the one the caller passed.
    auto it = std::upper_bound(mapped_.begin(), mapped_.end(), offset,
                               [](uint32_t o, const auto& entry) { return o < entry.first; });
    if (it != mapped_.begin()) {
      --it;
      file = it->second;
      offset -= it->first;
    }
  }
  // Counted before the limit and the repeat check, so hasErrors() does not depend on what is kept.
  ++count_;
  if (list_.size() < kMaxErrors) {
    // Two errors at the same place are one error seen twice (typically after recovery).
    if (!list_.empty() && list_.back().file == file && list_.back().offset == offset && file) return;
    list_.push_back({file, offset, std::move(message)});
  }
}

std::string Diagnostics::format(const Diagnostic& d) {
  if (!d.file) return "kvc: error: " + d.message + "\n";
  uint32_t line = d.file->lineOf(d.offset);
  uint32_t col = d.file->columnOf(d.offset);
  std::string out = d.file->name() + ":" + std::to_string(line) + ":" + std::to_string(col) +
                    ": error: " + d.message + "\n";
  std::string_view text = d.file->lineText(line);
  out.append(text);
  out += '\n';
  // Tabs are copied so the caret lines up at any tab width. For column 3 of a line starting with a
  // tab, this writes a tab and one space.
  for (uint32_t i = 1; i < col && i <= text.size(); ++i) out += text[i - 1] == '\t' ? '\t' : ' ';
  out += "^\n";
  return out;
}

std::string Diagnostics::format() const {
  std::string out;
  for (const Diagnostic& d : list_) out += format(d);
  if (count_ > list_.size()) {
    out += "kvc: " + std::to_string(count_ - list_.size()) + " more errors not shown\n";
  }
  return out;
}

}  // namespace korvex::kvc
