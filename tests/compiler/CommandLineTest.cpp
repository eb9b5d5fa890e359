// The kvc command line: exit statuses, output files and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

// The status is the exit code from 0 to 255, or -1 when the pipe could not be opened or the
// process did not exit normally. The output mixes stdout and stderr.
struct Result {
  int status;
  std::string output;
};

Result run(const std::string& args) {
  // The shell splits this string, so one argument string can carry several options, and paths in
  // it must hold no spaces or shell metacharacters. popen in "r" mode captures stdout alone, hence
  // the redirect that brings in the error messages.
  std::string cmd = std::string(KVC_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose waits for the child and returns a wait status, not an exit code, so it has to be
  // unpacked before tests can compare it with 0 or 1.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class KvcCommand : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // reuse the path, which TearDown empties between them.
    dir = std::filesystem::temp_directory_path() / ("kvc-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before kvc
    // starts. A name such as lib/util.ks needs its directory created first.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  std::filesystem::path dir;
};

TEST_F(KvcCommand, CompilesToTheDefaultOutputName) {
  std::string src = write("hello.ks", "print('hi');\n");
  Result r = run(src);
  EXPECT_EQ(r.status, 0) << r.output;
  // Success must be silent; with stderr merged in, even a warning would fail this.
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "hello.kvb"));
}

TEST_F(KvcCommand, ErrorsExitWithOneAndLeaveNoOutput) {
  std::string src = write("bad.ks", "var = 1;\n");
  std::string out = (dir / "bad.kvb").string();
  Result r = run("-o " + out + " " + src);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("bad.ks:1:5: error: expected a variable name, found '='"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(KvcCommand, UsageAndBadOptions) {
  EXPECT_EQ(run("").status, 1);
  Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: kvc"), std::string::npos);
  EXPECT_EQ(run("--frobnicate x.ks").status, 1);
  EXPECT_EQ(run("-o").status, 1);
  Result missing = run((dir / "missing.ks").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot read"), std::string::npos);
}

TEST_F(KvcCommand, ImportAndNatives) {
  std::string lib = write("lib.ks", "package util { public class Helper { public native function go():void; } }\n");
  std::string libUnit = (dir / "lib.kvb").string();
  std::string natives = (dir / "lib_natives.cpp").string();
  Result r1 = run("-o " + libUnit + " --natives " + natives + " --image lib " + lib);
  // Fatal on failure, because the steps below read the table and import the unit that this run
  // writes.
  ASSERT_EQ(r1.status, 0) << r1.output;
  std::ifstream in(natives);
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(table.find("KORVEX_NATIVE_IMAGE(\"lib\""), std::string::npos) << table;
  EXPECT_NE(table.find("util_Helper_go"), std::string::npos) << table;
  std::string app = write("app.ks", "import util.Helper;\nvar h:Helper = new Helper();\n");
  // Only the compiled unit is passed here, not lib.ks, so Helper has to be resolved from the unit.
  Result r2 = run("--import " + libUnit + " -o " + (dir / "app.kvb").string() + " " + app);
  EXPECT_EQ(r2.status, 0) << r2.output;
  std::string wrong = write("wrong.ks", "import util.Missing;\n");
  Result r3 = run("--import " + libUnit + " -o " + (dir / "w.kvb").string() + " " + wrong);
  EXPECT_EQ(r3.status, 1);
  EXPECT_NE(r3.output.find("definition 'util.Missing' was not found"), std::string::npos) << r3.output;
}

}  // namespace

namespace {

TEST_F(KvcCommand, IncludeReadsFilesBesideTheIncludingFile) {
  std::filesystem::create_directories(dir / "lib");
  // The nested include names more.ks without lib/, so it resolves only if lookup starts from the
  // directory of util.ks rather than that of main.ks.
  write("lib/util.ks", "function helper():int { return 1; }\ninclude \"more.ks\";\n");
  write("lib/more.ks", "var more:int = helper();\n");
  std::string main = write("main.ks", "include \"lib/util.ks\";\nprint(more);\n");
  Result r = run(main);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "main.kvb"));

  // A directory or a missing file is reported where the include names it; no unit is written.
  std::filesystem::create_directories(dir / "adir");
  // Both lines must be reported, so the first unreadable include may not end the run. Column 9 is
  // the opening quote of the path.
  std::string bad = write("bad.ks", "include \"adir\";\ninclude \"none.ks\";\n");
  r = run(bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("bad.ks:1:9: error: cannot read included file '" + (dir / "adir").string() + "'"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("bad.ks:2:9: error: cannot read included file"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.kvb"));
}

}  // namespace
