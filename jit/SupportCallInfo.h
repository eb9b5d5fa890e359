// The constant record that describes one routine compiled code may call.
//
// The signature word holds 2 bits per value: the result in the lowest two
// bits, then each argument in order. 1 is a double, 2 a 32-bit word, 3 a
// 64-bit word or pointer (the form 64-bit pointers need), 0 none. The word is
// 64 bits wide, so up to 31 arguments fit. A pure routine may be shared or dropped by the CSE filter
// when called twice with the same argument instructions.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace korvex {

enum class ArgKind : uint8_t { None = 0, Double = 1, Word = 2, Quad = 3 };

// The calling conventions a support routine may use. On x86-64 every routine
// follows the System V convention; the selector is kept for records that
// will describe other conventions.
enum class CallConvention : uint8_t { SystemV = 0 };

struct SupportCallInfo {
  const void* address;  // ignored for the indirect calls
  uint64_t signature;
  bool pure;
  CallConvention convention;
  const char* name;  // for listings

  ArgKind result() const { return static_cast<ArgKind>(signature & 3); }
  ArgKind arg(unsigned i) const { return static_cast<ArgKind>((signature >> (2 * (i + 1))) & 3); }
  unsigned argCount() const {
    unsigned n = 0;
    while (n < 31 && arg(n) != ArgKind::None) n++;
    return n;
  }
};

// Builds a signature word: makeSignature(result, {arg0, arg1, ...}).
constexpr uint64_t makeSignature(ArgKind result, std::initializer_list<ArgKind> args) {
  uint64_t word = static_cast<uint64_t>(result);
  unsigned shift = 2;
  for (ArgKind a : args) {
    word |= static_cast<uint64_t>(a) << shift;
    shift += 2;
  }
  return word;
}

}  // namespace korvex
