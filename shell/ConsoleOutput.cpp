/*
 * Writes to the C stdout stream and flushes it even for empty text.
 */
#include "shell/ConsoleOutput.h"

#include <cstdio>

namespace korvex {

void ConsoleOutput::write(const char* bytes, size_t length) {
    if (length > 0) std::fwrite(bytes, 1, length, stdout);
    std::fflush(stdout);
}

} // namespace korvex
