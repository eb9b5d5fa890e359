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
// The natives table (kvc --natives) is available after a successful compile.
#pragma once

#include <cstdint>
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

  Diagnostics& diagnostics() { return diags_; }
  // C++ source of the native tables of the compiled unit, for an image named `imageName`.
  std::string nativesSource(const std::string& imageName, size_t unitSize) const;

private:
  Diagnostics diags_;
  ImportedDefinitions imports_;
  bool importedUnits_ = false;
  std::vector<std::unique_ptr<SourceFile>> files_;
  AstArena arena_;
  std::unique_ptr<CodeGen> gen_;
};

}  // namespace korvex::kvc
