// kvc: compiles script sources (.ks) into one bytecode unit (.kvb).
//
//   kvc [-o out.kvb] [--import unit.kvb ...] [--natives out.cpp] [--image NAME] file.ks ...
//
// Several files make one unit, one script per file; the last file is the entry script. Exit
// status 0 on success, 1 on any error (messages on standard error).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/Compiler.h"

namespace {

const char kUsage[] =
    "usage: kvc [-o out.kvb] [--import unit.kvb ...] [--natives out.cpp] [--image NAME] file.ks ...\n"
    "  -o FILE           write the unit to FILE (default: the last source with .kvb)\n"
    "  --import FILE     make the definitions of a compiled unit visible (repeatable)\n"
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

}  // namespace

int main(int argc, char** argv) {
  std::string output, natives, image;
  std::vector<std::string> sources, importFiles;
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
