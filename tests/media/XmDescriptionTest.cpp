// The xmgen description language: what each statement writes, and errors
// that name the line.
#include <gtest/gtest.h>

#include "tests/media/ModuleFixtures.h"
#include "tools/xmgen/XmDescription.h"

namespace korvex::test {
namespace {

// The checks read the song that loadDef makes and not the def, so each value has to survive both
// parsing and loading.
TEST(XmDescription, StatementsBuildTheModule)
{
    const std::string text = R"(# a comment
module demo
channels 3
speed 4
bpm 140
frequencies amiga
restart 1
orders 0 1 0
instrument 2 lead
  sample wave=square points=16 periods=2 amplitude=1000 loop=pingpong bits=8 volume=40 finetune=-8 panning=10 relnote=12
  volenv 0:64 10:32 20:0 sustain=1 loop=0-1
  fadeout 512
  autovibrato 1 2 3 4
pattern 1 rows 16
  cell 3 2 C#4 i=2 v=40 fx=A0F
  notes 0 0 4 2 C-4 --- E-4 off
  fx 15 1 F7D
)";
    xmgen::ModuleDef def;
    std::string error;
    ASSERT_TRUE(xmgen::parseDescription(text, def, error)) << error;
    auto song = loadDef(def);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->channelCount, 3);
    EXPECT_EQ(song->defaultSpeed, 4);
    EXPECT_EQ(song->defaultBpm, 140);
    EXPECT_FALSE(song->linearFrequencies());
    EXPECT_EQ(song->restartPosition, 1);
    EXPECT_EQ(song->songLength, 3);
    EXPECT_EQ(song->orders[1], 1);
    EXPECT_EQ(song->patterns[1].rows, 16);
    const Cell& c = song->cell(1, 3, 2);
    EXPECT_EQ(c.note, kC4 + 1);
    EXPECT_EQ(c.instrument, 2);
    // Cell volumes are read as hexadecimal, while volume=40 in the sample statement is decimal 40.
    EXPECT_EQ(c.volume, 0x40);
    EXPECT_EQ(c.effect, 0xA);
    EXPECT_EQ(c.parameter, 0x0F);
    EXPECT_EQ(song->cell(1, 0, 0).note, kC4);
    // The --- leaves its cell empty but still takes up a step of 4 rows, so E-4 lands on row 8 and
    // off on row 12.
    EXPECT_EQ(song->cell(1, 4, 0).note, 0);
    EXPECT_EQ(song->cell(1, 8, 0).note, kC4 + 4);
    EXPECT_EQ(song->cell(1, 12, 0).note, kKeyOff);
    EXPECT_EQ(song->cell(1, 15, 1).effect, 0xF);
    EXPECT_EQ(song->cell(1, 15, 1).parameter, 0x7D);

    // The text names instrument 2 alone; slot 1 is created empty so that the numbering holds.
    ASSERT_EQ(song->instruments.size(), 2u);
    EXPECT_EQ(song->instruments[0].sampleCount, 0);
    const Instrument& in = song->instruments[1];
    EXPECT_EQ(in.volumeEnvelope.count, 3);
    EXPECT_EQ(in.volumeEnvelope.type, kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop);
    // The loaded fadeout is twice the written 512.
    EXPECT_EQ(in.fadeout, 1024u);
    EXPECT_EQ(in.vibratoType, 1);
    EXPECT_EQ(in.vibratoRate, 4);
    const Sample& s = *in.samples[0];
    // 16 points times 2 periods.
    EXPECT_EQ(s.length, 32u);
    EXPECT_EQ(s.loopMode, LoopMode::PingPong);
    EXPECT_EQ(s.volume, 40);
    EXPECT_EQ(s.finetune, -8);
    EXPECT_EQ(s.panning, 10);
    EXPECT_EQ(s.relativeNote, 12);
    // In 8 bits, 1000 / 256 = 3.9 becomes 3 and -1000 / 256 becomes -4, both rounded down, so the
    // halves of the square differ in size. Frame 8 begins the negative half of the 16-point
    // period.
    EXPECT_EQ(s.data[0], 3 << 8) << "8-bit square at amplitude 1000";
    EXPECT_EQ(s.data[8], -(4 << 8));
}

TEST(XmDescription, ErrorsNameTheLine)
{
    // Each message is searched for as a part of the error, so an entry needs just the words that
    // matter. Rows count from 0, which puts row 8 of an 8-row pattern just outside.
    const std::pair<const char*, const char*> cases[] = {
        {"channels 2\nspeed x\n", "line 2"},
        {"pattern 0 rows 8\n  cell 8 0 C-4\n", "line 2: cell outside the pattern"},
        {"pattern 0\n  cell 0 0 H-4\n", "bad note"},
        {"pattern 0\n  fx 0 0 A1\n", "bad effect"},
        {"sample wave=sine\n", "outside an instrument"},
        {"instrument 1\n  sample wave=organ\n", "unknown wave"},
        {"tempo 5\n", "unknown statement"},
        {"channels 99\n", "channels must be"},
    };
    for (auto [text, message] : cases) {
        xmgen::ModuleDef def;
        // Declared inside the loop, so that no case can pass on the message of the one before.
        std::string error;
        EXPECT_FALSE(xmgen::parseDescription(text, def, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

} // namespace
} // namespace korvex::test
