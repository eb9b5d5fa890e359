// HeapValueStore: a SortHost::ValueStore over the C++ heap.
//
// For hosts whose values need no tracing (tests, benchmarks, plain data).
// allocate() reports failure instead of throwing, so an impossible size
// becomes the sort's Error 1000.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace korvex {

template <class V>
class HeapValueStore {
public:
    bool allocate(size_t count)
    {
        try {
            m_values.resize(count);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        return true;
    }

    V& operator[](size_t index) { return m_values[index]; }

private:
    std::vector<V> m_values;
};

} // namespace korvex
