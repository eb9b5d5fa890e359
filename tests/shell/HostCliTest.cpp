// The shell's host classes seen from outside the process: exit statuses of
// System.exit and the C.stdlib exit functions, the script arguments,
// readLine over standard input, and the locale of the capability report
// taken from the environment. Each test compiles a small source with kvc.
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace korvex {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

const std::string kKorvex = KORVEX_BINARY;
const std::string kKvc = KVC_BINARY;

class HostCli : public ::testing::Test {
protected:
    // Compiles the source to a unit in the test's directory; returns its path.
    std::string compile(const std::string& source) {
        std::string name = "unit" + std::to_string(count_++);
        std::string ks = dir_.write(name + ".ks", source);
        std::string unit = dir_.file(name + ".kvb");
        ProcessResult r = runProcess({kKvc, "-o", unit, ks});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return unit;
    }

    ProcessResult run(const std::string& unit, const std::vector<std::string>& extra = {},
                      const ProcessOptions& options = {}) {
        std::vector<std::string> argv{kKorvex, unit};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProcess(argv, options);
    }

    TempDir dir_;
    int count_ = 0;
};

struct ExitCase {
    std::string call;
    int status;
};

TEST_F(HostCli, ExitEndsTheProcessAtOnceWithItsStatusAfterFlushingOutput) {
    const ExitCase cases[] = {
        {"System.exit(0)", 0},
        {"System.exit(3)", 3},
        {"System.exit(255)", 255},
        {"System.exit(-1)", 255},
        {"System.exit(256)", 0},
        {"exit(7)", 7},
        {"exit()", 0},
        {"exit(EXIT_FAILURE)", 1},
    };
    for (const ExitCase& c : cases) {
        std::string unit = compile("import korvex.System;\nimport C.stdlib.*;\nprint(\"before\");\n" + c.call +
                                   ";\nprint(\"after\");\n");
        ProcessResult r = run(unit);
        EXPECT_EQ(r.out, "before\n") << c.call;
        EXPECT_EQ(r.exitStatus, c.status) << c.call;
    }
}

TEST_F(HostCli, ExitInsideTryAndFinallyStillEnds) {
    std::string unit = compile("import korvex.System;\ntry { System.exit(4); } finally { print(\"finally\"); }\n");
    ProcessResult r = run(unit);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitStatus, 4);
}

TEST_F(HostCli, AbortEndsTheProcessBySignal) {
    std::string unit = compile("import C.stdlib.abort;\nprint(\"before\");\nabort();\nprint(\"after\");\n");
    ProcessResult r = run(unit);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.signal, SIGABRT);
}

TEST_F(HostCli, ArgvHoldsTheArgumentsAfterTheDoubleDash) {
    std::string unit = compile("import korvex.System;\n"
                               "var a = System.argv;\n"
                               "print(a.length);\n"
                               "for (var i = 0; i < a.length; i++) print(\"[\" + a[i] + \"]\");\n"
                               "print(System.argv == a);\n");
    EXPECT_EQ(run(unit).out, "0\ntrue\n");
    EXPECT_EQ(run(unit, {"--", "x", "", "h\xc3\xa9", "-Dinterp"}).out, "4\n[x]\n[]\n[h\xc3\xa9]\n[-Dinterp]\ntrue\n");
}

TEST_F(HostCli, ReadLineTakesOneByteAsOneUnitUpToTheLineFeed) {
    std::string unit = compile("import korvex.StringBuilder;\n"
                               "import korvex.System;\n"
                               "for (var i = 0; i < 5; i++) print(\"[\" + readLine() + \"]\");\n"
                               "var b = new StringBuilder(System.readLine());\n"
                               "print(b.length);\n");
    ProcessOptions options;
    // A line longer than one 63-unit chunk, an empty line, bytes above 127
    // (each becomes the unit of its value, printed back as UTF-8), a last
    // line without a line feed, then the end of input.
    std::string longLine(130, 'x');
    options.input = "first\n" + longLine + "\n\n\xc3\xa9\nlast";
    ProcessResult r = run(unit, {}, options);
    EXPECT_EQ(r.out, "[first]\n[" + longLine + "]\n[]\n[\xc3\x83\xc2\xa9]\n[last]\n0\n");
    EXPECT_EQ(r.exitStatus, 0);
}

struct LocaleCase {
    std::vector<std::string> environment;
    std::string expected; // "language languages"
};

TEST_F(HostCli, CapabilitiesTakeTheLocaleFromTheEnvironment) {
    std::string unit = compile("import nimbra.system.Capabilities;\n"
                               "var all = Capabilities.languages;\n"
                               "print(Capabilities.language, all.length, all[0]);\n");
    // Every case clears the three variables and sets its own.
    const LocaleCase cases[] = {
        {{"LANG=de_DE.UTF-8"}, "de 1 de-DE"},
        {{"LC_ALL=fr_CA.ISO-8859-1", "LANG=de_DE.UTF-8"}, "fr 1 fr-CA"},
        {{"LANG=sv_SE.UTF-8@euro"}, "sv 1 sv-SE"},
        {{"LANG=ca_ES@valencia"}, "ca 1 ca-ES"},
        {{}, "xu 1 xu"},
        {{"LANG=C"}, "xu 1 xu"},
        {{"LC_ALL=POSIX", "LANG=C.UTF-8"}, "xu 1 xu"},
        // Without LC_ALL and LANG the native answer applies the known table.
        {{"LANG=C", "LC_MESSAGES=pt_BR.UTF-8"}, "pt 1 pt-BR"},
        {{"LC_MESSAGES=de_BE.UTF-8"}, "de 1 de"},
        {{"LC_MESSAGES=cs_SK.UTF-8"}, "cs 1 cs-CZ"},
        {{"LC_MESSAGES=nb_NO.UTF-8"}, "no 1 no-NO"},
        {{"LC_MESSAGES=xx_YY.UTF-8"}, "xu 1 xu"},
    };
    for (const LocaleCase& c : cases) {
        ProcessOptions options;
        options.environment = {"LC_ALL=", "LC_MESSAGES=", "LANG="};
        options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
        ProcessResult r = run(unit, {}, options);
        std::string joined;
        for (const std::string& e : c.environment) joined += e + " ";
        EXPECT_EQ(r.out, c.expected + "\n") << joined << r.err;
    }
}

TEST_F(HostCli, GetenvSeesTheEnvironmentAndSetenvKeepsASetVariable) {
    std::string unit = compile("import C.stdlib.*;\n"
                               "print(\"[\" + getenv(\"KORVEX_GIVEN\") + \"]\", setenv(\"KORVEX_GIVEN\", \"new\"),\n"
                               "      getenv(\"KORVEX_GIVEN\"), setenv(\"KORVEX_GIVEN\", \"new\", 1), getenv(\"KORVEX_GIVEN\"));\n");
    ProcessOptions options;
    options.environment = {"KORVEX_GIVEN=from the parent"};
    EXPECT_EQ(run(unit, {}, options).out, "[from the parent] 0 from the parent 0 new\n");
}

TEST_F(HostCli, LoadedUnitsRunInTheirOwnDomain) {
    // The child defines a class; inside its run the running domain is the
    // one it was loaded into, which sees the child's class and, through its
    // parent, the loader's definitions. Afterwards the shell's domain is
    // running again and does not see the child's class.
    compile("package kid { public class K {} }\n"
            "import korvex.Domain;\n"
            "print(\"child sees\", Domain.currentDomain.getClass(\"kid.K\") == kid.K, parentValue);\n");
    std::string child = dir_.file("unit0.kvb");
    std::string parent = compile(
        "import korvex.Domain;\n"
        "import korvex.File;\n"
        "var parentValue = \"from the parent\";\n"
        "function attempt(label, f) { try { print(label, f()); } catch (e) { print(label, e.name, e.errorID); } }\n"
        "var d = new Domain(Domain.currentDomain);\n"
        "print(\"result\", d.load(\"" + child + "\"));\n"
        "attempt(\"parent sees\", function() { return Domain.currentDomain.getClass(\"kid.K\"); });\n"
        "print(\"loader sees\", d.getClass(\"Object\") == Object);\n"
        "attempt(\"not a unit\", function() { return d.loadBytes(File.fileToByteArray(\"" + dir_.write("junk.bin", "junk") + "\")); });\n"
        "attempt(\"after the failure\", function() { return Domain.currentDomain.getClass(\"kid.K\"); });\n"
        "attempt(\"missing file\", function() { return d.load(\"missing.kvb\"); });\n"
        "attempt(\"null\", function() { return d.loadBytes(null); });\n");
    ProcessResult r = run(parent);
    EXPECT_EQ(r.out, "child sees true from the parent\n"
                     "result undefined\n"
                     "parent sees ReferenceError 1065\n"
                     "loader sees true\n"
                     "not a unit VerifyError 1042\n"
                     "after the failure ReferenceError 1065\n"
                     "missing file Error 1500\n"
                     "null ArgumentError 1507\n");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}

TEST_F(HostCli, MemstatsPrintsTheCollectorsLines) {
    // Enough garbage for the collector to mark, sweep and reap.
    std::string unit = compile("var a = []; for (var i = 0; i < 300000; i++) a.push({x: i, s: 'v' + i});\n"
                               "a = null; for (var j = 0; j < 300000; j++) { var o = {y: j}; }\nprint('done');\n");
    ProcessResult with = runProcess({kKorvex, "-memstats", unit});
    EXPECT_EQ(with.exitStatus, 0) << with.err;
    EXPECT_NE(with.out.find("done\n"), std::string::npos);
    EXPECT_NE(with.out.find("[mem] ------- gross stats -----\n"), std::string::npos) << with.out.substr(0, 400);
    EXPECT_NE(with.out.find("[mem]\t jit "), std::string::npos);
    bool step = with.out.find("[mem] mark(") != std::string::npos || with.out.find("[mem] sweep(") != std::string::npos ||
                with.out.find("[mem] DRC reaped ") != std::string::npos;
    EXPECT_TRUE(step);
    ProcessResult without = runProcess({kKorvex, unit});
    EXPECT_EQ(without.out, "done\n");
}

} // namespace
} // namespace korvex
