#include "compiler/Compiler.h"

#include "compiler/Parser.h"

namespace korvex::kvc {

Compiler::Compiler() : imports_(ImportedDefinitions::builtins()) {}
Compiler::~Compiler() = default;

void Compiler::addSource(std::string name, std::string text) {
  files_.push_back(std::make_unique<SourceFile>(std::move(name), std::move(text)));
}

bool Compiler::addImport(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string message;
  if (!imports_.addUnit(bytes, message)) {
    diags_.error(name + ": " + message);
    return false;
  }
  importedUnits_ = true;
  return true;
}

bool Compiler::compile(std::vector<uint8_t>& unit) {
  unit.clear();
  if (files_.empty()) {
    diags_.error("no source files given");
    return false;
  }
  std::vector<Program> programs;
  for (auto& f : files_) {
    Parser parser(*f, arena_, diags_);
    programs.push_back(parser.parseProgram());
  }
  if (diags_.hasErrors()) return false;
  gen_ = std::make_unique<CodeGen>(diags_, &imports_);
  gen_->setStrictImports(importedUnits_);
  unit = gen_->compile(programs);
  return !diags_.hasErrors() && !unit.empty();
}

std::string Compiler::nativesSource(const std::string& imageName, size_t unitSize) const {
  if (!gen_) return {};
  return gen_->nativesSource(imageName, unitSize);
}

}  // namespace korvex::kvc
