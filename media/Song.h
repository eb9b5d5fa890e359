// A loaded XM module: header fields, patterns, instruments and samples, as
// the loader leaves them after validation.
//
// Invariants the player relies on (the loader establishes them for any
// input file, however broken):
//   - 1 <= channelCount <= kMaxChannels, 1 <= songLength <= 256,
//     restartPosition < songLength, every order entry < patterns.size();
//   - every pattern has rows >= 1 and rows * channelCount cells, row by row;
//   - a cell's note is 0 (none), 1..96, or kKeyOff; its instrument 0..128;
//   - every instrument has exactly 16 sample pointers (unused ones point to
//     Song::emptySample), envelope point counts <= 12 with sustain and loop
//     indices inside the points, y values 0..64;
//   - a sample's data (and its float copy mixData) has length + kGuardFrames
//     frames, loopStart + loopLength <= length, and a loop of length 0 is
//     turned off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvex {

constexpr int kMaxChannels = 32;
constexpr int kMaxSamplesPerInstrument = 16;
constexpr int kMaxEnvelopePoints = 12;
constexpr std::uint8_t kKeyOff = 255;
constexpr int kGuardFrames = 2;

enum class LoopMode : std::uint8_t { Off = 0, Forward = 1, PingPong = 2 };

struct Sample {
    std::vector<std::int16_t> data; // length + kGuardFrames frames
    std::vector<float> mixData;     // the same frames as floats, for the mixer
    std::uint32_t length = 0;       // in frames
    std::uint32_t loopStart = 0;
    std::uint32_t loopLength = 0;
    std::uint8_t volume = 0; // 0..64
    std::int8_t finetune = 0;
    std::uint8_t panning = 128;
    std::int8_t relativeNote = 0;
    std::uint8_t bits = 16;
    LoopMode loopMode = LoopMode::Off;

    std::uint32_t loopEnd() const { return loopStart + loopLength; }
};

struct EnvelopePoint {
    std::uint16_t x = 0; // ticks
    std::uint16_t y = 0; // 0..64
};

enum EnvelopeType : std::uint8_t { kEnvelopeOn = 1, kEnvelopeSustain = 2, kEnvelopeLoop = 4 };

struct Envelope {
    std::array<EnvelopePoint, kMaxEnvelopePoints> points{};
    std::uint8_t count = 0;
    std::uint8_t sustain = 0;
    std::uint8_t loopStart = 0;
    std::uint8_t loopEnd = 0;
    std::uint8_t type = 0; // EnvelopeType bits
};

struct Instrument {
    std::uint16_t sampleCount = 0;
    std::array<std::uint8_t, 96> noteMap{};
    Envelope volumeEnvelope;
    Envelope panningEnvelope;
    std::uint8_t vibratoType = 0;
    std::uint8_t vibratoSweep = 0;
    std::uint8_t vibratoDepth = 0;
    std::uint8_t vibratoRate = 0;
    std::uint32_t fadeout = 0; // stored doubled
    std::array<Sample*, kMaxSamplesPerInstrument> samples{};
};

struct Cell {
    std::uint8_t note = 0;
    std::uint8_t instrument = 0;
    std::uint8_t volume = 0;
    std::uint8_t effect = 0;
    std::uint8_t parameter = 0;
};

struct Pattern {
    std::uint16_t rows = 64;
    std::vector<Cell> cells; // rows * channelCount, row by row
};

struct Song {
    std::uint16_t songLength = 1;
    std::uint16_t restartPosition = 0;
    std::uint16_t channelCount = 1;
    std::uint16_t fileChannelCount = 1; // as the file declared it
    std::uint16_t instrumentCount = 0;
    std::uint16_t flags = 0; // bit 0: linear frequency table
    std::uint16_t defaultSpeed = 6;
    std::uint16_t defaultBpm = 125;
    std::uint8_t defaultGlobalVolume = 64;
    std::array<std::uint8_t, 256> orders{};
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
    std::vector<std::unique_ptr<Sample>> samples; // owned, referenced by instruments
    Sample emptySample;                           // shared, never written during playback

    bool linearFrequencies() const { return (flags & 1) != 0; }
    const Cell& cell(int pattern, int row, int channel) const
    {
        return patterns[pattern].cells[static_cast<std::size_t>(row) * channelCount + channel];
    }
};

} // namespace korvex
