/*
 * Scans the shared prefix once and stops at the first difference, so the lengths matter only when
 * one string begins the other.
 */
#include "library/sort/CodeUnitOrder.h"

#include <algorithm>

namespace korvex {

int CodeUnitOrder::compare(std::u16string_view a, std::u16string_view b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k) {
        if (a[k] != b[k]) {
            return a[k] < b[k] ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

} // namespace korvex
