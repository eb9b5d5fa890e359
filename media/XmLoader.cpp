/*
 * Parses an XM module front to back into a Song. loadOrThrow() reads the fixed header, then the
 * patterns, then hands each instrument to loadInstrument(), which reads its sample headers and
 * sample data. The helpers share the file position, so their order matters; after a variable-sized
 * part the code seeks to the end the file declares, wherever parsing stopped. Fatal problems are
 * thrown as LoadFailure and turned into an error code by load(), while lesser ones are repaired in
 * place by the fix functions.
 */
#include "media/XmLoader.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

constexpr char kSignature[] = "Extended Module: ";
// The order table starts at 60 + 4 + 8 * 2 = 80, after the header size and eight 16-bit fields,
// and takes 256 bytes.
constexpr std::size_t kFixedHeaderEnd = 80 + 256;
constexpr int kMaxPatterns = 256;
constexpr int kMaxRows = 256;
constexpr int kMaxInstruments = 128;
constexpr int kMaxFileChannels = 64;

struct LoadFailure {
    XmLoadError error;
};

// Repairs an envelope once its points, count, loop and type have all been read. Bad sustain or
// loop indices lose their type flag and keep their value, so code that uses the indices has to
// test the flag first. Fewer than two points leave nothing to interpolate between, so such an
// envelope is switched off entirely.
void fixEnvelope(Envelope& env)
{
    if (env.count > kMaxEnvelopePoints)
        env.count = kMaxEnvelopePoints;
    if (env.count < 2) {
        env.type = 0;
        return;
    }
    for (int i = 0; i < env.count; ++i) {
        env.points[i].y = std::min<std::uint16_t>(env.points[i].y, 64);
        // Positions must not go backwards, or the envelope could never reach
        // its next point.
        if (i > 0 && env.points[i].x < env.points[i - 1].x)
            env.points[i].x = env.points[i - 1].x;
    }
    if (env.sustain >= env.count)
        env.type &= static_cast<std::uint8_t>(~kEnvelopeSustain);
    if (env.loopStart >= env.count || env.loopEnd >= env.count || env.loopStart > env.loopEnd)
        env.type &= static_cast<std::uint8_t>(~kEnvelopeLoop);
}

void readEnvelopePoints(ModuleFile& file, Envelope& env)
{
    // Fills every slot, whatever the envelope's count: the table has a fixed size in the file, and
    // the count is stored after both tables.
    for (auto& point : env.points) {
        point.x = file.u16();
        point.y = file.u16();
    }
}

// Reads one pattern's packed cells from [start, start + packedSize).
void readPatternCells(ModuleFile& file, Pattern& pattern, int fileRows, int fileChannels,
                      int keptChannels, std::size_t packedSize)
{
    // The declared size is cut to what the file still holds, so the end cannot lie past the last
    // byte.
    std::size_t end = file.tell() + std::min(packedSize, file.remaining());
    for (int row = 0; row < fileRows; ++row) {
        for (int channel = 0; channel < fileChannels; ++channel) {
            // Cells not reached keep the blank value the caller assigned to them.
            if (file.tell() >= end)
                return;
            std::uint8_t fields[5] = {0, 0, 0, 0, 0};
            std::uint8_t first = file.u8();
            // With the top bit set, the low five bits tell which fields follow: 0x83 is followed
            // by a note and an instrument, and the other three stay 0. Otherwise the byte is
            // itself the note and four more bytes follow.
            if (first & 0x80) {
                for (int f = 0; f < 5; ++f)
                    if ((first & (1 << f)) && file.tell() < end)
                        fields[f] = file.u8();
            } else {
                fields[0] = first;
                for (int f = 1; f < 5 && file.tell() < end; ++f)
                    fields[f] = file.u8();
            }
            // Channels beyond the kept ones are still decoded above, since skipping their bytes
            // would shift every later cell.
            if (row >= pattern.rows || channel >= keptChannels)
                continue;
            Cell& cell = pattern.cells[static_cast<std::size_t>(row) * keptChannels + channel];
            // Note 97 is the file's key-off; larger values are no notes and become 0, an empty
            // field.
            cell.note = fields[0] == 97 ? kKeyOff : (fields[0] > 97 ? 0 : fields[0]);
            cell.instrument = fields[1] > 128 ? 0 : fields[1];
            cell.volume = fields[2];
            cell.effect = fields[3];
            cell.parameter = fields[4];
        }
    }
}

// Brings the loop inside the sample. A length of 100 with a loop at 80 of 50 frames gives a loop
// of 20 frames. The subtraction cannot wrap, as it is reached only when loopStart is below length.
void fixSampleLoop(Sample& s)
{
    if (s.loopMode != LoopMode::Off) {
        if (s.loopStart >= s.length)
            s.loopMode = LoopMode::Off;
        else if (s.loopLength > s.length - s.loopStart)
            s.loopLength = s.length - s.loopStart;
        if (s.loopLength == 0)
            s.loopMode = LoopMode::Off;
    }
    // Without a loop the range spans the whole sample, so loop start and length always describe
    // frames that exist.
    if (s.loopMode == LoopMode::Off) {
        s.loopStart = 0;
        s.loopLength = s.length;
    }
}

void readSampleData(ModuleFile& file, Sample& s, bool sixteenBit)
{
    std::size_t bytesPerFrame = sixteenBit ? 2 : 1;
    // A sample cannot hold more frames than the rest of the file carries;
    // this bounds the memory a hostile header can ask for.
    std::uint32_t frames = static_cast<std::uint32_t>(
        std::min<std::size_t>(s.length, file.remaining() / bytesPerFrame));
    if (frames < s.length) {
        s.length = frames;
        // The loop was checked against the header's length and may now reach past the shorter one.
        fixSampleLoop(s);
    }
    s.data.assign(static_cast<std::size_t>(s.length) + kGuardFrames, 0);
    std::int16_t sum = 0;
    for (std::uint32_t i = 0; i < s.length; ++i) {
        std::int16_t value;
        if (sixteenBit)
            value = static_cast<std::int16_t>(file.u16());
        else
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(file.u8()) << 8);
        // The file stores differences between neighbouring frames, so each value is added to a
        // running sum: 100, -30, 5 decodes to 100, 70, 75. The sum is meant to wrap at 16 bits,
        // hence the unsigned casts. 8-bit differences were moved to the high byte above, which
        // makes them wrap at the same point.
        sum = static_cast<std::int16_t>(static_cast<std::uint16_t>(sum) + static_cast<std::uint16_t>(value));
        s.data[i] = sum;
    }
    s.bits = 16;
    // The frame at the loop's end is overwritten with the one playback continues with, so that a
    // reader looking one frame ahead crosses the seam smoothly: the first loop frame going
    // forward, the last one again when the direction turns.
    if (s.length != 0) {
        if (s.loopMode == LoopMode::Forward)
            s.data[s.loopEnd()] = s.data[s.loopStart];
        else if (s.loopMode == LoopMode::PingPong)
            s.data[s.loopEnd()] = s.data[s.loopEnd() - 1];
    }
    // Copied after the seam frame is set, so the mixing copy has the same seam and guard frames.
    s.mixData.assign(s.data.begin(), s.data.end());
}

// Reads one instrument and leaves the file position at the next. On disk all sample headers come
// first and then all sample data, which is why there are two loops and sixteenBit carries the
// width from one to the other.
void loadInstrument(ModuleFile& file, Song& song, Instrument& inst)
{
    std::size_t start = file.tell();
    std::uint32_t headerSize = file.u32();
    file.seek(23, 1);
    std::uint16_t sampleCount = file.u16();
    if (sampleCount > kMaxSamplesPerInstrument)
        throw LoadFailure{XmLoadError::TooManySamples};
    inst.sampleCount = sampleCount;
    // Slots without a sample of their own point to the Song's shared empty one, so they are never
    // null. The pointer stays good because the Song lives on the heap and is not moved.
    inst.samples.fill(&song.emptySample);
    if (sampleCount == 0) {
        file.seek(static_cast<std::int64_t>(start) + headerSize, 0);
        return;
    }
    file.u32(); // sample header size, not used: each header is 40 bytes
    file.read(inst.noteMap.data(), inst.noteMap.size());
    readEnvelopePoints(file, inst.volumeEnvelope);
    readEnvelopePoints(file, inst.panningEnvelope);
    inst.volumeEnvelope.count = file.u8();
    inst.panningEnvelope.count = file.u8();
    inst.volumeEnvelope.sustain = file.u8();
    inst.volumeEnvelope.loopStart = file.u8();
    inst.volumeEnvelope.loopEnd = file.u8();
    inst.panningEnvelope.sustain = file.u8();
    inst.panningEnvelope.loopStart = file.u8();
    inst.panningEnvelope.loopEnd = file.u8();
    inst.volumeEnvelope.type = file.u8();
    inst.panningEnvelope.type = file.u8();
    inst.vibratoType = file.u8();
    inst.vibratoSweep = file.u8();
    inst.vibratoDepth = file.u8();
    inst.vibratoRate = file.u8();
    inst.fadeout = static_cast<std::uint32_t>(file.u16()) * 2;
    fixEnvelope(inst.volumeEnvelope);
    fixEnvelope(inst.panningEnvelope);
    // headerSize counts from the start of the instrument, its own four bytes included, so the seek
    // skips whatever fields were not read above.
    file.seek(static_cast<std::int64_t>(start) + headerSize, 0);

    bool sixteenBit[kMaxSamplesPerInstrument] = {};
    for (int i = 0; i < sampleCount; ++i) {
        auto sample = std::make_unique<Sample>();
        Sample& s = *sample;
        s.length = file.u32();
        s.loopStart = file.u32();
        s.loopLength = file.u32();
        s.volume = std::min<std::uint8_t>(file.u8(), 64);
        s.finetune = static_cast<std::int8_t>(file.u8());
        std::uint8_t type = file.u8();
        s.panning = file.u8();
        s.relativeNote = static_cast<std::int8_t>(file.u8());
        // 17 bytes are read above; these 23 complete the 40-byte header.
        file.seek(23, 1);
        int mode = type & 3;
        s.loopMode = mode == 0 ? LoopMode::Off : (mode == 1 ? LoopMode::Forward : LoopMode::PingPong);
        sixteenBit[i] = (type & 0x10) != 0;
        // The file gives these in bytes, while Sample counts frames: 1000 bytes of 16-bit data are
        // 500 frames.
        if (sixteenBit[i]) {
            s.length /= 2;
            s.loopStart /= 2;
            s.loopLength /= 2;
        }
        fixSampleLoop(s);
        // song.samples owns the sample and the instrument only borrows it. Growth of the vector
        // moves the owning pointers, not the samples.
        inst.samples[i] = sample.get();
        song.samples.push_back(std::move(sample));
    }
    for (int i = 0; i < sampleCount; ++i)
        readSampleData(file, *inst.samples[i], sixteenBit[i]);
}

std::unique_ptr<Song> loadOrThrow(ModuleFile& file)
{
    if (!file.opened())
        throw LoadFailure{XmLoadError::CannotOpen};
    char signature[17] = {};
    if (file.read(signature, 17) != 17 || std::memcmp(signature, kSignature, 17) != 0)
        throw LoadFailure{XmLoadError::BadSignature};
    if (file.size() < kFixedHeaderEnd)
        throw LoadFailure{XmLoadError::Truncated};

    auto song = std::make_unique<Song>();
    song->emptySample.data.assign(kGuardFrames, 0);
    song->emptySample.mixData.assign(kGuardFrames, 0.0f);
    file.seek(60, 0);
    std::uint32_t headerSize = file.u32();
    std::uint16_t songLength = file.u16();
    std::uint16_t restart = file.u16();
    std::uint16_t channels = file.u16();
    std::uint16_t patternCount = file.u16();
    std::uint16_t instrumentCount = file.u16();
    song->flags = file.u16();
    song->defaultSpeed = file.u16();
    song->defaultBpm = file.u16();
    file.read(song->orders.data(), song->orders.size());

    if (channels == 0 || channels > kMaxFileChannels)
        throw LoadFailure{XmLoadError::BadChannelCount};
    if (patternCount > kMaxPatterns)
        throw LoadFailure{XmLoadError::TooManyPatterns};
    if (instrumentCount > kMaxInstruments)
        throw LoadFailure{XmLoadError::TooManyInstruments};
    song->fileChannelCount = channels;
    song->channelCount = std::min<std::uint16_t>(channels, kMaxChannels);
    song->songLength = std::clamp<std::uint16_t>(songLength, 1, 256);
    song->restartPosition = restart < song->songLength ? restart : 0;
    song->instrumentCount = instrumentCount;
    if (song->defaultSpeed == 0)
        song->defaultSpeed = 6;
    if (song->defaultBpm == 0)
        song->defaultBpm = 125;

    // An order may name a pattern the file does not store. With 3 stored patterns and an order of
    // 7 among those played, 8 are kept, and 3 to 7 become blank patterns of 64 rows. As songLength
    // is at least 1, at least one pattern exists.
    int kept = patternCount;
    for (int i = 0; i < song->songLength; ++i)
        kept = std::max(kept, song->orders[i] + 1);
    song->patterns.resize(static_cast<std::size_t>(kept));

    file.seek(60 + static_cast<std::int64_t>(headerSize), 0);
    for (int p = 0; p < patternCount; ++p) {
        file.u32(); // header length, taken to be 9
        file.u8();  // packing type
        std::uint16_t rows = file.u16();
        std::uint16_t packedSize = file.u16();
        if (rows > kMaxRows)
            throw LoadFailure{XmLoadError::BadRowCount};
        Pattern& pattern = song->patterns[p];
        pattern.rows = std::max<std::uint16_t>(rows, 1);
        pattern.cells.assign(static_cast<std::size_t>(pattern.rows) * song->channelCount, Cell{});
        if (packedSize != 0) {
            std::size_t dataStart = file.tell();
            // Passes the file's own row and channel counts, because the packed data follows those
            // and not the stored size. With 0 rows nothing is decoded and the single stored row
            // stays blank.
            readPatternCells(file, pattern, rows, channels, song->channelCount, packedSize);
            file.seek(static_cast<std::int64_t>(dataStart) + packedSize, 0);
        }
    }
    for (int p = patternCount; p < kept; ++p) {
        song->patterns[p].rows = 64;
        song->patterns[p].cells.assign(64 * static_cast<std::size_t>(song->channelCount), Cell{});
    }
    // Orders past the song length are never played, but keep every entry
    // within the stored patterns so that no index can leave the table.
    for (auto& order : song->orders)
        if (order >= kept)
            order = 0;

    song->instruments.resize(instrumentCount);
    for (auto& inst : song->instruments)
        loadInstrument(file, *song, inst);
    return song;
}

} // namespace

std::unique_ptr<Song> XmLoader::load(ModuleFile& file, XmLoadError* error)
{
    // By the time the handler runs, unwinding has destroyed the partly built Song.
    try {
        auto song = loadOrThrow(file);
        if (error)
            *error = XmLoadError::None;
        return song;
    } catch (const LoadFailure& failure) {
        if (error)
            *error = failure.error;
        return nullptr;
    }
}

std::unique_ptr<Song> XmLoader::loadFile(const std::string& utf8Name, XmLoadError* error)
{
    // A failed open is not tested here; loadOrThrow() asks opened() and reports CannotOpen.
    ModuleFile file = ModuleFile::open(utf8Name);
    return load(file, error);
}

} // namespace korvex
