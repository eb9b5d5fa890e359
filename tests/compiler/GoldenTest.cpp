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
    EXPECT_EQ(listing, readText(expected)) << "listing of " << entry.path().filename();
    ++checked;
  }
  if (!update) {
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
}  // namespace korvex::kvc::test
