// The Array natives on arrays (dense and sparse) and on array-like objects,
// and the sort glue over the sort engine.
#include "library/array/ArraySortHost.h"
#include "tests/array/ArrayTestSupport.h"

namespace korvex::test {
namespace {

namespace an = array_natives;

// Checks how slice and splice bring out-of-range positions back into an array of five elements,
// and that splice gives the same answer on an array that has had sparse elements.
TEST_F(ArrayTest, SliceAndSpliceClampTheirArguments) {
    struct Case {
        double start, end;
        const char* expected;
    };
    // Negative positions count from the end: -2 becomes 5 - 2 = 3, and -100 stops at 0. Ends past
    // the length stop at 5, NaN counts as 0, and a start behind the end, as in 3 to 1, gives an
    // empty array.
    for (const Case& c : {Case{0, 4294967295.0, "0,1,2,3,4"}, Case{1, 3, "1,2"}, Case{-2, 100, "3,4"},
                          Case{-100, 2, "0,1"}, Case{3, 1, ""}, Case{NAN, 2, "0,1"}}) {
        ArrayObject* a = array({0, 1, 2, 3, 4});
        EXPECT_EQ(joined(arrayOf(an::slice(runtime, a->asValue(), c.start, c.end))), c.expected)
            << c.start << " " << c.end;
    }
    struct SpliceCase {
        std::vector<int> args; // start, count, items...
        const char* removed;
        const char* after;
    };
    // With the count left out, {-1} removes from index 4 to the end. {3, 9, 7} asks for nine
    // elements but two are left, so 3 and 4 go and 7 takes their place. The count of -5 is taken
    // as 0, so 6 is inserted and nothing is removed.
    for (const SpliceCase& c : {SpliceCase{{1, 2}, "1,2", "0,3,4"}, SpliceCase{{-1}, "4", "0,1,2,3"},
                                SpliceCase{{1, 0, 7, 8}, "", "0,7,8,1,2,3,4"},
                                SpliceCase{{3, 9, 7}, "3,4", "0,1,2,7"}, SpliceCase{{0, -5, 6}, "", "6,0,1,2,3,4"}}) {
        for (bool sparse : {false, true}) {
            ArrayObject* a = array({0, 1, 2, 3, 4});
            // The writes at 9 and 6 leave gaps behind the dense elements and are cut off again by
            // setLength(5), and element 4 is deleted and written back. The array therefore changes
            // its storage several times but still reads 0,1,2,3,4, so both passes share the
            // expected texts.
            if (sparse) {
                // Same content, but stored with a hole that is filled by undefined later.
                a->setByIndex(9, immediateInteger(0));
                a->setLength(5);
                a->deleteByIndex(4);
                a->setByIndex(4, immediateInteger(4));
                a->setByIndex(6, immediateInteger(6));
                a->setLength(5);
            }
            std::vector<TaggedValue> args;
            for (int v : c.args)
                args.push_back(immediateInteger(v));
            ArrayObject* removed =
                arrayOf(an::splice(runtime, a->asValue(), static_cast<uint32_t>(args.size()), args.data()));
            EXPECT_EQ(joined(removed), c.removed);
            EXPECT_EQ(joined(a), c.after);
        }
    }
    // Without arguments the result is null, not an empty array.
    EXPECT_EQ(an::splice(runtime, array({1})->asValue(), 0, nullptr), nullObjectValue);
}

// Array arguments are spread with their holes, other arguments are appended as single elements: 4
// + 2 + 1 + 1 gives the length 8. The holes at 1 and 2 of the first array and at 1 of the second
// become real elements holding undefined, which is why hasByIndex(1) is true and the result has no
// sparse part.
TEST_F(ArrayTest, ConcatOfSparseArraysIsFullyDense) {
    ArrayObject* a = array({1});
    a->setByIndex(3, immediateInteger(4));
    ArrayObject* b = array({5});
    b->setLength(2);
    TaggedValue args[3] = {b->asValue(), str("x"), immediateInteger(9)};
    ArrayObject* c = arrayOf(an::concat(runtime, a->asValue(), 3, args));
    EXPECT_TRUE(c->isFullyDense());
    EXPECT_EQ(c->length(), 8u);
    EXPECT_EQ(c->getByIndex(1), undefinedValue);
    EXPECT_TRUE(c->hasByIndex(1));
    EXPECT_EQ(joined(c), "1,,,4,5,,x,9");
}

// Runs one chain of calls on an array and on a plain object with a length property, expecting the
// same results. The steps build on each other, so a changed expectation early in the chain affects
// the ones after it.
TEST_F(ArrayTest, JoinReverseShiftUnshiftOnArraysAndArrayLikes) {
    for (bool arrayLike : {false, true}) {
        ScriptInstance* o;
        if (arrayLike) {
            o = plainObject();
            for (int i = 0; i < 4; ++i)
                o->setByIndex(static_cast<uint32_t>(i), immediateInteger(i + 1));
            // On a plain object the length is an ordinary property, so the natives depend on
            // finding it here and have to write it back after each change of size.
            o->setByName(publicName("length"), immediateInteger(4));
        } else {
            o = array({1, 2, 3, 4});
        }
        TaggedValue v = o->asValue();
        EXPECT_EQ(text(an::join(runtime, v, str(" - "))), "1 - 2 - 3 - 4");
        an::reverse(runtime, v);
        EXPECT_EQ(joined(o), "4,3,2,1");
        EXPECT_EQ(an::shift(runtime, v), immediateInteger(4));
        // The null is a real element that joins as empty text: after the shift leaves 3,2,1, the
        // unshift gives five elements that read "a,,3,2,1".
        TaggedValue items[2] = {str("a"), nullObjectValue};
        EXPECT_EQ(an::unshift(runtime, v, 2, items), immediateInteger(5));
        EXPECT_EQ(joined(o), "a,,3,2,1");
        EXPECT_EQ(an::pop(runtime, v), immediateInteger(1));
        // The count of 1 passes just items[0], so a single "a" is pushed and the length returns to
        // 5 after the pop.
        EXPECT_EQ(an::push(runtime, v, 1, items), immediateInteger(5));
        EXPECT_EQ(joined(o), "a,,3,2,a");
        EXPECT_EQ(an::lengthOf(runtime, o), 5u);
        // The search starts at 1 and so skips the "a" at index 0 and finds the pushed one at 4.
        EXPECT_EQ(an::indexOf(runtime, v, str("a"), 1), 4);
    }
    // Every kind of element, with an empty separator and the default one.
    TaggedValue mixed[8] = {immediateInteger(-268435456), immediateInteger(0), str("x"), runtime.doubleToValue(1.5),
                            nullObjectValue, undefinedValue, trueValue, runtime.doubleToValue(-1e21)};
    // Eight arguments become eight elements; a lone number would be taken as a length instead.
    TaggedValue kinds = an::construct(runtime, 8, mixed);
    // The leading digits are two elements run together, -268435456 and 0. Null and undefined add
    // no text, so 1.5 is followed directly by true.
    EXPECT_EQ(text(an::join(runtime, kinds, str(""))), "-2684354560x1.5true-1e+21");
    // An undefined separator means a comma, and the empty elements still get their separators,
    // giving three commas in a row after 1.5.
    EXPECT_EQ(text(an::join(runtime, kinds, undefinedValue)), "-268435456,0,x,1.5,,,true,-1e+21");
    EXPECT_EQ(text(an::join(runtime, array()->asValue(), str("-"))), "");
    // Receivers that are not objects get the neutral results.
    EXPECT_EQ(an::pop(runtime, immediateInteger(3)), undefinedValue);
    EXPECT_EQ(an::slice(runtime, undefinedValue, 0, 1), nullObjectValue);
    // The string does contain "a", but a string receiver is not searched as if it were a list of
    // characters.
    EXPECT_EQ(an::indexOf(runtime, str("abc"), str("a"), 0), -1);
}

// Growing an array past kMaxLength has to fail before anything is changed, whereas an array-like
// object has no such limit.
TEST_F(ArrayTest, LengthsBeyondTheIndexRangeAreRangeErrors) {
    ArrayObject* a = array({1});
    a->setLength(ArrayObject::kMaxLength);
    TaggedValue item = immediateInteger(2);
    EXPECT_SCRIPT_ERROR(an::push(runtime, a->asValue(), 1, &item), ErrorClass::RangeError, 1005);
    EXPECT_SCRIPT_ERROR(an::unshift(runtime, a->asValue(), 1, &item), ErrorClass::RangeError, 1005);
    TaggedValue spliceArgs[3] = {immediateInteger(0), immediateInteger(0), item};
    EXPECT_SCRIPT_ERROR(an::splice(runtime, a->asValue(), 3, spliceArgs), ErrorClass::RangeError, 1005);
    // The failed calls must leave no trace: had unshift or splice moved elements before checking
    // the new length, the dense count or the length would differ here.
    EXPECT_EQ(a->length(), ArrayObject::kMaxLength);
    EXPECT_EQ(a->denseCount(), 1u);
    // An array-like object's length simply goes on past 2^32 - 1.
    ScriptInstance* o = plainObject();
    o->setByName(publicName("length"), runtime.doubleToValue(4294967295.0));
    // The element is stored at the old length, 4294967295, and the new length is one more. That
    // number is too large for an array index, so the element is looked up by name.
    EXPECT_EQ(valueToDouble(an::push(runtime, o->asValue(), 1, &item)), 4294967296.0);
    EXPECT_EQ(o->getByName(publicName("4294967295")), item);
    EXPECT_EQ(text(an::toString(runtime, array({1, 2})->asValue())), "1,2");
    // toString insists on a real array, unlike push above, which accepts the same object.
    EXPECT_SCRIPT_ERROR(an::toString(runtime, o->asValue()), ErrorClass::TypeError, 1034);
}

// Covers the start position of both searches on 1,2,3,1, where the sought value sits at both ends
// so that the result shows which way and from where the search went.
TEST_F(ArrayTest, IndexOfAndLastIndexOfBounds) {
    ArrayObject* a = array({1, 2, 3, 1});
    TaggedValue one = immediateInteger(1);
    struct Case {
        bool last;
        int32_t from;
        int32_t expected;
    };
    // A negative start has the length added: -1 becomes 3, and -2 becomes 2, from where the
    // backward search reaches index 0. Starts too far below zero are clamped to 0 in both
    // directions, so lastIndexOf from -10 still finds the element at 0 instead of returning -1.
    for (const Case& c : {Case{false, 0, 0}, Case{false, 1, 3}, Case{false, 100, -1}, Case{false, -1, 3},
                          Case{false, -100, 0}, Case{true, 2147483647, 3}, Case{true, 2, 0}, Case{true, -10, 0},
                          Case{true, -2, 0}}) {
        int32_t found = c.last ? an::lastIndexOf(runtime, a->asValue(), one, c.from)
                               : an::indexOf(runtime, a->asValue(), one, c.from);
        EXPECT_EQ(found, c.expected) << c.last << " " << c.from;
    }
    // Strict equality: the string "1" is not the number 1; a double 1 is.
    EXPECT_EQ(an::indexOf(runtime, a->asValue(), str("1"), 0), -1);
    // The match is the last element, so a search that stopped one short would miss it.
    EXPECT_EQ(an::indexOf(runtime, array({1, 2, 3})->asValue(), immediateInteger(3), 0), 2);
}

// A callback's result counts just when it is the boolean true. The integer 1, which a script
// condition would accept, is treated as a refusal by every, some and filter.
TEST_F(ArrayTest, IterationMethodsTestForExactlyTrue) {
    ArrayObject* a = array({1, 2, 3, 4});
    std::vector<TaggedValue> receivers;
    // Records its receiver on each call, which shows both what was passed as this and how many
    // calls were made.
    TestFunction* returnsOne = function([&](TaggedValue self, uint32_t, const TaggedValue*) {
        receivers.push_back(self);
        return immediateInteger(1);
    });
    TestFunction* even = function([&](TaggedValue, uint32_t argc, const TaggedValue* args) {
        EXPECT_EQ(argc, 3u);
        return booleanValue(integerOf(args[0]) % 2 == 0);
    });
    // Combines value and index, so the map result also proves that the index is the second
    // argument: 1*2+0, 2*2+1, 3*2+2 and 4*2+3 give 2,5,8,11.
    TestFunction* doubled = function([&](TaggedValue, uint32_t, const TaggedValue* args) {
        return immediateInteger(integerOf(args[0]) * 2 + integerOf(args[1]));
    });
    TaggedValue thisObject = plainObject()->asValue();
    EXPECT_FALSE(an::every(runtime, a->asValue(), returnsOne, thisObject));
    // One recorded receiver means that every() stopped at the first result that was not true.
    EXPECT_EQ(receivers, std::vector<TaggedValue>{thisObject});
    EXPECT_FALSE(an::some(runtime, a->asValue(), returnsOne, nullObjectValue));
    EXPECT_TRUE(an::some(runtime, a->asValue(), even, nullObjectValue));
    EXPECT_FALSE(an::every(runtime, a->asValue(), even, nullObjectValue));
    EXPECT_EQ(joined(arrayOf(an::filter(runtime, a->asValue(), even, nullObjectValue))), "2,4");
    EXPECT_EQ(joined(arrayOf(an::filter(runtime, a->asValue(), returnsOne, nullObjectValue))), "");
    EXPECT_EQ(joined(arrayOf(an::map(runtime, a->asValue(), doubled, nullObjectValue))), "2,5,8,11");
    // The calls to some and filter above have added receivers too, so the list is emptied before
    // counting.
    receivers.clear();
    an::forEach(runtime, a->asValue(), returnsOne, nullObjectValue);
    // forEach ignores what the callback returns and visits the four elements.
    EXPECT_EQ(receivers.size(), 4u);
    // Null callbacks and non-object receivers give the neutral results.
    EXPECT_TRUE(an::every(runtime, a->asValue(), nullptr, nullObjectValue));
    EXPECT_FALSE(an::some(runtime, undefinedValue, even, nullObjectValue));
    EXPECT_EQ(arrayOf(an::map(runtime, undefinedValue, doubled, nullObjectValue))->length(), 0u);
    // A bound method with its own receiver cannot take another one.
    ScriptInstance* bound = MethodClosure::create(tableFor(runtime.builtinType(BuiltinType::MethodClosure)),
                                                  runtime.objectPrototype(), nullptr, a->asValue());
    keep(bound);
    EXPECT_SCRIPT_ERROR(an::forEach(runtime, a->asValue(), bound, thisObject), ErrorClass::TypeError, 1510);
    EXPECT_SCRIPT_ERROR(an::map(runtime, a->asValue(), bound, thisObject), ErrorClass::TypeError, 1510);
    // An error from the callback leaves the loop.
    int calls = 0;
    // The first call has to return true, or every() would end there and the throw on the second
    // call would not be reached. The count of 2 afterwards shows that elements 3 and 4 were not
    // visited.
    TestFunction* throws = function([&](TaggedValue, uint32_t, const TaggedValue*) -> TaggedValue {
        if (++calls == 2) throw ScriptErrorThrown{ErrorClass::TypeError, 1009};
        return trueValue;
    });
    EXPECT_SCRIPT_ERROR(an::every(runtime, a->asValue(), throws, nullObjectValue), ErrorClass::TypeError, 1009);
    EXPECT_EQ(calls, 2);
}

// Goes through the sort options, which are bits that can be combined: 1 ignores case, 2 reverses,
// 4 demands unique elements, 8 returns indices and 16 compares as numbers.
TEST_F(ArrayTest, SortGlueOrdersAndReports) {
    ArrayObject* a = array({10, 9, 1});
    EXPECT_EQ(an::sort(runtime, a->asValue(), 0, nullptr), a->asValue());
    // Without options the elements are compared as text, so "10" comes before "9". The array is
    // sorted in place and returned itself.
    EXPECT_EQ(joined(a), "1,10,9");
    TaggedValue numeric = immediateInteger(16);
    an::sort(runtime, a->asValue(), 1, &numeric);
    EXPECT_EQ(joined(a), "1,9,10");

    struct OptionCase {
        uint32_t options;
        const char* expected;
    };
    // Plain text order puts the capital C before the small letters. Ignoring case moves it behind
    // b, and bit 2 turns either order round, so 3 gives C,b,a.
    for (const OptionCase& c : {OptionCase{0, "C,a,b"}, OptionCase{1, "a,b,C"}, OptionCase{2, "b,a,C"},
                                OptionCase{3, "C,b,a"}}) {
        ArrayObject* letters = array();
        for (const char* letter : {"b", "C", "a"})
            letters->setByIndex(letters->length(), str(letter));
        TaggedValue option = immediateInteger(static_cast<int32_t>(c.options));
        an::sort(runtime, letters->asValue(), 1, &option);
        EXPECT_EQ(joined(letters), c.expected) << c.options;
    }
    ArrayObject* descending = array({1, 3, 2, 20});
    TaggedValue numericDescending = immediateInteger(16 | 2);
    an::sort(runtime, descending->asValue(), 1, &numericDescending);
    EXPECT_EQ(joined(descending), "20,3,2,1");

    ArrayObject* same = array({1, 1});
    TaggedValue unique = immediateInteger(4);
    // Two equal elements break the uniqueness demand, and the call reports that with the integer 0
    // in place of an array.
    EXPECT_EQ(an::sort(runtime, same->asValue(), 1, &unique), immediateInteger(0));

    ArrayObject* b = array({3, 1, 2});
    TaggedValue indexed = immediateInteger(8);
    // The result lists where the sorted values are found: 1 is at index 1, 2 at index 2 and 3 at
    // index 0. The array itself keeps its order.
    EXPECT_EQ(joined(arrayOf(an::sort(runtime, b->asValue(), 1, &indexed))), "1,2,0");
    EXPECT_EQ(joined(b), "3,1,2");

    // Strings with an undefined and a hole: the hole is deleted at the end.
    ArrayObject* c = array();
    c->setByIndex(0, str("b"));
    c->setByIndex(1, undefinedValue);
    c->setByIndex(2, str("a"));
    c->setLength(4);
    an::sort(runtime, c->asValue(), 0, nullptr);
    // Values come first, then undefined, then the hole. Index 2 therefore exists and holds
    // undefined, index 3 does not exist, and the length stays 4.
    EXPECT_EQ(c->getByIndex(0), str("a"));
    EXPECT_EQ(c->getByIndex(1), str("b"));
    EXPECT_TRUE(c->hasByIndex(2));
    EXPECT_FALSE(c->hasByIndex(3));
    EXPECT_EQ(c->length(), 4u);

    ArrayObject* d = array();
    d->setByIndex(0, immediateInteger(1));
    d->setByIndex(1, undefinedValue);
    // A numeric sort does not push undefined to the end as the text sort does; it raises a type
    // error.
    EXPECT_SCRIPT_ERROR(an::sort(runtime, d->asValue(), 1, &numeric), ErrorClass::TypeError, 1034);
    TaggedValue notAFunction = plainObject()->asValue();
    // A first argument that is a plain object is neither a comparator nor an options number.
    EXPECT_SCRIPT_ERROR(an::sort(runtime, d->asValue(), 1, &notAFunction), ErrorClass::TypeError, 1034);
    EXPECT_EQ(an::sort(runtime, immediateInteger(1), 0, nullptr), undefinedValue);
}

// Covers sorting with a script comparator and sorting records by one or two of their fields.
TEST_F(ArrayTest, SortWithComparatorAndSortOnFields) {
    ArrayObject* a = array({5, 3, 8, 1});
    TaggedValue seenThis = 0;
    TestFunction* descending = function([&](TaggedValue self, uint32_t, const TaggedValue* args) {
        seenThis = self;
        // For 5 and 3 this gives 3 - 5 = -2, and a negative result keeps the first argument in
        // front, so larger numbers come first.
        return immediateInteger(integerOf(args[1]) - integerOf(args[0]));
    });
    TaggedValue comparator = descending->asValue();
    an::sort(runtime, a->asValue(), 1, &comparator);
    EXPECT_EQ(joined(a), "8,5,3,1");
    // The comparator is called with the sorted array as its receiver.
    EXPECT_EQ(seenThis, a->asValue());

    auto record = [&](int x, int y) {
        ScriptInstance* o = plainObject();
        o->setByName(publicName("a"), immediateInteger(x));
        o->setByName(publicName("b"), immediateInteger(y));
        return o->asValue();
    };
    ArrayObject* rows = array();
    for (auto [x, y] : {std::pair{2, 1}, {10, 5}, {2, 7}, {1, 0}})
        rows->setByIndex(rows->length(), record(x, y));
    ArrayObject* names = array();
    names->setByIndex(0, str("a"));
    names->setByIndex(1, str("b"));
    // The options go with the names by position: a is compared as a number, ascending, and b in
    // reverse. As numbers 2 comes before 10, and the two rows with a equal to 2 are ordered by b,
    // 7 before 1.
    ArrayObject* options = array({16, 2});
    an::sortOn(runtime, rows->asValue(), names->asValue(), options->asValue());
    std::string order;
    for (uint32_t i = 0; i < rows->length(); ++i) {
        ScriptInstance* row = pointerOf<ScriptInstance>(rows->getByIndex(i));
        order += text(row->getByName(publicName("a"))) + "/" + text(row->getByName(publicName("b"))) + " ";
    }
    EXPECT_EQ(order, "1/0 2/7 2/1 10/5 ");

    // One field: elements that are not objects go to the end.
    ArrayObject* mixed = array();
    mixed->setByIndex(0, immediateInteger(7));
    mixed->setByIndex(1, record(3, 0));
    mixed->setByIndex(2, record(1, 0));
    an::sortOn(runtime, mixed->asValue(), str("a"), immediateInteger(16));
    EXPECT_EQ(text(pointerOf<ScriptInstance>(mixed->getByIndex(0))->getByName(publicName("a"))), "1");
    // The 7 started in front and has no field to compare, so it ends up behind both records.
    EXPECT_EQ(mixed->getByIndex(2), immediateInteger(7));
}

} // namespace
} // namespace korvex::test
