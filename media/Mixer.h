// The software mixer: 64 voices, each playing one sample with linear
// interpolation at a 32.32 fixed-point step, into a float stereo buffer.
//
// A voice's position is a signed 32.32 fixed-point frame index into its
// sample. While a voice plays forward the integer part stays below the
// sample's loop end (looping samples) or its length; played backward
// (ping-pong) it stays at or above the loop start. Interpolation reads the
// frame after the position, which is why every sample carries guard frames.
// Volume changes are never applied at once: a change of target starts a
// 128-frame linear ramp, so notes start and stop without clicks.
#pragma once

#include <array>
#include <cstdint>

#include "media/Song.h"

namespace korvex {

constexpr int kMixRate = 44100;
constexpr int kRampFrames = 128;
constexpr int kMixedVoices = 64;
constexpr int kVoiceRecords = 256;

struct Voice {
    int index = 0;
    const Sample* sample = nullptr;
    std::int64_t position = 0;       // 32.32 fixed point
    std::uint64_t step = 1ull << 32; // 32.32 fixed point
    bool backward = false;
    // Set on a voice its channel has left for a new note: once its fade to
    // silence is done it stops, as nothing can make it audible again.
    bool releasing = false;
    int targetLeft = 0; // 0..255 scale
    int targetRight = 0;
    float currentLeft = 0; // gain, target / 255 once a ramp ends
    float currentRight = 0;
    int rampFrames = 0;
    float rampLeft = 0; // per-frame increments
    float rampRight = 0;
    int rampTargetLeft = -1; // the targets the running ramp goes to
    int rampTargetRight = -1;
    double frequency = 0;
    int periodKey = -1; // the period (with its deltas) the step was computed for
    int volume = 0;
    int panning = 128;
};

class Mixer {
public:
    Mixer();

    void reset();
    Voice& voice(int index) { return voices_[index]; }
    const Voice& voice(int index) const { return voices_[index]; }

    // Adds `frames` frames of every mixed voice into `out` (interleaved
    // left, right).
    void mix(float* out, int frames);

    // Mixes one voice; exposed for tests and benchmarks.
    static void mixVoice(Voice& v, float* out, int frames);

private:
    std::array<Voice, kVoiceRecords> voices_;
};

} // namespace korvex
