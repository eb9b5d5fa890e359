// kvbdump as a command: output for a good unit, exit status and message for
// bad input.
#include "format/UnitWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex::kvb {
namespace {

// Runs the kvbdump program as a separate process and checks its exit status, standard output and
// standard error. Each test builds units with UnitWriter, saves them in a temporary directory
// owned by the fixture, and passes the paths to run(), which redirects both streams into files
// there and reads them back. Nothing is shared between tests, since SetUp makes a new directory
// and TearDown removes it.
struct Result {
    int status;
    std::string output; // standard output
    std::string errors; // standard error
};

// A file that cannot be opened gives an empty string and no error of its own.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments go through the shell without quotes, so "--bogus x" becomes two arguments and an
// empty string becomes none. The status is -1 if the command did not exit normally. Each run
// overwrites the out and err files of the one before.
Result run(const std::string& args, const std::string& dir) {
    std::string command = std::string(KVBDUMP_PATH) + " " + args + " >" + dir + "/out 2>" + dir + "/err";
    int status = std::system(command.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
}

class KvbdumpCommand : public ::testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the path is handed to the command.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kvbdump-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(KvbdumpCommand, PrintsAUnit) {
    UnitWriter w;
    uint32_t m = w.method({});
    w.addScript({m, {}});
    BodyBuilder& b = w.body(m);
    // The instructions take 2, 2, 3 and 1 bytes, which gives the 8 bytes of code and puts the call
    // at 0004. The object found and the string are on the stack together, hence max stack 2.
    b.op(Opcode::FIND_PROPERTY_STRICT, w.qname(w.publicNamespace(), "print"));
    b.op(Opcode::PUSH_STRING, w.string("hello"));
    b.op(Opcode::CALL_PROPERTY_VOID, w.qname(w.publicNamespace(), "print"), 1);
    b.op(Opcode::RETURN_VOID);
    Result r = run(write("hello.kvb", w.finish()), dir_);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.rfind("version 46.16\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("body of method #0: max stack 2, locals 1, scope depth 0..0, code 8 bytes"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("      0004  CALL_PROPERTY_VOID  #1 QName(package \"\", \"print\"), 1\n"),
              std::string::npos);
}

TEST_F(KvbdumpCommand, BadInputGivesAClearMessageAndStatus1) {
    UnitWriter w;
    w.string("kept");
    // The count claims 500 names although none follow. It sits at offset 15, and after its two
    // bytes only the five counts of the later sections remain.
    w.overrideCount(Section::NamePool, 500);
    std::string broken = write("broken.kvb", w.finish());
    std::string tiny = write("tiny.kvb", Bytes{1, 2});
    UnitWriter old;
    old.setVersion(15, 46);
    std::string oldVersion = write("old.kvb", old.finish());
    struct Case {
        std::string args;
        int status;
        std::string errors; // standard error starts with this
        std::string output; // standard output is exactly this
    };
    // Status 1 means that a file could not be dumped and 2 that the command line was wrong.
    const Case cases[] = {
        {broken, 1,
         "kvbdump: " + broken +
             ": offset 15: name count 500 is larger than the 5 bytes that remain (error 1107)\n",
         // What decoded before the fault is shown, and nothing after it.
         "version 46.16\nintegers 0\nunsigned integers 0\ndoubles 0\nstrings 1\n  #1 \"kept\"\nnamespaces 0\n"
         "namespace sets 0\nnames 0\n"},
        {tiny, 1,
         "kvbdump: " + tiny + ": offset 0: unit of 2 bytes is too short for a version (error 1107)\n", ""},
        {oldVersion, 1,
         "kvbdump: " + oldVersion + ": offset 0: unsupported version 46.15 (expected 46.16) (error 1042)\n",
         ""},
        {dir_ + "/missing.kvb", 1,
         "kvbdump: " + dir_ + "/missing.kvb: cannot open: No such file or directory\n", ""},
        {dir_, 1, "kvbdump: " + dir_ + ": is a directory\n", ""},
        {"", 2, "usage: kvbdump FILE...", ""},
        {"--bogus x", 2, "kvbdump: unknown option --bogus", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run(c.args, dir_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors.rfind(c.errors, 0), 0u) << r.errors;
        EXPECT_EQ(r.output, c.output);
    }
}

} // namespace
} // namespace korvex::kvb
