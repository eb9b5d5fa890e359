/*
 * Turns the added sources into one unit in two stages: each source is parsed to a Program, and the
 * generator runs over all Programs together only if no error has been reported by then. Parsers,
 * include handling and generator share one diagnostics object, so an error from any stage makes
 * compile() return false. Sources sit behind unique_ptr, so pointers to them stay good while the
 * lists grow.
 */
#include "compiler/Compiler.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compiler/Parser.h"

namespace korvex::kvc {

namespace {

bool readFromDisk(const std::string& path, std::string& text) {
  std::error_code ec;
  // On some systems a directory opens as a stream, so it is refused first. With ec a missing path
  // yields false instead of throwing and is caught by the open below.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The open includes of one parse: resolves names against the including file, refuses cycles and
// runaway nesting, and keeps every included source alive in the compiler.
class Compiler::Includes : public IncludeHandler {
public:
  explicit Includes(Compiler& c) : c_(c) {}

  const SourceFile* open(const std::string& path, const SourceFile& from, uint32_t pos, uint32_t& base) override {
    std::string resolved = path;
    size_t slash = from.name().rfind('/');
    // A relative name starts from the including file's directory: 'b.ks' inside 'lib/a.ks' becomes
    // 'lib/b.ks'.
    if (!path.empty() && path[0] != '/' && slash != std::string::npos) resolved = from.name().substr(0, slash + 1) + path;
    if (path.empty()) {
      c_.diags_.error(&from, pos, "'include' needs a file name");
      return nullptr;
    }
    // Names are compared as text, so a cycle spelled differently each round is ended by the depth
    // limit instead. Closed files are off the stack, so including one file twice in a row is
    // allowed.
    if (std::find(stack_.begin(), stack_.end(), resolved) != stack_.end() || resolved == root_) {
      c_.diags_.error(&from, pos, "'" + path + "' includes itself");
      return nullptr;
    }
    if (stack_.size() >= kMaxIncludeDepth) {
      c_.diags_.error(&from, pos, "includes are nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
      return nullptr;
    }
    std::string text;
    if (!(c_.includeReader_ ? c_.includeReader_ : readFromDisk)(resolved, text)) {
      c_.diags_.error(&from, pos, "cannot read included file '" + resolved + "'");
      return nullptr;
    }
    c_.included_.push_back(std::make_unique<SourceFile>(resolved, std::move(text)));
    const SourceFile* file = c_.included_.back().get();
    base = c_.diags_.mapSource(file);
    if (!base) {
      c_.diags_.error(&from, pos, "too much included source text");
      return nullptr;
    }
    // Pushed only on success: close() pops without a check and so must follow only an open() that
    // returned a file.
    stack_.push_back(resolved);
    return file;
  }
  void close() override { stack_.pop_back(); }
  void setRoot(const std::string& name) { root_ = name; }

private:
  Compiler& c_;
  std::string root_;
  std::vector<std::string> stack_;
};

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
  Includes includes(*this);
  for (auto& f : files_) {
    includes.setRoot(f->name());
    Parser parser(*f, arena_, diags_, &includes);
    programs.push_back(parser.parseProgram());
  }
  // A failed addImport() also stops the compile here, since its error went into the same list.
  if (diags_.hasErrors()) return false;
  gen_ = std::make_unique<CodeGen>(diags_, &imports_);
  gen_->setStrictImports(importedUnits_);
  unit = gen_->compile(programs);
  return !diags_.hasErrors() && !unit.empty();
}

// Empty until a compile() has got past parsing, which is where gen_ is created.
std::string Compiler::nativesSource(const std::string& imageName, size_t unitSize) const {
  if (!gen_) return {};
  return gen_->nativesSource(imageName, unitSize);
}

}  // namespace korvex::kvc
