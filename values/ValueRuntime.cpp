/*
 * Boxes numbers and makes strings for the value operations, using an unboxed or shared form where
 * one applies and the collector's memory otherwise. All boxing ends in boxDouble, which raises an
 * error instead of returning null.
 */
#include "values/ValueRuntime.h"

#include "memory/Collector.h"
#include "values/String.h"
#include "values/ValueErrors.h"

#include <bit>
#include <cmath>

namespace korvex {

// The root region already covers m_roots when the body starts allocating, so the NaN box and the
// constants lie in a root once stored.
ValueRuntime::ValueRuntime(Collector& collector)
    : m_collector(collector), m_strings(collector), m_rootRegion(collector, &m_roots, sizeof(m_roots)) {
    m_roots.nanValue = boxDouble(std::bit_cast<double>(kBoxedNaNBits));
    m_roots.constants.create(m_strings);
}

ValueRuntime::~ValueRuntime() = default;

TaggedValue ValueRuntime::boxDouble(double x) {
    void* box = m_collector.allocate(sizeof(double), kAllocNone);
    if (!box)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    *static_cast<double*>(box) = x;
    return withTag(box, DoubleTag);
}

TaggedValue ValueRuntime::intToValue(int32_t n) {
    if (fitsImmediateInteger(n))
        return immediateInteger(n);
    return boxDouble(n);
}

TaggedValue ValueRuntime::uintToValue(uint32_t n) {
    // Comparing unsigned before the cast keeps 0xFFFFFFFF from being taken for -1; 268435455 is
    // the last unboxed value.
    if (n < (1u << 28))
        return immediateInteger(static_cast<int32_t>(n));
    return boxDouble(n);
}

TaggedValue ValueRuntime::doubleToValue(double x) {
    // The range test comes first so the conversion below is always defined;
    // NaN fails it too.
    if (x >= kMinImmediateInteger && x <= kMaxImmediateInteger) {
        auto i = static_cast<int32_t>(x);
        // Converting back detects a lost fraction: 2.5 becomes 2 and is boxed. Negative zero
        // compares equal to 0, so only its sign bit reveals it.
        if (static_cast<double>(i) == x && !(i == 0 && std::signbit(x)))
            return immediateInteger(i);
    }
    return boxDouble(x);
}

String* ValueRuntime::concat(String* a, String* b) {
    return String::concat(m_collector, a ? a : constants().null, b ? b : constants().null);
}

String* ValueRuntime::characterString(char16_t unit) {
    if (unit < 128)
        return constants().characters[unit];
    return String::fromUtf16(m_collector, &unit, 1);
}

TaggedValue ValueRuntime::stringValue(String* s) const { return s ? withTag(s, StringTag) : nullStringValue; }

} // namespace korvex
