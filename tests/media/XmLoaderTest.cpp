// The XM loader: fields as written, sample decoding, loops and guards, and a
// table of broken files that must load as nothing or load safely.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/SongPlayer.h"
#include "tests/media/ModuleFixtures.h"

namespace korvex::test {
namespace {

TEST(XmLoader, ReadsHeaderPatternsInstrumentsAndSamples)
{
    // Packed and unpacked cells are two codings of the same pattern, so every check below must
    // hold for both.
    for (bool packed : {true, false}) {
        auto def = basicModule(3, false);
        def.packCells = packed;
        def.speed = 4;
        def.bpm = 150;
        def.restart = 1;
        def.orders = {0, 1, 0};
        def.pattern(1).rows = 16;
        def.cell(0, 5, 2) = note(kC4, 1, 0x30, 0xA, 0x0F);
        // 97 is the key-off note in the file; it goes in the last of the 16 rows, so a miscounted
        // row would lose it.
        def.cell(1, 15, 0) = note(97, 0);
        auto& inst = def.instruments[0];
        // Three points, then the sustain and loop indices, then the type bits. All the indices lie
        // within the points, so the loader must keep type 7 whole.
        inst.volumeEnvelope = {{{0, 64}, {10, 32}, {20, 0}}, 1, 0, 1, 7};
        inst.fadeout = 300;
        inst.vibratoType = 1;
        inst.vibratoDepth = 5;
        inst.samples[0].finetune = -16;
        inst.samples[0].relativeNote = 3;
        inst.samples[0].panning = 40;

        auto song = loadDef(def);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->songLength, 3);
        EXPECT_EQ(song->restartPosition, 1);
        EXPECT_EQ(song->channelCount, 3);
        EXPECT_FALSE(song->linearFrequencies());
        EXPECT_EQ(song->defaultSpeed, 4);
        EXPECT_EQ(song->defaultBpm, 150);
        ASSERT_EQ(song->patterns.size(), 2u);
        EXPECT_EQ(song->patterns[1].rows, 16);
        const Cell& c = song->cell(0, 5, 2);
        EXPECT_EQ(c.note, kC4);
        EXPECT_EQ(c.instrument, 1);
        EXPECT_EQ(c.volume, 0x30);
        EXPECT_EQ(c.effect, 0xA);
        EXPECT_EQ(c.parameter, 0x0F);
        EXPECT_EQ(song->cell(1, 15, 0).note, kKeyOff);
        // A neighbour of the filled cell, to show that the note did not spill into another
        // channel.
        EXPECT_EQ(song->cell(0, 5, 1).note, 0);

        ASSERT_EQ(song->instruments.size(), 1u);
        const Instrument& in = song->instruments[0];
        EXPECT_EQ(in.volumeEnvelope.count, 3);
        EXPECT_EQ(in.volumeEnvelope.points[1].x, 10);
        EXPECT_EQ(in.volumeEnvelope.points[1].y, 32);
        EXPECT_EQ(in.volumeEnvelope.type, 7);
        EXPECT_EQ(in.fadeout, 600u) << "fadeout is stored doubled";
        EXPECT_EQ(in.vibratoType, 1);
        EXPECT_EQ(in.vibratoDepth, 5);
        const Sample& s = *in.samples[0];
        EXPECT_EQ(s.length, 32u);
        EXPECT_EQ(s.loopMode, LoopMode::Forward);
        EXPECT_EQ(s.finetune, -16);
        EXPECT_EQ(s.relativeNote, 3);
        EXPECT_EQ(s.panning, 40);
        EXPECT_EQ(s.data[0], 16000);
        EXPECT_EQ(s.data[31], -16000);
        // The loop covers all 32 frames, so the frame after the end repeats frame 0, where a
        // forward loop goes on.
        EXPECT_EQ(s.data[32], s.data[0]) << "forward guard frame";
        // Unused slots point at the song's shared empty sample and not at null, so code may follow
        // any slot without a test.
        for (int i = 1; i < kMaxSamplesPerInstrument; ++i)
            EXPECT_EQ(in.samples[i], &song->emptySample);
    }
}

TEST(XmLoader, DecodesEightBitDeltaSamplesToSixteenBit)
{
    auto def = basicModule();
    def.instruments[0] = xmgen::simpleInstrument({10 << 8, 5 << 8, -3 << 8}, 0, false);
    // The writer delta-codes the absolute values 10, 5, -3; make the stored
    // deltas exactly 10, 5, -3 instead, as in a file written by hand.
    def.instruments[0].samples[0].data = {10 << 8, 15 << 8, 12 << 8};
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    const Sample& s = *song->instruments[0].samples[0];
    ASSERT_EQ(s.length, 3u);
    EXPECT_EQ(s.bits, 16);
    // The stored deltas add up to 10, 10 + 5 = 15 and 15 - 3 = 12, and each sum is scaled by 256.
    // A loader that forgot the running sum would give 1280 for the second frame.
    EXPECT_EQ(s.data[0], 2560);
    EXPECT_EQ(s.data[1], 3840);
    EXPECT_EQ(s.data[2], 3072);
    EXPECT_EQ(s.loopMode, LoopMode::Off);
    EXPECT_EQ(s.loopLength, 3u) << "no loop: the loop covers the whole sample";
}

TEST(XmLoader, SixteenBitLengthsAreFramesAndPingPongGuardRepeatsTheLastLoopFrame)
{
    auto def = basicModule();
    auto& sample = def.instruments[0].samples[0];
    // Six frames take 12 bytes. The signs alternate and the sizes differ, so a shift by one frame
    // or one byte shows up in the checks.
    sample.data = {100, -200, 300, -400, 500, -600};
    sample.loopType = 2;
    sample.loopStart = 1;
    sample.loopLength = 3;
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    const Sample& s = *song->instruments[0].samples[0];
    EXPECT_EQ(s.length, 6u);
    EXPECT_EQ(s.loopStart, 1u);
    EXPECT_EQ(s.loopLength, 3u);
    EXPECT_EQ(s.loopMode, LoopMode::PingPong);
    // The loop holds frames 1 to 3, so its guard is frame 4. That frame was 500 in the file and is
    // overwritten with frame 3, where a ping-pong loop turns back.
    EXPECT_EQ(s.data[4], -400) << "guard frame after the loop end: the last loop frame";
}

TEST(XmLoader, EmptyPatternsAndPatternsNamedOnlyByTheOrderTable)
{
    auto def = basicModule();
    for (int p = 0; p < 4; ++p)
        def.pattern(p).rows = 32;
    // Order 9 lies beyond the four patterns defined above, so the pattern list has to grow to 9 +
    // 1 = 10 entries.
    def.orders = {0, 9, 2};
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->patterns.size(), 10u);
    EXPECT_EQ(song->patterns[0].rows, 32) << "packed size 0 still has its rows";
    for (const Cell& c : song->patterns[0].cells)
        EXPECT_EQ(c.note + c.instrument + c.volume + c.effect + c.parameter, 0);
    // The patterns the file does not contain get 64 empty rows, including 4 to 8, which no order
    // names; that way each order still indexes a real pattern.
    for (int p = 4; p < 10; ++p) {
        EXPECT_EQ(song->patterns[p].rows, 64);
        EXPECT_EQ(song->patterns[p].cells.size(), 64u * song->channelCount);
    }
}

TEST(XmLoader, OnePointEnvelopeIsOffAndBadEnvelopeIndicesAreDropped)
{
    auto def = basicModule();
    auto& inst = def.instruments[0];
    // The type asks for an envelope that is on, but a single point leaves nothing to move towards,
    // so the loader is expected to clear the type.
    inst.volumeEnvelope = {{{0, 40}}, 0, 0, 0, 1};
    // With three points the valid indices are 0 to 2: sustain 7 and loop end 9 are outside, so
    // both flags go and the envelope itself stays on. The second point is too high, and the third
    // goes back in time from 5 to 3.
    inst.panningEnvelope = {{{0, 10}, {5, 90}, {3, 20}}, 7, 2, 9, 7};
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    const Instrument& in = song->instruments[0];
    EXPECT_EQ(in.volumeEnvelope.type, 0);
    EXPECT_EQ(in.panningEnvelope.type, kEnvelopeOn) << "sustain and loop point outside the points";
    EXPECT_EQ(in.panningEnvelope.points[1].y, 64) << "values limited to 64";
    // The x values must not decrease. The test demands the order alone and leaves open which value
    // replaces the 3.
    EXPECT_GE(in.panningEnvelope.points[2].x, in.panningEnvelope.points[1].x);
}

TEST(XmLoader, CellValuesOutOfRangeAreCleared)
{
    auto def = basicModule();
    // Both fields are too large: notes end at 97, the key-off, and instruments at 128.
    def.cell(0, 0, 0) = note(120, 200);
    // A valid note beside an instrument one past the limit: the bad field is cleared and the good
    // one stays.
    def.cell(0, 1, 0) = note(97, 129);
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->cell(0, 0, 0).note, 0);
    EXPECT_EQ(song->cell(0, 0, 0).instrument, 0);
    EXPECT_EQ(song->cell(0, 1, 0).note, kKeyOff);
    EXPECT_EQ(song->cell(0, 1, 0).instrument, 0);
}

TEST(XmLoader, MoreThanThirtyTwoChannelsKeepsTheFirstThirtyTwo)
{
    auto def = basicModule(40);
    def.cell(0, 3, 31) = note(kC4);
    // This channel is among the eight dropped, but its cell must still be read to get past it in
    // the packed data.
    def.cell(0, 3, 35) = note(kC4 + 1);
    def.cell(0, 4, 0) = note(kC4 + 2);
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->channelCount, 32);
    // The count from the file is kept beside the reduced one.
    EXPECT_EQ(song->fileChannelCount, 40);
    EXPECT_EQ(song->cell(0, 3, 31).note, kC4);
    EXPECT_EQ(song->cell(0, 4, 0).note, kC4 + 2) << "rows stay aligned after the dropped channels";
}

// Offsets into the bytes of basicModule() as the writer lays them out.
constexpr std::size_t kChannelsAt = 68;
// These are 16-bit fields, written with put16 below.
constexpr std::size_t kPatternsAt = 70;
constexpr std::size_t kInstrumentsAt = 72;
// The 256-byte order table begins at 80, after the BPM field at 78, so the first pattern header
// starts at 80 + 256.
constexpr std::size_t kFirstPatternAt = 336;

// Low byte first, as XM stores it: 257 becomes 01 01. The caller must make sure that at + 1 lies
// inside b, as nothing is resized here.
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(XmLoader, BrokenFilesLoadAsNothing)
{
    const auto good = xmgen::writeXm(basicModule());
    // A pattern header takes 9 bytes, and the fixture's first pattern is empty, so the instrument
    // follows at once. Adding cells to basicModule would move this offset.
    const std::size_t instrumentAt = kFirstPatternAt + 9;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> breakIt;
        XmLoadError error;
    };
    // Most counts sit one past their limit, so a check that is off by one fails here. For channels
    // the limit is 64: counts from 33 to 64 still load, with the extra channels dropped.
    const Case cases[] = {
        {"tab instead of space", [](auto& b) { b[16] = '\t'; }, XmLoadError::BadSignature},
        {"lower-case signature", [](auto& b) { b[0] = 'e'; }, XmLoadError::BadSignature},
        {"shorter than the signature", [](auto& b) { b.resize(10); }, XmLoadError::BadSignature},
        {"empty file", [](auto& b) { b.clear(); }, XmLoadError::BadSignature},
        {"ends inside the order table", [](auto& b) { b.resize(200); }, XmLoadError::Truncated},
        {"no channels", [](auto& b) { put16(b, kChannelsAt, 0); }, XmLoadError::BadChannelCount},
        {"65 channels", [](auto& b) { put16(b, kChannelsAt, 65); }, XmLoadError::BadChannelCount},
        {"257 patterns", [](auto& b) { put16(b, kPatternsAt, 257); }, XmLoadError::TooManyPatterns},
        {"129 instruments", [](auto& b) { put16(b, kInstrumentsAt, 129); }, XmLoadError::TooManyInstruments},
        {"257 rows", [](auto& b) { put16(b, kFirstPatternAt + 5, 257); }, XmLoadError::BadRowCount},
        {"17 samples", [=](auto& b) { put16(b, instrumentAt + 27, 17); }, XmLoadError::TooManySamples},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one case's damage does not carry over into the next.
        auto bytes = good;
        c.breakIt(bytes);
        // Starting from None catches a load that fails without saying why.
        XmLoadError error = XmLoadError::None;
        EXPECT_EQ(loadBytes(bytes, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    XmLoadError error = XmLoadError::None;
    EXPECT_EQ(XmLoader::loadFile("/nonexistent/dir/song.xm", &error), nullptr);
    EXPECT_EQ(error, XmLoadError::CannotOpen);
}

TEST(XmLoader, HeaderValuesThatCannotPlayAreClamped)
{
    auto bytes = xmgen::writeXm(basicModule());
    put16(bytes, 64, 0);      // song length 0
    put16(bytes, 66, 7);      // restart position beyond the song
    put16(bytes, 76, 0);      // speed 0
    put16(bytes, 78, 0);      // BPM 0
    auto song = loadBytes(bytes);
    ASSERT_TRUE(song);
    // Even a song of length 0 gets one order, so that there is something to play. The restart
    // position then falls back to the start, while speed and BPM take the usual tracker defaults
    // of 6 and 125.
    EXPECT_EQ(song->songLength, 1);
    EXPECT_EQ(song->restartPosition, 0);
    EXPECT_EQ(song->defaultSpeed, 6);
    EXPECT_EQ(song->defaultBpm, 125);

    // The other fields keep their bad values from above; just the length changes. The table has
    // 256 entries, so 300 is cut to that.
    put16(bytes, 64, 300); // song length beyond the order table
    song = loadBytes(bytes);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->songLength, 256);
}

TEST(XmLoader, TruncatedSampleDataLoadsAsFarAsItGoes)
{
    auto def = basicModule();
    def.instruments[0].samples[0].data = xmgen::synthesize(xmgen::Wave::Saw, 1000, 1, 8000);
    // The loop is placed entirely in the second half, which the cut below removes.
    def.instruments[0].samples[0].loopStart = 900;
    def.instruments[0].samples[0].loopLength = 100;
    auto bytes = xmgen::writeXm(def);
    // The sample data comes last in the file and takes 2 bytes a frame, so 1000 bytes less leaves
    // 500 of the 1000 frames.
    bytes.resize(bytes.size() - 2 * 500); // half the sample's frames are gone
    auto song = loadBytes(bytes);
    ASSERT_TRUE(song);
    const Sample& s = *song->instruments[0].samples[0];
    EXPECT_EQ(s.length, 500u);
    EXPECT_EQ(s.loopMode, LoopMode::Off) << "the loop lay in the missing part";
    // The guard frames are added after the shortened end, not where the header says the sample
    // stops.
    EXPECT_EQ(s.data.size(), 500u + kGuardFrames);
    // Deltas add up from the front, so losing the tail does not change the frames before it.
    EXPECT_EQ(s.data[499], def.instruments[0].samples[0].data[499]);
}

TEST(XmLoader, HugeCountsInHeadersCannotExhaustMemory)
{
    auto def = basicModule();
    def.instruments[0].samples[0].data = {1, 2, 3, 4};
    auto bytes = xmgen::writeXm(def);
    // Behind the 9-byte pattern header and the 263-byte instrument header; the sample length is
    // the first field there.
    const std::size_t sampleHeaderAt = kFirstPatternAt + 9 + 263;
    for (int i = 0; i < 4; ++i)
        bytes[sampleHeaderAt + i] = 0xFF; // length 4 GB
    // This also clears the 16-bit flag, so the sample is now read as one byte per frame.
    bytes[sampleHeaderAt + 14] = 0x01;    // forward loop, 8-bit
    auto song = loadBytes(bytes);
    ASSERT_TRUE(song);
    const Sample& s = *song->instruments[0].samples[0];
    // The four 16-bit frames leave 8 bytes in the file, so read as 8-bit they give at most 8
    // frames, whatever length the header claims. The loop has to shrink with them.
    EXPECT_LE(s.length, 8u);
    EXPECT_LE(s.loopEnd(), s.length);
}

// Random damage to a real module: every load must end in a whole song or
// nothing, and every song that loads must play without fault.
TEST(XmLoader, RandomlyDamagedModulesLoadAndPlaySafely)
{
    auto def = basicModule(4);
    def.orders = {0, 1};
    def.pattern(1).rows = 8;
    auto& inst = def.instruments[0];
    inst.volumeEnvelope = {{{0, 64}, {4, 20}, {9, 50}, {20, 0}}, 1, 1, 2, 7};
    inst.panningEnvelope = {{{0, 0}, {8, 64}}, 0, 0, 1, 5};
    inst.vibratoDepth = 4;
    inst.vibratoRate = 9;
    inst.vibratoSweep = 3;
    // Pairs of effect and parameter. Each gets its own row below, so that playing even a lightly
    // damaged module runs through many effects.
    const int effects[][2] = {{0, 0x37}, {1, 3}, {3, 8}, {4, 0x48}, {7, 0x39}, {9, 1}, {0xA, 0x20},
                              {0xD, 0x12}, {0xE, 0x62}, {0xE, 0xD2}, {0xF, 0x40}, {0x14, 0},
                              {0x15, 3}, {0x1B, 0x42}, {0x1D, 0x21}, {0x21, 0x14}};
    int i = 0;
    for (auto [fx, param] : effects) {
        // The rows advance while the channels go round 0 to 3, so all four channels have notes and
        // effects.
        def.cell(0, i, i % 4) = note(kC4 + i, 1, 0x20 + i, fx, param);
        ++i;
    }
    const auto good = xmgen::writeXm(def);
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(1234);
    // Two values per frame, for left and right.
    std::vector<std::int16_t> block(2 * kBlockFrames);
    for (int round = 0; round < 400; ++round) {
        auto bytes = good;
        int damage = 1 + static_cast<int>(random() % 12);
        for (int d = 0; d < damage; ++d) {
            // Damage starts at offset 60, behind the signature; a hit there would end the load at
            // the first check and waste the round.
            std::size_t at = 60 + random() % (bytes.size() - 60);
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        // About one round in four is also cut short, but not before 336, so the header and order
        // table stay complete and the cut falls in the patterns, instruments or samples.
        if (random() % 4 == 0)
            bytes.resize(336 + random() % (bytes.size() - 336));
        auto song = loadBytes(bytes);
        // Refusing a damaged file is a valid result; just the songs that do load are checked
        // further.
        if (!song)
            continue;
        ASSERT_GE(song->channelCount, 1);
        ASSERT_LE(song->channelCount, kMaxChannels);
        // Each order must name an existing pattern, even when the damage hit the order table or
        // the pattern count.
        for (int o = 0; o < song->songLength; ++o)
            ASSERT_LT(song->orders[o], song->patterns.size());
        SongPlayer player(*song);
        // The sound itself is not checked. A bad index or loop would show up as a crash, or as a
        // report when the test is built with a sanitizer.
        for (int b = 0; b < 20; ++b)
            player.mixBlock(block.data());
    }
}

} // namespace
} // namespace korvex::test
