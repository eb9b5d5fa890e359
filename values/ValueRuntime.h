// ValueRuntime: the part of the runtime core that the value operations use:
// the collector, the string intern table, the constant strings, the boxed NaN,
// the public namespace and the object-model hooks.
//
// The runtime core (RuntimeCore) is built on it. The constant strings, the
// boxed NaN and the public namespace are kept alive by one RootRegion over
// the fields that hold them; everything else they point to is reached through
// the intern tables.
#pragma once

#include "memory/RootRegion.h"
#include "values/ConstantStrings.h"
#include "values/StringInternTable.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class Collector;
class ObjectModelHooks;
class String;

class ValueRuntime {
public:
    // The boxed NaN's bit pattern: the single-precision NaN 0x7FFFFFFF
    // widened to double. It is visible wherever a double's bytes are written.
    static constexpr uint64_t kBoxedNaNBits = 0x7FFFFFFFE0000000ull;

    explicit ValueRuntime(Collector& collector);
    ~ValueRuntime();
    ValueRuntime(const ValueRuntime&) = delete;
    ValueRuntime& operator=(const ValueRuntime&) = delete;

    Collector& collector() const { return m_collector; }
    StringInternTable& strings() { return m_strings; }
    const ConstantStrings& constants() const { return m_roots.constants; }
    // The boxed NaN made at start-up, the result of every conversion of undefined.
    TaggedValue nanValue() const { return m_roots.nanValue; }

    // The public namespace (URI ""), created and interned by the object layer.
    TaggedValue publicNamespace() const { return m_roots.publicNamespace; }
    void setPublicNamespace(TaggedValue ns) { m_roots.publicNamespace = ns; }

    ObjectModelHooks* hooks() const { return m_hooks; }
    void setHooks(ObjectModelHooks* hooks) { m_hooks = hooks; }

    // ---- boxing ------------------------------------------------------------
    // Immediate when n fits 29 signed bits, else a boxed double.
    TaggedValue intToValue(int32_t n);
    // Immediate when n < 2^28, else a boxed double.
    TaggedValue uintToValue(uint32_t n);
    // Immediate when x is an integer in the 29-bit range and not -0; else boxed.
    TaggedValue doubleToValue(double x);
    // Always a new box (flags 0: no pointers, not zeroed, not counted).
    TaggedValue boxDouble(double x);

    // ---- strings -------------------------------------------------------------
    // a followed by b; an absent operand reads as "null".
    String* concat(String* a, String* b);
    // The one-unit constant for units below 128, else a new string.
    String* characterString(char16_t unit);
    TaggedValue stringValue(String* s) const;

private:
    struct Roots {
        ConstantStrings constants;
        TaggedValue nanValue = 0;
        TaggedValue publicNamespace = nullNamespaceValue;
    };

    Collector& m_collector;
    StringInternTable m_strings;
    Roots m_roots;
    RootRegion m_rootRegion;
    ObjectModelHooks* m_hooks = nullptr;
};

// The number in a value known to be a number (tag 6 or 7).
inline double valueToDouble(TaggedValue value) {
    return isInteger(value) ? static_cast<double>(integerOf(value)) : boxedDouble(value);
}

} // namespace korvex
