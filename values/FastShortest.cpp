#include "values/FastShortest.h"

#include "values/PowerOfTenTable.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace korvex {

namespace {

__extension__ typedef unsigned __int128 UInt128;

// A floating-point value f * 2^e with a 64-bit significand.
struct DiyFp {
    uint64_t f;
    int e;
};

DiyFp multiply(DiyFp a, DiyFp b) {
    UInt128 product = static_cast<UInt128>(a.f) * b.f;
    uint64_t high = static_cast<uint64_t>(product >> 64);
    uint64_t low = static_cast<uint64_t>(product);
    high += low >> 63; // round to nearest
    return DiyFp{high, a.e + b.e + 64};
}

DiyFp normalize(DiyFp v) {
    int shift = std::countl_zero(v.f);
    return DiyFp{v.f << shift, v.e - shift};
}

// The scaled values are kept with a binary exponent in this window, so that
// the integral part of the scaled value fits 32 bits.
constexpr int kMinimalTargetExponent = -60;
constexpr int kMaximalTargetExponent = -32;

// Largest power of ten not above `value` (value > 0), and its exponent + 1.
void biggestPowerOfTen(uint32_t value, uint32_t* power, int* exponentPlusOne) {
    static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    int exponent = 9;
    while (exponent > 0 && kPowers[exponent] > value)
        --exponent;
    *power = kPowers[exponent];
    *exponentPlusOne = exponent + 1;
}

// Moves the last digit down while that brings the candidate closer to w, and
// decides whether the result is certainly the closest candidate inside the
// interval. All quantities are in units of the scaled significand.
bool roundWeed(char* buffer, int length, uint64_t distanceTooHighW, uint64_t unsafeInterval, uint64_t rest,
               uint64_t tenKappa, uint64_t unit) {
    uint64_t smallDistance = distanceTooHighW - unit;
    uint64_t bigDistance = distanceTooHighW + unit;
    while (rest < smallDistance && unsafeInterval - rest >= tenKappa &&
           (rest + tenKappa < smallDistance || smallDistance - rest >= rest + tenKappa - smallDistance)) {
        buffer[length - 1]--;
        rest += tenKappa;
    }
    if (rest < bigDistance && unsafeInterval - rest >= tenKappa &&
        (rest + tenKappa < bigDistance || bigDistance - rest > rest + tenKappa - bigDistance)) {
        return false;
    }
    return 2 * unit <= rest && rest <= unsafeInterval - 4 * unit;
}

bool digitGen(DiyFp low, DiyFp w, DiyFp high, char* buffer, int* length, int* kappa) {
    uint64_t unit = 1;
    DiyFp tooLow{low.f - unit, low.e};
    DiyFp tooHigh{high.f + unit, high.e};
    uint64_t unsafeInterval = tooHigh.f - tooLow.f;
    int oneShift = -w.e;
    uint64_t one = uint64_t(1) << oneShift;
    uint32_t integrals = static_cast<uint32_t>(tooHigh.f >> oneShift);
    uint64_t fractionals = tooHigh.f & (one - 1);
    uint32_t divisor;
    int divisorExponentPlusOne;
    biggestPowerOfTen(integrals, &divisor, &divisorExponentPlusOne);
    *kappa = divisorExponentPlusOne;
    *length = 0;
    while (*kappa > 0) {
        uint32_t digit = integrals / divisor;
        buffer[(*length)++] = static_cast<char>('0' + digit);
        integrals %= divisor;
        --*kappa;
        uint64_t rest = (static_cast<uint64_t>(integrals) << oneShift) + fractionals;
        if (rest < unsafeInterval) {
            return roundWeed(buffer, *length, tooHigh.f - w.f, unsafeInterval, rest,
                             static_cast<uint64_t>(divisor) << oneShift, unit);
        }
        divisor /= 10;
    }
    for (;;) {
        fractionals *= 10;
        unit *= 10;
        unsafeInterval *= 10;
        uint32_t digit = static_cast<uint32_t>(fractionals >> oneShift);
        buffer[(*length)++] = static_cast<char>('0' + digit);
        fractionals &= one - 1;
        --*kappa;
        if (fractionals < unsafeInterval)
            return roundWeed(buffer, *length, (tooHigh.f - w.f) * unit, unsafeInterval, fractionals, one, unit);
    }
}

} // namespace

bool FastShortest::tryDigits(double x, char* out, int* count, int* decimalExponent) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    DiyFp v = biased == 0 ? DiyFp{fraction, -1074} : DiyFp{fraction | (uint64_t(1) << 52), biased - 1075};
    bool unequalGaps = fraction == 0 && biased > 1;

    DiyFp plus = normalize(DiyFp{(v.f << 1) + 1, v.e - 1});
    DiyFp minus = unequalGaps ? DiyFp{(v.f << 2) - 1, v.e - 2} : DiyFp{(v.f << 1) - 1, v.e - 1};
    minus.f <<= minus.e - plus.e;
    minus.e = plus.e;
    DiyFp w = normalize(v);

    // Choose 10^k so that w * 10^k has its binary exponent in the target window.
    int minExponent = kMinimalTargetExponent - (w.e + 64);
    int k = static_cast<int>(std::ceil((minExponent + 63) * 0.30102999566398114));
    const CachedPower* power = &PowerOfTenTable::get(k);
    while (power->binaryExponent < minExponent)
        power = &PowerOfTenTable::get(++k);
    if (power->binaryExponent > kMaximalTargetExponent - (w.e + 64))
        return false;
    DiyFp ten{power->significand, power->binaryExponent};

    DiyFp scaledW = multiply(w, ten);
    DiyFp scaledMinus = multiply(minus, ten);
    DiyFp scaledPlus = multiply(plus, ten);
    int kappa;
    if (!digitGen(scaledMinus, scaledW, scaledPlus, out, count, &kappa))
        return false;
    // The digits, read as an integer, times 10^(kappa - k) approximate x.
    *decimalExponent = *count + kappa - k;
    return true;
}

} // namespace korvex
