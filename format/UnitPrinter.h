// Prints a decoded unit as stable, readable text: the version, every pool,
// method signatures, metadata, classes with their traits, scripts and method
// bodies disassembled with branch targets and exception ranges.
//
// Every index is printed as "#n" followed by what it refers to; an index
// that refers outside its pool is printed as "#n <out of range>" rather than
// trusted, so that any decodable unit can be shown. Code that does not
// decode is shown up to the first bad instruction, followed by a line
// naming the code offset, the file offset and the problem. A body whose
// header is too small for its code gets "note:" lines.
#pragma once

#include "format/Instructions.h"
#include "format/UnitDecoder.h"

#include <cstdint>
#include <string>

namespace korvex::kvb {

class UnitPrinter {
public:
    explicit UnitPrinter(const DecodedUnit& unit) : unit_(unit) {}

    std::string print() const;

    std::string stringText(uint32_t index) const;    // "#3 \"text\""
    std::string namespaceText(uint32_t index) const; // "package \"flash.x\""
    // "QName(package \"\", \"x\")", "*" for 0.
    std::string nameText(uint32_t index) const {
        typeNameBudget_ = kMaxTypeNameNodes;
        return nameText(index, 0);
    }
    std::string valueText(uint32_t index, ValueKind kind) const;
    std::string signatureText(uint32_t method) const;
    std::string traitText(const Trait& trait) const;
    // The disassembly of one body, one line per instruction.
    std::string disassemble(const MethodBody& body, size_t codeFileOffset) const;
    // "note:" lines where the code needs more stack, scope depth or locals
    // than its header declares, or where its stack depths do not agree
    // (what the verifier will reject); empty when the header fits.
    std::string limitNotes(const MethodBody& body) const;

private:
    static constexpr int kMaxTypeNameDepth = 32;
    // Type names expanded in one printed name: parameters that repeat a name
    // (X<X, X> nested 32 deep) would otherwise double the work at each level.
    static constexpr int kMaxTypeNameNodes = 256;

    std::string nameText(uint32_t index, int depth) const;
    std::string operandText(OperandKind kind, uint32_t value) const;
    void printTraits(std::string& out, const std::vector<Trait>& traits, const char* indent) const;

    const DecodedUnit& unit_;
    mutable int typeNameBudget_ = kMaxTypeNameNodes;
};

// Quoted text with escapes: \" \\ \n \r \t, \xNN for control bytes and for
// bytes that are not part of valid UTF-8.
std::string quoteText(std::string_view text);
// Shortest text that reads back as the same double; NaN, Infinity, -0.
std::string doubleText(double value);

} // namespace korvex::kvb
