// Helpers shared by the fuzz targets: a reader that splits the fuzzer's bytes
// into typed values (running out of bytes yields zeros, never a failure) and
// the checks that stop a run when a property of the code under test fails.
//
// Every target defines LLVMFuzzerTestOneInput. With clang it is linked
// against libFuzzer; with any compiler it is also linked against
// ReplayMain.cpp, which feeds it each file of a corpus, so the committed
// corpora run as ordinary tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// Poisoning of guard zones where AddressSanitizer is on (clang and g++ both
// define __SANITIZE_ADDRESS__ or the feature test).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_FUZZ_ASAN 1
#endif
#ifdef KORVEX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace korvex::fuzz {

// Prints what failed and aborts: libFuzzer records the input as a crash, the
// replay program fails its test.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz property failed: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace korvex::fuzz

// FUZZ_CHECK(condition, what[, detail]): fails unless condition holds. The
// detail text is built only on failure, so checks inside loops stay cheap.
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) [[unlikely]]                                                                       \
            ::korvex::fuzz::fail(__VA_ARGS__);                                                               \
    } while (0)

namespace korvex::fuzz {

class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size - m_position; }
    bool empty() const { return m_position == m_size; }

    uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    uint16_t u16() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    uint32_t u32() {
        uint32_t low = u16();
        return low | uint32_t{u16()} << 16;
    }
    uint64_t u64() {
        uint64_t low = u32();
        return low | uint64_t{u32()} << 32;
    }
    // Up to n bytes (fewer at the end).
    std::string_view bytes(size_t n) {
        n = n < remaining() ? n : remaining();
        std::string_view out(reinterpret_cast<const char*>(m_data + m_position), n);
        m_position += n;
        return out;
    }
    std::string_view rest() { return bytes(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// The bytes as UTF-16 code units: little-endian pairs, an odd last byte
// ignored.
inline std::u16string unitsOf(std::string_view bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return out;
}

// Each byte as one code unit.
inline std::u16string widen(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<uint8_t>(bytes[i]);
    return out;
}

inline std::string narrowForMessage(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

} // namespace korvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
