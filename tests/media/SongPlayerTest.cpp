// The player: row and order timing, pitch, the per-tick shape of every
// effect, envelopes, and what reaches the mixed stream (panning, ramps).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "media/SongPlayer.h"
#include "tests/media/ModuleFixtures.h"

namespace korvex::test {
namespace {

using xmgen::ModuleDef;

// (order, row) of every row the song plays, in order.
std::vector<std::pair<int, int>> rowsVisited(Song& song, int count)
{
    SongPlayer player(song);
    std::vector<std::pair<int, int>> rows;
    while (static_cast<int>(rows.size()) < count) {
        // The counter is read before tick(): zero means that the coming tick opens a row. The
        // position is read after it, once the tick has moved the player to that row, so a jump
        // shows up as the row it leads to.
        bool rowStart = player.tickCounter() == 0;
        player.tick();
        if (rowStart)
            rows.emplace_back(player.order(), player.row());
    }
    return rows;
}

// Renders `frames` frames of the song.
std::vector<std::int16_t> render(Song& song, int frames)
{
    // A new player starts the song from its beginning on every call. It mixes whole blocks of 884
    // frames, and the surplus is cut off at the end: 2000 frames take three blocks, 2652 frames,
    // of which 652 are dropped.
    SongPlayer player(song);
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(2 * kBlockFrames);
    while (static_cast<int>(out.size()) < 2 * frames) {
        player.mixBlock(block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(static_cast<std::size_t>(frames) * 2);
    return out;
}

// `side` is 0 for left and 1 for right. Samples are interleaved, so stepping by two stays on one
// side and i / 2 gives the frame for either. Returns -1 when that side is silent throughout.
int firstSoundingFrame(const std::vector<std::int16_t>& audio, int side)
{
    for (std::size_t i = side; i < audio.size(); i += 2)
        if (audio[i] != 0)
            return static_cast<int>(i / 2);
    return -1;
}

// Frequency of a stereo stream's left channel from its zero crossings.
double measuredFrequency(const std::vector<std::int16_t>& audio, int from, int frames)
{
    // Counts sign changes, two per cycle, with zero taken as positive. 523 changes in 44100 frames
    // give 261.5 Hz. The range from `from` to from + frames must lie inside the audio. Over the
    // 43100 frames used below, one crossing more or less shifts the result by about half a hertz.
    int crossings = 0;
    for (int i = from + 1; i < from + frames; ++i) {
        bool a = audio[2 * (i - 1)] >= 0;
        bool b = audio[2 * i] >= 0;
        crossings += a != b;
    }
    return crossings / 2.0 / (frames / 44100.0);
}

// Mean absolute amplitude of one side over the frames from `from` up to but not including `to`;
// `to` must be the larger, as the sum is divided by their difference.
double level(const std::vector<std::int16_t>& audio, int side, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += std::fabs(audio[2 * i + side]);
    return sum / (to - from);
}

TEST(SongPlayerTiming, FramesPerTickFollowTheTempo)
{
    // A tick lasts 2.5 / BPM seconds, which is 110250 / BPM frames, cut to a whole number. 125
    // gives exactly 882, while 32 gives 3445.3 and so 3445, and 255 gives 432.35 and so 432. The
    // tempo command sits on the first row, so the new length must hold after a single tick.
    const std::pair<int, int> cases[] = {{125, 882}, {150, 735}, {32, 3445}, {255, 432}, {200, 551}};
    for (auto [bpm, frames] : cases) {
        auto def = basicModule();
        def.cell(0, 0, 0) = effect(0xF, bpm);
        auto song = loadDef(def);
        SongPlayer player(*song);
        player.tick();
        EXPECT_EQ(player.framesPerTick(), frames) << "BPM " << bpm;
    }
}

TEST(SongPlayerTiming, NotesStartAfterSpeedTimesFramesPerTickPerRow)
{
    struct Case {
        int speed, bpm, row, expectedFrame;
    };
    // The second note starts after row x speed x frames per tick. For speed 3 at 150 BPM and row 4
    // that is 4 * 3 * 735 = 8820.
    const Case cases[] = {{6, 125, 4, 4 * 6 * 882}, {3, 150, 4, 4 * 3 * 735}, {1, 125, 7, 7 * 882}};
    for (const Case& c : cases) {
        auto def = basicModule(2);
        def.speed = static_cast<std::uint16_t>(c.speed);
        def.bpm = static_cast<std::uint16_t>(c.bpm);
        def.cell(0, 0, 0) = note(kC4, 1, 0, 8, 0x00);      // hard left
        def.cell(0, c.row, 1) = note(kC4, 1, 0, 8, 0xFF);  // hard right
        auto song = loadDef(def);
        // The two notes are panned to opposite sides, so each side's first non-zero sample dates
        // one note. The 2000 extra frames let a late note show its actual frame instead of -1.
        auto audio = render(*song, c.expectedFrame + 2000);
        EXPECT_EQ(firstSoundingFrame(audio, 0), 0);
        EXPECT_EQ(firstSoundingFrame(audio, 1), c.expectedFrame) << "speed " << c.speed << " bpm " << c.bpm;
    }
}

TEST(SongPlayerTiming, TimeIsTruncatedPerMixedPieceAndRunsSlowerThanRealTime)
{
    auto def = basicModule();
    auto song = loadDef(def);
    SongPlayer player(*song);
    std::vector<std::int16_t> block(2 * kBlockFrames);
    PositionRecord record;
    for (int b = 0; b < 500; ++b)
        record = player.mixBlock(block.data());
    // 500 blocks last about 10023 ms. A block split by a tick into 880 and 4 frames counts 19 + 0
    // ms when each piece is truncated, although it lasts 20.05 ms. That loses some five percent,
    // and the bound of 0.93 leaves a little more room.
    double realMs = 500.0 * kBlockFrames * 1000.0 / 44100.0;
    EXPECT_LT(record.timeMs, realMs);
    EXPECT_GT(record.timeMs, realMs * 0.93);
    EXPECT_EQ(kBlockFrames, 884);
}

// One change to the basic module and the rows it should lead to. `skip` passes over the rows
// played before the interesting ones, so the expected list can stay short.
struct OrderCase {
    const char* what;
    std::function<void(ModuleDef&)> build;
    std::vector<std::pair<int, int>> expectedTail; // the rows after `skip` rows
    int skip;
};

TEST(SongPlayerTiming, JumpsBreaksLoopsAndTheSongEnd)
{
    // Patterns of four rows keep the way to the end of the song short; one full pass is 12 rows.
    auto threeOrders = [](ModuleDef& s) {
        s.orders = {0, 1, 2};
        for (int p = 0; p < 3; ++p)
            s.pattern(p).rows = 4;
    };
    const OrderCase cases[] = {
        {"D32 on the last order goes to row 32 of order 0",
         [&](ModuleDef& s) {
             threeOrders(s);
             // Overrides the four rows just set, because the break needs a row 32 to land on. The
             // parameter is read as two decimal digits, so 0x32 means row 32 and not 50. The skip
             // of 64 + 4 + 1 passes orders 0 and 1 and the first row of order 2.
             s.pattern(0).rows = 64;
             s.cell(2, 1, 0) = effect(0xD, 0x32);
         },
         {{2, 1}, {0, 32}, {0, 33}}, 64 + 4 + 1},
        {"B05 in a 3-order song goes to order 0",
         [&](ModuleDef& s) {
             // Order 5 doesn't exist in a song of three, so the jump falls back to order 0. The
             // command is on row 2 of order 1, the seventh row played, hence a skip of 4 + 2.
             threeOrders(s);
             s.cell(1, 2, 0) = effect(0xB, 0x05);
         },
         {{1, 2}, {0, 0}, {0, 1}}, 4 + 2},
        {"B02 with D03 in the same row goes to row 3 of order 2",
         [&](ModuleDef& s) {
             // The jump supplies the order and the break in the other channel supplies the row.
             // Row 3 is the last of its pattern, so the next row is order 0 row 0 again.
             threeOrders(s);
             s.cell(0, 1, 0) = effect(0xB, 0x02);
             s.cell(0, 1, 1) = effect(0xD, 0x03);
         },
         {{0, 0}, {0, 1}, {2, 3}, {0, 0}}, 0},
        {"a break past the rows of the next pattern starts it at row 0",
         [&](ModuleDef& s) {
             // The break asks for row 10 of a pattern that has four rows.
             threeOrders(s);
             s.cell(0, 0, 0) = effect(0xD, 0x10);
         },
         {{0, 0}, {1, 0}}, 0},
        {"E60/E62 plays rows 1-2 three times",
         [&](ModuleDef& s) {
             // E60 marks row 1 as the start of the loop, and E62 on row 2 goes back twice, which
             // makes three passes in all. Playback then carries on with rows 3 and 4.
             s.pattern(0).rows = 5;
             s.cell(0, 1, 0) = effect(0xE, 0x60);
             s.cell(0, 2, 0) = effect(0xE, 0x62);
         },
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, 0},
        {"the end of the song goes to the restart position",
         [&](ModuleDef& s) {
             // With restart position 1, the row after the twelfth is order 1 row 0, not order 0.
             threeOrders(s);
             s.restart = 1;
         },
         {{2, 3}, {1, 0}}, 11},
    };
    for (const OrderCase& c : cases) {
        auto def = basicModule(2);
        c.build(def);
        auto song = loadDef(def);
        ASSERT_TRUE(song) << c.what;
        auto rows = rowsVisited(*song, c.skip + static_cast<int>(c.expectedTail.size()));
        std::vector<std::pair<int, int>> tail(rows.begin() + c.skip, rows.end());
        EXPECT_EQ(tail, c.expectedTail) << c.what;
    }
}

TEST(SongPlayerTiming, PatternDelayAndSpeedChangesLengthenRows)
{
    auto def = basicModule();
    def.cell(0, 1, 0) = effect(0xE, 0xE2); // row 1 lasts 3 x speed ticks
    def.cell(0, 3, 0) = effect(0xF, 0x02); // speed 2 from row 3 on
    auto song = loadDef(def);
    SongPlayer player(*song);
    std::vector<int> ticksPerRow(6, 0);
    // The loop runs exactly the 36 ticks of the first six rows, since `ticksPerRow` has no entry
    // for row 6. The speed change already holds on its own row: row 3 lasts 2 ticks, not 6.
    for (int t = 0; t < 6 + 18 + 6 + 2 + 2 + 2; ++t) {
        player.tick();
        ++ticksPerRow[player.row()];
    }
    EXPECT_EQ(ticksPerRow, (std::vector<int>{6, 18, 6, 2, 2, 2}));
}

// C-4 of an 8363 Hz sample with 32 points per cycle: 261.3 Hz.
TEST(SongPlayerPitch, NotesSoundAtTheirFrequency)
{
    struct Case {
        bool linear;
        int note;
        int relativeNote;
        int finetune;
    };
    const Case cases[] = {{true, kC4, 0, 0},   {false, kC4, 0, 0},   {true, kC4 + 12, 0, 0},
                          {false, kC4 - 12, 0, 0}, {true, kC4, 7, 0},  {false, kC4, -5, 0},
                          {true, kC4, 0, 64},  {false, kC4, 0, 64},  {false, kC4, 0, -96}};
    for (const Case& c : cases) {
        auto def = basicModule(1, c.linear);
        def.instruments[0].samples[0].relativeNote = static_cast<std::int8_t>(c.relativeNote);
        def.instruments[0].samples[0].finetune = static_cast<std::int8_t>(c.finetune);
        def.cell(0, 0, 0) = note(c.note);
        auto song = loadDef(def);
        auto audio = render(*song, 44100);
        // Finetune counts in 128ths of a semitone, so 64 is half a semitone up and -96 three
        // quarters down. Twelve semitones double the frequency: 261.3 Hz becomes 522.7 Hz.
        double semitones = c.note - kC4 + c.relativeNote + c.finetune / 128.0;
        double expected = 8363.0 / 32 * std::pow(2.0, semitones / 12);
        // The tolerance of 0.6 percent is about a tenth of a semitone, tight enough to catch a
        // wrong finetune. The first 1000 frames are left out so that the start of the note doesn't
        // disturb the count.
        EXPECT_NEAR(measuredFrequency(audio, 1000, 44100 - 1000), expected, expected * 0.006)
            << (c.linear ? "linear" : "amiga") << " note " << c.note << " rel " << c.relativeNote << " fine "
            << c.finetune;
    }
}

TEST(SongPlayerPitch, FrequenciesBelowOneHundredHertzPlayAtOneHundred)
{
    // (Amiga periods are limited before their frequency falls that low.)
    for (bool linear : {true}) {
        // The lowest note is four octaves below C-4, which leaves 8363 / 16 = 523 Hz. Parameter
        // 0xFF adds 1020 to the period per sliding tick, and 768 make an octave, so the second
        // slide would already reach about 83 Hz. Eighteen ticks go far past the limit. The value
        // is the rate at which sample points are read, not the pitch heard.
        auto def = basicModule(1, linear);
        def.cell(0, 0, 0) = note(1, 1, 0, 2, 0xFF);
        def.cell(0, 1, 0) = effect(2, 0xFF);
        def.cell(0, 2, 0) = effect(2, 0xFF);
        auto song = loadDef(def);
        SongPlayer player(*song);
        for (int t = 0; t < 18; ++t)
            player.tick();
        EXPECT_EQ(player.mixer().voice(player.channel(0).voice).frequency, 100.0);
    }
}

// The values a trace can follow. They let one table of cases cover commands that act on quite
// different parts of the player.
enum class Field { Volume, AudibleVolume, Period, PeriodDelta, Panning, GlobalVolume, Voice, Envelope, Fadeout,
                   AutoVibrato };

// Looks at channel 0, so a traced command has to sit in the first column. Global volume is the
// exception and comes from the player. AudibleVolume adds the temporary offset that tremolo and
// tremor use, which leaves the stored volume alone.
int fieldOf(const SongPlayer& p, Field f)
{
    const Channel& ch = p.channel(0);
    switch (f) {
    case Field::Volume: return ch.volume;
    case Field::AudibleVolume: return ch.volume + ch.volumeDelta;
    case Field::Period: return ch.period;
    case Field::PeriodDelta: return ch.periodDelta;
    case Field::Panning: return ch.panning;
    case Field::GlobalVolume: return p.globalVolume();
    case Field::Voice: return ch.voice;
    case Field::Envelope: return ch.volumeEnvelope.output;
    case Field::Fadeout: return ch.fadeoutVolume;
    case Field::AutoVibrato: return ch.autoVibrato;
    }
    return 0;
}

// The value of `field` after each of the six ticks of row `row`.
std::vector<int> traceRow(Song& song, int row, Field field)
{
    // Starts a new player and runs to the wanted row at six ticks per row, so the rows before it
    // must keep the default speed and have no delay. Values are taken after each tick, which makes
    // entry 0 the state once the row's own commands were handled.
    SongPlayer player(song);
    for (int t = 0; t < 6 * row; ++t)
        player.tick();
    std::vector<int> trace;
    for (int t = 0; t < 6; ++t) {
        player.tick();
        trace.push_back(fieldOf(player, field));
    }
    return trace;
}

// Row 0 sets the scene, usually with a note, and row 1 carries the command under test.
struct EffectCase {
    const char* what;
    xmgen::CellDef row0;
    xmgen::CellDef row1;
    Field field;
    std::vector<int> expected; // ticks 0-5 of row 1
};

// C-4 has the linear period 4608.
TEST(SongPlayerEffects, EachEffectShapesItsValueTickByTick)
{
    // Ordinary slides leave tick 0 alone and act on the five ticks after it, while fine slides act
    // once, on tick 0; volume column slides act on all six. Portamento moves the period by four
    // times its parameter: 0x10 gives 64 a tick, so 4608 reaches E-4's 4352 after four steps and
    // stays there. A semitone is 64 period units, hence 3 * 64 = 192 and 7 * 64 = 448 for arpeggio
    // 037. A channel alternates between two voices, here 0 and 32, and each new trigger switches
    // to the other.
    const EffectCase cases[] = {
        {"A04 volume slide down", note(kC4), effect(0xA, 0x04), Field::Volume, {64, 60, 56, 52, 48, 44}},
        {"A20 volume slide up", note(kC4, 1, 0x30), effect(0xA, 0x20), Field::Volume, {32, 34, 36, 38, 40, 42}},
        {"A00 reuses the slide", note(kC4, 1, 0, 0xA, 0x02), effect(0xA, 0), Field::Volume, {54, 52, 50, 48, 46, 44}},
        {"C80 is limited to 64", note(kC4, 1, 0x20), effect(0xC, 0x80), Field::Volume, {64, 64, 64, 64, 64, 64}},
        {"EA4 fine slide up", note(kC4, 1, 0x30), effect(0xE, 0xA4), Field::Volume, {36, 36, 36, 36, 36, 36}},
        {"EB4 fine slide down", note(kC4, 1, 0x30), effect(0xE, 0xB4), Field::Volume, {28, 28, 28, 28, 28, 28}},
        {"EC2 note cut", note(kC4), effect(0xE, 0xC2), Field::Volume, {64, 64, 0, 0, 0, 0}},
        {"volume column 0x30", note(kC4), effect(0, 0, 0x30), Field::Volume, {32, 32, 32, 32, 32, 32}},
        {"volume column slide down 0x64", note(kC4), effect(0, 0, 0x64), Field::Volume, {60, 56, 52, 48, 44, 40}},
        {"volume column slide up 0x72", note(kC4, 1, 0x30), effect(0, 0, 0x72), Field::Volume, {34, 36, 38, 40, 42, 44}},
        {"volume column fine down 0x84", note(kC4), effect(0, 0, 0x84), Field::Volume, {60, 60, 60, 60, 60, 60}},
        {"102 portamento up", note(kC4), effect(1, 0x02), Field::Period, {4608, 4600, 4592, 4584, 4576, 4568}},
        {"202 portamento down", note(kC4), effect(2, 0x02), Field::Period, {4608, 4616, 4624, 4632, 4640, 4648}},
        {"E12 fine portamento up", note(kC4), effect(0xE, 0x12), Field::Period, {4600, 4600, 4600, 4600, 4600, 4600}},
        {"E22 fine portamento down", note(kC4), effect(0xE, 0x22), Field::Period, {4616, 4616, 4616, 4616, 4616, 4616}},
        {"X12 extra-fine up", note(kC4), effect(0x21, 0x12), Field::Period, {4606, 4606, 4606, 4606, 4606, 4606}},
        {"X22 extra-fine down", note(kC4), effect(0x21, 0x22), Field::Period, {4610, 4610, 4610, 4610, 4610, 4610}},
        {"310 tone portamento to E-4", note(kC4), note(kC4 + 4, 0, 0, 3, 0x10), Field::Period,
         {4608, 4544, 4480, 4416, 4352, 4352}},
        {"volume column F1 tone portamento", note(kC4), note(kC4 + 4, 0, 0xF1), Field::Period,
         {4608, 4544, 4480, 4416, 4352, 4352}},
        {"037 arpeggio", note(kC4), effect(0, 0x37), Field::PeriodDelta, {0, 192, 448, 0, 192, 448}},
        {"448 vibrato", note(kC4), effect(4, 0x48), Field::PeriodDelta, {0, 0, -24, -44, -56, -64}},
        {"744 tremolo", note(kC4, 1, 0x30), effect(7, 0x44), Field::AudibleVolume, {32, 32, 38, 43, 46, 48}},
        {"T11 tremor", note(kC4), effect(0x1D, 0x11), Field::AudibleVolume, {64, 64, 0, 0, 64, 64}},
        {"840 set panning", note(kC4), effect(8, 0x40), Field::Panning, {64, 64, 64, 64, 64, 64}},
        {"E84 set panning", note(kC4), effect(0xE, 0x84), Field::Panning, {64, 64, 64, 64, 64, 64}},
        {"P20 panning slide right", note(kC4), effect(0x19, 0x20), Field::Panning, {128, 130, 132, 134, 136, 138}},
        {"P03 panning slide left", note(kC4), effect(0x19, 0x03), Field::Panning, {128, 125, 122, 119, 116, 113}},
        {"volume column C4 panning", note(kC4), effect(0, 0, 0xC4), Field::Panning, {64, 64, 64, 64, 64, 64}},
        {"volume column D2 panning left", note(kC4), effect(0, 0, 0xD2), Field::Panning, {126, 124, 122, 120, 118, 116}},
        {"G20 global volume", note(kC4), effect(0x10, 0x20), Field::GlobalVolume, {32, 32, 32, 32, 32, 32}},
        {"G50 is limited to 64", note(kC4), effect(0x10, 0x50), Field::GlobalVolume, {64, 64, 64, 64, 64, 64}},
        {"H02 global volume slide", note(kC4), effect(0x11, 0x02), Field::GlobalVolume, {64, 62, 60, 58, 56, 54}},
        {"E92 retrigger", note(kC4), effect(0xE, 0x92), Field::Voice, {0, 0, 32, 32, 0, 0}},
        {"R12 multi retrigger", note(kC4), effect(0x1B, 0x12), Field::Volume, {64, 64, 63, 63, 62, 62}},
        {"R12 triggers", note(kC4), effect(0x1B, 0x12), Field::Voice, {0, 0, 32, 32, 0, 0}},
        {"ED3 note delay", note(kC4), note(kC4 + 2, 1, 0, 0xE, 0xD3), Field::Voice, {0, 0, 0, 32, 32, 32}},
        {"ED3 keeps the old period until its tick", note(kC4), note(kC4 + 2, 1, 0, 0xE, 0xD3), Field::Period,
         {4608, 4608, 4608, 4480, 4480, 4480}},
        {"a new note moves to the partner voice", note(kC4), note(kC4 + 2), Field::Voice, {32, 32, 32, 32, 32, 32}},
        {"tone portamento does not retrigger", note(kC4), note(kC4 + 2, 0, 0, 3, 0x10), Field::Voice,
         {0, 0, 0, 0, 0, 0}},
    };
    // Every case gets its own module and player, so nothing remembered from one command, such as a
    // slide parameter, reaches the next case.
    for (const EffectCase& c : cases) {
        auto def = basicModule(1);
        def.cell(0, 0, 0) = c.row0;
        def.cell(0, 1, 0) = c.row1;
        auto song = loadDef(def);
        EXPECT_EQ(traceRow(*song, 1, c.field), c.expected) << c.what;
    }
}

TEST(SongPlayerEffects, VibratoStartsDownwardsInBothFrequencyTables)
{
    for (bool linear : {true, false}) {
        auto def = basicModule(1, linear);
        def.cell(0, 0, 0) = note(kC4);
        def.cell(0, 1, 0) = effect(4, 0x48);
        auto song = loadDef(def);
        SongPlayer player(*song);
        for (int t = 0; t < 6; ++t)
            player.tick();
        // After six ticks row 0 is over and this is the undisturbed frequency. Row 1 has no note,
        // so the channel stays on voice 0. Its third tick has the first non-zero offset, -24 in
        // the linear trace above. That is 24 / 768 of an octave, a drop of about 2 percent, enough
        // for the limit of 0.99. In linear mode a negative offset therefore lowers the pitch.
        double base = player.mixer().voice(0).frequency;
        player.tick();
        player.tick();
        player.tick();
        EXPECT_LT(player.mixer().voice(0).frequency, base * 0.99) << (linear ? "linear" : "amiga");
    }
}

TEST(SongPlayerEffects, ArpeggioInAmigaPeriodsUsesTheNotePeriods)
{
    auto def = basicModule(1, false);
    def.cell(0, 0, 0) = note(kC4);
    def.cell(0, 1, 0) = effect(0, 0xC0);
    auto song = loadDef(def);
    // Notes count from zero in amigaPeriod, so kC4, which is 49 in the cell, is 48 there. The
    // first digit, C, raises it by 12 semitones to 60, which halves the period from 1712 to 856.
    // The offset is thus the difference of two periods, not a fixed amount per semitone. Tick 3
    // begins the cycle of three again and is back at the plain note.
    auto trace = traceRow(*song, 1, Field::PeriodDelta);
    EXPECT_EQ(trace[1], SongPlayer::amigaPeriod(60, 0) - SongPlayer::amigaPeriod(48, 0));
    EXPECT_EQ(trace[1], 856 - 1712);
    EXPECT_EQ(trace[3], 0);
}

TEST(SongPlayerEffects, SampleOffsetStartsInsideTheSampleOrRewinds)
{
    auto def = basicModule(1);
    auto& s = def.instruments[0].samples[0];
    // The basic module's short looping wave is replaced by 1024 points without a loop, so an
    // offset can fall inside the sample or beyond its end.
    s.data = xmgen::synthesize(xmgen::Wave::Saw, 1024, 1, 8000);
    s.loopType = 0;
    s.loopLength = 0;
    def.cell(0, 0, 0) = note(kC4, 1, 0, 9, 0x02);
    auto song = loadDef(def);
    SongPlayer player(*song);
    player.tick();
    // The offset command counts in units of 256 points, so 2 means 512. Positions carry 32
    // fractional bits, which the shift removes. Nothing has been mixed yet, so the voice still
    // stands exactly where it was started.
    EXPECT_EQ(player.mixer().voice(0).position >> 32, 512);

    def.cell(0, 0, 0) = note(kC4, 1, 0, 9, 0x08); // 2048: beyond the end
    // Assigning here destroys the song that the first player was built on, so from this point the
    // test works with `beyond`.
    song = loadDef(def);
    SongPlayer beyond(*song);
    beyond.tick();
    EXPECT_EQ(beyond.mixer().voice(0).sample, nullptr) << "not triggered";
}

TEST(SongPlayerEffects, SetFinetuneChangesTheSample)
{
    auto def = basicModule(1);
    def.cell(0, 0, 0) = note(kC4, 1, 0, 0xE, 0x58);
    def.cell(0, 1, 0) = note(kC4);
    auto song = loadDef(def);
    auto trace = traceRow(*song, 1, Field::Period);
    // The command changes the sample in the loaded song itself, so the value outlives the player
    // that traceRow used. The note on row 1 has no command and picks up the new finetune: 8 of 128
    // steps is a sixteenth of a semitone, 4 period units.
    EXPECT_EQ(song->instruments[0].samples[0]->finetune, 8);
    EXPECT_EQ(trace[0], 4608 - 4);
}

TEST(SongPlayerEnvelopes, SustainHoldsUntilKeyOffThenTheEnvelopeAndFadeoutRun)
{
    auto def = basicModule(1);
    auto& inst = def.instruments[0];
    // The points are pairs of tick and level, followed by the sustain point, loop start, loop end
    // and flags. From 64 at tick 0 to 32 at tick 4 the level falls by 8 a tick, then waits at
    // point 1.
    inst.volumeEnvelope = {{{0, 64}, {4, 32}, {8, 0}}, 1, 0, 0, kEnvelopeOn | kEnvelopeSustain};
    inst.fadeout = 4096;
    def.cell(0, 0, 0) = note(kC4);
    def.cell(0, 2, 0) = note(97, 0);
    auto song = loadDef(def);
    EXPECT_EQ(traceRow(*song, 0, Field::Envelope), (std::vector<int>{64, 56, 48, 40, 32, 32}));
    EXPECT_EQ(traceRow(*song, 1, Field::Envelope), (std::vector<int>{32, 32, 32, 32, 32, 32}));
    // The key-off comes on this row's first tick, which still gives the sustained 32; from the
    // next one the level falls by 8 to zero. The fadeout doesn't wait: it drops from 65536 by
    // twice the instrument's 4096 on that first tick, to 57344.
    EXPECT_EQ(traceRow(*song, 2, Field::Envelope), (std::vector<int>{32, 24, 16, 8, 0, 0}));
    EXPECT_EQ(traceRow(*song, 2, Field::Fadeout), (std::vector<int>{57344, 49152, 40960, 32768, 24576, 16384}));
}

TEST(SongPlayerEnvelopes, EnvelopeLoopAndSetEnvelopePosition)
{
    auto def = basicModule(1);
    auto& inst = def.instruments[0];
    // The loop runs from point 1 to point 2. Reaching tick 4 of the envelope counts as being back
    // at tick 2, so the output goes 40, 30, 40, 30 and the last point's level of 20 isn't heard.
    inst.volumeEnvelope = {{{0, 0}, {2, 40}, {4, 20}}, 0, 1, 2, kEnvelopeOn | kEnvelopeLoop};
    def.cell(0, 0, 0) = note(kC4);
    def.cell(0, 2, 0) = effect(0x15, 3);
    auto song = loadDef(def);
    EXPECT_EQ(traceRow(*song, 0, Field::Envelope), (std::vector<int>{0, 20, 40, 30, 40, 30}));
    // Without the command this tick would give 40, as even ticks of the loop do. Position 3 lies
    // midway between 40 and 20.
    EXPECT_EQ(traceRow(*song, 2, Field::Envelope)[0], 30) << "L03: halfway from point 1 to point 2";
}

TEST(SongPlayerEnvelopes, KeyOffWithoutVolumeEnvelopeSilences)
{
    auto def = basicModule(1);
    def.cell(0, 0, 0) = note(kC4);
    // A key-off given as an effect instead of a note. With no envelope to run out, the level has
    // to be zero from the very tick of the command.
    def.cell(0, 1, 0) = effect(0x14, 0);
    auto song = loadDef(def);
    EXPECT_EQ(traceRow(*song, 1, Field::Envelope), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST(SongPlayerEnvelopes, AutoVibratoFollowsItsWaveformAndSweep)
{
    auto def = basicModule(1);
    auto& inst = def.instruments[0];
    // Rate 64 passes through the wave in four ticks: zero, peak, zero, trough, scaled to the depth
    // of 8.
    inst.vibratoDepth = 8;
    inst.vibratoRate = 64;
    def.cell(0, 0, 0) = note(kC4);
    auto song = loadDef(def);
    EXPECT_EQ(traceRow(*song, 0, Field::AutoVibrato), (std::vector<int>{0, 8, 0, -8, 0, 8}));

    // Type 1 holds one sign for half a cycle, two ticks at this rate. The sweep of 4 brings the
    // depth in over four ticks, 0, 2, 4, 6, and then the full 8, which gives 0, 2, -4, -6, 8, 8.
    inst.vibratoType = 1;
    inst.vibratoSweep = 4;
    song = loadDef(def);
    EXPECT_EQ(traceRow(*song, 0, Field::AutoVibrato), (std::vector<int>{0, 2, -4, -6, 8, 8}));
}

TEST(SongPlayerMixing, PanningPlacesTheChannelInTheStereoField)
{
    // The expected share of the right side is the panning divided by 255: 0x40 is 64 / 255, about
    // 0.25. The comparison uses the ratio of the sides, so the loudness of the note doesn't
    // matter, and it skips the first 2000 frames to leave out the start.
    const std::pair<int, double> cases[] = {{0x00, 0.0}, {0x80, 0.5}, {0xFF, 1.0}, {0x40, 0.25}};
    for (auto [pan, right] : cases) {
        auto def = basicModule(1);
        def.cell(0, 0, 0) = note(kC4, 1, 0, 8, pan);
        auto song = loadDef(def);
        auto audio = render(*song, 8000);
        double l = level(audio, 0, 2000, 8000);
        double r = level(audio, 1, 2000, 8000);
        EXPECT_NEAR(r / (l + r), right, 0.02) << "panning " << pan;
    }
}

TEST(SongPlayerMixing, ANewNoteFadesTheOldOneInsteadOfClicking)
{
    auto def = basicModule(1, true, xmgen::Wave::Sine);
    // At speed 1 each row is one tick of 882 frames, so the new notes come at frames 882 and 1764.
    def.speed = 1;
    def.cell(0, 0, 0) = note(kC4);
    def.cell(0, 1, 0) = note(kC4 + 7);
    def.cell(0, 2, 0) = note(kC4 - 5);
    auto song = loadDef(def);
    auto audio = render(*song, 3 * 882 + 1000);
    // The largest step between neighbouring samples inside the first note is the yardstick for a
    // click. A sudden cut from one wave to another would give a much larger step. The factor of 3
    // leaves room for the second note, which is 1.5 times as fast and so steeper, and for the
    // stretch where two notes sound together.
    int steady = 0;
    for (int i = 300; i < 800; ++i)
        steady = std::max(steady, std::abs(audio[2 * i] - audio[2 * (i - 1)]));
    int transition = 0;
    for (int i = 800; i < 3 * 882 + 900; ++i)
        transition = std::max(transition, std::abs(audio[2 * i] - audio[2 * (i - 1)]));
    EXPECT_GT(steady, 0);
    EXPECT_LT(transition, 3 * steady);

    // This player ticks twice without mixing, which freezes the moment of the change. The new note
    // is on voice 32, and voice 0 keeps its sample with a target of zero, because the fade itself
    // happens while frames are mixed.
    SongPlayer player(*song);
    player.tick();
    player.tick();
    EXPECT_EQ(player.channel(0).voice, 32);
    EXPECT_NE(player.mixer().voice(0).sample, nullptr) << "the old note is still fading";
    EXPECT_EQ(player.mixer().voice(0).targetLeft, 0);
}

TEST(SongPlayerMixing, VoicesLoopForwardPingPongAndStop)
{
    for (std::uint8_t loop : {0, 1, 2}) {
        auto def = basicModule(1, true, xmgen::Wave::Saw);
        auto& s = def.instruments[0].samples[0];
        s.data = xmgen::synthesize(xmgen::Wave::Saw, 400, 1, 12000);
        s.loopType = loop;
        s.loopStart = 100;
        // The loop covers points 100 to 299 of the 400. One block reads about 670 points, so a
        // plain sample runs out and its voice is released, while a looping one passes the loop end
        // and must be brought back inside, whichever way it turns.
        s.loopLength = loop ? 200 : 0;
        def.cell(0, 0, 0) = note(kC4 + 24); // 670 sample frames per block
        auto song = loadDef(def);
        SongPlayer player(*song);
        std::vector<std::int16_t> block(2 * kBlockFrames);
        player.mixBlock(block.data());
        const Voice& v = player.mixer().voice(0);
        if (loop == 0) {
            EXPECT_EQ(v.sample, nullptr);
        } else {
            ASSERT_NE(v.sample, nullptr);
            EXPECT_GE(v.position >> 32, 100);
            EXPECT_LT(v.position >> 32, 300);
        }
    }
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

// The end is reached when a row is about to be played again, except when a pattern loop brings it
// back. The third case plays order 0 twice, 8 rows, and the other orders once, 8 more, which makes
// 16.
TEST(SongPlayerTiming, TheSongEndsWhereItComesBackToARowItPlayed)
{
    struct Case {
        const char* what;
        std::function<void(xmgen::ModuleDef&)> build;
        std::int64_t endFrame;
    };
    const int row = 6 * 882;
    const Case cases[] = {
        {"three orders of four rows", [](xmgen::ModuleDef&) {}, 12 * row},
        {"B00 at order 1 row 1", [](xmgen::ModuleDef& s) { s.cell(1, 1, 0) = effect(0xB, 0); }, 6 * row},
        {"a pattern loop is not an end",
         [](xmgen::ModuleDef& s) {
             s.cell(0, 0, 0) = effect(0xE, 0x60);
             s.cell(0, 3, 0) = effect(0xE, 0x61);
         },
         16 * row},
    };
    for (const Case& c : cases) {
        auto def = basicModule(1);
        def.orders = {0, 1, 2};
        for (int p = 0; p < 3; ++p)
            def.pattern(p).rows = 4;
        c.build(def);
        auto song = loadDef(def);
        SongPlayer player(*song);
        std::vector<std::int16_t> block(2 * kBlockFrames);
        // The limit of 100 rows stops the loop if no end is ever found. The end is noticed between
        // blocks, but songEndFrame must give the exact row border: 12 rows are 63504 frames, which
        // isn't a multiple of the 884-frame block.
        while (!player.songEnded() && player.framesMixed() < 100 * row)
            player.mixBlock(block.data());
        EXPECT_TRUE(player.songEnded()) << c.what;
        EXPECT_EQ(player.songEndFrame(), c.endFrame) << c.what;
    }
}

} // namespace
} // namespace korvex::test

namespace korvex::test {
namespace {

// (volume, global volume, volume envelope level, panning, panning envelope
// level) -> the voice's volume and panning.
TEST(SongPlayerMixing, VoiceVolumeAndPanningCombineEveryLevel)
{
    struct Case {
        int volume, global, envelope, panning, panEnvelope;
        int voiceVolume, voicePanning;
    };
    // Full levels give 127, and each level scales it as a fraction of 64, cut to a whole number:
    // 32 gives 63, and 16 with 16 gives 7. A panning envelope is neutral at 32 and moves the
    // channel in proportion to its distance from the nearer edge. Panning 64 with level 48 gives
    // 64 + 16 * 64 / 32 = 96, while 128 with level 64 would be 256 and is limited to 255. The
    // value -1 means no panning envelope.
    const Case cases[] = {
        {64, 64, 64, 128, -1, 127, 128}, {32, 64, 64, 128, -1, 63, 128}, {64, 32, 64, 128, -1, 63, 128},
        {64, 64, 32, 128, -1, 63, 128},  {16, 16, 64, 128, -1, 7, 128},  {64, 64, 64, 128, 64, 127, 255},
        {64, 64, 64, 128, 0, 127, 0},    {64, 64, 64, 64, 48, 127, 96},  {64, 64, 64, 255, 0, 127, 254},
    };
    for (const Case& c : cases) {
        auto def = basicModule(1);
        auto& inst = def.instruments[0];
        // Both points have the same level, so the envelope is flat and the result doesn't depend
        // on the tick at which it is read.
        inst.volumeEnvelope = {{{0, static_cast<std::uint16_t>(c.envelope)}, {10, static_cast<std::uint16_t>(c.envelope)}},
                               0, 0, 0, kEnvelopeOn};
        if (c.panEnvelope >= 0)
            inst.panningEnvelope = {{{0, static_cast<std::uint16_t>(c.panEnvelope)},
                                     {10, static_cast<std::uint16_t>(c.panEnvelope)}},
                                    0, 0, 0, kEnvelopeOn};
        // Volume column values from 0x10 set the volume, so 64 is written as 0x50. The effect
        // column is taken by the panning, so the global volume has to go on the next row.
        def.cell(0, 0, 0) = note(kC4, 1, 0x10 + c.volume, 8, c.panning);
        if (c.global != 64)
            def.cell(0, 1, 0) = effect(0x10, c.global);
        auto song = loadDef(def);
        SongPlayer player(*song);
        // Six ticks finish row 0 and the seventh handles the global volume on row 1.
        for (int t = 0; t < 7; ++t)
            player.tick();
        const Voice& v = player.mixer().voice(player.channel(0).voice);
        EXPECT_EQ(v.volume, c.voiceVolume) << c.volume << " " << c.global << " " << c.envelope;
        EXPECT_EQ(v.panning, c.voicePanning) << c.panning << " " << c.panEnvelope;
        // The two sides share the volume by panning, each cut to a whole number on its own. For
        // 127 at panning 128 both come to 63, so their sum may fall short of the voice's volume.
        EXPECT_EQ(v.targetLeft, c.voiceVolume * (255 - c.voicePanning) / 255);
        EXPECT_EQ(v.targetRight, c.voiceVolume * c.voicePanning / 255);
    }
}

} // namespace
} // namespace korvex::test
