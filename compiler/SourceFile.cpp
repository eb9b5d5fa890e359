/*
 * Records where each line starts in one pass at construction, then answers line, column and
 * line-text queries from that sorted table.
 */
#include "compiler/SourceFile.h"

#include <algorithm>

namespace korvex::kvc {

SourceFile::SourceFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  // Offset 0 always starts a line, so lineOf never returns 0 and columnOf's `line - 1` cannot
  // wrap.
  lineStarts_.push_back(0);
  for (uint32_t i = 0; i < text_.size(); ++i) {
    char c = text_[i];
    if (c == '\n') {
      lineStarts_.push_back(i + 1);
    } else if (c == '\r') {
      // "\r\n" counts as one terminator: "a\r\nb" gives starts 0 and 3.
      if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
      lineStarts_.push_back(i + 1);
    }
  }
}

uint32_t SourceFile::lineOf(uint32_t offset) const {
  auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  return static_cast<uint32_t>(it - lineStarts_.begin());
}

uint32_t SourceFile::columnOf(uint32_t offset) const {
  uint32_t line = lineOf(offset);
  return offset - lineStarts_[line - 1] + 1;
}

std::string_view SourceFile::lineText(uint32_t line) const {
  if (line == 0 || line > lineStarts_.size()) return {};
  uint32_t start = lineStarts_[line - 1];
  // The last line has no following start, so it runs to the end of the text.
  uint32_t end = line < lineStarts_.size() ? lineStarts_[line] : size();
  while (end > start && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
  return std::string_view(text_).substr(start, end - start);
}

}  // namespace korvex::kvc
