// Images: the builtin and shell images embedded in the program.
//
// Both are units compiled from images/builtin/*.ks and images/shell/*.ks by
// kvc during the build and stored as read-only data, each with the native
// tables generated from the same compilation: the method rows bind every
// `native` method to its handler and thunk, the class rows give the native
// sizes of the classes whose metadata names a native implementation, the
// script rows those of scripts with native functions. Indices are those of
// the compiled unit, so images and tables cannot drift apart.
#pragma once

#include "loader/NativeTables.h"
#include "loader/RuntimeCore.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvex {

// One generated method row, with the names the sources gave it.
struct ImageMethodRow {
    uint32_t methodIndex;
    std::string_view symbol;
    std::string_view owner;
    std::string_view name;
    bool isStatic;
    NativeMethodEntry entry;
};

struct ImageClassRow {
    uint32_t classIndex;
    std::string_view name;
    NativeClassEntry entry;
};

struct ImageScriptRow {
    uint32_t scriptIndex;
    std::string_view name;
    NativeScriptEntry entry;
};

// The tables of one image, indexed by the unit's method, class and script
// indices (sized by the counts kvc recorded for the compiled unit).
class ImageNativeTables final : public NativeTables {
public:
    struct Header {
        std::string_view name;
        uint32_t classCount;
        uint32_t scriptCount;
        uint32_t methodCount;
        uint32_t unitSize;
    };

    ImageNativeTables(const Header& header, std::span<const ImageMethodRow> methods,
                      std::span<const ImageClassRow> classes, std::span<const ImageScriptRow> scripts);

    const NativeMethodEntry* method(uint32_t index) const override;
    const NativeClassEntry* classEntry(uint32_t classIndex) const override;
    const NativeScriptEntry* scriptEntry(uint32_t scriptIndex) const override;

    const Header& header() const { return m_header; }
    std::span<const ImageMethodRow> methodRows() const { return m_methodRows; }
    std::span<const ImageClassRow> classRows() const { return m_classRows; }
    std::span<const ImageScriptRow> scriptRows() const { return m_scriptRows; }

private:
    Header m_header;
    std::span<const ImageMethodRow> m_methodRows;
    std::span<const ImageClassRow> m_classRows;
    std::span<const ImageScriptRow> m_scriptRows;
    std::vector<const NativeMethodEntry*> m_methods;
    std::vector<const NativeClassEntry*> m_classes;
    std::vector<const NativeScriptEntry*> m_scripts;
};

const ImageNativeTables& builtinNativeTables();
const ImageNativeTables& shellNativeTables();

// The embedded unit bytes with their tables.
ImageSource builtinImage();
ImageSource shellImage();

} // namespace korvex
