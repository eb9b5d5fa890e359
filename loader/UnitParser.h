// UnitParser: turns the bytes of a unit into a BytecodeUnit of a domain.
//
// The parse validates every index, count and length it meets with the
// format's bounds-checked reader, decodes the constant pools eagerly, keeps
// names, signatures, trait lists, metadata and bodies as byte positions for
// lazy decoding, creates one MethodDescriptor per signature and a
// TypeDescriptor for every instance, class, script and activation trait
// list, binds each method to the type that declares it, and collects the
// script-level definitions. Those are committed to the domain only when the
// whole unit parsed, so a failed parse leaves the domain as it was (and, for
// the builtin image, the runtime's builtin type table empty).
//
// Failures are returned, never thrown: a ParseResult with a VerifyError code
// (1107, 1042, 1032, 1033, 1027, ...) and a detail text naming the offset.
// The engine raises the script error from it (ScriptErrorSink::raise).
#pragma once

#include "loader/RuntimeConfig.h"
#include "objects/LoadStatus.h"

#include <cstdint>
#include <span>

namespace korvex {

class BytecodeUnit;
class DomainContext;
class NativeTables;
class ObjectRuntime;
class UnitBuffer;

struct ParseResult {
    BytecodeUnit* unit = nullptr; // null on failure
    LoadStatus status;
    bool ok() const { return status.ok(); }
};

struct ParseOptions {
    // Absent only while the builtin images are parsed: the first such parse
    // fills the runtime's builtin type table.
    bool hasToplevel = true;
    const NativeTables* natives = nullptr;
    RunMode runMode = RunMode::Mixed;
};

class UnitParser {
public:
    // Parses buffer (kept alive by the unit) into domain.
    static ParseResult parse(ObjectRuntime& runtime, UnitBuffer* buffer, DomainContext* domain,
                             const ParseOptions& options);
    // Copies bytes into a new UnitBuffer first.
    static ParseResult parse(ObjectRuntime& runtime, std::span<const uint8_t> bytes, DomainContext* domain,
                             const ParseOptions& options);
};

} // namespace korvex
