// PropertyHashtable: placement and growth, deletion and rebuilds, the
// don't-enumerate mark, enumeration while deleting, weak keys and counts.
#include "ValuesTestSupport.h"

#include "values/PropertyHashtable.h"

#include <set>

namespace korvex::test {
namespace {

class PropertyHashtableTest : public ValuesTest {
protected:
    ~PropertyHashtableTest() override { table.releaseAll(gc); }

    std::set<TaggedValue> enumerateKeys() const {
        std::set<TaggedValue> keys;
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i))
            keys.insert(table.keyAt(i));
        return keys;
    }

    PropertyHashtable table{PropertyHashtable::kPlainObjectHint};
    // The header normally lives inside a collected object; here the fixture
    // is native memory, so it is a root.
    RootRegion tableRoot{gc, &table, sizeof table};
};

TEST_F(PropertyHashtableTest, SmallIntegerKeysTakeTheirOwnEntriesUntilGrowth) {
    for (int i = 0; i < 12; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(100 + i));
    ASSERT_EQ(table.capacity(), 16u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(table.keyAt(static_cast<uint32_t>(i) + 1), immediateInteger(i)) << i;
        EXPECT_EQ(table.valueAt(static_cast<uint32_t>(i) + 1), immediateInteger(100 + i));
    }
    table.put(gc, immediateInteger(12), immediateInteger(112));
    EXPECT_EQ(table.capacity(), 32u);
    for (int i = 0; i <= 12; ++i)
        EXPECT_EQ(table.get(immediateInteger(i)), immediateInteger(100 + i));
    EXPECT_EQ(table.get(immediateInteger(13)), undefinedValue);
    // Replacing a value keeps the count.
    table.put(gc, immediateInteger(3), trueValue);
    EXPECT_EQ(table.get(immediateInteger(3)), trueValue);
    EXPECT_EQ(table.count(), 13u);
}

TEST_F(PropertyHashtableTest, DeletedEntriesAreDroppedByASameSizeRebuild) {
    for (int i = 0; i < 12; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(i));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(table.remove(immediateInteger(i)), immediateInteger(i));
    EXPECT_EQ(table.remove(immediateInteger(0)), undefinedValue);
    EXPECT_EQ(table.count(), 12u); // deleted entries still count
    EXPECT_TRUE(enumerateKeys().empty());
    EXPECT_EQ(table.keyAt(1), nullStringValue);
    EXPECT_EQ(table.valueAt(1), nullStringValue);
    EXPECT_EQ(table.valueAt(17), undefinedValue);
    // The 80 % rule fires on the next put; with deleted entries the rebuild
    // keeps the size and drops them.
    table.put(gc, immediateInteger(50), immediateInteger(1));
    EXPECT_EQ(table.capacity(), 16u);
    EXPECT_EQ(table.count(), 1u);
    table.put(gc, immediateInteger(51), immediateInteger(2));
    EXPECT_EQ(enumerateKeys(), (std::set<TaggedValue>{immediateInteger(50), immediateInteger(51)}));
    EXPECT_FALSE(table.contains(immediateInteger(3)));
}

// findNear answers from the remembered entry only while that entry holds
// the key; otherwise it probes, and it moves the hint only to a found entry.
TEST_F(PropertyHashtableTest, FindNearTrustsTheHintOnlyWhileItsEntryHoldsTheKey) {
    for (int i = 0; i < 8; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(100 + i));
    struct Case {
        const char* name;
        int key;
        uint32_t hintBefore;
        int expected; // -1: absent
        uint32_t hintAfter;
    };
    const Case cases[] = {
        {"HintAtAnotherKey", 5, 0, 105, 5},
        {"HintAtTheKey", 5, 5, 105, 5},
        {"HintBeyondTheTable", 3, 1000, 103, 3},
        {"AbsentKeyLeavesTheHint", 40, 2, -1, 2},
    };
    for (const Case& c : cases) {
        uint32_t hint = c.hintBefore;
        const TaggedValue* value = table.findNear(immediateInteger(c.key), hint);
        if (c.expected < 0) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_EQ(*value, immediateInteger(c.expected)) << c.name;
        }
        EXPECT_EQ(hint, c.hintAfter) << c.name;
    }
    // A deleted key is absent even with the hint at its old entry, and a
    // key put back after a rebuild is found where it now is.
    uint32_t hint = 6;
    ASSERT_NE(table.findNear(immediateInteger(6), hint), nullptr);
    table.remove(immediateInteger(6));
    EXPECT_EQ(table.findNear(immediateInteger(6), hint), nullptr);
    for (int i = 8; i < 40; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(100 + i));
    table.put(gc, immediateInteger(6), immediateInteger(6));
    const TaggedValue* back = table.findNear(immediateInteger(6), hint);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, immediateInteger(6));
    hint = 6;
    const TaggedValue* grown = table.findNear(immediateInteger(38), hint);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(*grown, immediateInteger(138));
}

TEST_F(PropertyHashtableTest, DontEnumerateMark) {
    TaggedValue hidden = withTag(interned("hidden"), StringTag);
    TaggedValue shown = withTag(interned("shown"), StringTag);
    table.put(gc, hidden, immediateInteger(1));
    table.put(gc, shown, immediateInteger(2));
    table.setEnumerable(hidden, false);
    EXPECT_TRUE(table.contains(hidden));
    EXPECT_EQ(table.get(hidden), immediateInteger(1));
    EXPECT_FALSE(table.isEnumerable(hidden));
    EXPECT_TRUE(table.isEnumerable(shown));
    EXPECT_EQ(enumerateKeys(), std::set<TaggedValue>{shown});
    // The mark survives a rebuild and can be cleared again.
    for (int i = 0; i < 40; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(i));
    EXPECT_FALSE(table.isEnumerable(hidden));
    EXPECT_EQ(table.get(hidden), immediateInteger(1));
    table.setEnumerable(hidden, true);
    EXPECT_TRUE(table.isEnumerable(hidden));
    EXPECT_EQ(enumerateKeys().count(hidden), 1u);
    EXPECT_FALSE(table.isEnumerable(withTag(interned("absent"), StringTag)));
}

TEST_F(PropertyHashtableTest, DeletingDuringEnumerationVisitsEveryOtherKeyOnce) {
    for (int i = 0; i < 100; ++i)
        table.put(gc, immediateInteger(i * 7), immediateInteger(i));
    std::multiset<TaggedValue> seen;
    for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i)) {
        TaggedValue key = table.keyAt(i);
        seen.insert(key);
        table.remove(key);
        // Deleting a key not yet visited removes it from the walk.
        table.remove(immediateInteger((integerOf(key) + 7) % 700));
    }
    for (TaggedValue key : seen)
        EXPECT_EQ(seen.count(key), 1u);
    EXPECT_GE(seen.size(), 50u);
    EXPECT_TRUE(enumerateKeys().empty());
}

TEST_F(PropertyHashtableTest, StoredKeysAndValuesAreCountedUntilRelease) {
    String* key = str("counted key");
    String* value = str("counted value");
    table.put(gc, withTag(key, StringTag), withTag(value, StringTag));
    EXPECT_EQ(key->refCount(), 1u);
    EXPECT_EQ(value->refCount(), 1u);
    // A rebuild moves the counts with the entries.
    for (int i = 0; i < 100; ++i)
        table.put(gc, immediateInteger(i), immediateInteger(i));
    EXPECT_EQ(key->refCount(), 1u);
    EXPECT_EQ(table.get(withTag(key, StringTag)), withTag(value, StringTag));
    table.remove(withTag(key, StringTag));
    EXPECT_EQ(key->refCount(), 0u);
    EXPECT_EQ(value->refCount(), 0u);
    table.put(gc, immediateInteger(1), withTag(value, StringTag));
    EXPECT_EQ(value->refCount(), 1u);
    table.releaseAll(gc);
    EXPECT_EQ(value->refCount(), 0u);
    EXPECT_EQ(table.capacity(), 0u);
}

__attribute__((noinline)) Hidden putGarbageKey(Collector& gc, PropertyHashtable& weak) {
    auto* key = static_cast<uint64_t*>(gc.allocate(32, kAllocPointers | kAllocZero));
    weak.put(gc, withTag(key, ObjectTag), immediateInteger(1));
    return Hidden(key);
}

TEST_F(PropertyHashtableTest, WeakKeyDisappearsAfterItsTargetIsCollected) {
    PropertyHashtable weak(8, PropertyHashtable::kWeakKeysFlag);
    RootRegion weakRoot(gc, &weak, sizeof weak);
    auto* kept = static_cast<uint64_t*>(gc.allocate(32, kAllocPointers | kAllocZero));
    RootRegion root(gc, &kept, sizeof kept);
    weak.put(gc, withTag(kept, ObjectTag), immediateInteger(2));
    Hidden lost = putGarbageKey(gc, weak);
    weak.put(gc, immediateInteger(5), immediateInteger(5)); // immediate keys are stored as they are
    EXPECT_EQ(weak.get(withTag(kept, ObjectTag)), immediateInteger(2));
    EXPECT_EQ(weak.count(), 3u);
    collect();
    // The dead key is found no more, reads back as null, and goes at the
    // next rebuild.
    uint32_t live = 0;
    for (uint32_t i = weak.nextIndex(0); i != 0; i = weak.nextIndex(i))
        live += weak.keyAt(i) != nullStringValue;
    EXPECT_EQ(live, 2u);
    for (int i = 0; i < 20; ++i)
        weak.put(gc, immediateInteger(100 + i), immediateInteger(i));
    EXPECT_EQ(weak.count(), 22u);
    EXPECT_EQ(weak.get(withTag(kept, ObjectTag)), immediateInteger(2));
    EXPECT_EQ(weak.get(immediateInteger(5)), immediateInteger(5));
    std::set<TaggedValue> keys;
    for (uint32_t i = weak.nextIndex(0); i != 0; i = weak.nextIndex(i))
        keys.insert(weak.keyAt(i));
    EXPECT_EQ(keys.count(withTag(kept, ObjectTag)), 1u);
    EXPECT_EQ(keys.count(nullStringValue), 0u);
    (void)lost;
    weak.releaseAll(gc);
}

} // namespace
} // namespace korvex::test
