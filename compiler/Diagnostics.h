// Diagnostics: the compiler's error list. Every phase reports into one Diagnostics object and
// carries on where it can (the parser recovers at statement boundaries), so one run reports several
// errors. A message is printed as "file:line:col: error: text", then the source line and a caret
// under the column. The number of errors kept is bounded so hostile input cannot flood the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/SourceFile.h"

namespace korvex::kvc {

struct Diagnostic {
  const SourceFile* file = nullptr;  // null for errors not tied to a source (command line, I/O)
  uint32_t offset = 0;
  std::string message;
};

class Diagnostics {
public:
  static constexpr size_t kMaxErrors = 100;
  // Files read through 'include' are parsed with positions above this base, each file in a range
  // of its own, so that a position names its file by itself wherever the node ends up.
  static constexpr uint32_t kMappedBase = 0x80000000u;

  // Gives `file` a position range and returns its base; 0 when the position space is used up.
  uint32_t mapSource(const SourceFile* file);

  void error(const SourceFile* file, uint32_t offset, std::string message);
  void error(std::string message) { error(nullptr, 0, std::move(message)); }

  bool hasErrors() const { return count_ > 0; }
  size_t errorCount() const { return count_; }
  const std::vector<Diagnostic>& list() const { return list_; }

  // The full text of every diagnostic, in report order, ready to print on standard error.
  std::string format() const;
  static std::string format(const Diagnostic& d);

private:
  std::vector<std::pair<uint32_t, const SourceFile*>> mapped_;  // by base, ascending
  uint32_t nextBase_ = kMappedBase;
  std::vector<Diagnostic> list_;
  size_t count_ = 0;
};

}  // namespace korvex::kvc
