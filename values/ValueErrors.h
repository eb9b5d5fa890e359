// ValueErrors: how the value layer reports the one failure it detects itself.
//
// Allocation failure and lengths that cannot be represented (a concatenation
// longer than 2^31 - 1 units, a string the collector cannot allocate) are
// Error 1000. The layer below the engine cannot throw script errors, so the
// engine installs a handler that raises the error as a script exception and
// never returns. Without a handler (unit tests of this layer, tools) the
// process stops with a message instead of going on with a null pointer.
#pragma once

namespace korvex {

class ValueErrors {
public:
    static constexpr int kOutOfMemory = 1000;

    // The handler must not return: it throws or unwinds to a catch frame.
    using Handler = void (*)(int errorCode);

    static void setHandler(Handler handler);
    static Handler handler();
    [[noreturn]] static void raise(int errorCode);
};

} // namespace korvex
