// ArraySorter: the engine behind Array's sort and sortOn (and the vectors'
// sort), over any SortHost.
//
// One call reads the receiver once and writes it once:
//   1. the arguments choose the option bits, the comparison and (sortOn) the
//      fields (parseSort, parseSortOn);
//   2. for k = len-1 down to 0: perm[k] = k and values[k] = R[k]; values that
//      cannot be ordered (undefined, or for one-field sortOn the elements that
//      are not objects) are moved behind the boundary `defined`, and holes
//      further behind `present`, so the permutation ends with the sortable
//      indices, then the undefined ones, then the holes;
//   3. an iterative quicksort orders perm[0 .. defined-1] through the
//      comparison of the values it points at;
//   4. UNIQUESORT, RETURNINDEXEDARRAY or the write-back decides the result.
//
// The order in which elements are read, converted and compared is part of
// the behaviour (getters and comparators are script code), so the quicksort
// is exactly this one: sizes 2 and 3 by compare-and-swap, larger ranges with
// the middle element as pivot, the larger part pushed on a stack of 32 ranges
// and the smaller one sorted next. Every comparison reads perm only at
// positions already checked against the range bound.
//
// Where no script can run during the comparisons, the keys are read once and
// moved with the permutation, which gives the same comparisons in the same
// order at a fraction of the cost: numeric comparison of values that are all
// numbers, and (for hosts that allow it, see SortHostCachesText) string
// comparison of values none of which is an object.
#pragma once

#include "library/sort/CodeUnitOrder.h"
#include "library/sort/SortHost.h"
#include "library/sort/SortOptions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvex {

template <SortHost Host>
class ArraySorter {
public:
    using Value = typename Host::Value;
    using Name = typename Host::Name;
    using Text = std::decay_t<decltype(std::declval<Host&>().toText(std::declval<const Value&>(), false))>;
    // Every scratch buffer uses the host's allocator.
    template <class T>
    using Buffer = std::vector<T, typename SortAllocatorOf<Host, T>::type>;
    using SortResult = BasicSortResult<typename SortAllocatorOf<Host, uint32_t>::type>;

    // What the arguments of one call selected.
    struct Request {
        uint32_t options = 0;
        SortComparison comparison = SortComparison::String;
        Value compareFunction{};
        bool sortOn = false;
        Buffer<SortField<Name>> fields;
        int errorCode = 0;
    };

    // Array._sort(receiver, args).
    static SortResult sort(Host& host, std::span<const Value> args)
    {
        if (!host.receiverIsObject()) {
            return SortResult::of(SortResult::Kind::Undefined);
        }
        Request request = parseSort(host, args);
        if (request.errorCode != 0) {
            return SortResult::error(request.errorCode);
        }
        return ArraySorter(host, std::move(request)).run();
    }

    // Array._sortOn(receiver, names, options).
    static SortResult sortOn(Host& host, const Value& names, const Value& options)
    {
        if (!host.receiverIsObject()) {
            return SortResult::of(SortResult::Kind::Undefined);
        }
        Request request = parseSortOn(host, names, options);
        if (request.errorCode != 0) {
            return SortResult::error(request.errorCode);
        }
        return ArraySorter(host, std::move(request)).run();
    }

    static Request parseSort(Host& host, std::span<const Value> args)
    {
        Request request;
        if (!args.empty() && host.isObject(args[0])) {
            if (!host.isFunction(args[0])) {
                request.errorCode = SortResult::kTypeError;
                return request;
            }
            request.compareFunction = args[0];
            request.comparison = SortComparison::UserFunction;
            if (args.size() > 1) {
                if (!host.isNumber(args[1])) {
                    request.errorCode = SortResult::kTypeError;
                    return request;
                }
                request.options = host.toUint32(args[1]);
            }
            return request;
        }
        if (!args.empty()) {
            if (!host.isNumber(args[0])) {
                request.errorCode = SortResult::kTypeError;
                return request;
            }
            request.options = host.toUint32(args[0]);
        }
        request.comparison = comparisonFor(request.options);
        return request;
    }

    // A field list that cannot be allocated (names with an enormous length)
    // sets errorCode to kOutOfMemory.
    static Request parseSortOn(Host& host, const Value& names, const Value& options)
    {
        Request request;
        request.sortOn = true;
        request.comparison = SortComparison::Fields;
        try {
            parseFields(host, names, options, request);
        } catch (const std::bad_alloc&) {
            request.errorCode = SortResult::kOutOfMemory;
        } catch (const std::length_error&) {
            request.errorCode = SortResult::kOutOfMemory;
        }
        return request;
    }

    static void parseFields(Host& host, const Value& names, const Value& options, Request& request)
    {
        if (host.isString(names)) {
            uint32_t bits = host.toUint32(options);
            request.fields.push_back(SortField<Name>{host.internName(names), bits});
            request.options = bits;
        } else if (host.isArray(names)) {
            uint32_t count = host.arrayLength(names);
            request.fields.reserve(count);
            for (uint32_t k = 0; k < count; ++k) {
                request.fields.push_back(SortField<Name>{host.internName(host.arrayElement(names, k)), 0});
            }
            if (host.isArray(options) && host.arrayLength(options) == count) {
                for (uint32_t k = 0; k < count; ++k) {
                    request.fields[k].options = host.toUint32(host.arrayElement(options, k));
                }
                request.options = count > 0 ? request.fields[0].options : 0;
            } else {
                uint32_t bits = host.toUint32(options);
                for (SortField<Name>& field : request.fields) {
                    field.options = bits;
                }
                request.options = bits;
            }
        } else if (!host.isArray(options)) {
            request.options = host.toUint32(options);
        }
        if (request.fields.size() == 1) {
            request.comparison = comparisonFor(request.fields[0].options);
        }
    }

    static SortComparison comparisonFor(uint32_t options)
    {
        if (options & SortOptions::NUMERIC) {
            return SortComparison::Numeric;
        }
        if (options & SortOptions::CASEINSENSITIVE) {
            return SortComparison::CaseInsensitiveString;
        }
        return SortComparison::String;
    }

    // The comparisons, each -1, 0 or 1.
    static int compareNumbers(double x, double y)
    {
        double diff = x - y;
        if (!std::isnan(diff)) {
            return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
        }
        // NaN sorts last; two NaN are equal, and so are two equal infinities
        // (whose difference is NaN too).
        bool xNaN = std::isnan(x);
        bool yNaN = std::isnan(y);
        if (xNaN != yNaN) {
            return xNaN ? 1 : -1;
        }
        return 0;
    }

    static int compareNumeric(Host& host, const Value& a, const Value& b)
    {
        if (host.isInt(a) && host.isInt(b)) {
            int64_t diff = int64_t(host.intValue(a)) - int64_t(host.intValue(b));
            return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
        }
        return compareNumbers(host.toNumber(a), host.toNumber(b));
    }

    static int compareText(Host& host, const Value& a, const Value& b, bool lowerCase)
    {
        auto x = host.toText(a, lowerCase);
        auto y = host.toText(b, lowerCase);
        return CodeUnitOrder::compare(std::u16string_view(x), std::u16string_view(y));
    }

    static int compareUser(Host& host, const Value& function, const Value& a, const Value& b)
    {
        Value result = host.callCompare(function, a, b);
        if (host.isInt(result)) {
            int32_t n = host.intValue(result);
            return n < 0 ? -1 : (n > 0 ? 1 : 0);
        }
        double d = host.toNumber(result);
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }

private:
    ArraySorter(Host& host, Request request) : m_host(host), m_request(std::move(request))
    {
        m_comparison = m_request.comparison;
        if (m_request.sortOn) {
            m_descending = m_request.fields.size() == 1 && (m_request.fields[0].options & SortOptions::DESCENDING);
        } else {
            m_descending = (m_request.options & SortOptions::DESCENDING) != 0;
        }
    }

    SortResult run()
    {
        uint32_t len = m_host.length();
        if (len == 0 || len > SortOptions::kMaxLength) {
            return SortResult::of(SortResult::Kind::Receiver);
        }
        bool oneField = m_request.sortOn && m_request.fields.size() == 1;
        try {
            m_perm.resize(len);
        } catch (const std::bad_alloc&) {
            return SortResult::error(SortResult::kOutOfMemory);
        }
        if (!m_values.allocate(len) || (oneField && !m_elements.allocate(len))) {
            return SortResult::error(SortResult::kOutOfMemory);
        }

        uint32_t defined = len;
        uint32_t present = len;
        bool checkNumbers = !m_request.sortOn && m_comparison == SortComparison::Numeric;
        for (uint32_t k = len; k-- > 0;) {
            m_perm[k] = k;
            m_values[k] = m_host.getElement(k);
            bool moveOut;
            if (oneField) {
                m_elements[k] = m_values[k];
                moveOut = !m_host.isObject(m_values[k]);
                if (!moveOut) {
                    m_values[k] = m_host.getField(m_elements[k], m_request.fields[0].name);
                }
            } else {
                if (checkNumbers && !m_host.isNumber(m_values[k]) && std::isnan(m_host.toNumber(m_values[k]))) {
                    return SortResult::error(SortResult::kTypeError);
                }
                moveOut = m_host.isUndefined(m_values[k]);
            }
            if (moveOut) {
                --defined;
                std::swap(m_perm[k], m_perm[defined]);
                if (!m_host.hasElement(k)) {
                    --present;
                    std::swap(m_perm[defined], m_perm[present]);
                }
            }
        }

        // Numbers convert without running script, so under numeric comparison
        // of nothing but numbers the keys can be read once; every comparison
        // then gives the same answer in the same order without the host.
        if (m_comparison == SortComparison::Numeric && allNumbers(len)) {
            m_keys = numberKeys(len);
        }
        bool byText = m_comparison == SortComparison::String || m_comparison == SortComparison::CaseInsensitiveString;
        if constexpr (SortHostCachesText<Host>) {
            if (byText && noObjects(len)) {
                m_textKeys = textKeys(len, m_comparison == SortComparison::CaseInsensitiveString);
            }
        }
        bool unique = (m_request.options & SortOptions::UNIQUESORT) != 0;
        if (!m_keys.empty()) {
            unique = m_descending ? sortAndCheck(defined, len, unique, KeyOrder<true>{m_perm.data(), m_keys.data()})
                                  : sortAndCheck(defined, len, unique, KeyOrder<false>{m_perm.data(), m_keys.data()});
        } else if (!m_textKeys.empty()) {
            unique = m_descending
                ? sortAndCheck(defined, len, unique, TextKeyOrder<true>{m_perm.data(), m_textKeys.data()})
                : sortAndCheck(defined, len, unique, TextKeyOrder<false>{m_perm.data(), m_textKeys.data()});
        } else {
            unique = sortAndCheck(defined, len, unique, HostOrder{this});
        }
        if (!unique) {
            return SortResult::of(SortResult::Kind::Zero);
        }
        if (m_request.options & SortOptions::RETURNINDEXEDARRAY) {
            SortResult result = SortResult::of(SortResult::Kind::IndexArray);
            result.indices = std::move(m_perm);
            return result;
        }
        for (uint32_t k = 0; k < present; ++k) {
            m_host.setElement(k, oneField ? m_elements[m_perm[k]] : m_values[m_perm[k]]);
        }
        for (uint32_t k = present; k < len; ++k) {
            m_host.deleteElement(k);
        }
        return SortResult::of(SortResult::Kind::Receiver);
    }

    // The orders the quicksort runs on: compare(i, j) of permutation
    // positions and swap(i, j) of them.
    struct HostOrder {
        ArraySorter* sorter;
        int compare(uint32_t i, uint32_t j) { return sorter->compareIndices(sorter->m_perm[i], sorter->m_perm[j]); }
        void swap(uint32_t i, uint32_t j) { std::swap(sorter->m_perm[i], sorter->m_perm[j]); }
    };

    // Numeric keys, kept in permutation order (keys[p] belongs to perm[p]) so
    // that the comparisons read memory in sequence.
    template <bool descending>
    struct KeyOrder {
        uint32_t* perm;
        double* keys;
        int compare(uint32_t i, uint32_t j)
        {
            return descending ? compareNumbers(keys[j], keys[i]) : compareNumbers(keys[i], keys[j]);
        }
        void swap(uint32_t i, uint32_t j)
        {
            std::swap(perm[i], perm[j]);
            std::swap(keys[i], keys[j]);
        }
    };

    // Texts of values, kept in permutation order the same way.
    template <bool descending>
    struct TextKeyOrder {
        uint32_t* perm;
        Text* keys;
        int compare(uint32_t i, uint32_t j)
        {
            std::u16string_view a(keys[i]);
            std::u16string_view b(keys[j]);
            return descending ? CodeUnitOrder::compare(b, a) : CodeUnitOrder::compare(a, b);
        }
        void swap(uint32_t i, uint32_t j)
        {
            std::swap(perm[i], perm[j]);
            std::swap(keys[i], keys[j]);
        }
    };

    // Sorts perm[0 .. defined-1] and, when `checkUnique`, compares every
    // neighbouring pair of the whole permutation; false means two of them
    // were equal.
    template <class Order>
    bool sortAndCheck(uint32_t defined, uint32_t len, bool checkUnique, Order order)
    {
        if (defined > 1) {
            quicksort(0, defined - 1, order);
        }
        if (checkUnique) {
            for (uint32_t k = 0; k + 1 < len; ++k) {
                if (order.compare(k, k + 1) == 0) {
                    return false;
                }
            }
        }
        return true;
    }

    bool allNumbers(uint32_t len)
    {
        for (uint32_t k = 0; k < len; ++k) {
            if (!m_host.isNumber(m_values[k])) {
                return false;
            }
        }
        return true;
    }

    bool noObjects(uint32_t len)
    {
        for (uint32_t k = 0; k < len; ++k) {
            if (m_host.isObject(m_values[k])) {
                return false;
            }
        }
        return true;
    }

    // String(value) of every value, in permutation order; nothing when the
    // memory cannot be had.
    Buffer<Text> textKeys(uint32_t len, bool lowerCase)
    {
        Buffer<Text> keys;
        try {
            keys.reserve(len);
            for (uint32_t k = 0; k < len; ++k) {
                keys.push_back(m_host.toText(m_values[m_perm[k]], lowerCase));
            }
        } catch (const std::bad_alloc&) {
            return {};
        }
        return keys;
    }

    // The keys in permutation order, or nothing when they cannot be
    // allocated (the sort then goes through the host).
    Buffer<double> numberKeys(uint32_t len)
    {
        Buffer<double> keys;
        try {
            keys.resize(len);
        } catch (const std::bad_alloc&) {
            return {};
        }
        for (uint32_t k = 0; k < len; ++k) {
            keys[k] = m_host.toNumber(m_values[m_perm[k]]);
        }
        return keys;
    }

    // The primary comparison of the values at element indices a and b.
    int compareIndices(uint32_t a, uint32_t b)
    {
        return m_descending ? compareValues(m_values[b], m_values[a]) : compareValues(m_values[a], m_values[b]);
    }

    int compareValues(const Value& a, const Value& b)
    {
        switch (m_comparison) {
        case SortComparison::String:
            return compareText(m_host, a, b, false);
        case SortComparison::CaseInsensitiveString:
            return compareText(m_host, a, b, true);
        case SortComparison::Numeric:
            return compareNumeric(m_host, a, b);
        case SortComparison::UserFunction:
            return compareUser(m_host, m_request.compareFunction, a, b);
        case SortComparison::Fields:
            return compareFields(a, b);
        }
        return 0;
    }

    int compareFields(const Value& a, const Value& b)
    {
        bool aObject = m_host.isObject(a);
        bool bObject = m_host.isObject(b);
        if (!aObject || !bObject) {
            int result = !aObject ? (bObject ? 1 : 0) : -1;
            return (m_request.options & SortOptions::DESCENDING) ? -result : result;
        }
        for (const SortField<Name>& field : m_request.fields) {
            Value va = m_host.getField(a, field.name);
            Value vb = m_host.getField(b, field.name);
            bool aUndefined = m_host.isUndefined(va);
            bool bUndefined = m_host.isUndefined(vb);
            int result;
            if (aUndefined || bUndefined) {
                if (!bUndefined) {
                    result = 1;
                } else if (!aUndefined) {
                    result = -1;
                } else {
                    bool aOwns = m_host.hasOwnField(a, field.name);
                    bool bOwns = m_host.hasOwnField(b, field.name);
                    result = aOwns == bOwns ? 0 : (aOwns ? -1 : 1);
                }
            } else if (field.options & SortOptions::NUMERIC) {
                result = compareNumeric(m_host, va, vb);
            } else {
                result = compareText(m_host, va, vb, (field.options & SortOptions::CASEINSENSITIVE) != 0);
            }
            if (result != 0) {
                return (field.options & SortOptions::DESCENDING) ? -result : result;
            }
        }
        return 0;
    }

    template <class Order>
    void quicksort(uint32_t lo, uint32_t hi, Order& order)
    {
        auto compareAt = [&](uint32_t i, uint32_t j) { return order.compare(i, j); };
        auto compareAndSwap = [&](uint32_t i, uint32_t j) {
            if (compareAt(i, j) > 0) {
                order.swap(i, j);
            }
        };
        struct Range {
            uint32_t lo;
            uint32_t hi;
        };
        // Sorting the smaller part first keeps at most log2(kMaxLength) < 32
        // ranges waiting.
        Range stack[32];
        size_t depth = 0;
        for (;;) {
            uint32_t n = hi - lo + 1;
            uint32_t i = 0;
            uint32_t j = 0;
            bool split = false;
            if (n == 2) {
                compareAndSwap(lo, lo + 1);
            } else if (n == 3) {
                compareAndSwap(lo, lo + 1);
                compareAndSwap(lo + 1, lo + 2);
                compareAndSwap(lo, lo + 1);
            } else if (n >= 4) {
                order.swap(lo + n / 2, lo);
                i = lo + 1;
                j = hi;
                for (;;) {
                    while (i <= hi && compareAt(i, lo) <= 0) {
                        ++i;
                    }
                    while (j > lo && compareAt(j, lo) >= 0) {
                        --j;
                    }
                    if (i >= j) {
                        break;
                    }
                    order.swap(i, j);
                }
                order.swap(lo, j);
                split = true;
            }
            if (split) {
                // Parts [lo, j-1] and [i, hi]; a part of fewer than two
                // elements needs no sorting.
                uint32_t leftSize = j - lo;
                uint32_t rightSize = i <= hi ? hi - i + 1 : 0;
                bool left = leftSize >= 2;
                bool right = rightSize >= 2;
                if (left && right) {
                    if (leftSize > rightSize) {
                        stack[depth++] = Range{lo, j - 1};
                        lo = i;
                    } else {
                        stack[depth++] = Range{i, hi};
                        hi = j - 1;
                    }
                    continue;
                }
                if (left) {
                    hi = j - 1;
                    continue;
                }
                if (right) {
                    lo = i;
                    continue;
                }
            }
            if (depth == 0) {
                return;
            }
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
        }
    }

    Host& m_host;
    Request m_request;
    SortComparison m_comparison;
    bool m_descending = false;
    Buffer<uint32_t> m_perm;
    Buffer<double> m_keys;
    Buffer<Text> m_textKeys;
    typename Host::ValueStore m_values{};
    typename Host::ValueStore m_elements{};
};

} // namespace korvex
