// kvc: compiles script sources (.ks) into one bytecode unit (.kvb).
//
//   kvc [-o out.kvb] [--import unit.kvb ...] [--no-default-imports] [--natives out.cpp]
//       [--image NAME] file.ks ...
//
// Several files make one unit, one script per file; the last file is the entry script. Exit
// status 0 on success, 1 on any error (messages on standard error). The builtin and shell
// images are imported by default (from KORVEX_IMAGE_DIR, else from where the build put them),
// except when an image itself is compiled.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/Compiler.h"

namespace {

const char kUsage[] =
    "usage: kvc [-o out.kvb] [--import unit.kvb ...] [--no-default-imports] [--natives out.cpp]\n"
    "           [--image NAME] file.ks ...\n"
    "  -o FILE           write the unit to FILE (default: the last source with .kvb)\n"
    "  --import FILE     make the definitions of a compiled unit visible (repeatable)\n"
    "  --no-default-imports\n"
    "                    do not import the builtin and shell images\n"
    "  --natives FILE    also write the native tables of the unit as C++ source\n"
    "  --image NAME      the image name recorded in the native tables (default: the unit's name)\n"
    "  -h, --help        show this text\n";

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.good()) return false;
  }
  // Replace the old file only once the new one is complete.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The images every script may use: builtin.kvb and shell.kvb from $KORVEX_IMAGE_DIR, or from
// the directory the build wrote them to. Missing files are skipped unless the directory was
// named explicitly (the images themselves are compiled by kvc before they exist).
std::vector<std::string> defaultImports(bool& required) {
  std::string dir;
  if (const char* env = std::getenv("KORVEX_IMAGE_DIR"); env && *env) {
    dir = env;
    required = true;
  } else {
#ifdef KVC_DEFAULT_IMAGE_DIR
    dir = KVC_DEFAULT_IMAGE_DIR;
#endif
    required = false;
  }
  std::vector<std::string> paths;
  if (dir.empty()) return paths;
  for (const char* name : {"builtin.kvb", "shell.kvb"}) {
    std::string path = dir + "/" + name;
    std::error_code ec;
    if (required || std::filesystem::is_regular_file(path, ec)) paths.push_back(path);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, natives, image;
  std::vector<std::string> sources, importFiles;
  bool useDefaultImports = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "kvc: error: option " << opt << " needs a value\n" << kUsage;
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "-o") output = value("-o");
    else if (a == "--import") importFiles.push_back(value("--import"));
    else if (a == "--no-default-imports") useDefaultImports = false;
    else if (a == "--natives") natives = value("--natives");
    else if (a == "--image") image = value("--image");
    else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "kvc: error: unknown option '" << a << "'\n" << kUsage;
      return 1;
    } else {
      sources.push_back(a);
    }
  }
  if (sources.empty()) {
    std::cerr << "kvc: error: no source files\n" << kUsage;
    return 1;
  }
  if (output.empty()) {
    output = sources.back();
    size_t dot = output.rfind('.');
    size_t slash = output.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) output.resize(dot);
    output += ".kvb";
  }
  // An image is compiled with exactly the imports it names.
  if (useDefaultImports && image.empty()) {
    bool required = false;
    std::vector<std::string> defaults = defaultImports(required);
    importFiles.insert(importFiles.begin(), defaults.begin(), defaults.end());
  }
  korvex::kvc::Compiler compiler;
  bool ok = true;
  for (const std::string& path : importFiles) {
    std::string bytes;
    if (!readFile(path, bytes)) {
      std::cerr << "kvc: error: cannot read '" << path << "'\n";
      ok = false;
      continue;
    }
    ok &= compiler.addImport(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  for (const std::string& path : sources) {
    std::string text;
    if (!readFile(path, text)) {
      std::cerr << "kvc: error: cannot read '" << path << "'\n";
      ok = false;
      continue;
    }
    compiler.addSource(path, std::move(text));
  }
  std::vector<uint8_t> unit;
  if (ok) ok = compiler.compile(unit);
  std::cerr << compiler.diagnostics().format();
  if (!ok) return 1;
  if (!writeFile(output, unit.data(), unit.size())) {
    std::cerr << "kvc: error: cannot write '" << output << "'\n";
    return 1;
  }
  if (!natives.empty()) {
    if (image.empty()) {
      image = output;
      size_t slash = image.rfind('/');
      if (slash != std::string::npos) image = image.substr(slash + 1);
      size_t dot = image.rfind('.');
      if (dot != std::string::npos) image.resize(dot);
    }
    std::string text = compiler.nativesSource(image, unit.size());
    if (!writeFile(natives, text.data(), text.size())) {
      std::cerr << "kvc: error: cannot write '" << natives << "'\n";
      return 1;
    }
  }
  return 0;
}
