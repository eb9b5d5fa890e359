/*
 * Keeps one process-wide handler and passes error codes to it; raise aborts the process if there
 * is none or if it returns.
 */
#include "values/ValueErrors.h"

#include <cstdio>
#include <cstdlib>

namespace korvex {

namespace {
ValueErrors::Handler gHandler = nullptr;
}

void ValueErrors::setHandler(Handler handler) { gHandler = handler; }

ValueErrors::Handler ValueErrors::handler() { return gHandler; }

void ValueErrors::raise(int errorCode) {
    if (gHandler)
        gHandler(errorCode);
    std::fprintf(stderr, "korvex: Error #%d (no handler installed)\n", errorCode);
    std::abort();
}

} // namespace korvex
