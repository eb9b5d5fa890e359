// Fuzz target: text to number and number to text.
//
// The first byte picks a mode. Mode 0 takes the next eight bytes as the bits
// of a double and checks the printers: the shortest text reads back as the
// same double, has no shorter form that reads back (toPrecision with one
// digit less differs), and toPrecision, toExponential and toFixed with
// enough digits read back too; the radix printers read back through
// parseInt wherever the integer is exact. Any other mode reads the rest as
// text (bytes or UTF-16 units) through toNumber, parseFloat and parseInt;
// a strictly decimal text must agree with the C library's correctly rounded
// strtod, and every finite result prints and reads back as itself.
#include "tests/fuzz/FuzzSupport.h"
#include "values/NumberFormatter.h"
#include "values/NumberParser.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace korvex;

namespace {

bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::string show(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
    return buffer;
}

// Output buffers of the documented capacity followed by a guard zone: under
// AddressSanitizer the zone is poisoned, so a write past the capacity stops
// at once; in other builds the zone holds a pattern that is checked after
// every call.
struct Buffer {
    static constexpr size_t kGuard = 64;
    explicit Buffer(size_t capacity) : bytes(new char[capacity + kGuard]), capacity(capacity) {
        std::memset(bytes.get() + capacity, 0xA5, kGuard);
        ASAN_POISON_MEMORY_REGION(bytes.get() + capacity, kGuard);
    }
    ~Buffer() { ASAN_UNPOISON_MEMORY_REGION(bytes.get() + capacity, kGuard); }
    char* get() { return bytes.get(); }
    void checkGuard(const char* what) {
        ASAN_UNPOISON_MEMORY_REGION(bytes.get() + capacity, kGuard);
        for (size_t i = 0; i < kGuard; ++i)
            FUZZ_CHECK(static_cast<uint8_t>(bytes[capacity + i]) == 0xA5, what, "wrote past the documented capacity");
        ASAN_POISON_MEMORY_REGION(bytes.get() + capacity, kGuard);
    }
    std::unique_ptr<char[]> bytes;
    size_t capacity;
};

std::string shortest(double x) {
    Buffer out(NumberFormatter::kShortestCapacity);
    size_t n = NumberFormatter::formatShortest(x, out.get());
    out.checkGuard("formatShortest");
    FUZZ_CHECK(n > 0 && n <= out.capacity, "formatShortest length", show(x));
    return std::string(out.get(), n);
}

std::string withMode(double x, int count, NumberFormatter::Mode mode) {
    Buffer out(NumberFormatter::kModeCapacity);
    size_t n = 0;
    FUZZ_CHECK(NumberFormatter::formatWithMode(x, count, mode, out.get(), &n), "valid count accepted",
                show(x));
    out.checkGuard("formatWithMode");
    FUZZ_CHECK(n > 0 && n <= out.capacity, "formatWithMode length", show(x));
    return std::string(out.get(), n);
}

// The texts of -0 are those of 0, so a zero reads back as either zero.
void expectReadsBack(double x, const std::string& text, const char* what) {
    double back = NumberParser::toNumber(text);
    if (!sameNumber(back, x) && !(x == 0 && back == 0))
        fuzz::fail(what, show(x) + " printed as \"" + text + "\" reads back as " + show(back));
}

// Significant digits of a number text: the mantissa without its leading
// and trailing zeros.
int significantDigits(const std::string& text) {
    std::string mantissa;
    for (char c : text) {
        if (c == 'e')
            break;
        if (c >= '0' && c <= '9' && !(mantissa.empty() && c == '0'))
            mantissa += c;
    }
    while (!mantissa.empty() && mantissa.back() == '0')
        mantissa.pop_back();
    return static_cast<int>(mantissa.size());
}

void checkDouble(double x) {
    std::string text = shortest(x);
    expectReadsBack(x, text, "shortest text reads back");
    if (!std::isfinite(x) || x == 0)
        return;

    uint64_t bits = std::bit_cast<uint64_t>(x);
    // At a power of two the rounding interval is lopsided and the nearest
    // n-digit decimal need not be the one that reads back.
    bool symmetric = (bits & ((uint64_t{1} << 52) - 1)) != 0 && ((bits >> 52) & 0x7FF) > 1;
    char digits[20];
    int exponent = 0;
    int n = NumberFormatter::shortestDigits(std::fabs(x), digits, &exponent);
    FUZZ_CHECK(n >= 1 && n <= 17, "shortestDigits count", show(x));
    FUZZ_CHECK(significantDigits(text) == n, "shortest text has the shortest digits", text);
    if (symmetric) {
        expectReadsBack(x, withMode(x, n, NumberFormatter::Mode::Precision), "toPrecision(shortest) reads back");
        if (n > 1) {
            std::string shorter = withMode(x, n - 1, NumberFormatter::Mode::Precision);
            if (sameNumber(NumberParser::toNumber(shorter), x))
                fuzz::fail("no shorter text reads back", show(x) + " shortest \"" + text + "\", shorter \"" +
                                                             shorter + "\"");
        }
    }
    for (int p : {17, 21})
        expectReadsBack(x, withMode(x, p, NumberFormatter::Mode::Precision), "toPrecision(17+) reads back");
    expectReadsBack(x, withMode(x, 20, NumberFormatter::Mode::Exponential), "toExponential(20) reads back");
    if (std::fabs(x) >= 1e-3 && std::fabs(x) < 1e21)
        expectReadsBack(x, withMode(x, 20, NumberFormatter::Mode::Fixed), "toFixed(20) reads back");
    for (int count : {0, 1, 5, 20}) {
        withMode(x, count, NumberFormatter::Mode::Fixed);
        withMode(x, count, NumberFormatter::Mode::Exponential);
    }

    // The radix printers print the integer part exactly.
    double integer = std::trunc(x);
    for (int radix : {2, 3, 7, 8, 10, 16, 36}) {
        Buffer out(NumberFormatter::kRadixCapacity);
        size_t length = 0;
        FUZZ_CHECK(NumberFormatter::formatWithRadix(x, radix, out.get(), &length), "radix accepted");
        out.checkGuard("formatWithRadix");
        FUZZ_CHECK(length > 0 && length <= out.capacity, "formatWithRadix length", show(x));
        if (radix == 10)
            continue;
        bool exact = std::fabs(integer) < 9007199254740992.0 || (radix & (radix - 1)) == 0;
        double back = NumberParser::parseInt(std::string_view(out.get(), length), radix);
        if (exact && !sameNumber(back, integer == 0 ? 0.0 : integer))
            fuzz::fail("radix text reads back", show(x) + " radix " + std::to_string(radix) + " \"" +
                                                    std::string(out.get(), length) + "\" -> " + show(back));
    }
    if (std::fabs(integer) < 9007199254740992.0) {
        Buffer out(NumberFormatter::kIntegerCapacity);
        for (int radix : {2, 10, 36}) {
            size_t length = NumberFormatter::formatInteger(static_cast<int64_t>(integer), radix, out.get());
            out.checkGuard("formatInteger");
            FUZZ_CHECK(length > 0 && length <= out.capacity, "formatInteger length");
            double back = NumberParser::parseInt(std::string_view(out.get(), length), radix);
            FUZZ_CHECK(sameNumber(back, integer == 0 ? 0.0 : integer), "integer text reads back", show(x));
        }
    }
}

// [+-]? digits? (. digits?)? ([eE] [+-]? digits)? with at least one digit in
// the mantissa: the texts on which toNumber and strtod must agree.
bool isPlainDecimal(std::string_view text) {
    size_t i = 0, mantissa = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++mantissa;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++mantissa;
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == text.size();
}

void checkResult(double x) {
    if (std::isfinite(x))
        expectReadsBack(x, shortest(x), "parsed number prints and reads back");
}

void checkText(std::string_view text, std::u16string_view units, int radix) {
    double number = NumberParser::toNumber(text);
    double wideNumber = NumberParser::toNumber(units.data(), units.size());
    checkResult(number);
    checkResult(wideNumber);
    double floating = NumberParser::parseFloat(text);
    checkResult(floating);
    checkResult(NumberParser::parseFloat(units.data(), units.size()));
    double integer = NumberParser::parseInt(text, radix);
    FUZZ_CHECK(std::isnan(integer) || integer == std::trunc(integer), "parseInt gives an integer");
    checkResult(integer);
    checkResult(NumberParser::parseInt(units.data(), units.size(), radix));

    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::u16string widened = fuzz::widen(text);
        FUZZ_CHECK(sameNumber(number, NumberParser::toNumber(widened.data(), widened.size())),
                    "8-bit and 16-bit toNumber agree", std::string(text));
    }
    if (isPlainDecimal(text)) {
        std::string copy(text);
        double expected = std::strtod(copy.c_str(), nullptr);
        if (!sameNumber(number, expected))
            fuzz::fail("toNumber is correctly rounded", "\"" + copy + "\" gives " + show(number) + ", expected " +
                                                            show(expected));
        if (!sameNumber(floating, expected))
            fuzz::fail("parseFloat is correctly rounded", "\"" + copy + "\" gives " + show(floating) +
                                                              ", expected " + show(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::setlocale(LC_NUMERIC, "C");
    fuzz::FuzzReader in(data, size);
    uint8_t mode = in.byte();
    if (mode == 0) {
        while (in.remaining() >= 8)
            checkDouble(std::bit_cast<double>(in.u64()));
        return 0;
    }
    int radix = in.byte() % 38; // 0, 1 and 37 are out of range or automatic
    std::string_view rest = in.rest();
    if (mode & 1) {
        checkText(rest, fuzz::unitsOf(rest), radix);
    } else {
        std::u16string widened = fuzz::widen(rest);
        checkText(rest, widened, radix);
    }
    return 0;
}
