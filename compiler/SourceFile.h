// SourceFile: one script source held in memory, with the byte offset of every line start so that
// a byte offset can be turned into a 1-based line and column in O(log lines). Offsets are byte
// offsets into the UTF-8 text; columns count bytes, which is what a caret under the line needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::kvc {

struct SourcePos {
  uint32_t offset = 0;
};

class SourceFile {
public:
  SourceFile(std::string name, std::string text);

  const std::string& name() const { return name_; }
  std::string_view text() const { return text_; }
  uint32_t size() const { return static_cast<uint32_t>(text_.size()); }

  // 1-based line and column of a byte offset (offsets past the end map to the last position).
  uint32_t lineOf(uint32_t offset) const;
  uint32_t columnOf(uint32_t offset) const;
  // The text of a 1-based line, without its line terminator.
  std::string_view lineText(uint32_t line) const;

private:
  std::string name_;
  std::string text_;
  std::vector<uint32_t> lineStarts_;
};

}  // namespace korvex::kvc
