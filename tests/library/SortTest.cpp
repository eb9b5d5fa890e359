/*
 * Runs the array sorter against an in-memory host and checks the result kind, error code, index
 * list and final elements. It starts with hand-written cases for options, arguments, failures and
 * field sorts. Later tests draw random receivers from fixed seeds and compare the sorter with a
 * second sort, which is written recursively over a permutation and shares no ordering code with
 * the sorter. Because that second sort also imitates the partition steps, one test can demand the
 * same comparator calls in the same order. Tags on the elements identify them where values repeat,
 * and the host's read and write counters show when a sort stopped before touching the receiver.
 */
#include "library/sort/ArraySorter.h"
#include "tests/library/SortTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

using sorttest::FailingStore;
using sorttest::SortTestHost;
using sorttest::TV;
using Sorter = ArraySorter<SortTestHost>;
using Kind = SortResult::Kind;
using Elements = std::vector<std::optional<TV>>;

TV I(int32_t v) { return TV::integer(v); }
TV D(double v) { return TV::number(v); }
TV S(const char16_t* v) { return TV::string(v); }
// An empty optional stands for a hole, which is distinct from a present element whose value is
// undefined: the two print differently and end up in different places after a sort.
const std::optional<TV> kHole;

SortResult sortWith(SortTestHost& host, std::vector<TV> args) { return Sorter::sort(host, args); }

// The elements as text, "-" for a hole, for readable comparisons.
std::vector<std::string> shown(const SortTestHost& host)
{
    std::vector<std::string> out;
    // Runs to receiverLength rather than elements.size(), so positions the vector does not reach
    // count as holes too.
    for (uint32_t k = 0; k < host.receiverLength; ++k) {
        if (k >= host.elements.size() || !host.elements[k]) {
            out.push_back("-");
        } else {
            std::u16string text = sorttest::textOf(*host.elements[k]);
            // Copies char by char from 16-bit units, so comparisons through this helper only make
            // sense for ASCII text.
            out.push_back(std::string(text.begin(), text.end()));
        }
    }
    return out;
}

using Shown = std::vector<std::string>;

// For kinds other than Receiver, expected repeats the input, since those outcomes must leave the
// elements alone. indices stays empty unless the kind is IndexArray.
struct SortCase {
    Elements input;
    std::vector<TV> args;
    Kind kind;
    Shown expected; // the receiver afterwards
    std::vector<uint32_t> indices = {};
};

TEST(ArraySorter, SortsWithEveryBuiltinComparison)
{
    const uint32_t N = SortOptions::NUMERIC;
    const uint32_t C = SortOptions::CASEINSENSITIVE;
    const uint32_t R = SortOptions::DESCENDING;
    const uint32_t U = SortOptions::UNIQUESORT;
    const uint32_t X = SortOptions::RETURNINDEXEDARRAY;
    // An index list names old positions in sorted order: 30, 10, 20 gives {1, 2, 0} because 10 was
    // at 1, 20 at 2 and 30 at 0. With "b", hole, undefined, "a" it is {3, 0, 2, 1}, so undefined
    // and then the hole keep their places at the end. The default order is by text, which is why
    // 10 comes before 9 until NUMERIC is given.
    const SortCase cases[] = {
        {{I(3), I(1), I(2)}, {}, Kind::Receiver, {"1", "2", "3"}},
        {{I(10), I(9), I(1)}, {}, Kind::Receiver, {"1", "10", "9"}},
        {{I(1), I(9), I(10)}, {I(N)}, Kind::Receiver, {"1", "9", "10"}},
        {{I(1), I(9), I(10)}, {I(N | R)}, Kind::Receiver, {"10", "9", "1"}},
        {{S(u"b"), TV::undefined(), S(u"a")}, {}, Kind::Receiver, {"a", "b", "undefined"}},
        {{S(u"b"), kHole, S(u"a")}, {}, Kind::Receiver, {"a", "b", "-"}},
        {{kHole, TV::undefined(), S(u"c"), kHole, S(u"a")}, {}, Kind::Receiver, {"a", "c", "undefined", "-", "-"}},
        {{S(u"b"), TV::undefined(), S(u"a")}, {I(R)}, Kind::Receiver, {"b", "a", "undefined"}},
        {{S(u"b"), S(u"B"), S(u"a"), S(u"A")}, {}, Kind::Receiver, {"A", "B", "a", "b"}},
        {{S(u"b"), S(u"C"), S(u"a")}, {I(C)}, Kind::Receiver, {"a", "b", "C"}},
        {{S(u"b"), S(u"C"), S(u"a")}, {I(C | R)}, Kind::Receiver, {"C", "b", "a"}},
        {{D(NAN), I(3), D(-INFINITY), S(u"2"), D(0.5)}, {I(N)}, Kind::Receiver, {"-Infinity", "0.5", "2", "3", "NaN"}},
        {{I(1), I(1)}, {I(U)}, Kind::Zero, {"1", "1"}},
        {{S(u"a"), S(u"A")}, {I(U)}, Kind::Receiver, {"A", "a"}},
        {{S(u"a"), S(u"A")}, {I(U | C)}, Kind::Zero, {"a", "A"}},
        {{I(2), I(1), TV::undefined(), TV::undefined()}, {I(U)}, Kind::Zero, {"2", "1", "undefined", "undefined"}},
        {{D(INFINITY), I(1), D(INFINITY)}, {I(U | N)}, Kind::Zero, {"Infinity", "1", "Infinity"}},
        {{D(NAN), D(NAN)}, {I(U | N)}, Kind::Zero, {"NaN", "NaN"}},
        {{I(30), I(10), I(20)}, {I(X)}, Kind::IndexArray, {"30", "10", "20"}, {1, 2, 0}},
        {{S(u"b"), kHole, TV::undefined(), S(u"a")}, {I(X)}, Kind::IndexArray, {"b", "-", "undefined", "a"},
         {3, 0, 2, 1}},
        {{I(30), I(10), I(20)}, {I(X | N | R)}, Kind::IndexArray, {"30", "10", "20"}, {0, 2, 1}},
        {{I(2), I(1)}, {I(X | U)}, Kind::IndexArray, {"2", "1"}, {1, 0}},
        {{I(7)}, {}, Kind::Receiver, {"7"}},
        {{}, {I(N)}, Kind::Receiver, {}},
    };
    for (const SortCase& c : cases) {
        SortTestHost host(c.input);
        SortResult result = sortWith(host, c.args);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(shown(host), c.expected);
        EXPECT_EQ(result.indices, c.indices);
        // A sort that answers with zero or an index list must not store anything, not even the
        // same values. The text comparison above could not reveal such a store, so the counter is
        // checked.
        if (c.kind != Kind::Receiver) {
            EXPECT_EQ(host.writes, 0);
        }
    }
}

TEST(ArraySorter, NumericComparisonRejectsValuesThatAreNotNumbers)
{
    // A hole is rejected just as undefined is, and one bad element is enough wherever it stands in
    // the row.
    const Elements rejected[] = {
        {I(1), TV::undefined()},
        {I(1), kHole, I(0)},
        {I(1), S(u"x")},
        {S(u""), S(u"1e"), I(2)},
        {I(2), TV::null(), TV::object(0)},
    };
    for (const Elements& input : rejected) {
        SortTestHost host(input);
        // Adds an entry to objects because one row refers to object 0.
        host.objects.emplace_back();
        SortResult result = sortWith(host, {I(SortOptions::NUMERIC)});
        EXPECT_EQ(result.kind, Kind::Error);
        EXPECT_EQ(result.errorCode, 1034);
        EXPECT_EQ(host.writes, 0);
    }
    // NaN itself is a number value, and text that converts is accepted.
    SortTestHost host({D(NAN), S(u" 12 "), TV::null(), I(5)});
    EXPECT_EQ(sortWith(host, {I(SortOptions::NUMERIC)}).kind, Kind::Receiver);
    // null sorts as 0 and " 12 " as 12, but the receiver gets the original elements back, not
    // their converted numbers. NaN goes last.
    EXPECT_EQ(shown(host), (Shown{"null", "5", " 12 ", "NaN"}));
}

TEST(ArraySorter, ArgumentsAreChecked)
{
    struct ArgCase {
        std::vector<TV> args;
        Kind kind;
    };
    // An explicit undefined as the only argument is an error, whereas an empty argument list is a
    // valid default sort. The second argument is checked only after a function: with a number
    // first, even text in second place is ignored.
    const ArgCase cases[] = {
        {{S(u"x")}, Kind::Error},
        {{TV::undefined()}, Kind::Error},
        {{TV::null()}, Kind::Error},
        {{TV::object(0)}, Kind::Error},
        {{TV::function(0), S(u"2")}, Kind::Error},
        {{TV::function(0), TV::undefined()}, Kind::Error},
        {{TV::function(0)}, Kind::Receiver},
        {{TV::function(0), D(2)}, Kind::Receiver},
        {{I(0), S(u"ignored")}, Kind::Receiver},
    };
    for (const ArgCase& c : cases) {
        SortTestHost host({I(2), I(1)});
        host.objects.emplace_back();
        host.comparator = [](const TV& a, const TV& b) { return I(a.i - b.i); };
        SortResult result = sortWith(host, c.args);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Error) {
            EXPECT_EQ(result.errorCode, 1034);
            // Arguments have to be judged before the first element is read, so a rejected call
            // leaves no trace on the receiver.
            EXPECT_EQ(host.reads, 0);
        }
    }
    // A receiver that is not an object gives Undefined from both entry points, not an error.
    SortTestHost notAnObject({I(2), I(1)});
    notAnObject.receiverObject = false;
    EXPECT_EQ(sortWith(notAnObject, {}).kind, Kind::Undefined);
    EXPECT_EQ(Sorter::sortOn(notAnObject, S(u"x"), I(0)).kind, Kind::Undefined);
}

TEST(ArraySorter, LengthsOutsideTheSortableRangeAreNotRead)
{
    // Zero, one past the limit and the largest 32-bit value. The result is the receiver itself
    // even though an index array was requested, and no element is read, so the host needs no
    // elements to match the claimed length.
    for (uint32_t length : {0u, SortOptions::kMaxLength + 1, 0xFFFFFFFFu}) {
        SortTestHost host;
        host.receiverLength = length;
        EXPECT_EQ(sortWith(host, {I(SortOptions::RETURNINDEXEDARRAY)}).kind, Kind::Receiver);
        EXPECT_EQ(host.reads, 0);
        EXPECT_EQ(host.writes, 0);
    }
}

TEST(ArraySorter, AllocationFailureIsAnErrorAndLeavesTheReceiver)
{
    // FailingStore replaces the host's usual storage so that the sorter's allocation fails. The
    // receiver must then still hold 2 in front, with no write counted.
    sorttest::BasicSortTestHost<FailingStore> host({I(2), I(1)});
    SortResult result = ArraySorter<sorttest::BasicSortTestHost<FailingStore>>::sort(host, {});
    EXPECT_EQ(result.kind, Kind::Error);
    EXPECT_EQ(result.errorCode, 1000);
    EXPECT_EQ(host.writes, 0);
    EXPECT_EQ(host.elements[0]->i, 2);
}

TEST(ArraySorter, ComparatorResultsAndExceptions)
{
    // Results that are not ints reduce to their sign; NaN counts as equal.
    SortTestHost host({I(1), I(3), I(2)});
    // For 1 and 2 the result is 0.25, which would become 0, or equal, if it were cut to an int.
    // The sign has to be taken from the double. Subtracting a from b also makes the order
    // descending.
    host.comparator = [](const TV& a, const TV& b) { return D((b.i - a.i) * 0.25); };
    ASSERT_EQ(sortWith(host, {TV::function(0)}).kind, Kind::Receiver);
    EXPECT_EQ(shown(host), (Shown{"3", "2", "1"}));

    SortTestHost equal({I(1), I(2)});
    equal.comparator = [](const TV&, const TV&) { return D(NAN); };
    // Since NaN means equal, the two different numbers count as duplicates and the unique sort
    // answers zero.
    EXPECT_EQ(sortWith(equal, {TV::function(0), I(SortOptions::UNIQUESORT)}).kind, Kind::Zero);

    SortTestHost throwing({I(3), I(1), I(2), I(5), I(4)});
    int calls = 0;
    throwing.comparator = [&](const TV& a, const TV& b) {
        // The fourth call falls in the middle of the sort. The exception must reach the caller
        // with nothing written, which holds only if the order is worked out completely before
        // elements are stored back.
        if (++calls == 4) {
            throw std::runtime_error("comparator failed");
        }
        return I(a.i - b.i);
    };
    EXPECT_THROW(sortWith(throwing, {TV::function(0)}), std::runtime_error);
    EXPECT_EQ(throwing.writes, 0);
    EXPECT_EQ(shown(throwing), (Shown{"3", "1", "2", "5", "4"}));
}

TEST(ArraySorter, SortOnOneFieldMovesNonObjectsBehind)
{
    SortTestHost host;
    TV x2 = host.makeObject({{u"x", I(2)}});
    TV x1 = host.makeObject({{u"x", I(1)}});
    TV x10 = host.makeObject({{u"x", I(10)}});
    TV none = host.makeObject({});
    x2.tag = 0;
    x1.tag = 1;
    x10.tag = 2;
    none.tag = 3;
    // Objects, plain values, a hole and undefined are interleaved, so the checks below show both
    // the order among the objects and what happens to the rest.
    host.elements = {S(u"z"), x2, I(7), x10, kHole, x1, none, TV::undefined()};
    host.receiverLength = 8;

    // Objects report their own tag, holes -9 and other values -1. Plain values share one number,
    // so their relative order is checked through their text instead.
    auto tags = [&](const SortTestHost& h) {
        std::vector<int> out;
        for (const auto& e : h.elements) {
            out.push_back(!e ? -9 : (e->kind == TV::Kind::Object ? e->tag : -1));
        }
        return out;
    };
    // Sorting works in place, so each variant starts from its own copy of the unsorted host.
    SortTestHost byText = host;
    ASSERT_EQ(Sorter::sortOn(byText, S(u"x"), I(0)).kind, Kind::Receiver);
    // String order of the field values: "1", "10", "2", "undefined"; then the
    // non-objects in their order, then the hole.
    EXPECT_EQ(tags(byText), (std::vector<int>{1, 2, 0, 3, -1, -1, -1, -9}));
    EXPECT_EQ(shown(byText)[4], "z");
    EXPECT_EQ(shown(byText)[5], "7");
    EXPECT_EQ(shown(byText)[6], "undefined");

    SortTestHost byNumber = host;
    ASSERT_EQ(Sorter::sortOn(byNumber, S(u"x"), I(SortOptions::NUMERIC | SortOptions::DESCENDING)).kind,
              Kind::Receiver);
    // The object without x converts to NaN, which ranks above numbers and so comes first when
    // descending. The non-objects stay behind, because the direction applies only among the
    // objects.
    EXPECT_EQ(tags(byNumber), (std::vector<int>{3, 2, 0, 1, -1, -1, -1, -9}));

    SortTestHost indexed = host;
    SortResult result = Sorter::sortOn(indexed, S(u"x"), I(SortOptions::NUMERIC | SortOptions::RETURNINDEXEDARRAY));
    ASSERT_EQ(result.kind, Kind::IndexArray);
    // Positions 5, 1, 3 hold the objects with x of 1, 2 and 10, and 6 the one without x. Then come
    // the non-objects from 0, 2, 7 and finally the hole from 4.
    EXPECT_EQ(result.indices, (std::vector<uint32_t>{5, 1, 3, 6, 0, 2, 7, 4}));
    EXPECT_EQ(indexed.writes, 0);
}

TEST(ArraySorter, SortOnSeveralFieldsWithPerFieldOptions)
{
    SortTestHost host;
    struct Row {
        int a;
        const char16_t* b;
    };
    // The values 9 and 10 of a occur twice, so b has to settle those ties, and text and numeric
    // order of a differ.
    const Row rows[] = {{10, u"x"}, {9, u"y"}, {10, u"z"}, {9, u"a"}, {1, u"m"}};
    int tag = 0;
    for (const Row& row : rows) {
        TV object = host.makeObject({{u"a", I(row.a)}, {u"b", S(row.b)}});
        object.tag = tag++;
        host.elements.push_back(object);
    }
    host.receiverLength = static_cast<uint32_t>(host.elements.size());
    TV names = host.makeArray({S(u"a"), S(u"b")});
    TV options = host.makeArray({I(SortOptions::NUMERIC), I(SortOptions::DESCENDING)});
    ASSERT_EQ(Sorter::sortOn(host, names, options).kind, Kind::Receiver);
    std::vector<int> order;
    for (const auto& e : host.elements) {
        order.push_back(e->tag);
    }
    // By number, a gives 1, then the two 9s, then the two 10s. Within a tie b runs downwards: y
    // before a for tags 1 and 3, z before x for tags 2 and 0.
    EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));

    // An options array of the wrong length applies its number value to all.
    SortTestHost again = host;
    TV shortOptions = again.makeArray({I(SortOptions::NUMERIC)});
    ASSERT_EQ(Sorter::sortOn(again, names, shortOptions).kind, Kind::Receiver);
    order.clear();
    for (const auto& e : again.elements) {
        order.push_back(e->tag);
    }
    // ToUint32 of an Array is 0 here: string order of a ("1" < "10" < "9"), then b.
    EXPECT_EQ(order, (std::vector<int>{4, 0, 2, 3, 1}));
}

TEST(ArraySorter, FieldComparisonOfMissingAndNonObjectValues)
{
    SortTestHost host;
    // This object has the property with the value undefined, while the next one has no such
    // property. Reading the field gives undefined for both, so only an ownership check can tell
    // them apart.
    TV owns = host.makeObject({{u"a", TV::undefined()}});
    TV lacks = host.makeObject({});
    TV has = host.makeObject({{u"a", I(5)}});
    owns.tag = 0;
    lacks.tag = 1;
    has.tag = 2;
    TV number = I(4);
    number.tag = 3;
    host.elements = {lacks, number, owns, has};
    host.receiverLength = 4;
    // None of the objects has b, so the second field always ties. Its purpose is to select the
    // comparison by several fields, whose rules differ from those for a single name.
    TV names = host.makeArray({S(u"a"), S(u"b")});
    auto order = [](const SortTestHost& h) {
        std::vector<int> out;
        for (const auto& e : h.elements) {
            out.push_back(e->tag);
        }
        return out;
    };
    SortTestHost ascending = host;
    ASSERT_EQ(Sorter::sortOn(ascending, names, I(0)).kind, Kind::Receiver);
    // Defined values first, then the object owning the property, then the
    // one lacking it; non-objects sort after objects.
    EXPECT_EQ(order(ascending), (std::vector<int>{2, 0, 1, 3}));
    SortTestHost descending = host;
    ASSERT_EQ(Sorter::sortOn(descending, names, I(SortOptions::DESCENDING)).kind, Kind::Receiver);
    // The exact reverse of the ascending result. Here, unlike in the one-field sort, the plain
    // number comes first when descending, because it takes part in the comparison instead of being
    // moved behind beforehand.
    EXPECT_EQ(order(descending), (std::vector<int>{3, 1, 0, 2}));
}

// ---- the reference model -------------------------------------------------

// Comparisons written independently of the engine's.
int modelNumeric(const TV& a, const TV& b)
{
    double x = sorttest::toNumberOf(a);
    double y = sorttest::toNumberOf(b);
    // NaN has to be handled before the comparisons below, which are false for it and would make it
    // equal to every number. Two NaNs tie, and a single one counts as greater.
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

int modelText(const TV& a, const TV& b, bool lower)
{
    std::u16string x = sorttest::textOf(a);
    std::u16string y = sorttest::textOf(b);
    if (lower) {
        x = sorttest::lowerOf(x);
        y = sorttest::lowerOf(y);
    }
    // Compares 16-bit code units without any locale, so "B" sorts before "a" unless both were
    // lowered first.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The sort written recursively: partition, then the smaller part before the
// larger one (the engine's explicit stack gives the same order).
struct Model {
    std::function<int(const TV&, const TV&)> compare;
    // perm[k] is the original position of the element now ranked k. Only this array is rearranged
    // and values stays fixed, so the finished permutation can serve directly as the index list.
    std::vector<uint32_t> perm;
    std::vector<TV> values;

    int at(uint32_t i, uint32_t j) { return compare(values[perm[i]], values[perm[j]]); }
    void cas(uint32_t i, uint32_t j)
    {
        // Swaps only on a strictly positive answer, so a tie keeps its order.
        if (at(i, j) > 0) {
            std::swap(perm[i], perm[j]);
        }
    }
    // Both bounds are inclusive and signed, because an empty part is passed as hi = lo - 1, which
    // is -1 at the front of the array.
    void sort(int64_t lo, int64_t hi)
    {
        int64_t n = hi - lo + 1;
        if (n < 2) {
            return;
        }
        uint32_t l = static_cast<uint32_t>(lo);
        uint32_t h = static_cast<uint32_t>(hi);
        if (n == 2) {
            cas(l, l + 1);
            return;
        }
        // Three exchanges suffice: 3, 2, 1 becomes 2, 3, 1, then 2, 1, 3, then 1, 2, 3. Comparator
        // calls are recorded, so this sequence is part of the expected behaviour and cannot be
        // replaced by another three-element sort.
        if (n == 3) {
            cas(l, l + 1);
            cas(l + 1, l + 2);
            cas(l, l + 1);
            return;
        }
        // The middle element becomes the pivot and waits at the front during the scans. For five
        // elements starting at 0 it comes from position 2.
        std::swap(perm[l + n / 2], perm[l]);
        int64_t i = lo + 1;
        int64_t j = hi;
        for (;;) {
            // The bounds tests keep both scans inside the range even when a comparator contradicts
            // itself. After a swap neither index moves on, so the swapped elements are compared
            // with the pivot again, and those repeated calls count in the recorded order.
            while (i <= hi && at(static_cast<uint32_t>(i), l) <= 0) {
                ++i;
            }
            while (j > lo && at(static_cast<uint32_t>(j), l) >= 0) {
                --j;
            }
            if (i >= j) {
                break;
            }
            std::swap(perm[i], perm[j]);
        }
        // Puts the pivot between the two parts. For 3, 1, 2, 5, 4 the pivot 2 moves to the front,
        // giving 2, 1, 3, 5, 4. The scans stop at i = 2 and j = 1, and this swap leaves 1, 2, 3,
        // 5, 4, with one element below and three from i upwards.
        std::swap(perm[l], perm[j]);
        // On equal sizes the lower part goes first. The choice matters beyond speed, since it
        // fixes the order of comparator calls and thus which answer a random comparator gives to
        // which pair.
        if (j - lo > h - i + 1) {
            sort(i, hi);
            sort(lo, j - 1);
        } else {
            sort(lo, j - 1);
            sort(i, hi);
        }
    }
};

struct ModelOutcome {
    Kind kind;
    int errorCode = 0;
    Elements after;
    std::vector<uint32_t> indices;
};

// `field`, when given, is the one-field sortOn: objects are ordered by the
// value of that field and every other element is moved behind.
struct OneField {
    // Borrowed, so the host must outlive the model run. Field values are read from it while the
    // permutation is being set up.
    const SortTestHost* host;
    std::u16string name;
};

// Copies the input, gathers elements that do not take part at the end, sorts the front and then
// applies the result options. Error and Zero outcomes carry the unchanged input, so callers can
// compare the receiver in the same way for every kind.
ModelOutcome runModel(const Elements& input, uint32_t options, std::function<int(const TV&, const TV&)> compare,
                      bool numericCheck, std::optional<OneField> field = std::nullopt)
{
    ModelOutcome out{Kind::Receiver, 0, input, {}};
    uint32_t len = static_cast<uint32_t>(input.size());
    if (len == 0) {
        return out;
    }
    Model model;
    if (options & SortOptions::DESCENDING) {
        // Descending swaps the arguments instead of negating the answer. The comparator therefore
        // sees the pair in reverse, which the recorded calls would show.
        model.compare = [compare](const TV& a, const TV& b) { return compare(b, a); };
    } else {
        model.compare = compare;
    }
    model.perm.resize(len);
    model.values.resize(len);
    // These bounds split perm into three runs: below defined the elements to sort, from there to
    // present those moved behind, and from present on the holes.
    uint32_t defined = len;
    uint32_t present = len;
    // Going backwards means the slots above k are already filled when k is swapped into them. For
    // "b", hole, undefined, "a", perm becomes {0, 3, 2, 1} with defined 2 and present 3, and
    // sorting the first two gives {3, 0, 2, 1}.
    for (uint32_t k = len; k-- > 0;) {
        model.perm[k] = k;
        model.values[k] = input[k] ? *input[k] : TV::undefined();
        const TV& v = model.values[k];
        bool number = v.kind == TV::Kind::Int || v.kind == TV::Kind::Double;
        // A real NaN passes, while another value that converts to NaN ends the run with 1034.
        // Holes were stored as undefined above, so they are caught here as well.
        if (numericCheck && !number && std::isnan(sorttest::toNumberOf(v))) {
            return ModelOutcome{Kind::Error, 1034, input, {}};
        }
        bool behind = v.kind == TV::Kind::Undefined;
        if (field) {
            // With a field, being a non-object replaces being undefined as the reason to move
            // behind. An object whose field is undefined stays in the sorted range and is ordered
            // by that value.
            behind = v.kind != TV::Kind::Object;
            if (!behind) {
                model.values[k] = field->host->getField(v, field->name);
            }
        }
        if (behind) {
            std::swap(model.perm[k], model.perm[--defined]);
            if (!input[k]) {
                // The second swap can reorder what is already behind: a hole followed by two
                // undefined values ends as the second undefined, the first, then the hole. Tagged
                // elements make this visible, so it must not be simplified to a stable move.
                std::swap(model.perm[defined], model.perm[--present]);
            }
        }
    }
    // The cast comes before the subtraction so that defined = 0 gives -1, an empty range, instead
    // of wrapping around.
    model.sort(0, static_cast<int64_t>(defined) - 1);
    if (options & SortOptions::UNIQUESORT) {
        // Checks neighbours over the full length, not just the sorted part, so two undefined
        // values at the end count as duplicates. Sorting has put equal elements side by side, so
        // neighbours are enough. This also comes before the index list, so duplicates give Zero
        // even when both options are set.
        for (uint32_t k = 0; k + 1 < len; ++k) {
            if (model.at(k, k + 1) == 0) {
                return ModelOutcome{Kind::Zero, 0, input, {}};
            }
        }
    }
    if (options & SortOptions::RETURNINDEXEDARRAY) {
        return ModelOutcome{Kind::IndexArray, 0, input, model.perm};
    }
    for (uint32_t k = 0; k < len; ++k) {
        if (k >= present) {
            out.after[k] = std::nullopt;
        } else {
            // In a field sort values holds the extracted field values, so the elements themselves
            // must come from the input. Positions below present never refer to a hole.
            out.after[k] = field ? input[model.perm[k]] : std::optional<TV>(model.values[model.perm[k]]);
        }
    }
    return out;
}

Elements randomElements(std::mt19937& random, bool withText)
{
    static const char16_t* const texts[] = {u"a", u"B", u"b", u"10", u"9", u"", u"\u00C9", u"\u00E9", u"ab", u"A"};
    Elements out;
    int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
        TV v;
        // Without text only the first four cases can occur, so the elements are all numbers and a
        // numeric sort is never rejected. With text, undefined values and holes appear too.
        switch (random() % (withText ? 9 : 4)) {
        case 0:
        case 1:
            v = I(static_cast<int32_t>(random() % 12) - 4);
            break;
        case 2:
            v = D(static_cast<double>(random() % 9) / 2 - 1);
            break;
        case 3: {
            const double specials[] = {NAN, INFINITY, -INFINITY, -0.0, 1e300};
            v = D(specials[random() % 5]);
            break;
        }
        case 4:
            v = S(u"7");
            break;
        case 5:
        case 6:
            v = S(texts[random() % 10]);
            break;
        case 7:
            v = TV::undefined();
            break;
        default:
            out.push_back(std::nullopt);
            // Leaves the switch and skips the push below, since the hole has already been added
            // and has no tag to carry.
            continue;
        }
        v.tag = k;
        out.push_back(v);
    }
    return out;
}

bool sameElements(const Elements& a, const Elements& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        // Presence is compared first, so the dereference on the right happens only when both sides
        // hold an element.
        if (a[k].has_value() != b[k].has_value() || (a[k] && !a[k]->sameElement(*b[k]))) {
            return false;
        }
    }
    return true;
}

TEST(ArraySorter, MatchesTheReferenceModelForEveryOptionCombination)
{
    // A fixed seed together with plain remainders, rather than library distributions, repeats the
    // same inputs on every run, so a reported round can be replayed.
    std::mt19937 random(20261222);
    for (int round = 0; round < 120; ++round) {
        // Every third round is numbers only. Otherwise NUMERIC would mostly end in the 1034 error
        // and seldom reach the sort.
        Elements input = randomElements(random, round % 3 != 0);
        for (uint32_t options = 0; options <= SortOptions::kAll; ++options) {
            SCOPED_TRACE(testing::Message() << "round " << round << " options " << options);
            std::function<int(const TV&, const TV&)> compare;
            bool numeric = (options & SortOptions::NUMERIC) != 0;
            if (numeric) {
                compare = modelNumeric;
            } else {
                bool lower = (options & SortOptions::CASEINSENSITIVE) != 0;
                compare = [lower](const TV& a, const TV& b) { return modelText(a, b, lower); };
            }
            ModelOutcome expected = runModel(input, options, compare, numeric);
            // The same sort without cached texts gives the same outcome.
            sorttest::UncachedSortTestHost uncached(input);
            std::vector<TV> args = {I(static_cast<int32_t>(options))};
            SortResult uncachedResult = ArraySorter<sorttest::UncachedSortTestHost>::sort(uncached, args);
            ASSERT_EQ(uncachedResult.kind, expected.kind);
            ASSERT_EQ(uncachedResult.indices, expected.indices);
            ASSERT_TRUE(sameElements(uncached.elements, expected.after));

            SortTestHost host(input);
            SortResult result = sortWith(host, args);
            ASSERT_EQ(result.kind, expected.kind);
            ASSERT_EQ(result.errorCode, expected.errorCode);
            ASSERT_EQ(result.indices, expected.indices);
            ASSERT_TRUE(sameElements(host.elements, expected.after));
            if (result.kind != Kind::Receiver) {
                continue;
            }
            // Independently of the model: a permutation, ordered, undefined
            // values next, holes last.
            std::vector<int> tagsBefore;
            std::vector<int> tagsAfter;
            for (const auto& e : input) {
                if (e) {
                    tagsBefore.push_back(e->tag);
                }
            }
            size_t k = 0;
            std::optional<TV> previous;
            bool descending = (options & SortOptions::DESCENDING) != 0;
            // The three loops share k and must run in this order: ordered values, undefined
            // values, holes. A value out of place stops an earlier loop too soon and then fails
            // the assertion in a later one.
            for (; k < host.elements.size() && host.elements[k] && host.elements[k]->kind != TV::Kind::Undefined;
                 ++k) {
                if (previous) {
                    int c = compare(*previous, *host.elements[k]);
                    ASSERT_TRUE(descending ? c >= 0 : c <= 0);
                }
                previous = host.elements[k];
                tagsAfter.push_back(host.elements[k]->tag);
            }
            for (; k < host.elements.size() && host.elements[k]; ++k) {
                ASSERT_EQ(host.elements[k]->kind, TV::Kind::Undefined);
                tagsAfter.push_back(host.elements[k]->tag);
            }
            for (; k < host.elements.size(); ++k) {
                ASSERT_FALSE(host.elements[k].has_value());
            }
            std::sort(tagsBefore.begin(), tagsBefore.end());
            std::sort(tagsAfter.begin(), tagsAfter.end());
            // Equal sorted tag lists prove that no element was lost or duplicated, which the order
            // checks alone would miss.
            ASSERT_EQ(tagsBefore, tagsAfter);
        }
    }
}

TEST(ArraySorter, CallsTheComparatorInTheSpecifiedOrder)
{
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        int length = 1 + static_cast<int>(random() % 60);
        Elements input;
        for (int k = 0; k < length; ++k) {
            TV v = random() % 10 == 0 ? TV::undefined() : I(static_cast<int32_t>(random() % 20));
            v.tag = k;
            input.push_back(v);
        }
        // Half the rounds use a comparator that answers at random, which
        // must neither crash nor read outside the range.
        bool consistent = round % 2 == 0;
        // Changes every two rounds while consistent changes every round, so both kinds of
        // comparator are tried in both directions.
        uint32_t options = round % 4 < 2 ? 0 : SortOptions::DESCENDING;
        std::vector<std::pair<int, int>> modelCalls;
        std::mt19937 modelAnswers(round);
        auto modelCompare = [&](const TV& a, const TV& b) {
            // Records tags rather than values, as the small number range produces many equal
            // elements that a value could not tell apart.
            modelCalls.emplace_back(a.tag, b.tag);
            return consistent ? modelNumeric(a, b) : static_cast<int>(modelAnswers() % 3) - 1;
        };
        ModelOutcome expected = runModel(input, options, modelCompare, false);

        std::vector<std::pair<int, int>> calls;
        // Seeded like the model's generator, so both sides get the same random answers as long as
        // they ask in the same order. The first differing call shows up in the list of pairs.
        std::mt19937 answers(round);
        SortTestHost host(input);
        host.comparator = [&](const TV& a, const TV& b) {
            calls.emplace_back(a.tag, b.tag);
            // The subtraction is meaningful because undefined values are moved behind before
            // sorting and never reach the comparator here. It returns a magnitude where the model
            // returns only -1, 0 or 1, so only the sign may matter.
            return consistent ? I(a.i - b.i) : I(static_cast<int32_t>(answers() % 3) - 1);
        };
        SortResult result = sortWith(host, {TV::function(0), I(static_cast<int32_t>(options))});
        ASSERT_EQ(result.kind, Kind::Receiver);
        ASSERT_EQ(calls, modelCalls) << "round " << round;
        ASSERT_TRUE(sameElements(host.elements, expected.after)) << "round " << round;
    }
}

// A receiver of objects with fields a and b (some missing, some undefined),
// other values, undefined and holes.
SortTestHost randomRecords(std::mt19937& random)
{
    SortTestHost host;
    auto fieldValue = [&random]() {
        static const char16_t* const texts[] = {u"x", u"X", u"y", u"10", u"9"};
        // Ints from 0 to 5 make up three fifths of the values. Such a narrow range gives frequent
        // ties, which pass the decision on to the second field.
        switch (random() % 5) {
        case 0:
            return TV::undefined();
        case 1:
            return S(texts[random() % 5]);
        default:
            return I(static_cast<int32_t>(random() % 6));
        }
    };
    int length = static_cast<int>(random() % 20);
    for (int k = 0; k < length; ++k) {
        std::optional<TV> v;
        // Out of ten, six are objects, two are ints and one is undefined. The remaining value, 9,
        // leaves v empty and so adds a hole.
        unsigned kind = random() % 10;
        if (kind < 6) {
            std::map<std::u16string, TV> fields;
            if (random() % 4) {
                fields[u"a"] = fieldValue();
            }
            if (random() % 4) {
                fields[u"b"] = fieldValue();
            }
            v = host.makeObject(fields);
        } else if (kind < 8) {
            v = I(static_cast<int32_t>(random() % 4));
        } else if (kind == 8) {
            v = TV::undefined();
        }
        if (v) {
            v->tag = k;
        }
        host.elements.push_back(v);
    }
    host.receiverLength = static_cast<uint32_t>(length);
    return host;
}

int modelFieldValues(const SortTestHost& host, const TV& a, const TV& b, const std::u16string& name, uint32_t bits)
{
    TV va = host.getField(a, name);
    TV vb = host.getField(b, name);
    bool ua = va.kind == TV::Kind::Undefined;
    bool ub = vb.kind == TV::Kind::Undefined;
    if (ua && ub) {
        // The owner of the property goes first: if a has it and b does not, the result is 0 - 1 =
        // -1. The direction is left to the caller, which negates the result when descending.
        return int(host.hasOwnField(b, name)) - int(host.hasOwnField(a, name));
    }
    if (ua || ub) {
        return ua ? 1 : -1;
    }
    return (bits & SortOptions::NUMERIC) ? modelNumeric(va, vb)
                                         : modelText(va, vb, (bits & SortOptions::CASEINSENSITIVE) != 0);
}

TEST(ArraySorter, SortOnOneFieldMatchesTheReferenceModel)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 200; ++round) {
        SortTestHost host = randomRecords(random);
        uint32_t options = static_cast<uint32_t>(random() % 32);
        SCOPED_TRACE(testing::Message() << "round " << round << " options " << options);
        std::function<int(const TV&, const TV&)> compare;
        if (options & SortOptions::NUMERIC) {
            compare = modelNumeric;
        } else {
            bool lower = (options & SortOptions::CASEINSENSITIVE) != 0;
            compare = [lower](const TV& a, const TV& b) { return modelText(a, b, lower); };
        }
        // The numeric check is off because a field sort accepts values that do not convert and
        // ranks them as NaN. The model reads fields from host, and the sorter works on a copy made
        // afterwards.
        ModelOutcome expected = runModel(host.elements, options, compare, false, OneField{&host, u"a"});
        SortTestHost sorted = host;
        SortResult result = Sorter::sortOn(sorted, S(u"a"), I(static_cast<int32_t>(options)));
        ASSERT_EQ(result.kind, expected.kind);
        ASSERT_EQ(result.indices, expected.indices);
        ASSERT_TRUE(sameElements(sorted.elements, expected.after));
    }
}

TEST(ArraySorter, SortOnSeveralFieldsMatchesTheReferenceModel)
{
    std::mt19937 random(777);
    for (int round = 0; round < 200; ++round) {
        SortTestHost host = randomRecords(random);
        uint32_t first = static_cast<uint32_t>(random() % 32);
        // The unique and index options are taken from the first field's options alone, so these
        // bits are cleared from the second.
        uint32_t second = static_cast<uint32_t>(random() % 32) & ~(SortOptions::UNIQUESORT | SortOptions::RETURNINDEXEDARRAY);
        SCOPED_TRACE(testing::Message() << "round " << round << " options " << first << ", " << second);
        // Field comparison, written after the rules: objects before other
        // values, then field by field, each with its own direction; the
        // direction of a non-object comparison is that of the whole sort.
        auto compare = [&host, first, second](const TV& a, const TV& b) {
            bool oa = a.kind == TV::Kind::Object;
            bool ob = b.kind == TV::Kind::Object;
            if (!oa || !ob) {
                int r = oa == ob ? 0 : (oa ? -1 : 1);
                return (first & SortOptions::DESCENDING) ? -r : r;
            }
            const std::pair<const char16_t*, uint32_t> fields[] = {{u"a", first}, {u"b", second}};
            for (const auto& [name, bits] : fields) {
                int r = modelFieldValues(host, a, b, name, bits);
                if (r != 0) {
                    return (bits & SortOptions::DESCENDING) ? -r : r;
                }
            }
            return 0;
        };
        // The overall direction is not a swap here, so the model runs without it.
        ModelOutcome expected = runModel(host.elements, first & ~SortOptions::DESCENDING, compare, false);
        SortTestHost sorted = host;
        // The name and option arrays are created in the copy that will be sorted, while compare
        // keeps reading fields from the untouched host.
        TV names = sorted.makeArray({S(u"a"), S(u"b")});
        TV options = sorted.makeArray({I(static_cast<int32_t>(first)), I(static_cast<int32_t>(second))});
        SortResult result = Sorter::sortOn(sorted, names, options);
        ASSERT_EQ(result.kind, expected.kind);
        ASSERT_EQ(result.indices, expected.indices);
        ASSERT_TRUE(sameElements(sorted.elements, expected.after));
    }
}

} // namespace
} // namespace korvex
