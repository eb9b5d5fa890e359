// XmlSettings: the five global XML settings as one byte of flags and an int.
//
//   flag 1  ignoreComments                default on
//   flag 2  ignoreProcessingInstructions  default on
//   flag 4  ignoreWhitespace              default on
//   flag 8  prettyPrinting                default on
//   prettyIndent                          default 2; a negative value turns
//                                         indentation off
//
// The record is plain data: the XML class keeps one for the runtime and hands
// it to the parser, the serialiser and deep copy.
#pragma once

#include <cstdint>

namespace korvex {

struct XmlSettings {
    enum Flag : uint8_t {
        kIgnoreComments = 1,
        kIgnoreProcessingInstructions = 2,
        kIgnoreWhitespace = 4,
        kPrettyPrinting = 8,
    };
    static constexpr uint8_t kDefaultFlags =
        kIgnoreComments | kIgnoreProcessingInstructions | kIgnoreWhitespace | kPrettyPrinting;
    static constexpr int32_t kDefaultPrettyIndent = 2;

    uint8_t flags = kDefaultFlags;
    int32_t prettyIndent = kDefaultPrettyIndent;

    static XmlSettings defaults() { return XmlSettings{}; }
    void restoreDefaults() { *this = XmlSettings{}; }

    bool has(Flag flag) const { return (flags & flag) != 0; }
    void set(Flag flag, bool on) { flags = static_cast<uint8_t>(on ? flags | flag : flags & ~flag); }

    bool ignoreComments() const { return has(kIgnoreComments); }
    bool ignoreProcessingInstructions() const { return has(kIgnoreProcessingInstructions); }
    bool ignoreWhitespace() const { return has(kIgnoreWhitespace); }
    bool prettyPrinting() const { return has(kPrettyPrinting); }
    // Serialisation indents only when pretty printing is on and the indent
    // is not negative.
    bool pretty() const { return prettyPrinting() && prettyIndent >= 0; }

    bool operator==(const XmlSettings&) const = default;
};

} // namespace korvex
