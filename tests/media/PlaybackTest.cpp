// The script-facing music functions: handles, the file access layer, and
// playback through the refill thread into a WAV file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "media/AlsaSink.h"
#include "media/FModClass.h"
#include "media/SongPlayer.h"
#include "media/WavSink.h"
#include "tests/media/ModuleFixtures.h"
#include "tests/support/TempDir.h"

namespace korvex::test {
namespace {

// Copying by iterator range keeps the zero bytes of the binary module, which a C-string conversion
// would cut at. The returned path goes straight to FMUSIC_LoadSong.
std::string writeModule(const TempDir& dir, const std::string& name, const xmgen::ModuleDef& def)
{
    auto bytes = xmgen::writeXm(def);
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// Reads four little-endian bytes; the caller makes sure that at + 3 lies inside the string. Each
// char goes through uint8_t first, since a signed char of 0x80 or more would smear ones over the
// higher bytes. The top byte is widened to 32 unsigned bits before its shift by 24, which could
// overflow an int.
std::uint32_t le32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
           (static_cast<std::uint8_t>(s[at + 2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}

class FModTest : public ::testing::Test {
protected:
    // FModClass keeps its songs and its sink factory in static state, so both are reset between
    // tests. A factory may capture a test's locals by reference, as the WAV one below does, and
    // must not be called once that test has returned.
    void TearDown() override
    {
        FModClass::shutdown();
        FModClass::setSinkFactory(nullptr);
    }
    TempDir dir;
};

TEST_F(FModTest, LoadingNeedsTheFileLayerAndGivesDistinctHandles)
{
    std::string path = writeModule(dir, "a.xm", basicModule());
    EXPECT_EQ(FModClass::FMUSIC_LoadSong(path), 0) << "before FMUSIC_ini";
    EXPECT_EQ(FModClass::FMUSIC_ini(), 1);
    int a = FModClass::FMUSIC_LoadSong(path);
    int b = FModClass::FMUSIC_LoadSong(path);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(FModClass::FMUSIC_LoadSong(dir.file("missing.xm")), 0);
    // This file exists, unlike the one above, so the zero has to come from its contents: a few
    // bytes of text with no module behind them.
    EXPECT_EQ(FModClass::FMUSIC_LoadSong(dir.write("bad.xm", "Extended Module:\tnope")), 0);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(a), 1);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(a), 0) << "a freed handle is gone";
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(0), 0);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(123456), 0);
    EXPECT_EQ(FModClass::FMUSIC_PlaySong(a), 0) << "a freed handle does not play";
    EXPECT_EQ(FModClass::FMUSIC_PlaySong(0), 0);
    // Both handles came from the same path, yet freeing the first leaves the second one's song in
    // place.
    EXPECT_NE(FModClass::songForHandle(b), nullptr);
}

TEST_F(FModTest, PositionsAreZeroWhileNothingPlays)
{
    FModClass::FMUSIC_ini();
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", basicModule()));
    // Three kinds of handle: zero, which stands for no song, one that is loaded but was not
    // played, and a number no load was asked for.
    for (int handle : {0, song, 77}) {
        EXPECT_EQ(FModClass::FMUSIC_GetOrder(handle), 0);
        EXPECT_EQ(FModClass::FMUSIC_GetRow(handle), 0);
        EXPECT_EQ(FModClass::FMUSIC_GetTime(handle), 0);
    }
}

// A device whose open() fails; the remaining methods exist to satisfy the interface and report no
// room and no progress.
class FailingSink : public AudioSink {
public:
    bool open() override { return false; }
    std::int64_t writable() override { return 0; }
    std::int64_t write(const std::int16_t*, std::int64_t) override { return 0; }
    std::int64_t playedFrames() override { return 0; }
    void close() override {}
};

TEST_F(FModTest, PlayReturnsZeroWhenTheDeviceCannotBeOpened)
{
    FModClass::FMUSIC_ini();
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", basicModule()));
    FModClass::setSinkFactory([] { return std::make_unique<FailingSink>(); });
    // The failed open is reported by PlaySong alone: the song stays loaded, its time stays zero,
    // and FreeSong still finds the handle.
    EXPECT_EQ(FModClass::FMUSIC_PlaySong(song), 0);
    EXPECT_EQ(FModClass::FMUSIC_GetTime(song), 0);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(song), 1);
}

// A song of 4 orders of 8 rows at speed 3 / 125 BPM: each row 2646 frames.
xmgen::ModuleDef steppingSong()
{
    // One pass is 32 rows of 60 ms, 1.92 seconds. The notes climb by two semitones within a
    // pattern and by one from pattern to pattern, so a block lost or played twice would show in
    // the comparison of streams further down.
    auto def = basicModule(1);
    def.speed = 3;
    def.orders = {0, 1, 2, 3};
    for (int p = 0; p < 4; ++p) {
        def.pattern(p).rows = 8;
        for (int r = 0; r < 8; r += 2)
            def.cell(p, r, 0) = note(kC4 + p + r);
    }
    return def;
}

TEST_F(FModTest, PlaysThroughTheRefillThreadAndReportsWhatIsAudible)
{
    FModClass::FMUSIC_ini();
    std::string wav = dir.file("out.wav");
    constexpr double kSpeed = 4.0; // the file is written four times faster than real time
    FModClass::setSinkFactory([&] { return std::make_unique<WavSink>(wav, kSpeed); });
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", steppingSong()));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(FModClass::FMUSIC_PlaySong(song), 1);
    int lastTime = -1;
    int samples = 0;
    // 900 ms of wall time at four times the speed is about 3600 ms of audio, so the song wraps at
    // least once while it is sampled.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int time = FModClass::FMUSIC_GetTime(song);
        int order = FModClass::FMUSIC_GetOrder(song);
        int row = FModClass::FMUSIC_GetRow(song);
        // The clock is read after the three getters, so this value can't lie before the moment
        // they answered for. That keeps the upper bound below valid even if the thread is held up
        // between the calls.
        double audibleMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * kSpeed;
        EXPECT_GE(time, lastTime);
        // The reported time trails the audible one by at most a block and
        // the truncation of each piece; it is never the mixing position,
        // which runs two seconds ahead.
        EXPECT_LT(time, audibleMs + 60) << "sample " << samples;
        // The factor 0.9 covers the milliseconds lost to truncation, and the 400 ms, 100 ms of
        // wall time at this speed, cover start-up and scheduling. At 2000 ms audible the time must
        // exceed 1400.
        EXPECT_GT(time, audibleMs * 0.9 - 400) << "sample " << samples;
        // Rows last 60 ms of audio; the row reported is the one heard now.
        int heardRow = static_cast<int>(audibleMs / 60.0) % 32;
        // Order and row become one index from 0 to 31, and the shorter way round the song counts.
        // Reported row 31 against heard row 1 differs by 30 directly but by 2 across the wrap.
        int distance = std::abs(order * 8 + row - heardRow);
        EXPECT_LE(std::min(distance, 32 - distance), 3) << "heard row " << heardRow;
        lastTime = time;
        ++samples;
    }
    // More than the 1920 ms of one pass, so the time keeps growing when the song repeats.
    EXPECT_GT(lastTime, 2000);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(song), 1);
    EXPECT_EQ(FModClass::FMUSIC_GetTime(song), 0);

    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    // The sizes can be checked because FreeSong has ended playback by now. The RIFF size leaves
    // out its own 8-byte prefix, the data size the whole 44-byte header.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ((bytes.size() - 44) % 4, 0u);
    // At least the pre-mixed ring (two seconds) reached the file, and it
    // is not silence.
    EXPECT_GE(bytes.size() - 44, 100u * 884 * 4);
    bool sound = false;
    // The search starts 2000 frames of 4 bytes past the header, whose own non-zero bytes would
    // otherwise pass for sound.
    for (std::size_t i = 44 + 4 * 2000; i < bytes.size() && !sound; ++i)
        sound = bytes[i] != 0;
    EXPECT_TRUE(sound);

    // The file holds the very stream the player mixes, block after block,
    // with nothing lost or repeated at the ring's wrap.
    auto song2 = loadDef(steppingSong());
    // A second copy of the song is mixed directly, with no thread or sink. Mixing has to depend on
    // the song alone for the two streams to match byte for byte.
    SongPlayer player(*song2);
    std::vector<std::int16_t> block(2 * kBlockFrames);
    const std::size_t frames = (bytes.size() - 44) / 4;
    for (std::size_t at = 0; at + kBlockFrames <= frames; at += kBlockFrames) {
        player.mixBlock(block.data());
        ASSERT_EQ(std::memcmp(bytes.data() + 44 + at * 4, block.data(), kBlockFrames * 4), 0) << "block " << at / kBlockFrames;
    }
}

TEST_F(FModTest, EnvironmentChoosesTheWavFile)
{
    FModClass::FMUSIC_ini();
    std::string wav = dir.file("env.wav");
    ::setenv("KORVEX_AUDIO_WAV", wav.c_str(), 1);
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", steppingSong()));
    ASSERT_EQ(FModClass::FMUSIC_PlaySong(song), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int time = FModClass::FMUSIC_GetTime(song);
    // Real time, not the mixing position two seconds ahead.
    EXPECT_GT(time, 100);
    // 300 ms have passed; the mixing position would read about 2000.
    EXPECT_LT(time, 1000);
    int again = FModClass::FMUSIC_PlaySong(song); // restarts from the beginning
    EXPECT_EQ(again, 1);
    EXPECT_LT(FModClass::FMUSIC_GetTime(song), 100);
    FModClass::FMUSIC_FreeSong(song);
    ::unsetenv("KORVEX_AUDIO_WAV");
    // The file is read after FreeSong, so its header must carry the final size, even though the
    // song was started twice on the same path.
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

class AlsaTest : public ::testing::Test {
protected:
    // Stops playback before the device variable is cleared, so that later tests start without a
    // chosen device.
    void TearDown() override
    {
        FModClass::shutdown();
        ::unsetenv("KORVEX_AUDIO_DEVICE");
    }
    TempDir dir;
};

TEST_F(AlsaTest, AnUnknownDeviceMakesPlayReturnZero)
{
    ::unsetenv("KORVEX_AUDIO_WAV");
    ::setenv("KORVEX_AUDIO_DEVICE", "korvex_no_such_device", 1);
    FModClass::FMUSIC_ini();
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", steppingSong()));
    // The load has to succeed here, or the zero from PlaySong would prove nothing about the
    // device.
    ASSERT_NE(song, 0);
    EXPECT_EQ(FModClass::FMUSIC_PlaySong(song), 0);
    EXPECT_EQ(FModClass::FMUSIC_GetTime(song), 0);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(song), 1);
}

// ALSA's null device takes every frame at once; playback must still run in
// real time rather than mix as fast as it can.
TEST_F(AlsaTest, ADeviceWithoutPacingIsHeldToRealTime)
{
    ::unsetenv("KORVEX_AUDIO_WAV");
    {
        // The inner scope destroys the probe before playback opens the same device. Where the
        // device is absent the test is skipped, since its result would say nothing about pacing.
        AlsaSink probe("null");
        if (!probe.open())
            GTEST_SKIP() << "no ALSA null device";
    }
    ::setenv("KORVEX_AUDIO_DEVICE", "null", 1);
    FModClass::FMUSIC_ini();
    int song = FModClass::FMUSIC_LoadSong(writeModule(dir, "a.xm", steppingSong()));
    ASSERT_EQ(FModClass::FMUSIC_PlaySong(song), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int time = FModClass::FMUSIC_GetTime(song);
    EXPECT_GT(time, 150);
    // After 400 ms of wall time a player held to real time is near 400. One that mixed as fast as
    // the device accepts frames would be far beyond 1000.
    EXPECT_LT(time, 1000);
    EXPECT_EQ(FModClass::FMUSIC_FreeSong(song), 1);
}

} // namespace
} // namespace korvex::test
