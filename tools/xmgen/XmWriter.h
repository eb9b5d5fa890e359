// Writes Extended Module (XM) files from a ModuleDef: the description of a
// module in plain values (header fields, patterns of cells, instruments with
// envelopes and synthesised samples).
//
// The writer produces exactly the layout a tracker writes (a 276-byte
// header, 9-byte pattern headers, 263-byte instrument headers, 40-byte
// sample headers, delta-coded sample data), so a module built here is an
// ordinary XM file. Tests also use it to make deliberately broken files by
// editing the bytes it returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex::xmgen {

struct CellDef {
    std::uint8_t note = 0; // 1..96, 97 key off
    std::uint8_t instrument = 0;
    std::uint8_t volume = 0;
    std::uint8_t effect = 0;
    std::uint8_t parameter = 0;
};

struct SampleDef {
    std::string name;
    std::vector<std::int16_t> data;
    bool sixteenBit = true;
    std::uint8_t loopType = 0; // 0 off, 1 forward, 2 ping-pong
    std::uint32_t loopStart = 0; // frames
    std::uint32_t loopLength = 0;
    std::uint8_t volume = 64;
    std::int8_t finetune = 0;
    std::uint8_t panning = 128;
    std::int8_t relativeNote = 0;
};

struct EnvelopeDef {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> points; // (tick, value 0..64)
    std::uint8_t sustain = 0;
    std::uint8_t loopStart = 0;
    std::uint8_t loopEnd = 0;
    std::uint8_t type = 0; // 1 on, 2 sustain, 4 loop
};

struct InstrumentDef {
    std::string name;
    std::vector<SampleDef> samples;
    std::array<std::uint8_t, 96> noteMap{};
    EnvelopeDef volumeEnvelope;
    EnvelopeDef panningEnvelope;
    std::uint8_t vibratoType = 0;
    std::uint8_t vibratoSweep = 0;
    std::uint8_t vibratoDepth = 0;
    std::uint8_t vibratoRate = 0;
    std::uint16_t fadeout = 0;
};

struct PatternDef {
    std::uint16_t rows = 64;
    std::vector<CellDef> cells; // rows * channels, row by row; empty: all empty

    CellDef& at(int row, int channel, int channels);
};

struct ModuleDef {
    std::string name = "xmgen";
    std::uint16_t channels = 4;
    bool linear = true;
    std::uint16_t speed = 6;
    std::uint16_t bpm = 125;
    std::uint16_t restart = 0;
    std::vector<std::uint8_t> orders{0};
    std::vector<PatternDef> patterns;
    std::vector<InstrumentDef> instruments;
    bool packCells = true; // mask-packed cells, as trackers write them

    PatternDef& pattern(int index); // grows the list as needed
    CellDef& cell(int pattern, int row, int channel);
};

std::vector<std::uint8_t> writeXm(const ModuleDef& def);

enum class Wave { Sine, Square, Saw, Triangle, Noise };

// `periods` cycles of `points` frames each, at `amplitude` (0..32767). With a
// nonzero `decay` the level falls to 1/e after `decay` frames.
std::vector<std::int16_t> synthesize(Wave wave, int points, int periods, int amplitude, double decay = 0);

// An instrument with one looping (or, for loopType 0, one-shot) sample.
InstrumentDef simpleInstrument(std::vector<std::int16_t> data, std::uint8_t loopType = 1, bool sixteenBit = true);

} // namespace korvex::xmgen
