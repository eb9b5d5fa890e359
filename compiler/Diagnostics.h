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

  void error(const SourceFile* file, uint32_t offset, std::string message);
  void error(std::string message) { error(nullptr, 0, std::move(message)); }

  bool hasErrors() const { return count_ > 0; }
  size_t errorCount() const { return count_; }
  const std::vector<Diagnostic>& list() const { return list_; }

  // The full text of every diagnostic, in report order, ready to print on standard error.
  std::string format() const;
  static std::string format(const Diagnostic& d);

private:
  std::vector<Diagnostic> list_;
  size_t count_ = 0;
};

}  // namespace korvex::kvc
