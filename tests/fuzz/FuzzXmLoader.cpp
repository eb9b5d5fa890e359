// Fuzz target: the XM loader and a short playback of what it loads. Any file
// either fails with an error code or gives a Song that keeps every
// invariant the player relies on (media/Song.h); such a Song then plays for
// two seconds of output without a crash or a read outside its data.
#include "media/ModuleFile.h"
#include "media/SongPlayer.h"
#include "media/XmLoader.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>
#include <vector>

using namespace korvex;

namespace {

// The player reads an envelope only while it is on, and its sustain point
// and loop only while their flags are set.
void checkEnvelope(const Envelope& e) {
    FUZZ_CHECK(e.count <= kMaxEnvelopePoints, "envelope point count");
    if ((e.type & kEnvelopeOn) == 0)
        return;
    FUZZ_CHECK(e.count >= 2, "an envelope that is on has points");
    if (e.type & kEnvelopeSustain)
        FUZZ_CHECK(e.sustain < e.count, "envelope sustain inside the points");
    if (e.type & kEnvelopeLoop)
        FUZZ_CHECK(e.loopStart <= e.loopEnd && e.loopEnd < e.count, "envelope loop inside the points");
    for (int i = 0; i < e.count; ++i) {
        FUZZ_CHECK(e.points[i].y <= 64, "envelope value");
        FUZZ_CHECK(i == 0 || e.points[i].x >= e.points[i - 1].x, "envelope positions do not go backwards");
    }
}

void checkSample(const Sample& s) {
    FUZZ_CHECK(s.data.size() == size_t{s.length} + kGuardFrames, "sample data has its guard frames");
    FUZZ_CHECK(s.mixData.size() == s.data.size(), "sample float copy");
    FUZZ_CHECK(uint64_t{s.loopStart} + s.loopLength <= s.length, "sample loop inside the data");
    FUZZ_CHECK(s.loopMode == LoopMode::Off || s.loopLength > 0, "a loop of length 0 is off");
    FUZZ_CHECK(s.volume <= 64, "sample volume");
}

void checkSong(const Song& song) {
    FUZZ_CHECK(song.channelCount >= 1 && song.channelCount <= kMaxChannels, "channel count");
    FUZZ_CHECK(song.songLength >= 1 && song.songLength <= 256, "song length");
    FUZZ_CHECK(song.restartPosition < song.songLength, "restart position");
    for (int i = 0; i < song.songLength; ++i)
        FUZZ_CHECK(song.orders[i] < song.patterns.size(), "order entry names a pattern", std::to_string(i));
    for (const Pattern& p : song.patterns) {
        FUZZ_CHECK(p.rows >= 1, "pattern rows");
        FUZZ_CHECK(p.cells.size() == size_t{p.rows} * song.channelCount, "pattern cells");
        for (const Cell& c : p.cells) {
            FUZZ_CHECK(c.note <= 96 || c.note == kKeyOff, "cell note");
            FUZZ_CHECK(c.instrument <= 128, "cell instrument");
        }
    }
    for (const Instrument& instrument : song.instruments) {
        checkEnvelope(instrument.volumeEnvelope);
        checkEnvelope(instrument.panningEnvelope);
        for (const Sample* s : instrument.samples) {
            FUZZ_CHECK(s != nullptr, "every instrument has 16 sample pointers");
            checkSample(*s);
        }
    }
    checkSample(song.emptySample);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModuleFile file = ModuleFile::fromBytes(std::vector<uint8_t>(data, data + size));
    XmLoadError error = XmLoadError::None;
    std::unique_ptr<Song> song = XmLoader::load(file, &error);
    if (!song) {
        FUZZ_CHECK(error != XmLoadError::None, "a failed load names its error");
        return 0;
    }
    FUZZ_CHECK(error == XmLoadError::None, "a load that gives a song reports no error");
    checkSong(*song);

    SongPlayer player(*song);
    std::vector<int16_t> out(size_t{kBlockFrames} * 2);
    const int blocks = 2 * kMixRate / kBlockFrames;
    for (int i = 0; i < blocks; ++i) {
        PositionRecord position = player.mixBlock(out.data());
        FUZZ_CHECK(position.order < song->songLength, "playing order inside the song");
        FUZZ_CHECK(position.row < song->patterns[song->orders[position.order]].rows, "playing row inside the pattern");
    }
    return 0;
}
