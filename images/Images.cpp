/*
 * Pairs each embedded unit's bytes with its native tables.
 */
#include "images/Images.h"

#include <cstddef>

namespace korvex {

// Generated from the compiled units at build time.
extern const uint8_t kBuiltinImageBytes[];
extern const size_t kBuiltinImageBytesSize;
extern const uint8_t kShellImageBytes[];
extern const size_t kShellImageBytesSize;

ImageSource builtinImage() {
    // The tables are a function-local static, built on first use, so their address stays valid
    // afterwards.
    return {std::span<const uint8_t>(kBuiltinImageBytes, kBuiltinImageBytesSize), &builtinNativeTables()};
}

ImageSource shellImage() {
    return {std::span<const uint8_t>(kShellImageBytes, kShellImageBytesSize), &shellNativeTables()};
}

} // namespace korvex
