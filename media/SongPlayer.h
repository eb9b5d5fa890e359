// Plays a Song: interprets its patterns tick by tick (notes, instruments,
// envelopes, effects), drives the Mixer's voices and renders blocks of
// 16-bit stereo frames with a position record for each block.
//
// The player owns all playback state; the Song is only read, except for the
// E5x effect, which sets the finetune of the channel's current sample (never
// the shared empty sample). Channel i starts on voice i and moves between
// voice i and i + 32 on every new note, so the note it replaces can fade out
// over 128 frames on the other voice.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "media/Mixer.h"
#include "media/Song.h"

namespace korvex {

constexpr int kBlockFrames = (kMixRate * 20 / 1000 + 3) / 4 * 4; // 884
constexpr int kRingBlocks = (1000 / 20) * 2;                     // 100

// What is playing at the end of a mixed block.
struct PositionRecord {
    std::uint8_t order = 0;
    std::uint8_t row = 0;
    std::uint32_t timeMs = 0;
};

struct EnvelopeState {
    int tick = 0;
    int point = 0;
    std::int32_t value = 0; // 16.16
    std::int32_t delta = 0;
    int output = 0;
    bool stopped = false;
};

enum ChannelUpdate : std::uint8_t {
    kUpdateFrequency = 1,
    kUpdateVolume = 2,
    kUpdatePanning = 4,
    kUpdateTrigger = 8,
    kUpdateRewind = 0x20,
};

struct Channel {
    int note = 0;       // 0-based
    int instrument = 0; // 1-based, 0: none
    Sample* sample = nullptr;
    int period = 0;
    int notePeriod = 0; // period of the last note given
    int targetPeriod = 0;
    int periodDelta = 0;   // from vibrato and arpeggio
    int autoVibrato = 0;   // from the instrument's auto-vibrato, this tick
    int volume = 0;        // 0..64
    int volumeDelta = 0;
    int panning = 128;     // 0..255
    int realNote = 0;
    std::uint8_t flags = 0;
    bool keyOff = false;
    int fadeoutVolume = 65536;
    EnvelopeState volumeEnvelope;
    EnvelopeState panningEnvelope;
    int autoVibratoPosition = 0;
    int autoVibratoSweep = 0;
    int vibratoPosition = 0;
    int vibratoSpeed = 0;
    int vibratoDepth = 0;
    int tremoloPosition = 0;
    int tremoloSpeed = 0;
    int tremoloDepth = 0;
    int waveControl = 0;
    int loopRow = 0;
    int loopCounter = 0;
    int tremorCounter = 0;
    int tremorOn = 1;
    int tremorOff = 1;
    std::uint32_t sampleOffset = 0;
    bool delayPending = false;
    // Effect and parameter memories.
    int portaUp = 0, portaDown = 0, tonePortaSpeed = 0, volumeSlide = 0, fineVolumeUp = 0,
        fineVolumeDown = 0, panningSlide = 0, finePortaUp = 0, finePortaDown = 0, extraFineUp = 0,
        extraFineDown = 0, offsetMemory = 0, retrigInterval = 0, retrigVolume = 0, tremorMemory = 0,
        globalSlideMemory = 0;
    int effect = 0;
    int parameter = 0;
    int volumeColumn = 0;
    int previousEffect = 0;
    int voice = 0;
};

class SongPlayer {
public:
    explicit SongPlayer(Song& song);

    // Back to the start of the song with the default speed and BPM.
    void reset();

    // Renders kBlockFrames frames into `out` (interleaved, 16-bit) and
    // returns the position at the end of the block.
    PositionRecord mixBlock(std::int16_t* out);

    // Runs one tick of the song (public for tests).
    void tick();

    // True once the song has come back to a row it already played (through
    // its end, a jump or a break; pattern loops do not count): the song's
    // length as other players measure it.
    bool songEnded() const { return songEnded_; }
    // The frame at which the song came back (valid once songEnded()).
    std::int64_t songEndFrame() const { return songEndFrame_; }
    // Frames mixed since reset().
    std::int64_t framesMixed() const { return framesMixed_; }

    const Song& song() const { return song_; }
    int tickCounter() const { return tick_; }
    int order() const { return order_; }
    int row() const { return row_; }
    int speed() const { return speed_; }
    int bpm() const { return bpm_; }
    int framesPerTick() const { return framesPerTick_; }
    int globalVolume() const { return globalVolume_; }
    std::uint32_t timeMs() const { return timeMs_; }
    const Channel& channel(int i) const { return channels_[i]; }
    const Mixer& mixer() const { return mixer_; }

    // Periods as the tables give them (public for tests).
    static int linearPeriod(int realNote, int finetune);
    static int amigaPeriod(int realNote, int finetune);

private:
    void setBpm(int bpm);
    int periodOf(int realNote, int finetune) const;
    Sample* lookupSample(int instrument, int note);
    const Instrument* instrumentOf(const Channel& ch) const;
    void processRow(Channel& ch, const Cell& cell);
    void processTick(Channel& ch);
    void resetForInstrument(Channel& ch);
    void volumeColumnRow(Channel& ch, int vc);
    void effectRow(Channel& ch, const Cell& cell);
    void effectTick(Channel& ch);
    void stepEnvelopes(Channel& ch);
    void stepEnvelope(EnvelopeState& state, const Envelope& env, bool keyOff);
    void setEnvelopePosition(EnvelopeState& state, const Envelope& env, int tick);
    void applyVibrato(Channel& ch);
    void applyTremolo(Channel& ch);
    void tonePortamento(Channel& ch);
    void tremorStep(Channel& ch);
    void volumeSlide(int& volume, int param);
    void autoVibrato(Channel& ch);
    void updateVoice(Channel& ch);
    void trigger(Channel& ch, Voice*& v);

    Song& song_;
    Mixer mixer_;
    std::array<Channel, kMaxChannels> channels_{};
    alignas(16) std::array<float, 2 * kBlockFrames> mixBuffer_{};
    int tick_ = 0;
    int speed_ = 6;
    int bpm_ = 125;
    int framesPerTick_ = 882;
    int framesLeft_ = 0;
    int order_ = 0;
    int row_ = 0;
    int nextOrder_ = -1;
    int nextRow_ = -1;
    bool jumpNoted_ = false;
    int patternDelay_ = 0;
    int globalVolume_ = 64;
    int globalSlide_ = 0;
    std::uint32_t timeMs_ = 0;
    bool songEnded_ = false;
    std::int64_t framesMixed_ = 0;
    std::int64_t songEndFrame_ = 0;
    std::vector<std::uint64_t> visited_; // one bit per (order, row)
};

} // namespace korvex
