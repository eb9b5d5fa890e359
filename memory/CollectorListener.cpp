/*
 * Default sink for the collector's statistics lines: writes them to standard output.
 */
#include "memory/CollectorListener.h"

#include <cstdio>

namespace korvex {

void CollectorListener::log(const char* text)
{
    // The text already ends in a newline, and fputs adds none.
    std::fputs(text, stdout);
}

} // namespace korvex
