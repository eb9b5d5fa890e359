// Weak Dictionary keys: an entry whose key is no longer referenced vanishes
// once the collector has reclaimed the key, while entries of live keys and
// every entry of a strong dictionary stay; an enumeration deletes the dead
// entries, which releases the values they held.
#include "tests/vector/ScriptRun.h"

#include <sstream>

namespace korvex {
namespace {

TEST(WeakKeysTest, EntriesOfCollectedKeysVanish) {
    test::ScriptRun run;
    std::string before = run.run(
        "import nimbra.utils.Dictionary;\n"
        "var weak = new Dictionary(true);\n"
        "var strong = new Dictionary();\n"
        "var kept = {};\n"
        "function fill(n:int):void {\n"
        "  for (var i:int = 0; i < n; i++) { weak[{}] = i; strong[{}] = i; }\n"
        "}\n"
        "function count(d):int { var n:int = 0; for (var k in d) n++; return n; }\n"
        "fill(200);\n"
        "weak[kept] = 'kept';\n"
        "print(count(strong));\n");
    EXPECT_EQ(before, "200\n");
    run.collector().collect();
    run.collector().reap();
    std::string after = run.run("print(count(weak), weak[kept], kept in weak, count(strong));\n");
    std::istringstream fields(after);
    int weakCount = -1, strongCount = -1;
    std::string keptValue, keptIn;
    fields >> weakCount >> keptValue >> keptIn >> strongCount;
    // The conservative stack scan may keep a stray key or two alive.
    EXPECT_GE(weakCount, 1) << after;
    EXPECT_LE(weakCount, 5) << after;
    EXPECT_EQ(keptValue, "kept");
    EXPECT_EQ(keptIn, "true");
    EXPECT_EQ(strongCount, 200);
}

TEST(WeakKeysTest, EnumerationDeletesDeadEntriesAndReleasesTheirValues) {
    // Each value of `weak` is itself a weak key of `values`, so `values`
    // shows which of them are still held. A dead key's entry keeps its value
    // until an enumeration meets the entry and deletes it.
    test::ScriptRun run;
    run.run("import nimbra.utils.Dictionary;\n"
            "var weak = new Dictionary(true);\n"
            "var values = new Dictionary(true);\n"
            "function fill(n:int):void {\n"
            "  for (var i:int = 0; i < n; i++) { var v:Object = {}; weak[{}] = v; values[v] = i; }\n"
            "}\n"
            "function count(d):int { var n:int = 0; for (var k in d) n++; return n; }\n"
            "fill(200);\n");
    run.collector().collect();
    run.collector().reap();
    // The keys are gone; the values are still held by the dead entries.
    std::string held = run.run("print(count(values));\n");
    EXPECT_EQ(held, "200\n");
    std::string walked = run.run("print(count(weak));\n");
    run.collector().collect();
    run.collector().reap();
    std::string released = run.run("print(count(values), count(weak));\n");
    std::istringstream fields(walked + released);
    int weakWalked = -1, valuesLeft = -1, weakLeft = -1;
    fields >> weakWalked >> valuesLeft >> weakLeft;
    // The conservative stack scan may keep a stray object or two alive.
    EXPECT_LE(weakWalked, 5) << walked;
    EXPECT_LE(valuesLeft, 5 + weakWalked) << released;
    EXPECT_LE(weakLeft, weakWalked) << released;
}

} // namespace
} // namespace korvex
