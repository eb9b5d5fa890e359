// The korvex executable seen from outside: a table of command lines with
// their expected output and exit status, log redirection, projectors and the
// crash path.
#include "shell/CommandLine.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvex {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// The child changes to its working directory before execv, which does no PATH search, so both
// macros have to expand to absolute paths.
const std::string kKorvex = KORVEX_BINARY;
const std::string kKvproj = KVPROJ_BINARY;
const std::string kUsage = kUsageText;
// A unit too short to hold its pools, and bytes that are no unit at all.
const std::string kTruncatedUnit = "VerifyError: Error #1107\n";
const std::string kNotAUnit = "VerifyError: Error #1042\n";


// Puts the executable's path first and the given arguments after it, then waits for the run to
// finish. An empty `cwd` leaves the child in the test's own directory.
ProcessResult korvex(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> argv{kKorvex};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = cwd;
    return runProcess(argv, options);
}

// One row of the table. Standard error has no column because it must stay empty for every row.
struct CliCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// A row expecting the usage text is a command line that was rejected as a whole. A row expecting
// "cannot open file" got through option parsing, which is why files that do not exist are enough
// to test the options.
TEST(ShellCli, CommandLineTable) {
    TempDir dir;
    // The explicit length of 4 is needed because the bytes contain zeros. Built from the bare
    // literal, the string would stop at the first zero and hold one byte.
    dir.write("unit.kvb", std::string("\x10\x00\x2e\x00", 4));
    std::filesystem::create_directory(dir.path() / "adir");
    // Output is compared exactly, so the row for "-error" also pins that "error 1" ends without a
    // newline. The row with "-Dinterp" after the file name shows that an option is still accepted
    // there, and the one ending in "-memlimit" that an option lacking its value is not.
    const CliCase cases[] = {
        {{}, kUsage, 1},
        {{"--", "a", "b"}, kUsage, 1},
        {{"-Dfoo", "x.kvb"}, kUsage, 1},
        {{"-"}, kUsage, 1},
        {{"-jargs", "x.kvb"}, kUsage, 1},
        {{"x.kvb", "-memlimit"}, kUsage, 1},
        {{"missing.kvb"}, "cannot open file: missing.kvb\n", 1},
        {{"-cache_bindings", "65537", "missing.kvb"}, "cannot open file: missing.kvb\n", 1},
        {{"adir"}, "cannot open file: adir\n", 1},
        {{"missing.kvb", "-Dinterp"}, "cannot open file: missing.kvb\n", 1},
        {{"-error", "missing.kvb"}, "cannot open file: missing.kvb\nerror 1", 1},
        {{"unit.kvb"}, kTruncatedUnit, 1},
        {{"unit.kvb", "--", "x", "y"}, kTruncatedUnit, 1},
    };
    for (const CliCase& c : cases) {
        // Rebuilds the command line for the failure messages, since the loop gives no other hint
        // of which row failed.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        ProcessResult r = korvex(c.args, dir.path().string());
        EXPECT_EQ(r.out, c.out) << "korvex " << joined;
        EXPECT_EQ(r.exitStatus, c.status) << "korvex " << joined;
        EXPECT_EQ(r.err, "") << "korvex " << joined;
    }
}

// The last dot of "dir.x/app" lies in the directory part, so the cut leaves "dir" and the log
// becomes "dir.log" in the working directory. Only the file name reaches standard output; the
// error goes to the log.
TEST(ShellCli, LogIsNamedAfterTheLastFileCutAtItsLastDot) {
    TempDir dir;
    ProcessResult r = korvex({"-log", "dir.x/app"}, dir.path().string());
    EXPECT_EQ(r.out, "dir.x/app\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(dir.read("dir.log"), "cannot open file: dir.x/app\n");
}

// The name comes from the last file while opening starts with the first, so "second.log" holds the
// complaint about "first.kvb".
TEST(ShellCli, LogUsesTheLastFileName) {
    TempDir dir;
    ProcessResult r = korvex({"-log", "first.kvb", "second.kvb"}, dir.path().string());
    EXPECT_EQ(r.out, "second.kvb\n");
    EXPECT_EQ(dir.read("second.log"), "cannot open file: first.kvb\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "first.log"));
}

// The directory "nodir" does not exist, so the log cannot be created there. The message names the
// file as given, not the log, and the later error still has to reach standard output.
TEST(ShellCli, FailedLogRedirectionKeepsStandardOutput) {
    TempDir dir;
    ProcessResult r = korvex({"-log", "nodir/app.kvb"}, dir.path().string());
    EXPECT_EQ(r.out, "nodir/app.kvb\nfreopen nodir/app.kvb failed.\ncannot open file: nodir/app.kvb\n");
    EXPECT_EQ(r.exitStatus, 1);
}

// Reads the whole file without newline translation. A file that cannot be opened gives an empty
// string, not an error.
std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the eight bytes that end a projector: four magic bytes, then the unit's length with the
// lowest byte first. A length of 4 becomes 04 00 00 00. With `goodMagic` false only the last magic
// byte differs, FB in place of FA.
std::string trailer(uint32_t length, bool goodMagic = true) {
    std::string t = goodMagic ? std::string("\x56\x34\x12\xFA", 4) : std::string("\x56\x34\x12\xFB", 4);
    for (int i = 0; i < 4; ++i) t.push_back(char((length >> (8 * i)) & 0xFF));
    return t;
}

// A file written through a stream gets no execute permission, so it has to be added before the
// copy can be run.
std::string makeExecutable(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.write(name, bytes);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ShellCli, ProjectorRunsItsUnitAndReadsNoOptions) {
    TempDir dir;
    std::string unit = dir.write("app.kvb", std::string("\x10\x00\x2e\x00", 4));
    // Only composes the path; the file itself is created by the kvproj run below.
    std::string projector = dir.file("app");
    ProcessResult built = runProcess({kKvproj, kKorvex, unit, projector});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    std::string bytes = readBinary(projector);
    // The last 12 bytes are the 4 of the unit and the 8 of the trailer, so the unit must have been
    // appended unchanged with its length after it.
    ASSERT_EQ(bytes.substr(bytes.size() - 12), std::string("\x10\x00\x2e\x00", 4) + trailer(4));

    // "-Dinterp" and "-Dfoo" are script arguments here, not options.
    for (const auto& args : {std::vector<std::string>{projector}, {projector, "-Dinterp"}, {projector, "-Dfoo"}}) {
        // The plain shell answers "-Dfoo" with its usage text, so getting the unit's error in all
        // three runs shows that the arguments were not parsed as options.
        ProcessResult r = runProcess(args);
        EXPECT_EQ(r.out, kTruncatedUnit);
        EXPECT_EQ(r.exitStatus, 1);
    }
}

TEST(ShellCli, CopiesWithoutAValidTrailerAreThePlainShell) {
    TempDir dir;
    std::string shell = readBinary(kKorvex);
    // "toolong" claims one byte more than there is: the shell and the 4 bytes of "unit" precede
    // the trailer, and the length says shell size plus 5. "garbage" is as long as a trailer but
    // has neither its magic nor a sensible length.
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"plain", ""},
        {"wrongmagic", std::string("unit") + trailer(4, false)},
        {"toolong", std::string("unit") + trailer(uint32_t(shell.size() + 5))},
        {"garbage", "12345678"},
    };
    for (const auto& c : cases) {
        std::string path = makeExecutable(dir, c.name, shell + c.tail);
        ProcessResult r = runProcess({path});
        EXPECT_EQ(r.out, kUsage) << c.name;
        EXPECT_EQ(r.exitStatus, 1) << c.name;
    }
    // The largest length that still fits: the whole file before the trailer.
    std::string whole = shell + "unit";
    std::string path = makeExecutable(dir, "whole", whole + trailer(uint32_t(whole.size())));
    // The appended unit is then the whole shell, which is no unit.
    EXPECT_EQ(runProcess({path}).out, kNotAUnit);
}

// Starts korvex reading a FIFO, so that it is running (blocked) when the
// signal arrives. Returns once korvex has opened the FIFO.
struct BlockedKorvex {
    // The FIFO must exist before the process starts, or korvex would report a missing file and
    // exit. The extra options go before the file name.
    explicit BlockedKorvex(const TempDir& dir, const std::vector<std::string>& options = {}) {
        std::string fifo = dir.file("pipe.kvb");
        ::mkfifo(fifo.c_str(), 0600);
        std::vector<std::string> argv{kKorvex};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("pipe.kvb");
        ProcessOptions po;
        po.workingDirectory = dir.path().string();
        process = std::make_unique<test::RunningProcess>(argv, po);
        for (int i = 0; i < 5000 && writer < 0; ++i) {
            // A non-blocking open for writing fails as long as no reader has the FIFO open, so
            // success is the sign that korvex has reached it. With 5000 tries and 2 ms between
            // them, the wait gives up after about ten seconds and leaves `writer` at -1.
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Runs before the members are destroyed, so the write end is closed first; a process nobody
    // waited for is then killed by its own destructor.
    ~BlockedKorvex() {
        if (writer >= 0) ::close(writer);
    }
    std::unique_ptr<test::RunningProcess> process;
    // Kept open without writing anything. Closing it early would give korvex an end of file, and
    // it could exit before the signal arrives.
    int writer = -1;
};

TEST(ShellCli, FatalSignalsPrintTheCodeAndWriteADump) {
    const struct {
        int sig;
        const char* code;
    } cases[] = {
        {SIGSEGV, "0xC0000005"},
        {SIGBUS, "0xC0000005"},
        {SIGILL, "0xC000001D"},
        {SIGFPE, "0xC0000094"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each signal, so that a dump left by the previous one cannot
        // satisfy the checks.
        TempDir dir;
        BlockedKorvex k(dir);
        ASSERT_GE(k.writer, 0) << "korvex never opened the FIFO";
        k.process->sendSignal(c.sig);
        ProcessResult r = k.process->wait();
        EXPECT_EQ(r.out, std::string("korvex crash: exception ") + c.code +
                             " occurred\nWriting minidump crash log to korvexCrash.dmp\n");
        EXPECT_EQ(r.exitStatus, 255) << "status -1, seen modulo 256";
        std::string dump = dir.read("korvexCrash.dmp");
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(dump.rfind("korvex crash dump 1\n", 0), 0u) << dump;
        EXPECT_NE(dump.find(std::string("exception ") + c.code + "\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("\nrip 0x"), std::string::npos) << dump;
        EXPECT_NE(dump.find("\nbacktrace\n"), std::string::npos) << dump;
        // The closing line shows that the dump was written through to its end and not cut short by
        // the crash.
        EXPECT_EQ(dump.substr(dump.size() - 4), "end\n");
    }
}

// Losing the dump changes only the second line of output; the exception code is still printed and
// the exit status stays 255.
TEST(ShellCli, CrashWithoutAWritableDumpSaysSo) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "korvexCrash.dmp"); // cannot be opened as a file
    BlockedKorvex k(dir);
    ASSERT_GE(k.writer, 0);
    k.process->sendSignal(SIGSEGV);
    ProcessResult r = k.process->wait();
    EXPECT_EQ(r.out, "korvex crash: exception 0xC0000005 occurred\nminidump not available, no crash log written.\n");
    EXPECT_EQ(r.exitStatus, 255);
}

// With "-error" the signal itself ends the process, so `signal` is set where the other crash tests
// see exit status 255, and neither the message nor the dump appears.
TEST(ShellCli, ErrorOptionLeavesTheDefaultHandling) {
    TempDir dir;
    BlockedKorvex k(dir, {"-error"});
    ASSERT_GE(k.writer, 0);
    k.process->sendSignal(SIGSEGV);
    ProcessResult r = k.process->wait();
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvexCrash.dmp"));
}

} // namespace
} // namespace korvex
