// Bounds-checked reader over the bytes of a unit, shared by the unit
// decoder, the disassembler and the runtime's parser.
//
// The reader never reads outside [begin, end). Its error is sticky: the first
// failure records the offset of the value being read, an error code (the
// VerifyError code the runtime raises for it) and a message; from then on
// every read returns 0 and the position stays put, so a caller can decode a
// whole record and test `failed()` once. Offsets are absolute positions in
// the buffer the reader was made for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvex::kvb {

// Error codes a malformed unit produces (raised as VerifyError by the runtime).
enum class FormatErrorCode : uint16_t {
    Malformed = 1107,          // read past the end, u30 out of range, bad counts
    BadVersion = 1042,         // version other than 46.16
    BadIndex = 1032,           // pool index out of range or zero where not allowed
    BadKind = 1033,            // unknown namespace or name kind, non-qualified trait name
    BadMethodIndex = 1027,     // method index not below the method count
    EmptyCode = 1043,          // code length 0
    BadTraitKind = 1045,       // trait kind 5 or above 6
    ClassNotYetDefined = 1059, // class trait naming a class not parsed yet
    BadClassIndex = 1060,      // class index not below the class count
    NamespaceSetZero = 1080,   // namespace set containing namespace 0
    InvalidOpcode = 1011,      // an opcode byte that is not an instruction
    BodyForNative = 1067,      // a body for a native method
    DuplicateBody = 1121,      // a second body for the same method
};

struct FormatError {
    size_t offset = 0;
    FormatErrorCode code = FormatErrorCode::Malformed;
    std::string message;

    // "offset N: message"
    std::string describe() const;
};

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes, 0, bytes.size()) {}
    // A reader over bytes[begin, end) of the buffer; offsets stay absolute.
    ByteReader(std::span<const uint8_t> bytes, size_t begin, size_t end);

    size_t position() const { return pos_; }
    size_t begin() const { return begin_; }
    size_t end() const { return end_; }
    size_t remaining() const { return end_ - pos_; }
    bool atEnd() const { return pos_ >= end_; }
    const uint8_t* data() const { return bytes_.data(); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    bool failed() const { return failed_; }
    bool ok() const { return !failed_; }
    const FormatError& error() const { return error_; }

    uint8_t readU8(std::string_view what = "u8");
    uint16_t readU16(std::string_view what = "u16");
    int32_t readS24(std::string_view what = "s24");
    uint32_t readVu32(std::string_view what = "vu32");
    int32_t readVs32(std::string_view what = "vs32");
    // A vu32 that must be below 2^30.
    uint32_t readU30(std::string_view what = "u30");
    double readD64(std::string_view what = "d64");
    // u30 length then that many bytes; the view points into the buffer.
    std::string_view readString(std::string_view what = "string");
    // Skips n bytes (fails when fewer remain).
    void skip(size_t n, std::string_view what = "bytes");
    // Moves to an absolute position inside [begin, end].
    void seek(size_t position);

    // Fails unless at least n bytes remain; used before reading n records.
    bool require(size_t n, std::string_view what);

    // Records a failure at `offset` (kept only if it is the first).
    void fail(size_t offset, FormatErrorCode code, std::string message);
    void fail(FormatErrorCode code, std::string message) { fail(pos_, code, std::move(message)); }

private:
    bool need(size_t n, std::string_view what);

    std::span<const uint8_t> bytes_;
    size_t begin_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
    FormatError error_;
};

} // namespace korvex::kvb
