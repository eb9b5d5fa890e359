// Values built while the collector is marking incrementally: every store goes
// through the barrier, so strings reachable only from tables, prefix chains
// and namespaces made during marking survive the sweep.
#include "ValuesTestSupport.h"

#include "values/PropertyHashtable.h"

#include <string>

namespace korvex::test {
namespace {

using IncrementalMarkingTest = ValuesTest;

// Builds "item<i>:" + "<i>" as a two-link chain, so the value is reachable only
// through the table entry and the chain's prefix link.
__attribute__((noinline)) void fill(Collector& gc, PropertyHashtable& table, int from, int to) {
    for (int i = from; i < to; ++i) {
        std::string head = "item" + std::to_string(i) + ":";
        std::string tail = std::to_string(i);
        String* value = String::concat(gc, String::fromUtf8(gc, head.data(), head.size()),
                                       String::fromUtf8(gc, tail.data(), tail.size()));
        table.put(gc, immediateInteger(i), withTag(value, StringTag));
    }
}

TEST_F(IncrementalMarkingTest, TableValuesAndChainsSurvive) {
    PropertyHashtable table(PropertyHashtable::kPlainObjectHint);
    RootRegion root(gc, &table, sizeof table);
    fill(gc, table, 0, 2000); // entries that exist before marking starts
    // The shortest slices: each step marks a small batch, so the table and
    // earlier strings are black while later ones are still being stored.
    gc.policy().markSliceSeconds = 0;
    gc.startIncrementalCollection();
    ASSERT_TRUE(gc.isMarking());
    int roundsWhileMarking = 0;
    for (int round = 0; round < 40 && gc.isMarking(); ++round) {
        gc.markStep();
        fill(gc, table, 2000 + round * 50, 2050 + round * 50); // grows the table while marking
        roundsWhileMarking += gc.isMarking() ? 1 : 0;
    }
    EXPECT_GE(roundsWhileMarking, 3);
    if (gc.isMarking())
        gc.finishCollection();
    clobberStack();
    gc.collect();
    int checked = 0;
    for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i)) {
        int key = integerOf(table.keyAt(i));
        TaggedValue value = table.valueAt(i);
        ASSERT_TRUE(isString(value));
        ASSERT_EQ(text(pointerOf<String>(value)), "item" + std::to_string(key) + ":" + std::to_string(key));
        ++checked;
    }
    EXPECT_GE(checked, 2050);
    table.releaseAll(gc);
}

} // namespace
} // namespace korvex::test
