// The media functions called from a script: the compiled script runs in
// korvex next to a copy of the example's module, with playback going to a
// WAV file and no display, and its output shows what each call answered.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Process.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

TEST(MediaScript, PlayerAndWindowFunctionsAnswerScriptsAsSpecified) {
    fs::path work = fs::path(testing::TempDir()) / "media-script";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(KORVEX_HEAVEN7_PATH, work / "heaven7.xm");

    ProcessResult compiled = runProcess({KVC_BINARY, "-o", (work / "player.kvb").string(), KORVEX_PLAYER_SCRIPT});
    ASSERT_EQ(compiled.exitStatus, 0) << compiled.err;

    ProcessOptions options;
    options.workingDirectory = work.string();
    options.environment = {"DISPLAY=", "KORVEX_AUDIO_WAV=" + (work / "out.wav").string()};
    ProcessResult r = runProcess({KORVEX_BINARY, "player.kvb"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "load before ini: 0\n"
              "play before ini: 0\n"
              "ini: 1\n"
              "missing file: 0\n"
              "loaded: true\n"
              "order before play: 0 row: 0\n"
              "play: 1\n"
              "time is a count of milliseconds: true\n"
              "free: 1\n"
              "free no song: 0\n"
              "null name: 1507\n"
              "window without a display: 0\n"
              "drawing without a window has no effect\n");
    // The song played into the WAV file until it was freed.
    EXPECT_TRUE(fs::exists(work / "out.wav"));
}

// The example projector: without its module it says so and ends; with it,
// and without a display, it plays and prints the song position until it is
// interrupted, the rows advancing with the music.
TEST(MediaScript, TheDemoProjectorPlaysAndReportsThePosition) {
    fs::path work = fs::path(testing::TempDir()) / "media-demo";
    fs::remove_all(work);
    fs::create_directories(work);

    ProcessOptions options;
    options.workingDirectory = work.string();
    options.environment = {"DISPLAY=", "KORVEX_AUDIO_WAV=" + (work / "out.wav").string()};
    ProcessResult missing = runProcess({KORVEX_DEMO_BINARY}, options);
    EXPECT_EQ(missing.exitStatus, 0) << missing.err;
    EXPECT_EQ(missing.out, "Cannot play the sound\n");

    fs::copy_file(KORVEX_HEAVEN7_PATH, work / "heaven7.xm");
    RunningProcess demo({KORVEX_DEMO_BINARY, "-Dinterp"}, options);
    // Long enough for several rows even on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    demo.sendSignal(SIGINT);
    ProcessResult r = demo.wait(10);
    const std::regex line("ord: (\\d+) row: (\\d+) sec: \\d+(\\.\\d+)?");
    std::istringstream lines(r.out);
    std::string text;
    int count = 0, lastRow = -1, rows = 0;
    while (std::getline(lines, text)) {
        std::smatch m;
        if (text.empty()) continue;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "unexpected line: " << text;
        int row = std::stoi(m[2]);
        if (row != lastRow) ++rows;
        lastRow = row;
        ++count;
    }
    EXPECT_GT(count, 3);
    // At the example's tempo a row lasts about a tenth of a second.
    EXPECT_GE(rows, 3);
}

} // namespace
} // namespace korvex::test
