// The embedded images parse with the runtime's parser, and their native
// declarations and the C++ handlers match one to one.
#include "tests/loader/StartupTestSupport.h"

#include "objects/Namespace.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <set>
#include <string>
#include <utility>

namespace korvex::test {
namespace {

struct Implemented {
    const char* image;
    const char* symbol;
};
// Each handler entry in Bindings.def expands to one row holding its two arguments as text, so the
// list follows the .def file without being edited here.
const Implemented kImplemented[] = {
#define KORVEX_NATIVE_HANDLER(image, symbol) {#image, #symbol},
#include "images/bindings/Bindings.def"
#undef KORVEX_NATIVE_HANDLER
};

TEST_F(StartupTest, EmbeddedImagesParseIntoTheBuiltinDomainWithTheRecordedCounts) {
    loadImages();
    struct Case {
        BytecodeUnit* unit;
        ImageSource source;
        const ImageNativeTables* tables;
        bool builtin;
    };
    // Filled after loadImages because the unit pointers are read from the runtime right here. The
    // last column is the builtin flag that every method of the unit must carry or lack.
    const Case cases[] = {
        {runtime.builtinUnit(), builtinImage(), &builtinNativeTables(), true},
        {runtime.shellUnit(), shellImage(), &shellNativeTables(), false},
    };
    for (const Case& c : cases) {
        // Fatal, since the checks below dereference the unit.
        ASSERT_NE(c.unit, nullptr);
        const auto& header = c.tables->header();
        EXPECT_EQ(c.source.bytes.size(), header.unitSize);
        EXPECT_EQ(c.unit->classCount(), header.classCount);
        EXPECT_EQ(c.unit->scriptCount(), header.scriptCount);
        EXPECT_EQ(c.unit->methodCount(), header.methodCount);
        for (uint32_t i = 0; i < c.unit->methodCount(); ++i)
            EXPECT_EQ(c.unit->method(i)->hasFlag(MethodDescriptor::kBuiltin), c.builtin)
                << header.name << " " << i;
    }
    // Non-fatal checks, so one run reports every missing type by its number.
    for (BuiltinType code :
         {BuiltinType::Object, BuiltinType::Class, BuiltinType::Function, BuiltinType::Error,
          BuiltinType::String, BuiltinType::Array, BuiltinType::VectorDouble, BuiltinType::XML,
          BuiltinType::QName, BuiltinType::MethodClosure})
        EXPECT_NE(runtime.builtinType(code), nullptr) << static_cast<int>(code);
}

TEST_F(StartupTest, EveryNativeMethodOfTheImagesHasARowAndEveryRowANativeMethod) {
    loadImages();
    for (auto [unit, tables] : {std::pair{runtime.builtinUnit(), &builtinNativeTables()},
                                std::pair{runtime.shellUnit(), &shellNativeTables()}}) {
        size_t natives = 0;
        for (uint32_t i = 0; i < unit->methodCount(); ++i) {
            MethodDescriptor* m = unit->method(i);
            const NativeMethodEntry* row = tables->method(i);
            // Comparing the two conditions catches both a native method without a row and a row
            // for a method that is not native.
            ASSERT_EQ(m->isNative(), row != nullptr) << tables->header().name << " method " << i;
            if (!row) continue;
            ++natives;
            EXPECT_EQ(m->nativeHandler(), row->handler);
            EXPECT_EQ(m->nativeThunk(), row->thunk);
            EXPECT_NE(row->handler, nullptr);
        }
        // The loop visits only indices the unit has, so a row pointing beyond them shows up here:
        // with ten rows, one of them out of range, natives is nine.
        EXPECT_EQ(natives, tables->methodRows().size());
    }
}

TEST_F(StartupTest, EveryImplementedHandlerIsDeclaredByItsImageAndTheReverse) {
    // Sets make the order of the two lists irrelevant, though a repeated entry also goes
    // unnoticed. No images are loaded, since both sides come from tables built into the program.
    std::set<std::pair<std::string, std::string>> implemented;
    for (const Implemented& h : kImplemented)
        implemented.insert({h.image, h.symbol});
    std::set<std::pair<std::string, std::string>> declared;
    for (const ImageNativeTables* tables : {&builtinNativeTables(), &shellNativeTables()})
        for (const ImageMethodRow& row : tables->methodRows())
            declared.insert({std::string(tables->header().name), std::string(row.symbol)});
    EXPECT_EQ(implemented, declared);
}

TEST_F(StartupTest, ClassRowsGiveTheirTypesTheNativeSizes) {
    loadImages();
    BytecodeUnit* unit = runtime.builtinUnit();
    const ImageNativeTables& tables = builtinNativeTables();
    // Without any rows the loop would check nothing and the test would still pass.
    ASSERT_FALSE(tables.classRows().empty());
    for (const ImageClassRow& row : tables.classRows()) {
        TypeDescriptor* type = unit->instanceType(row.classIndex);
        ASSERT_NE(type, nullptr);
        // Rows name classes of a package by their qualified name.
        std::string uri = type->ns() && type->ns()->uri() ? type->ns()->uri()->toUtf8String() : "";
        // A type C in namespace "a.b" gives "a.b.C"; one with no namespace or an empty URI gives
        // plain "C".
        std::string qualified = (uri.empty() ? "" : uri + ".") + type->name()->toUtf8String();
        EXPECT_EQ(qualified, row.name);
        // A row with size 0 states no native size, so only its name is checked.
        if (row.entry.instanceSize) {
            EXPECT_EQ(type->nativeSize(), row.entry.instanceSize) << row.name;
        }
    }
}

} // namespace
} // namespace korvex::test
