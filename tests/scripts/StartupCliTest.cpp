// Start-up through the command line: units that share a domain, unit files
// rejected before anything runs, and a projector that reads no options.
// The units are compiled with kvc from sources written by each test.
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace korvex {
namespace {

using test::ProcessResult;
using test::runProcess;
using test::TempDir;

const std::string kKorvex = KORVEX_BINARY;
const std::string kKvc = KVC_BINARY;
const std::string kKvproj = KVPROJ_BINARY;

// Compiles the source text to NAME.kvb in dir; returns the unit's path.
std::string compile(const TempDir& dir, const std::string& name, const std::string& source) {
    std::string ks = dir.write(name + ".ks", source);
    std::string unit = dir.file(name + ".kvb");
    ProcessResult r = runProcess({kKvc, "-o", unit, ks});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return unit;
}


std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The domain keeps the first definition of a name for later units, while a
// unit that defines the name again uses its own.
TEST(StartupCli, TheFirstFileToDefineANameKeepsItForLaterFiles) {
    TempDir dir;
    std::string a = compile(dir, "a", "var shared = \"first\";\nprint(\"a runs\");\n");
    std::string b = compile(dir, "b",
                            "var shared = \"second\";\nprint(\"b sees \" + shared);\n"
                            "function look() { return shared; }\nprint(\"its function sees \" + look());\n");
    std::string c = compile(dir, "c",
                            "print(\"c sees \" + shared);\n"
                            "function look() { return shared; }\nprint(\"its function sees \" + look());\n");
    ProcessResult r = runProcess({kKorvex, a, b, c});
    EXPECT_EQ(r.out, "a runs\nb sees second\nits function sees second\nc sees first\nits function sees first\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(StartupCli, UnitFilesRejectedBeforeAnythingRuns) {
    TempDir dir;
    std::string good = compile(dir, "good", "print(\"ran\");\n");
    std::string bytes = readBinary(good);
    ASSERT_GE(bytes.size(), 4u);
    std::string old = bytes;
    old[0] = 15; // minor version 15 of 46
    const struct {
        const char* name;
        std::string content;
        const char* out;
    } cases[] = {
        {"old.kvb", old, "VerifyError: Error #1042\n"},
        {"short.kvb", bytes.substr(0, 3), "VerifyError: Error #1107\n"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.content);
        ProcessResult r = runProcess({kKorvex, path});
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.exitStatus, 1) << c.name;
    }
}

TEST(StartupCli, AProjectorRunsItsUnitAndTakesOptionsAsScriptArguments) {
    TempDir dir;
    std::string unit = compile(dir, "app", "print(\"projected\");\n");
    std::string projector = dir.file("app");
    ProcessResult built = runProcess({kKvproj, kKorvex, unit, projector});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    ::chmod(projector.c_str(), 0755);
    // As options, -Dfoo would be a usage error and -Dinterp a run mode.
    for (const char* arg : {"-Dfoo", "-Dinterp"}) {
        ProcessResult r = runProcess({projector, arg});
        EXPECT_EQ(r.out, "projected\n") << arg;
        EXPECT_EQ(r.exitStatus, 0) << arg;
    }
}

} // namespace
} // namespace korvex
