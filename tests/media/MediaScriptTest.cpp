// The media functions called from a script: the compiled script runs in
// korvex next to a copy of the example's module, with playback going to a
// WAV file and no display, and its output shows what each call answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

} // namespace
} // namespace korvex::test
