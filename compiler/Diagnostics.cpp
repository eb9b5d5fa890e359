#include "compiler/Diagnostics.h"

namespace korvex::kvc {

void Diagnostics::error(const SourceFile* file, uint32_t offset, std::string message) {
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
