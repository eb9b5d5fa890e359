// Shared set-up for the values tests: a private page heap, explicit allocator
// and collector per test, the value runtime on them, a handler that turns
// Error 1000 into a C++ exception, and ways to keep pointers out of the
// conservative scan.
#pragma once

#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "values/String.h"
#include "values/ValueErrors.h"
#include "values/ValueRuntime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace korvex::test {

struct ValueError {
    int code;
};

inline void throwValueError(int code) { throw ValueError{code}; }

// A pointer stored with its bits inverted, invisible to the stack scan.
class Hidden {
public:
    Hidden() = default;
    explicit Hidden(const void* p) : m_bits(~reinterpret_cast<uintptr_t>(p)) {}
    template <class T>
    T* get() const {
        return reinterpret_cast<T*>(~m_bits);
    }

private:
    uintptr_t m_bits = ~uintptr_t(0);
};

// Overwrites dead stack below the caller so stale pointer copies disappear.
__attribute__((noinline)) inline void clobberStack() {
    volatile char buffer[16384];
    std::memset(const_cast<char*>(buffer), 0, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");
}

class ValuesTest : public ::testing::Test {
protected:
    ValuesTest() { ValueErrors::setHandler(throwValueError); }
    ~ValuesTest() override { ValueErrors::setHandler(nullptr); }

    String* str(std::string_view text) { return String::fromUtf8(gc, text.data(), text.size()); }
    String* interned(std::string_view text) { return runtime.strings().internUtf8(text.data(), text.size()); }
    TaggedValue strValue(std::string_view text) { return withTag(str(text), StringTag); }
    static std::string text(const String* s) { return s->toUtf8String(); }

    __attribute__((noinline)) void collect() {
        clobberStack();
        gc.collect();
    }

    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ValueRuntime runtime{gc};
};

} // namespace korvex::test
