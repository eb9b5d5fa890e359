// ImportedDefinitions: the script-level definitions visible to a compilation that are not part of
// it: the classes and functions of the builtin library (known by name until the builtin image can
// be imported) and those read from the units given with --import. The code generator consults
// them to resolve type annotations and to write qualified names for known definitions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvex::kvc {

// The argument counts a method accepts, read from its signature: at least `required`, at most
// `declared` unless it takes any surplus (a rest parameter, `arguments`).
struct ArgumentRange {
  bool known = false;
  uint32_t required = 0;
  uint32_t declared = 0;
  bool open = false;
  bool accepts(size_t argc) const { return !known || (argc >= required && (open || argc <= declared)); }
};

struct ImportedDefinition {
  enum class Kind : uint8_t { Class, Interface, Function, Variable, Constant } kind = Kind::Class;
  std::string package;  // "" for the top level
  std::string name;
  bool isFinal = false;
  bool fromUnit = false;    // read from a unit, not one of the name-only builtins
  ArgumentRange arguments;  // Function: what its signature accepts (unknown for the name-only builtins)
  // Class: the public static methods and what each accepts.
  std::map<std::string, ArgumentRange> staticMethods;
};

class ImportedDefinitions {
public:
  // The builtin library's top-level classes and functions.
  static ImportedDefinitions builtins();

  // A second definition of a package's name is dropped (the first stays, as in a domain), except
  // that one read from a unit replaces a name-only builtin.
  void add(ImportedDefinition def);
  // Reads the script definitions and classes of a unit; returns false (with a message) when the
  // bytes are not a readable unit.
  bool addUnit(const std::vector<uint8_t>& bytes, std::string& error);

  // Definitions with this local name, in the order they were added.
  std::vector<const ImportedDefinition*> find(const std::string& name) const;
  bool hasPackage(const std::string& package) const;

private:
  std::multimap<std::string, ImportedDefinition> byName_;
  std::map<std::string, int> packages_;
};

}  // namespace korvex::kvc
