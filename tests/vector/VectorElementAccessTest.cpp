// The typed element access that compiled code calls: machine values in and
// out without boxing, appends at the length through the capacity rule, and
// storage that follows the vector's length. (The raising paths share the
// script rules of getElementChecked, covered by the script tests.)
#include "library/vector/VectorElementAccess.h"
#include "objects/DispatchTable.h"
#include "values/Conversions.h"
#include "tests/vector/ScriptRun.h"

#include <cmath>

namespace korvex {
namespace {

template <class V>
V* makeVector(test::ScriptRun& run, BuiltinType code) {
    TypeDescriptor* type = run.runtime().builtinType(code);
    EXPECT_NE(type, nullptr);
    if (!type) return nullptr;
    DispatchTable* table = nullptr;
    LoadStatus status = DispatchTable::create(type, nullptr, nullptr, nullptr, nullptr, &table);
    EXPECT_TRUE(status.ok());
    if (!status.ok()) return nullptr;
    return static_cast<V*>(V::createObject(table, nullptr));
}

TEST(VectorElementAccessTest, IntVectorsAppendAndReadBack) {
    test::ScriptRun run;
    IntVectorObject* v = makeVector<IntVectorObject>(run, BuiltinType::VectorInt);
    ASSERT_NE(v, nullptr);
    for (uint32_t i = 0; i < 1000; ++i)
        vector_access::setInt(v, i, static_cast<int32_t>(i * 3) - 500);
    EXPECT_EQ(v->length(), 1000u);
    EXPECT_GE(v->capacity(), 1000u);
    int64_t sum = 0;
    for (uint32_t i = 0; i < v->length(); ++i)
        sum += vector_access::getInt(v, i);
    EXPECT_EQ(sum, 3 * (999 * 1000 / 2) - 500 * 1000);
    vector_access::setInt(v, 10, INT32_MIN);
    EXPECT_EQ(vector_access::getInt(v, 10), INT32_MIN);
    // The element as a script value is the same number.
    EXPECT_EQ(toNumber(run.runtime(), v->element(10)), static_cast<double>(INT32_MIN));
}

TEST(VectorElementAccessTest, DoubleAndUintVectorsKeepTheirValues) {
    test::ScriptRun run;
    DoubleVectorObject* d = makeVector<DoubleVectorObject>(run, BuiltinType::VectorDouble);
    UIntVectorObject* u = makeVector<UIntVectorObject>(run, BuiltinType::VectorUint);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(u, nullptr);
    const double values[] = {0.5, -0.0, 1e300, NAN, -INFINITY};
    for (uint32_t i = 0; i < 5; ++i)
        vector_access::setDouble(d, i, values[i]);
    EXPECT_EQ(vector_access::getDouble(d, 0), 0.5);
    EXPECT_TRUE(std::signbit(vector_access::getDouble(d, 1)));
    EXPECT_EQ(vector_access::getDouble(d, 2), 1e300);
    EXPECT_TRUE(std::isnan(vector_access::getDouble(d, 3)));
    EXPECT_EQ(vector_access::getDouble(d, 4), -INFINITY);
    vector_access::setUint(u, 0, 4294967295u);
    EXPECT_EQ(vector_access::getUint(u, 0), 4294967295u);
    EXPECT_EQ(toNumber(run.runtime(), u->element(0)), 4294967295.0);
    // Shrinking zeroes the slots, so growing again reads zeros.
    d->setLengthChecked(1);
    d->setLengthChecked(5);
    EXPECT_EQ(vector_access::getDouble(d, 2), 0.0);
    EXPECT_FALSE(std::signbit(vector_access::getDouble(d, 1)));
}

} // namespace
} // namespace korvex
