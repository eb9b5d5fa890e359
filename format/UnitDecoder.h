// Decodes a whole bytecode unit into plain records (UnitModel.h) for tools:
// the dumper, tests and anything else that wants to look at a unit without a
// runtime. Decoding is eager and checks every structural rule of the file
// that does not need the runtime's types: counts against the remaining
// bytes, pool indices, namespace, name and trait kinds, method indices,
// body headers. The first violation stops the decode with its offset, the
// VerifyError code the runtime uses for it and a message.
//
// Indices the runtime only checks when it resolves them (parameter and
// return types, trait types, optional values, metadata items, exception
// types) are kept as they are; the printer shows bad ones as such.
#pragma once

#include "format/ByteReader.h"
#include "format/UnitModel.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvex::kvb {

// Body header fields above this are rejected, so that a hostile unit cannot
// demand an enormous frame.
inline constexpr uint32_t kMaxBodyHeaderValue = 65535;

struct DecodedUnit {
    uint16_t minor = 0;
    uint16_t major = 0;
    // Every pool has its implicit entry 0 at index 0.
    std::vector<int32_t> ints{0};
    std::vector<uint32_t> uints{0};
    std::vector<double> doubles{0};
    std::vector<std::string> strings{""};
    std::vector<NamespaceEntry> namespaces{NamespaceEntry{}};
    std::vector<std::vector<uint32_t>> namespaceSets{{}};
    std::vector<NameEntry> names{NameEntry{}};
    std::vector<MethodSignature> methods;
    std::vector<MetadataRecord> metadata;
    std::vector<InstanceRecord> instances;
    std::vector<ClassRecord> classes;
    std::vector<ScriptRecord> scripts;
    std::vector<MethodBody> bodies;
    std::vector<size_t> bodyCodeOffsets; // file offset of each body's code
    size_t trailingBytes = 0;            // bytes after the last body
    // Sections the decoder reached (in file order); fewer than all of them
    // after a failed decode. The printer shows only these.
    int sectionsStarted = kSectionCount;
};

// True on success; otherwise `error` names the offset and the problem, and
// `unit` holds what was decoded before it: the record being read may be
// incomplete, later sections are missing, and the checks that run after a
// whole section may not have run.
bool decodeUnit(std::span<const uint8_t> bytes, DecodedUnit& unit, FormatError& error);

} // namespace korvex::kvb
