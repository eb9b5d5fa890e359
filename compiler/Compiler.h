// Compiler: the in-process entry to kvc. Give it the sources of one unit (one script per source,
// the last being the entry script) and optionally the units whose definitions it may use; it
// parses every source (reporting syntax errors of all files), then generates the unit. All
// messages are collected in diagnostics() as "file:line:col: error: text" with a caret line.
//
//   Compiler c;
//   c.addSource("a.ks", text);
//   std::vector<uint8_t> unit;
//   if (!c.compile(unit)) std::cerr << c.diagnostics().format();
//
// 'include "file.ks"' reads the named file (relative to the directory of the including file) through
// the include reader, from disk unless a test sets another one, and parses it in place.
//
// The natives table (kvc --natives) is available after a successful compile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/Ast.h"
#include "compiler/CodeGen.h"
#include "compiler/Diagnostics.h"
#include "compiler/ImportedDefinitions.h"
#include "compiler/SourceFile.h"

namespace korvex::kvc {

class Compiler {
public:
  Compiler();
  ~Compiler();

  void addSource(std::string name, std::string text);
  // Makes the definitions of a compiled unit visible; false (with an error reported) when the
  // bytes are not a readable unit.
  bool addImport(const std::string& name, const std::vector<uint8_t>& bytes);

  bool compile(std::vector<uint8_t>& unit);

  // Reads the text of an included file; false when it cannot be read.
  using IncludeReader = std::function<bool(const std::string& path, std::string& text)>;
  void setIncludeReader(IncludeReader reader) { includeReader_ = std::move(reader); }
  static constexpr size_t kMaxIncludeDepth = 32;

  Diagnostics& diagnostics() { return diags_; }
  // C++ source of the native tables of the compiled unit, for an image named `imageName`.
  std::string nativesSource(const std::string& imageName, size_t unitSize) const;

private:
  Diagnostics diags_;
  ImportedDefinitions imports_;
  bool importedUnits_ = false;
  class Includes;
  std::vector<std::unique_ptr<SourceFile>> files_;
  std::vector<std::unique_ptr<SourceFile>> included_;  // kept for the diagnostics that name them
  IncludeReader includeReader_;
  AstArena arena_;
  std::unique_ptr<CodeGen> gen_;
};

}  // namespace korvex::kvc
