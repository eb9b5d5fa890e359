// SortOptions: the option bits of Array's sort and sortOn, the field list of
// sortOn, and what one sort produces.
//
// The bits are the uint class constants of Array. A SortResult names what the
// script-visible native returns: the receiver (sorted in place, or untouched
// when it was not sortable), the number 0 (UNIQUESORT met two equal
// elements), a new Array of the indices in `indices` (RETURNINDEXEDARRAY),
// undefined (a receiver that is not an object), or an error the caller raises
// (TypeError 1034 for a bad argument or a non-numeric element under numeric
// comparison, Error 1000 when the sort buffers cannot be allocated). On an
// error or a 0 result the receiver has not been written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvex {

struct SortOptions {
    static constexpr uint32_t CASEINSENSITIVE = 1;
    static constexpr uint32_t DESCENDING = 2;
    static constexpr uint32_t UNIQUESORT = 4;
    static constexpr uint32_t RETURNINDEXEDARRAY = 8;
    static constexpr uint32_t NUMERIC = 16;
    static constexpr uint32_t kAll = 31;

    // Longest receiver that is sorted; a longer one (and an empty one) is
    // returned unchanged without reading any element.
    static constexpr uint32_t kMaxLength = 268435455;
};

// The comparison a sort uses before DESCENDING is applied.
enum class SortComparison { String, CaseInsensitiveString, Numeric, UserFunction, Fields };

template <class Name>
struct SortField {
    Name name;
    uint32_t options = 0;
};

// The result of one sort; the index buffer uses the host's allocator (see
// SortAllocatorOf in SortHost.h).
template <class IndexAllocator = std::allocator<uint32_t>>
struct BasicSortResult {
    enum class Kind { Undefined, Receiver, Zero, IndexArray, Error };
    static constexpr int kTypeError = 1034;
    static constexpr int kOutOfMemory = 1000;

    Kind kind = Kind::Receiver;
    int errorCode = 0;
    // Kind::IndexArray only: the sorted indices, then the indices of the
    // undefined elements, then those of the holes.
    std::vector<uint32_t, IndexAllocator> indices;

    static BasicSortResult error(int code)
    {
        BasicSortResult result;
        result.kind = Kind::Error;
        result.errorCode = code;
        return result;
    }
    static BasicSortResult of(Kind kind)
    {
        BasicSortResult result;
        result.kind = kind;
        return result;
    }
};

using SortResult = BasicSortResult<>;

} // namespace korvex
