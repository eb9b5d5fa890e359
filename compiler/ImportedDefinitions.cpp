/*
 * Keeps a table of definitions by local name, filled from fixed builtin lists and from decoded
 * units. addUnit turns the package-level traits of a unit's scripts into ImportedDefinition
 * values, and add decides whether each is new, a duplicate or a replacement. find and hasPackage
 * then query the two maps that add maintains together.
 */
#include "compiler/ImportedDefinitions.h"

namespace korvex::kvc {

// These entries leave fromUnit false and their argument ranges unknown, which lets a unit's
// definition with the same package and name take their place.
ImportedDefinitions ImportedDefinitions::builtins() {
  ImportedDefinitions d;
  using K = ImportedDefinition::Kind;
  static const char* const kClasses[] = {
      "Object", "Class", "Function", "Namespace", "Boolean", "Number", "int", "uint", "String",
      "Array", "Math", "Error", "DefinitionError", "EvalError", "RangeError", "ReferenceError",
      "SecurityError", "SyntaxError", "TypeError", "URIError", "VerifyError", "UninitializedError",
      "ArgumentError", "Date", "RegExp", "XML", "XMLList", "QName", "MethodClosure"};
  for (const char* name : kClasses) {
    std::string n = name;
    bool final = n == "Boolean" || n == "Number" || n == "int" || n == "uint" || n == "String" ||
                 n == "Math" || n == "Class" || n == "MethodClosure" || n == "Namespace" || n == "QName";
    d.add({K::Class, "", n, final});
  }
  // Vector is filed under its own package, so find("Vector") returns it with that package name
  // rather than the top level.
  d.add({K::Class, "__KVQ__.vec", "Vector", true});
  static const char* const kFunctions[] = {
      "decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "unescape",
      "isFinite", "isNaN", "isXMLName", "parseFloat", "parseInt", "print", "trace"};
  for (const char* name : kFunctions) d.add({K::Function, "", name, false});
  static const char* const kConstants[] = {"NaN", "Infinity", "undefined"};
  for (const char* name : kConstants) d.add({K::Constant, "", name, false});
  return d;
}

void ImportedDefinitions::add(ImportedDefinition def) {
  // The key is the local name alone, so definitions from different packages share a key and the
  // loop has to compare packages.
  auto range = byName_.equal_range(def.name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.package != def.package) continue;
    // The entry is overwritten in place, so its position among equal names and the package count
    // stay as they were. Between two unit definitions the first one stays.
    if (def.fromUnit && !it->second.fromUnit) it->second = std::move(def);
    return;
  }
  packages_[def.package]++;
  std::string key = def.name;
  byName_.emplace(std::move(key), std::move(def));
}

std::vector<const ImportedDefinition*> ImportedDefinitions::find(const std::string& name) const {
  // The pointers refer to entries inside byName_ and remain valid when others are added, but a
  // later add may replace what an entry holds. An unknown name gives an empty list.
  std::vector<const ImportedDefinition*> out;
  auto range = byName_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(&it->second);
  return out;
}

bool ImportedDefinitions::hasPackage(const std::string& package) const { return packages_.count(package) > 0; }

}  // namespace korvex::kvc

#include "format/UnitDecoder.h"

#include <algorithm>

namespace korvex::kvc {

namespace {

ArgumentRange argumentRange(const kvb::DecodedUnit& unit, uint32_t method) {
  ArgumentRange r;
  // An index outside the method table leaves known false, and such a range accepts every argument
  // count.
  if (method >= unit.methods.size()) return r;
  const kvb::MethodSignature& m = unit.methods[method];
  r.known = true;
  r.declared = static_cast<uint32_t>(m.paramTypes.size());
  // Capping the optionals at the parameter count keeps the subtraction below from wrapping. With 3
  // parameters and 1 optional, required is 2 and declared is 3, so calls with 2 or 3 arguments
  // pass.
  uint32_t optional = static_cast<uint32_t>(std::min(m.optionals.size(), m.paramTypes.size()));
  r.required = r.declared - optional;
  // Any one of these flags lifts the upper limit; the required count still applies.
  r.open = (m.flags & (kvb::method_flags::kNeedArguments | kvb::method_flags::kNeedRest |
                       kvb::method_flags::kIgnoreRest)) != 0;
  return r;
}

// The local name of a trait when it is a QName in the public namespace, else "".
std::string publicName(const kvb::DecodedUnit& unit, uint32_t name) {
  if (name >= unit.names.size()) return {};
  const kvb::NameEntry& n = unit.names[name];
  if (n.kind != kvb::NameKind::QName || n.ns >= unit.namespaces.size() || n.name >= unit.strings.size()) return {};
  const kvb::NamespaceEntry& ns = unit.namespaces[n.ns];
  if (ns.kind != kvb::NamespaceKind::Package || ns.name >= unit.strings.size() || !unit.strings[ns.name].empty())
    return {};
  return unit.strings[n.name];
}

}  // namespace

bool ImportedDefinitions::addUnit(const std::vector<uint8_t>& bytes, std::string& error) {
  kvb::DecodedUnit unit;
  kvb::FormatError fe;
  // Decoding finishes before the first add, so a failed unit leaves the table unchanged. error is
  // written only on failure.
  if (!kvb::decodeUnit(std::span<const uint8_t>(bytes.data(), bytes.size()), unit, fe)) {
    error = "not a readable unit: " + fe.message;
    return false;
  }
  for (const kvb::ScriptRecord& script : unit.scripts) {
    for (const kvb::Trait& t : script.traits) {
      if (t.name >= unit.names.size()) continue;
      const kvb::NameEntry& n = unit.names[t.name];
      if (n.kind != kvb::NameKind::QName || n.ns >= unit.namespaces.size() || n.name >= unit.strings.size()) continue;
      const kvb::NamespaceEntry& ns = unit.namespaces[n.ns];
      // Unlike publicName, this accepts a package namespace of any name and keeps that name as the
      // definition's package.
      if (ns.kind != kvb::NamespaceKind::Package || ns.name >= unit.strings.size()) continue;  // not public
      ImportedDefinition d;
      d.fromUnit = true;
      d.package = unit.strings[ns.name];
      d.name = unit.strings[n.name];
      switch (t.kind) {
        case kvb::TraitKind::Class:
          d.kind = ImportedDefinition::Kind::Class;
          // The same index selects the instance record, which carries the interface and final
          // flags, and the class record, whose traits are the static members. Each table is
          // checked on its own because their sizes may differ.
          if (t.index < unit.instances.size()) {
            uint8_t flags = unit.instances[t.index].flags;
            if (flags & kvb::instance_flags::kInterface) d.kind = ImportedDefinition::Kind::Interface;
            d.isFinal = flags & kvb::instance_flags::kFinal;
          }
          if (t.index < unit.classes.size()) {
            for (const kvb::Trait& member : unit.classes[t.index].traits) {
              // Only plain methods get an argument range; static members of other kinds are left
              // out of staticMethods.
              if (member.kind != kvb::TraitKind::Method) continue;
              std::string method = publicName(unit, member.name);
              if (!method.empty()) d.staticMethods[method] = argumentRange(unit, member.index);
            }
          }
          break;
        case kvb::TraitKind::Method:
          d.kind = ImportedDefinition::Kind::Function;
          d.arguments = argumentRange(unit, t.index);
          break;
        case kvb::TraitKind::Const: d.kind = ImportedDefinition::Kind::Constant; break;
        // Every remaining trait kind is recorded as a variable.
        default: d.kind = ImportedDefinition::Kind::Variable; break;
      }
      add(std::move(d));
    }
  }
  return true;
}

}  // namespace korvex::kvc
