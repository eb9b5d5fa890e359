// Golden listings: each golden/NAME.ks compiles to a unit whose printed form is golden/NAME.txt.
// Set KVC_UPDATE_GOLDEN=1 to rewrite the listings after an intended change (then review the diff).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "format/UnitPrinter.h"

namespace korvex::kvc::test {
namespace {

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KvcGolden, ListingsMatch) {
  std::filesystem::path dir = KVC_GOLDEN_DIR;
  bool update = std::getenv("KVC_UPDATE_GOLDEN") != nullptr;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ks") continue;
    Compiled c = compileSources({{entry.path().filename().string(), readText(entry.path())}});
    ASSERT_TRUE(c.ok) << entry.path() << "\n" << c.errors;
    std::string listing = kvb::UnitPrinter(c.unit).print();
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".txt");
    if (update) {
      std::ofstream(expected, std::ios::binary) << listing;
      continue;
    }
    std::string want = readText(expected);
    if (listing != want) {
      // Report the first differing line rather than two whole listings.
      std::istringstream a(listing), b(want);
      std::string la, lb;
      int line = 1;
      while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
      ADD_FAILURE() << entry.path().filename() << " differs at line " << line << ":\n  got:      " << la
                    << "\n  expected: " << lb << "\n(KVC_UPDATE_GOLDEN=1 rewrites the listings)";
    }
    ++checked;
  }
  if (!update) {
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
}  // namespace korvex::kvc::test
