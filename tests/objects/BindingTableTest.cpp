// BindingTable: growth, replacement, shared-name marks, lookups by one
// namespace and by a namespace set (with ambiguity), and iteration.
#include "NamesTestSupport.h"

#include "values/BindingTable.h"

#include <map>
#include <string>

namespace korvex::test {
namespace {

class BindingTableTest : public NamesTest {
protected:
    // The destructor body runs before the members are destroyed, so the table is released while
    // its root region still exists.
    ~BindingTableTest() override { table.release(gc); }
    BindingTable table;
    // Covers the table object itself, so the collector finds the storage it points to.
    RootRegion tableRoot{gc, &table, sizeof table};
};

TEST_F(BindingTableTest, GrowsAndKeepsEveryBinding) {
    table.initialize(gc, 2);
    EXPECT_EQ(table.capacity(), 2u);
    std::vector<String*> names(300, nullptr);
    // The vector's buffer lies outside the collected heap, so the names need a root of their own.
    // The vector has its full size from the start; growing it would move the buffer away from the
    // region.
    RootRegion namesRoot(gc, names.data(), names.size() * sizeof(String*));
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = interned("name" + std::to_string(i));
    Namespace* a = ns("a");
    Namespace* b = ns("b");
    for (int i = 0; i < 300; ++i)
        table.add(gc, names[static_cast<size_t>(i)], i % 2 ? a : b, static_cast<uintptr_t>(i + 1));
    EXPECT_EQ(table.count(), 300u);
    // At 256 slots the limit of 1024 is reached with count 204 (204 * 5 + 5 = 1025). At 512 it is
    // 2048, and 300 bindings give just 1505.
    EXPECT_EQ(table.capacity(), 512u); // doubled whenever count * 5 + 5 >= capacity * 4
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(table.get(names[static_cast<size_t>(i)], i % 2 ? a : b), static_cast<uintptr_t>(i + 1));
        EXPECT_EQ(table.get(names[static_cast<size_t>(i)], i % 2 ? b : a), BindingTable::kNotFound);
    }
    // Adding an existing pair replaces its value.
    table.add(gc, names[4], b, 999);
    // Index 4 is even, so its binding is in b; 999 replaces the value 5 without adding an entry.
    EXPECT_EQ(table.get(names[4], b), 999u);
    EXPECT_EQ(table.count(), 300u);
    // Iteration visits each binding once.
    std::map<uintptr_t, int> seen;
    // Index 0 is both the start value and the end signal, so no binding is reported at 0.
    for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i))
        ++seen[table.valueAt(i)];
    // The values were 1 to 300; 5 has gone and 999 has come, which leaves 300 distinct ones.
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(seen[999], 1);
}

TEST_F(BindingTableTest, SharedNamesAndAmbiguity) {
    table.initialize(gc, 8);
    String* name = interned("shared");
    String* lone = interned("lone");
    Namespace* a = ns("a");
    Namespace* b = ns("b");
    Namespace* c = ns("c");
    table.add(gc, lone, a, 1);
    table.add(gc, name, a, 2);
    table.add(gc, name, b, 3);
    table.add(gc, name, c, 2);
    // The mark must be on each entry of the name, including the first, which was added while the
    // name was still unique.
    for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i))
        EXPECT_EQ(table.isSharedNameAt(i), table.nameAt(i) == name);
    const Namespace* ab[] = {a, b};
    const Namespace* ac[] = {a, c};
    const Namespace* cb[] = {c, b};
    const Namespace* onlyB[] = {b, publicNs};
    const Namespace* none[] = {publicNs};
    // The set finds 2 in a and 3 in b; differing values make the lookup ambiguous, in whichever
    // order the set lists its namespaces.
    EXPECT_EQ(table.get(name, ab, 2), BindingTable::kAmbiguous);
    EXPECT_EQ(table.get(name, cb, 2), BindingTable::kAmbiguous);
    EXPECT_EQ(table.get(name, ac, 2), 2u); // same value: not ambiguous
    // publicNs has no binding for the name, so b alone decides.
    EXPECT_EQ(table.get(name, onlyB, 2), 3u);
    EXPECT_EQ(table.get(name, none, 1), BindingTable::kNotFound);
    EXPECT_EQ(table.get(lone, ab, 2), 1u);
    EXPECT_EQ(table.firstByName(lone), 1u);
    EXPECT_EQ(table.firstByName(interned("missing")), BindingTable::kNotFound);
    // The marks and the ambiguity survive growth.
    for (int i = 0; i < 40; ++i)
        table.add(gc, interned("filler" + std::to_string(i)), a, 100);
    // The 44 bindings cannot fit the initial 8 slots, so the entries have been moved to larger
    // storage by now.
    EXPECT_EQ(table.get(name, ab, 2), BindingTable::kAmbiguous);
    EXPECT_EQ(table.get(name, ac, 2), 2u);
}

} // namespace
} // namespace korvex::test
