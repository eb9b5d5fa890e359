// ConsoleOutput: the byte sink behind the runtime's console text output.
//
// Every piece of console text is written with one buffered write and then
// standard output is flushed, so output appears at once and interleaves
// correctly with anything the operating system or a child process writes to
// the same descriptor.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

class ConsoleOutput {
public:
    void write(const char* bytes, size_t length);
    void write(std::string_view text) { write(text.data(), text.size()); }
};

} // namespace korvex
