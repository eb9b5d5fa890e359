// RegExpMatch: the outcome of one match attempt, as code-unit positions.
//
// Up to 33 (start, end) pairs are kept: the whole match and 32 capturing
// groups, like the engine's 99-integer output vector. `count` is the number
// of pairs the engine reported: 0 for no match, otherwise the highest group
// that took part plus one. A group below `count` that did not take part has
// start and end -1. Positions index the subject's UTF-16 code units.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex {

struct RegExpMatch {
    static constexpr int kMaxPairs = 33;

    int count = 0;
    int32_t start[kMaxPairs];
    int32_t end[kMaxPairs];

    bool matched() const { return count > 0; }
    int32_t index() const { return start[0]; }
    int32_t matchEnd() const { return end[0]; }
    bool isEmpty() const { return start[0] == end[0]; }
    bool participated(int group) const { return group >= 0 && group < count && start[group] >= 0; }
    // The group's text in subject, or empty when it did not take part.
    std::u16string_view group(std::u16string_view subject, int group) const {
        if (!participated(group))
            return {};
        return subject.substr(static_cast<size_t>(start[group]),
                              static_cast<size_t>(end[group] - start[group]));
    }
};

} // namespace korvex
