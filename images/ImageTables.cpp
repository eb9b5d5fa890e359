// Expands the native tables kvc generated for the two images. Each method
// row names its handler by symbol, so a native declared in an image source
// without a C++ function is a compile error here; each class and script row
// names its native implementation, which must be listed in kClassNatives or
// kScriptNatives (a static assertion).
#include "images/bindings/Bindings.h"
#include "images/Images.h"
#include "loader/NativeThunk.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"
#include "objects/NativeCreators.h"

#include <string_view>

namespace korvex {

namespace {

// Flags every native method gets (it keeps the caller's frame link and may
// need the default XML namespace).
constexpr uint32_t kNativeMethodFlags = 0x00480000;

struct ClassNative {
    std::string_view name;
    uint32_t size; // 0: the default size
    NativeClassCreator classCreator;
    NativeInstanceCreator instanceCreator;
};

// The native implementations that class metadata may name, with the size
// of their objects and their creators.
constexpr ClassNative kClassNatives[] = {
#define KORVEX_INSTANCE_NATIVE(name, size, creator) {#name, size, nullptr, creator},
#define KORVEX_CLASS_OBJECT_NATIVE(name, size, creator) {#name, size, creator, nullptr},
#include "images/bindings/Bindings.def"
};

constexpr std::string_view kScriptNatives[] = {
#define KORVEX_SCRIPT_NATIVE(name) #name,
#include "images/bindings/Bindings.def"
};

constexpr bool knownClassNative(std::string_view name) {
    if (name.empty()) return true;
    for (const ClassNative& c : kClassNatives)
        if (c.name == name) return true;
    return false;
}

constexpr uint32_t classNativeSize(std::string_view name) {
    for (const ClassNative& c : kClassNatives)
        if (c.name == name) return c.size;
    return 0;
}

constexpr NativeClassCreator classCreatorOf(std::string_view name) {
    for (const ClassNative& c : kClassNatives)
        if (c.name == name) return c.classCreator;
    return nullptr;
}

constexpr NativeInstanceCreator instanceCreatorOf(std::string_view name) {
    for (const ClassNative& c : kClassNatives)
        if (c.name == name) return c.instanceCreator;
    return nullptr;
}

constexpr bool knownScriptNative(std::string_view name) {
    for (std::string_view s : kScriptNatives)
        if (s == name) return true;
    return false;
}

// ---- builtin ----------------------------------------------------------------------------------------------
namespace builtin_tables {
#define KORVEX_IMAGE_NATIVES "images/builtinNatives.inc"
#define KORVEX_IMAGE_LABEL "builtin"
#include "images/ImageTableRows.inc"
#undef KORVEX_IMAGE_NATIVES
#undef KORVEX_IMAGE_LABEL
} // namespace builtin_tables

// ---- shell ------------------------------------------------------------------------------------------------
namespace shell_tables {
#define KORVEX_IMAGE_NATIVES "images/shellNatives.inc"
#define KORVEX_IMAGE_LABEL "shell"
#include "images/ImageTableRows.inc"
#undef KORVEX_IMAGE_NATIVES
#undef KORVEX_IMAGE_LABEL
} // namespace shell_tables

// The rows without the end markers.
template <class Row, size_t N>
std::span<const Row> rows(const Row (&table)[N], bool hasEndMarker) {
    return std::span<const Row>(table, hasEndMarker ? N - 1 : N);
}

} // namespace

ImageNativeTables::ImageNativeTables(const Header& header, std::span<const ImageMethodRow> methods,
                                     std::span<const ImageClassRow> classes,
                                     std::span<const ImageScriptRow> scripts)
    : m_header(header), m_methodRows(methods), m_classRows(classes), m_scriptRows(scripts),
      m_methods(header.methodCount, nullptr), m_classes(header.classCount, nullptr),
      m_scripts(header.scriptCount, nullptr) {
    for (const ImageMethodRow& row : methods)
        if (row.methodIndex < m_methods.size()) m_methods[row.methodIndex] = &row.entry;
    for (const ImageClassRow& row : classes)
        if (row.classIndex < m_classes.size()) m_classes[row.classIndex] = &row.entry;
    for (const ImageScriptRow& row : scripts)
        if (row.scriptIndex < m_scripts.size()) m_scripts[row.scriptIndex] = &row.entry;
}

const NativeMethodEntry* ImageNativeTables::method(uint32_t index) const {
    return index < m_methods.size() ? m_methods[index] : nullptr;
}

const NativeClassEntry* ImageNativeTables::classEntry(uint32_t classIndex) const {
    return classIndex < m_classes.size() ? m_classes[classIndex] : nullptr;
}

const NativeScriptEntry* ImageNativeTables::scriptEntry(uint32_t scriptIndex) const {
    return scriptIndex < m_scripts.size() ? m_scripts[scriptIndex] : nullptr;
}

const ImageNativeTables& builtinNativeTables() {
    static const ImageNativeTables tables(builtin_tables::kHeader, rows(builtin_tables::kMethods, false),
                                          rows(builtin_tables::kClasses, true),
                                          rows(builtin_tables::kScripts, true));
    return tables;
}

const ImageNativeTables& shellNativeTables() {
    static const ImageNativeTables tables(shell_tables::kHeader, rows(shell_tables::kMethods, false),
                                          rows(shell_tables::kClasses, true),
                                          rows(shell_tables::kScripts, true));
    return tables;
}

} // namespace korvex
