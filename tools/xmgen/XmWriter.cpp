/*
 * Serialises a ModuleDef into XM bytes and supplies the waveforms that fill its samples. Cells are
 * reached through ModuleDef::cell, which grows the pattern list and then the pattern's cell array
 * on demand. writeXm then makes one forward pass over the model, appending to a single Bytes
 * buffer: header and order table, patterns, then each instrument with its sample headers followed
 * by its sample data. Order of writing is the file format, so moving one append shifts every field
 * after it.
 */
#include "tools/xmgen/XmWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvex::xmgen {

namespace {

// Append-only buffer. Wider values are built from u8 with the low byte first, so the output is
// little-endian whatever the host's byte order.
class Bytes {
public:
    void u8(unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Fixed-width field: short strings are padded with zero bytes and long ones cut, with no
    // terminator when the text fills the width. A 25-character name in a 22-byte field loses its
    // last 3.
    void text(const std::string& s, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            u8(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
    }
    void patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::vector<std::uint8_t> out;
};

void writeCell(Bytes& b, const CellDef& c, bool pack)
{
    if (!pack) {
        b.u8(c.note);
        b.u8(c.instrument);
        b.u8(c.volume);
        b.u8(c.effect);
        b.u8(c.parameter);
        return;
    }
    // Bit 7 marks a packed cell; a plain cell starts with its note, at most 97, which leaves that
    // bit clear. Note 49 with instrument 1 gives 0x83, 49, 1: three bytes instead of five. A blank
    // cell is just 0x80.
    unsigned mask = 0x80;
    if (c.note) mask |= 1;
    if (c.instrument) mask |= 2;
    if (c.volume) mask |= 4;
    if (c.effect) mask |= 8;
    if (c.parameter) mask |= 16;
    b.u8(mask);
    // The fields must follow in the order of their mask bits, since a reader has only the mask to
    // tell them apart.
    if (c.note) b.u8(c.note);
    if (c.instrument) b.u8(c.instrument);
    if (c.volume) b.u8(c.volume);
    if (c.effect) b.u8(c.effect);
    if (c.parameter) b.u8(c.parameter);
}

void writeEnvelopePoints(Bytes& b, const EnvelopeDef& env)
{
    // All 12 slots are written, used or not, so an envelope takes 48 bytes and the fields after it
    // stay at fixed offsets.
    for (std::size_t i = 0; i < 12; ++i) {
        if (i < env.points.size()) {
            b.u16(env.points[i].first);
            b.u16(env.points[i].second);
        } else {
            b.u32(0);
        }
    }
}

} // namespace

// The index depends on the channel count, so settle that before filling cells: going from 4 to 8
// channels moves row 1, channel 0 from index 4 to 8 while the stored cells stay put. A resize can
// also invalidate references returned earlier.
CellDef& PatternDef::at(int row, int channel, int channels)
{
    cells.resize(static_cast<std::size_t>(rows) * channels);
    return cells[static_cast<std::size_t>(row) * channels + channel];
}

PatternDef& ModuleDef::pattern(int index)
{
    // Growing the list may move the patterns, so don't hold a reference across a call with a
    // higher index.
    if (static_cast<int>(patterns.size()) <= index)
        patterns.resize(static_cast<std::size_t>(index) + 1);
    return patterns[index];
}

CellDef& ModuleDef::cell(int p, int row, int channel)
{
    return pattern(p).at(row, channel, channels);
}

std::vector<std::uint8_t> writeXm(const ModuleDef& def)
{
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text(def.name, 20);
    b.u8(0x1A);
    b.text("korvex xmgen", 20);
    b.u16(0x0104);
    // The size counts from this field itself: 4 bytes here, eight 16-bit values and the 256-byte
    // order table make 276.
    b.u32(276);
    b.u16(static_cast<unsigned>(def.orders.size()));
    b.u16(def.restart);
    b.u16(def.channels);
    b.u16(static_cast<unsigned>(def.patterns.size()));
    b.u16(static_cast<unsigned>(def.instruments.size()));
    b.u16(def.linear ? 1 : 0);
    b.u16(def.speed);
    b.u16(def.bpm);
    for (std::size_t i = 0; i < 256; ++i)
        b.u8(i < def.orders.size() ? def.orders[i] : 0);

    for (const PatternDef& p : def.patterns) {
        b.u32(9);
        b.u8(0);
        b.u16(p.rows);
        // The packed size isn't known until the cells are written, so its place is remembered and
        // filled in afterwards.
        std::size_t sizeAt = b.out.size();
        b.u16(0);
        std::size_t start = b.out.size();
        bool empty = std::all_of(p.cells.begin(), p.cells.end(), [](const CellDef& c) {
            return c.note == 0 && c.instrument == 0 && c.volume == 0 && c.effect == 0 && c.parameter == 0;
        });
        // A blank pattern is stored with data size 0 and no cells; readers take that as all rows
        // empty.
        if (!empty) {
            std::size_t count = static_cast<std::size_t>(p.rows) * def.channels;
            // Cells beyond the stored array are written as blank, so the row count in the header
            // always matches the data.
            for (std::size_t i = 0; i < count; ++i)
                writeCell(b, i < p.cells.size() ? p.cells[i] : CellDef{}, def.packCells);
        }
        std::size_t size = b.out.size() - start;
        b.out[sizeAt] = static_cast<std::uint8_t>(size);
        b.out[sizeAt + 1] = static_cast<std::uint8_t>(size >> 8);
    }

    for (const InstrumentDef& inst : def.instruments) {
        std::size_t start = b.out.size();
        bool hasSamples = !inst.samples.empty();
        b.u32(hasSamples ? 263 : 29);
        b.text(inst.name, 22);
        b.u8(0);
        b.u16(static_cast<unsigned>(inst.samples.size()));
        if (hasSamples) {
            b.u32(40);
            for (auto n : inst.noteMap)
                b.u8(n);
            writeEnvelopePoints(b, inst.volumeEnvelope);
            writeEnvelopePoints(b, inst.panningEnvelope);
            b.u8(static_cast<unsigned>(inst.volumeEnvelope.points.size()));
            b.u8(static_cast<unsigned>(inst.panningEnvelope.points.size()));
            b.u8(inst.volumeEnvelope.sustain);
            b.u8(inst.volumeEnvelope.loopStart);
            b.u8(inst.volumeEnvelope.loopEnd);
            b.u8(inst.panningEnvelope.sustain);
            b.u8(inst.panningEnvelope.loopStart);
            b.u8(inst.panningEnvelope.loopEnd);
            b.u8(inst.volumeEnvelope.type);
            b.u8(inst.panningEnvelope.type);
            b.u8(inst.vibratoType);
            b.u8(inst.vibratoSweep);
            b.u8(inst.vibratoDepth);
            b.u8(inst.vibratoRate);
            b.u16(inst.fadeout);
            // The fields above end 241 bytes after start; 22 zero bytes bring the header to its
            // declared 263.
            while (b.out.size() < start + 263)
                b.u8(0);
        }
        // All sample headers of an instrument come before any of its sample data, hence two loops
        // over the same list.
        for (const SampleDef& s : inst.samples) {
            // Lengths and loop points are frames in SampleDef but bytes in the file: 100 frames of
            // 16-bit data are written as 200.
            std::uint32_t scale = s.sixteenBit ? 2 : 1;
            b.u32(static_cast<std::uint32_t>(s.data.size()) * scale);
            b.u32(s.loopStart * scale);
            b.u32(s.loopLength * scale);
            b.u8(s.volume);
            b.u8(static_cast<std::uint8_t>(s.finetune));
            b.u8((s.loopType & 3) | (s.sixteenBit ? 0x10 : 0));
            b.u8(s.panning);
            b.u8(static_cast<std::uint8_t>(s.relativeNote));
            b.u8(0);
            b.text(s.name, 22);
        }
        for (const SampleDef& s : inst.samples) {
            if (s.sixteenBit) {
                std::int16_t previous = 0;
                for (std::int16_t v : s.data) {
                    // The difference wraps modulo 65536, and the reader's sum wraps back: from
                    // 32767 to -32768 is stored as 1.
                    b.u16(static_cast<std::uint16_t>(v - previous));
                    previous = v;
                }
            } else {
                std::int8_t previous = 0;
                for (std::int16_t v : s.data) {
                    // Reduce to 8 bits before taking the difference, so that rounding errors don't
                    // accumulate in the decoded signal.
                    auto byte = static_cast<std::int8_t>(v >> 8);
                    b.u8(static_cast<std::uint8_t>(byte - previous));
                    previous = byte;
                }
            }
        }
    }
    return b.out;
}

std::vector<std::int16_t> synthesize(Wave wave, int points, int periods, int amplitude, double decay)
{
    std::vector<std::int16_t> data;
    // The fixed seed makes noise identical on each run, so the same description gives the same
    // file.
    std::uint32_t noise = 0x12345678;
    int frames = points * periods;
    data.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double phase = static_cast<double>(i % points) / points;
        double v = 0;
        switch (wave) {
        case Wave::Sine:
            v = std::sin(phase * 2 * M_PI);
            break;
        case Wave::Square:
            v = phase < 0.5 ? 1 : -1;
            break;
        case Wave::Saw:
            v = 2 * phase - 1;
            break;
        case Wave::Triangle:
            v = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
            break;
        case Wave::Noise:
            noise = noise * 1664525u + 1013904223u;
            v = static_cast<double>(static_cast<std::int32_t>(noise)) / 2147483648.0;
            break;
        }
        if (decay > 0)
            v *= std::exp(-i / decay);
        data.push_back(static_cast<std::int16_t>(std::lround(v * amplitude)));
    }
    return data;
}

InstrumentDef simpleInstrument(std::vector<std::int16_t> data, std::uint8_t loopType, bool sixteenBit)
{
    InstrumentDef inst;
    SampleDef s;
    s.loopType = loopType;
    s.loopStart = 0;
    // The length has to be read before data is moved from on the next line.
    s.loopLength = loopType ? static_cast<std::uint32_t>(data.size()) : 0;
    s.data = std::move(data);
    s.sixteenBit = sixteenBit;
    inst.samples.push_back(std::move(s));
    return inst;
}

} // namespace korvex::xmgen
