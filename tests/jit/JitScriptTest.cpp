// The generator against the interpreter on whole scripts: randomly generated
// arithmetic and control-flow functions (typed and untyped) compiled with kvc
// and run by korvex in every run mode and CSE setting, which must print the
// same; and a compiled infinite loop stopped by the interrupt flag.
#include "engine/prepare/ExecutionEngine.h"
#include "jit/JitCompiler.h"
#include "shell/ConsoleOutput.h"
#include "shell/ShellRuntime.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

// Random functions over int, uint, Number and untyped values.
class ScriptGenerator {
public:
    // Every choice below draws from this one engine, so the seed fixes the whole script for a
    // given build, and adding, dropping or moving a draw changes everything generated after it.
    explicit ScriptGenerator(uint32_t seed) : m_rng(seed) {}

    // Emits all function declarations first, then four print calls for each function. The
    // arguments follow the parameter order that function() writes: int, uint, Number, untyped.
    std::string program(int functions) {
        std::ostringstream out;
        for (int f = 0; f < functions; ++f)
            out << function(f);
        // The tables mix ordinary values with range limits, negative zero, NaN and infinity. The
        // count passed to pick must equal the length of the table it indexes, since a larger one
        // would read past the end.
        static const char* kInts[] = {"0", "1", "-1", "7", "2147483647", "-2147483648", "65536", "-12345"};
        static const char* kNumbers[] = {"0.5", "-0", "NaN", "1e300", "-3.25", "4294967296", "Infinity", "2"};
        static const char* kUints[] = {"0", "7", "2147483647", "65536", "-1", "-12345"};
        for (int f = 0; f < functions; ++f)
            for (int k = 0; k < 4; ++k)
                out << "print(\"f" << f << "\", f" << f << "(" << kInts[pick(8)] << ", " << kUints[pick(6)]
                    << ", " << kNumbers[pick(8)] << ", " << (pick(2) ? kInts[pick(8)] : kNumbers[pick(8)])
                    << "));\n";
        return out.str();
    }

private:
    // Yields 0 to n - 1. The remainder is taken unsigned, so it cannot be negative, and n must be
    // above zero.
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    // Each nested call lowers depth by one, so recursion ends, and depth 3 gives at most eight
    // leaves. The leaves name the parameters and locals of function(), including the loop variable
    // i, so the text is valid only inside that loop.
    std::string intExpr(int depth) {
        if (depth <= 0 || pick(4) == 0) {
            static const char* kLeaves[] = {"a", "b", "i", "acc", "3", "-7", "255", "x"};
            return kLeaves[pick(8)];
        }
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<<", ">>", ">>>"};
        // Draws 3 and 4 both reach the default, so two in five of the expressions that get this
        // far are binary.
        switch (pick(5)) {
        case 0:
            // The space keeps the sign apart from a negative leaf: with -7 the result is (- -7),
            // not two adjacent minus signs.
            return "(- " + intExpr(depth - 1) + ")";
        case 1:
            return "(~" + intExpr(depth - 1) + ")";
        case 2:
            // Feeds Number results, which may be fractional, huge or NaN, through the conversion
            // to int.
            return "int(" + numberExpr(depth - 1) + ")";
        default:
            return "(" + intExpr(depth - 1) + " " + kOps[pick(9)] + " " + intExpr(depth - 1) + ")";
        }
    }
    // The leaves mix int and uint names with Number ones, so conversions occur inside the
    // arithmetic. A divisor can be zero, for instance i on the first pass.
    std::string numberExpr(int depth) {
        if (depth <= 0 || pick(4) == 0) {
            static const char* kLeaves[] = {"c", "y", "0.25", "a", "i", "1.5", "-0.5", "b"};
            return kLeaves[pick(8)];
        }
        static const char* kOps[] = {"+", "-", "*", "/", "%"};
        return "(" + numberExpr(depth - 1) + " " + kOps[pick(5)] + " " + numberExpr(depth - 1) + ")";
    }
    // Strings, null, undefined and booleans meet in the same operators here, so operand types are
    // often mixed. A comparison may itself be an operand of arithmetic.
    std::string anyExpr(int depth) {
        if (depth <= 0 || pick(3) == 0) {
            static const char* kLeaves[] = {"d", "z", "\"s\"", "null", "true", "a", "c", "undefined"};
            return kLeaves[pick(8)];
        }
        static const char* kOps[] = {"+", "-", "*", "<", "==", "===", "&", ">="};
        return "(" + anyExpr(depth - 1) + " " + kOps[pick(8)] + " " + anyExpr(depth - 1) + ")";
    }
    // Returns text without guaranteed outer parentheses, so the caller supplies them. The default
    // case need not be a comparison at all: a bare leaf such as "s" or null makes the if statement
    // convert the value to a boolean.
    std::string condition() {
        static const char* kRel[] = {"<", "<=", ">", ">=", "==", "!="};
        switch (pick(3)) {
        case 0:
            return intExpr(2) + " " + kRel[pick(6)] + " " + intExpr(2);
        case 1:
            return numberExpr(2) + " " + kRel[pick(6)] + " " + numberExpr(2);
        default:
            return anyExpr(2);
        }
    }
    std::string function(int f) {
        std::ostringstream s;
        s << "function f" << f << "(a:int, b:uint, c:Number, d):String {\n";
        // Each local is initialised before the loop, so any leaf an expression picks already has a
        // value on the first pass.
        s << "    var acc:int = 0; var x:int = a; var y:Number = c; var z = d; var u:uint = b;\n";
        // The bound lies between 3 and 22. No generated statement assigns i, which is what
        // guarantees that the loop ends; a new statement kind must keep to that.
        s << "    for (var i:int = 0; i < " << (3 + pick(20)) << "; i++) {\n";
        for (int k = 0; k < 3; ++k) {
            switch (pick(6)) {
            case 0:
                s << "        acc = " << intExpr(3) << ";\n";
                break;
            case 1:
                s << "        y = " << numberExpr(3) << ";\n";
                break;
            case 2:
                s << "        z = " << anyExpr(2) << ";\n";
                break;
            case 3:
                s << "        if (" << condition() << ") x = " << intExpr(2) << "; else u = u + "
                  << intExpr(1) << ";\n";
                break;
            // With i running 0, 1, 2, 3, the cases taken are acc++, the default, y -= 1 and the
            // default again.
            case 4:
                s << "        switch (i & 3) { case 0: acc++; break; case 2: y -= 1; break; default: x ^= "
                     "acc; }\n";
                break;
            default:
                // When taken, the continue skips the addition and any statements generated after
                // it in the body, but still runs i++.
                s << "        if (" << condition() << ") continue;\n        acc += x;\n";
                break;
            }
        }
        s << "    }\n";
        // All five locals go into the returned string, so a wrong final value in any of them shows
        // up in the printed output.
        s << "    return acc + \" \" + x + \" \" + y + \" \" + z + \" \" + u;\n}\n";
        return s.str();
    }

    std::mt19937 m_rng;
};

// A file that cannot be opened yields an empty string, which the tests detect by checking that the
// unit is not empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JitScriptTest, RandomFunctionsPrintTheSameInEveryMode) {
    test::TempDir dir;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::string source = dir.file("gen" + std::to_string(seed) + ".ks");
        std::string unit = dir.file("gen" + std::to_string(seed) + ".kvb");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before kvc reads it.
        std::ofstream(source) << ScriptGenerator(seed).program(8);
        test::ProcessResult compiled = test::runProcess({KVC_BINARY, "-o", unit, source});
        ASSERT_EQ(compiled.exitStatus, 0) << compiled.err << readFile(source);
        test::ProcessResult reference = test::runProcess({KORVEX_BINARY, "-Dinterp", unit});
        ASSERT_EQ(reference.exitStatus, 0) << reference.out << reference.err << readFile(source);
        // Eight functions are numbered f0 to f7 and called in that order, so finding f7 shows that
        // the reference run got as far as the last function and did not merely print nothing.
        ASSERT_NE(reference.out.find("f7"), std::string::npos);
        // The first element spells out its type because the list's element type is deduced from
        // it; the nested braces alone give nothing to deduce from.
        for (std::vector<std::string> mode :
             {std::vector<std::string>{}, {"-Ojit"}, {"-Ojit", "-Dnocse"}, {"-Dnocse"}}) {
            std::vector<std::string> argv = {KORVEX_BINARY};
            argv.insert(argv.end(), mode.begin(), mode.end());
            argv.push_back(unit);
            test::ProcessResult run = test::runProcess(argv);
            // These checks do not end the test, so the remaining modes and seeds still run after a
            // mismatch, whereas a failed compile or reference run above stops it.
            EXPECT_EQ(run.exitStatus, 0) << "seed " << seed;
            EXPECT_EQ(run.out, reference.out)
                << "seed " << seed << " mode " << (mode.empty() ? "default" : mode.back()) << "\n"
                << readFile(source);
        }
    }
}

// Compiles a script with kvc and returns the unit's bytes.
std::vector<uint8_t> compileScript(test::TempDir& dir, const std::string& text) {
    std::string source = dir.file("s.ks"), unit = dir.file("s.kvb");
    std::ofstream(source) << text;
    test::ProcessResult compiled = test::runProcess({KVC_BINARY, "-o", unit, source});
    // A fatal assertion cannot be used in a function that returns a value, so callers must check
    // the returned bytes before running them.
    EXPECT_EQ(compiled.exitStatus, 0) << compiled.err;
    std::string bytes = readFile(unit);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(JitScriptTest, InterruptStopsACompiledInfiniteLoop) {
    test::TempDir dir;
    // The parameter n stays 3, so the loop condition never becomes false.
    std::vector<uint8_t> unit = compileScript(dir, "function spin(n:int):int {\n"
                                                   "    var i:int = 0;\n"
                                                   "    while (n > 0) i = i + n;\n"
                                                   "    return i;\n"
                                                   "}\n"
                                                   "print(spin(3));\n");
    ASSERT_FALSE(unit.empty());
    ConsoleOutput console;
    RuntimeConfig config;
    config.runMode = RunMode::JitAlways;
    ShellMemory memory(console, config);
    std::string uncaught;
    // The fatal assertions all come before the thread starts. Returning early while it is still
    // joinable would terminate the process.
    ASSERT_TRUE(memory.runtime->start(&uncaught)) << uncaught;
    std::atomic<bool>* flag = memory.runtime->interruptFlag();
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // Keep asking until the run ends, so an interrupt taken before the
        // loop started cannot leave it running.
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            flag->store(true);
        }
    });
    auto start = std::chrono::steady_clock::now();
    bool ok = memory.runtime->runUnit(unit, &uncaught);
    // Must precede the join, because the watchdog leaves its loop only once it sees done set.
    done.store(true);
    watchdog.join();
    // Without the interrupt the loop never ends; the run must end with the
    // uncaught timeout error soon after the first request.
    EXPECT_FALSE(ok);
    EXPECT_NE(uncaught.find("1502"), std::string::npos) << uncaught;
    // Reached only after runUnit returns, so this bounds a slow stop; a loop that ignored the flag
    // would hang the test above instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct InProcessRun {
    bool ok = false;
    std::string out;
    std::string uncaught;
    size_t compiled = 0;
    size_t interpreted = 0;
};

// Runs a unit in a shell runtime of its own with a JitCompiler of the given
// code memory (pages) in place of the shell's, capturing what it prints.
InProcessRun runInProcess(const std::vector<uint8_t>& unit, RunMode mode, size_t codePages) {
    InProcessRun result;
    ConsoleOutput console;
    RuntimeConfig config;
    config.runMode = mode;
    ShellMemory memory(console, config);
    auto* engine = dynamic_cast<ExecutionEngine*>(memory.runtime->invoker());
    EXPECT_NE(engine, nullptr);
    // Leaves ok false, so the caller's check of ok fails.
    if (!engine) return result;
    // Owns the compiler, while the engine is given only a raw pointer. Being declared after
    // memory, it is destroyed before the runtime.
    std::unique_ptr<JitCompiler> jit;
    // InterpretOnly creates no compiler, so codePages is ignored and both counts stay zero.
    if (mode != RunMode::InterpretOnly) {
        jit = std::make_unique<JitCompiler>(*engine, config, codePages);
        engine->setMethodCompiler(jit.get());
    }
    testing::internal::CaptureStdout();
    // A failed start skips runUnit and leaves its own message in uncaught. No return may come
    // between starting and ending the capture, or stdout would stay redirected.
    result.ok = memory.runtime->start(&result.uncaught) && memory.runtime->runUnit(unit, &result.uncaught);
    result.out = testing::internal::GetCapturedStdout();
    if (jit) {
        result.compiled = jit->compiledCount();
        result.interpreted = jit->interpretedCount();
    }
    return result;
}

// A function far larger than one code page, and small ones.
std::string largeScript() {
    std::ostringstream s;
    s << "function big(a:int, c:Number):Number {\n    var x:int = a; var y:Number = c;\n";
    // The multiplier cycles through 2 to 8 and the divisor starts at 1, so it is never zero. For i
    // = 8 the text is x * 3 + 8 and x / 9.
    for (int i = 0; i < 300; ++i)
        s << "    x = (x * " << (i % 7 + 2) << " + " << i << ") ^ (x >> 3); y = y * 0.5 + x / " << (i + 1)
          << ";\n";
    s << "    return x + y;\n}\n";
    s << "function small(n:int):int { var s:int = 0; for (var i:int = 0; i < n; i++) s += i * i; return s; "
         "}\n";
    s << "print(big(3, 0.25), big(-100000, 1e10), small(1000));\n";
    return s.str();
}

TEST(JitCompilerTest, MethodsBeyondTheCodeMemoryRunInterpretedWithTheSameResults) {
    test::TempDir dir;
    std::vector<uint8_t> unit = compileScript(dir, largeScript());
    ASSERT_FALSE(unit.empty());
    InProcessRun reference = runInProcess(unit, RunMode::InterpretOnly, 0);
    ASSERT_TRUE(reference.ok) << reference.uncaught;
    InProcessRun full = runInProcess(unit, RunMode::JitAlways, 16384);
    // Two pages cannot hold big, so it should move from the compiled to the interpreted count,
    // while the last check below requires that something still fits.
    InProcessRun tight = runInProcess(unit, RunMode::JitAlways, 2);
    ASSERT_TRUE(full.ok) << full.uncaught;
    ASSERT_TRUE(tight.ok) << tight.uncaught;
    EXPECT_EQ(full.out, reference.out);
    EXPECT_EQ(tight.out, reference.out);
    EXPECT_GT(tight.interpreted, full.interpreted);
    EXPECT_LT(tight.compiled, full.compiled);
    EXPECT_GT(tight.compiled, 0u);
}

TEST(JitCompilerTest, RunModesDecideWhatIsCompiled) {
    test::TempDir dir;
    std::vector<uint8_t> unit = compileScript(dir, "function sq(n:int):int { return n * n; }\n"
                                                   "var t:int = 0;\n"
                                                   "for (var i:int = 0; i < 10; i++) t += sq(i);\n"
                                                   "print(t);\n");
    ASSERT_FALSE(unit.empty());
    RuntimeConfig interpretOnly;
    interpretOnly.runMode = RunMode::InterpretOnly;
    ConsoleOutput console;
    ShellMemory memory(console, interpretOnly);
    auto* engine = dynamic_cast<ExecutionEngine*>(memory.runtime->invoker());
    ASSERT_NE(engine, nullptr);
    // In this mode install hands back no compiler, and the engine must then report that it
    // compiles nothing.
    EXPECT_EQ(JitCompiler::install(*engine, interpretOnly), nullptr);
    EXPECT_FALSE(engine->compiles(nullptr));

    InProcessRun mixed = runInProcess(unit, RunMode::Mixed, 16384);
    InProcessRun always = runInProcess(unit, RunMode::JitAlways, 16384);
    ASSERT_TRUE(mixed.ok) << mixed.uncaught;
    ASSERT_TRUE(always.ok) << always.uncaught;
    // The squares of 0 to 9 add up to 285.
    EXPECT_EQ(mixed.out, "285\n");
    EXPECT_EQ(always.out, mixed.out);
    EXPECT_GT(mixed.compiled, 0u);
    // JitAlways also compiles the initialisers Mixed leaves to the interpreter.
    EXPECT_GT(always.compiled + always.interpreted, mixed.compiled + mixed.interpreted);
}

} // namespace
} // namespace korvex
