// ArrayObject storage: dense and sparse elements, migration, length,
// deletes, enumeration order and a random comparison against a map model.
#include "tests/array/ArrayTestSupport.h"

#include <chrono>
#include <map>
#include <random>

namespace korvex::test {
namespace {

using array_natives::construct;
namespace an = array_natives;

// A single number is a length, while a single value of another type or several arguments become
// the elements.
TEST_F(ArrayTest, ConstructionByArguments) {
    TaggedValue three = immediateInteger(3);
    ArrayObject* a = arrayOf(construct(runtime, 1, &three));
    EXPECT_EQ(a->length(), 3u);
    // The length of 3 comes without elements: nothing is stored, and index 0 is a hole.
    EXPECT_EQ(a->denseCount(), 0u);
    EXPECT_FALSE(a->hasByIndex(0));
    TaggedValue big = runtime.doubleToValue(4294967295.0);
    EXPECT_EQ(arrayOf(construct(runtime, 1, &big))->length(), 4294967295u);
    // A negative number, a fraction and a number one above the largest length are refused, not
    // rounded or wrapped.
    for (double bad : {-1.0, 2.5, 4294967296.0}) {
        TaggedValue v = runtime.doubleToValue(bad);
        EXPECT_SCRIPT_ERROR(construct(runtime, 1, &v), ErrorClass::RangeError, 1005);
    }
    // The string looks like a number but is not one, so it becomes the only element instead of
    // asking for length 7.
    TaggedValue s = str("7");
    ArrayObject* one = arrayOf(construct(runtime, 1, &s));
    EXPECT_EQ(one->length(), 1u);
    EXPECT_EQ(one->getByIndex(0), s);
    TaggedValue several[3] = {immediateInteger(1), undefinedValue, s};
    ArrayObject* b = arrayOf(construct(runtime, 3, several));
    // An undefined argument is stored as an element, so it leaves no hole even though it joins as
    // empty text.
    EXPECT_TRUE(b->isFullyDense());
    EXPECT_EQ(joined(b), "1,,7");
}

// Instances of the array class and of a sealed subclass are told apart by asArray, which refuses
// the sealed one, and asAnyArray, which accepts it. Code that relies on the element rules has to
// use the former.
TEST_F(ArrayTest, ClassConstructionMakesArraysAndSealedSubclassesHaveNoElementRules) {
    ScriptInstance* made = prototype->createInstance(arrayTable, prototype);
    keep(made);
    ASSERT_NE(ArrayObject::asArray(made->asValue()), nullptr);
    made->setByIndex(2, trueValue);
    // Writing index 2 of the empty array moves the length to 3, which a sealed instance would not
    // do by itself.
    EXPECT_EQ(an::lengthOf(runtime, made), 3u);

    ScriptInstance* sealed = prototype->createInstance(sealedArrayTable, prototype);
    keep(sealed);
    EXPECT_EQ(ArrayObject::asArray(sealed->asValue()), nullptr);
    ASSERT_NE(ArrayObject::asAnyArray(sealed->asValue()), nullptr);
    // Elements are ordinary properties of a sealed object; the length is
    // only what the accessor recorded.
    EXPECT_SCRIPT_ERROR(sealed->setByIndex(0, trueValue), ErrorClass::ReferenceError, 1056);
    // Gives the sealed object a length of 2 without any elements, so that the join below has two
    // indices to read.
    ArrayObject::asAnyArray(sealed->asValue())->setLength(2);
    EXPECT_EQ(an::lengthOf(runtime, sealed), 2u);
    // Reads go along the delegate chain; a name found nowhere is an error.
    prototype->setByIndex(0, str("from"));
    prototype->setByIndex(1, str("prototype"));
    EXPECT_EQ(joined(sealed), "from,prototype");
    prototype->setLength(0);
    // With the prototype emptied, the length is still 2 but index 0 is found nowhere, and the read
    // raises instead of giving undefined.
    EXPECT_SCRIPT_ERROR(joined(sealed), ErrorClass::ReferenceError, 1069);
}

// Elements behind a gap are kept in the dynamic table until the gap closes; the write that closes
// it also moves the run that follows into the dense list.
TEST_F(ArrayTest, GapFillMigratesTheSparseRunBackIntoDense) {
    ArrayObject* a = array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_TRUE(a->isFullyDense());
    a->setByIndex(20, immediateInteger(20));
    a->setByIndex(22, immediateInteger(22));
    EXPECT_EQ(a->length(), 23u);
    EXPECT_EQ(a->denseCount(), 10u);
    // lowSparseIndex is the smallest index kept in the table, here 20 of 20 and 22.
    EXPECT_EQ(a->lowSparseIndex(), 20u);
    EXPECT_TRUE(a->dynamicTable()->contains(immediateInteger(20)));
    for (int i = 10; i < 20; ++i)
        a->setByIndex(static_cast<uint32_t>(i), immediateInteger(i));
    // 20 joins the dense list; 22 stays sparse behind the hole at 21.
    EXPECT_EQ(a->denseCount(), 21u);
    EXPECT_EQ(a->lowSparseIndex(), 22u);
    a->setByIndex(21, immediateInteger(21));
    EXPECT_TRUE(a->isFullyDense());
    // With 22 moved as well, the table holds no elements, which lowSparseIndex reports as 0.
    EXPECT_EQ(a->lowSparseIndex(), 0u);
    for (uint32_t i = 0; i < 23; ++i)
        EXPECT_EQ(a->getByIndex(i), immediateInteger(static_cast<int32_t>(i)));
}

// Dense indices are enumerated first and in order. Sparse elements and named properties share the
// table and follow in an order this test does not rely on.
TEST_F(ArrayTest, EnumerationGivesDenseIndicesThenTheTable) {
    ArrayObject* a = array({5, 6});
    a->setByIndex(10, immediateInteger(1));
    a->setByName(publicName("name"), trueValue);
    a->setByIndex(7, immediateInteger(2));
    std::vector<std::string> names = enumerated(a);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "0");
    EXPECT_EQ(names[1], "1");
    std::vector<std::string> rest(names.begin() + 2, names.end());
    // Sorted as text before comparing, so "10" comes before "7".
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"10", "7", "name"}));
    // Values follow the same positions.
    EXPECT_EQ(a->nextValueAt(a->nextIndex(0)), immediateInteger(5));
}

// Follows one array through deletes, holes that show the prototype, and changes of length, then
// checks which names count as indices. Later steps depend on the state left by earlier ones.
TEST_F(ArrayTest, LengthAndDeleteRules) {
    ArrayObject* a = array({0, 1, 2, 3, 4, 5});
    prototype->setByIndex(4, str("inherited"));
    EXPECT_TRUE(a->deleteByIndex(4));
    EXPECT_EQ(a->length(), 6u);
    // Deleting 4 ends the dense list at 0 to 3, and 5 has to move to the table. The length stays
    // 6, as a delete does not shorten the array.
    EXPECT_EQ(a->denseCount(), 4u);
    EXPECT_EQ(a->lowSparseIndex(), 5u);
    EXPECT_EQ(text(a->getByIndex(4)), "inherited");
    // hasByIndex looks at the array's own elements, so the inherited value that the read just
    // returned does not count.
    EXPECT_FALSE(a->hasByIndex(4));
    EXPECT_EQ(a->getByIndex(5), immediateInteger(5));
    prototype->deleteByIndex(4);
    EXPECT_EQ(a->getByIndex(4), undefinedValue);
    // Dense elements of the prototype show through holes as well.
    prototype->setByIndex(0, str("p0"));
    prototype->setByIndex(1, str("p1"));
    prototype->setByIndex(2, str("p2"));
    prototype->setByIndex(3, str("p3"));
    prototype->setByIndex(4, str("p4"));
    EXPECT_EQ(text(a->getByIndex(4)), "p4");
    EXPECT_EQ(text(a->getByName(publicName("4"))), "p4");
    // Empties the prototype again, so that the checks below see just the array's own elements.
    prototype->setLength(0);

    // Assigning the length by name cuts the array like setLength(3): the sparse 5 goes as well as
    // the dense 3, and the hole at 4 lies outside the new length.
    a->setByName(publicName("length"), immediateInteger(3));
    EXPECT_EQ(a->length(), 3u);
    EXPECT_EQ(a->lowSparseIndex(), 0u);
    EXPECT_FALSE(a->hasByIndex(5));
    EXPECT_TRUE(a->isFullyDense());
    a->setLength(10);
    EXPECT_EQ(a->length(), 10u);
    // Growing again makes holes and does not bring the removed element back.
    EXPECT_FALSE(a->hasByIndex(5));
    EXPECT_EQ(a->getByName(publicName("length")), immediateInteger(10));
    EXPECT_FALSE(a->deleteByName(publicName("length")));
    // A canonical index string is an element; other forms are names.
    a->setByName(publicName("01"), trueValue);
    EXPECT_EQ(a->length(), 10u);
    a->setByName(publicName("12"), trueValue);
    // "12" is written as element 12, so the length becomes 13, while "01" before it left the
    // length at 10.
    EXPECT_EQ(a->length(), 13u);
    a->setByName(publicName("4294967295"), trueValue);
    // The largest index is 4294967294, one below the largest length, so this string is an ordinary
    // name and the length stays 13.
    EXPECT_EQ(a->length(), 13u);
}

// Works near the top of the index range, where a loop over the whole length would take billions of
// steps. Operations must go by the stored elements instead, and the time limit at the end catches
// one that does not.
TEST_F(ArrayTest, HugeSparseLengthsNeverWalkEveryIndex) {
    ArrayObject* a = array({1});
    a->setByIndex(4294967294u, immediateInteger(2));
    a->setByIndex(3000000000u, immediateInteger(3));
    // The highest possible index gives the highest possible length, 4294967294 + 1, which still
    // fits in 32 bits.
    EXPECT_EQ(a->length(), 4294967295u);
    EXPECT_EQ(a->lowSparseIndex(), 3000000000u);
    EXPECT_EQ(valueToDouble(a->getByName(publicName("length"))), 4294967295.0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(array_natives::pop(runtime, a->asValue()), immediateInteger(2));
    // pop takes the element at 4294967294 and shortens the length by one; it does not drop back to
    // the next stored element at 3000000000.
    EXPECT_EQ(a->length(), 4294967294u);
    EXPECT_EQ(a->lowSparseIndex(), 3000000000u);
    EXPECT_TRUE(a->deleteByIndex(3000000000u));
    // The last sparse element is gone, so the value returns to 0, but the length is still
    // 4294967294.
    EXPECT_EQ(a->lowSparseIndex(), 0u);
    a->setByIndex(4000000000u, immediateInteger(4));
    // Cutting below 4000000000 has to remove that element although it lies far from the dense
    // part.
    a->setLength(3500000000u);
    EXPECT_FALSE(a->hasByIndex(4000000000u));
    EXPECT_EQ(a->length(), 3500000000u);
    a->setLength(1);
    // Element 0 remains and fills the whole length of 1.
    EXPECT_TRUE(a->isFullyDense());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A hole in the middle ends the dense list there, and filling it again restores the list.
TEST_F(ArrayTest, DeletingInsideDenseMakesTheTailSparse) {
    ArrayObject* a = array({0, 1, 2, 3});
    EXPECT_TRUE(a->deleteByIndex(1));
    EXPECT_EQ(a->denseCount(), 1u);
    // Element 0 stays dense, while 2 and 3 move to the table behind the hole at 1.
    EXPECT_EQ(a->lowSparseIndex(), 2u);
    EXPECT_EQ(enumerated(a).size(), 3u);
    a->setByIndex(1, immediateInteger(9));
    // Writing 1 extends the dense list to two elements, and 2 and 3 follow out of the table.
    EXPECT_TRUE(a->isFullyDense());
    EXPECT_EQ(joined(a), "0,9,2,3");
}

// Elements held only by the array (fresh strings, dense and sparse, and a
// list that grew and migrated) survive full collections.
TEST_F(ArrayTest, ElementsHeldOnlyByTheArraySurviveCollection) {
    ArrayObject* a = array();
    // Kept out of line so that the pointers to the new strings live in a frame that is gone when
    // the collection runs, leaving the array to keep them alive.
    auto fill = [&](uint32_t from, uint32_t to) __attribute__((noinline)) {
        for (uint32_t i = from; i < to; ++i) {
            std::string s = "element" + std::to_string(i);
            a->setByIndex(i, withTag(String::fromUtf8(gc, s.data(), s.size()), StringTag));
        }
    };
    fill(0, 300);
    // Leaves a gap from 300 to 499, so the first collection meets 300 dense and 300 sparse
    // elements.
    fill(500, 800);
    collectWithoutStackCopies();
    fill(300, 500); // migrates 500..799 back into dense
    EXPECT_TRUE(a->isFullyDense());
    collectWithoutStackCopies();
    a->deleteByIndex(100); // 101..799 move to the table
    collectWithoutStackCopies();
    for (uint32_t i = 0; i < 800; ++i) {
        if (i == 100) continue;
        ASSERT_EQ(text(a->getByIndex(i)), "element" + std::to_string(i));
    }
}

// Random operations against a model: a map of present indices and a length.
TEST_F(ArrayTest, RandomOperationsMatchAModel) {
    // The fixed seed repeats the same operations on each run, so a reported round and step can be
    // reached again.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        ArrayObject* a = array();
        std::map<uint32_t, int32_t> model;
        uint64_t length = 0;
        // An ASSERT in this lambda leaves just the lambda, which is why the loop below asks for
        // fatal failures after calling it.
        auto check = [&](int step) {
            ASSERT_EQ(a->length(), length) << "round " << round << " step " << step;
            uint32_t smallestSparse = 0;
            for (auto [index, value] : model) {
                ASSERT_TRUE(a->hasByIndex(index)) << index;
                ASSERT_EQ(a->getByIndex(index), immediateInteger(value)) << index;
                // The map runs in ascending order, so the first index at or past the dense count
                // is the smallest sparse one. If there is none the value stays 0, as
                // lowSparseIndex is expected to report.
                if (index >= a->denseCount() && smallestSparse == 0) smallestSparse = index;
            }
            // Writes by index stay below 40, but push and unshift can go past that, so a few
            // indices more are checked for both present elements and holes.
            for (uint32_t i = 0; i < 48; ++i)
                ASSERT_EQ(a->hasByIndex(i), model.count(i) == 1) << "index " << i << " step " << step;
            ASSERT_EQ(a->lowSparseIndex(), smallestSparse) << "step " << step;
            ASSERT_LE(a->denseCount(), a->length());
        };
        for (int step = 0; step < 200; ++step) {
            // The small range makes gaps open and close often within 200 steps.
            uint32_t i = random() % 40;
            int32_t v = static_cast<int32_t>(random() % 1000);
            switch (random() % 9) {
            case 0:
            case 1:
                a->setByIndex(i, immediateInteger(v));
                model[i] = v;
                length = std::max<uint64_t>(length, i + 1);
                break;
            case 2:
                a->deleteByIndex(i);
                // The length is left alone, even when the last element is deleted.
                model.erase(i);
                break;
            case 3:
                a->setLength(i);
                // Removes keys from i upwards: a length of 5 keeps 0 to 4.
                model.erase(model.lower_bound(i), model.end());
                length = i;
                break;
            case 4: {
                TaggedValue value = immediateInteger(v);
                array_natives::push(runtime, a->asValue(), 1, &value);
                // The new element goes to the old length, even when there are holes before it.
                model[static_cast<uint32_t>(length)] = v;
                ++length;
                break;
            }
            case 5: {
                if (length == 0) break;
                array_natives::pop(runtime, a->asValue());
                // The last index may be a hole; then nothing is erased and just the length
                // shrinks.
                model.erase(static_cast<uint32_t>(length - 1));
                --length;
                break;
            }
            case 6: {
                if (length == 0) break;
                array_natives::shift(runtime, a->asValue());
                // Holes are read as undefined and written back as values.
                std::map<uint32_t, int32_t> next;
                bool undefinedAppears = false;
                for (uint32_t k = 1; k < length; ++k) {
                    if (model.count(k)) next[k - 1] = model[k];
                    else undefinedAppears = true;
                }
                // With length 3 and elements at 0 and 2, the shift stores undefined at 0, which an
                // int32_t in the model cannot express.
                if (undefinedAppears) {
                    // The model holds integers only: restart this array.
                    a->setLength(0);
                    model.clear();
                    length = 0;
                    break;
                }
                model = next;
                --length;
                break;
            }
            case 7: {
                if (model.size() != length) break; // only the fully dense case keeps integers
                TaggedValue value = immediateInteger(v);
                array_natives::unshift(runtime, a->asValue(), 1, &value);
                std::map<uint32_t, int32_t> next{{0, v}};
                for (auto [k, x] : model)
                    next[k + 1] = x;
                model = next;
                ++length;
                break;
            }
            case 8: {
                if (model.size() != length || length < 2) break;
                uint32_t start = static_cast<uint32_t>(random() % length);
                TaggedValue args[3] = {immediateInteger(static_cast<int32_t>(start)), immediateInteger(1),
                                       immediateInteger(v)};
                array_natives::splice(runtime, a->asValue(), 3, args);
                // One element is removed and one inserted at the same place, so the splice acts as
                // an overwrite and the length stays the same.
                model[start] = v;
                break;
            }
            }
            check(step);
            // Stops at the first mismatch, since later steps would repeat the same failure.
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
} // namespace korvex::test
