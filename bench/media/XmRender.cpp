// xmrender: renders an XM module to a WAV file as fast as it mixes, once
// through to its end, and reports the song length and the CPU time used.
//
//   xmrender IN.xm OUT.wav [--max-seconds N] [--repeat N]
//   xmrender --synthetic CHANNELS OUT.xm     (writes a busy test module)
//
// Output (one line): frames=F seconds=S cpu=C cpu_per_audio_minute=M
// With --repeat the render runs N times and cpu is the total.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "media/SongPlayer.h"
#include "media/WavSink.h"
#include "media/XmLoader.h"
#include "tools/xmgen/XmWriter.h"

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A module that keeps every channel busy: new notes every two rows, loops,
// envelopes, vibrato and volume slides, 4 patterns of 64 rows.
int writeSynthetic(int channels, const char* path)
{
    using namespace korvex::xmgen;
    ModuleDef def;
    def.channels = static_cast<std::uint16_t>(channels);
    def.orders = {0, 1, 2, 3, 0, 1, 2, 3};
    const Wave waves[] = {Wave::Sine, Wave::Square, Wave::Saw, Wave::Triangle};
    for (int i = 0; i < 4; ++i) {
        auto inst = simpleInstrument(synthesize(waves[i], 64, 40, 9000), i % 2 ? 1 : 2);
        inst.samples[0].relativeNote = -12;
        inst.volumeEnvelope = {{{0, 0}, {4, 64}, {30, 40}, {60, 30}}, 2, 0, 0, 3};
        inst.fadeout = 800;
        inst.vibratoDepth = 3;
        inst.vibratoRate = 20;
        def.instruments.push_back(inst);
    }
    for (int p = 0; p < 4; ++p) {
        def.pattern(p).rows = 64;
        for (int r = 0; r < 64; r += 2)
            for (int c = 0; c < channels; ++c) {
                CellDef& cell = def.cell(p, r, c);
                cell.note = static_cast<std::uint8_t>(30 + (r * 7 + c * 5 + p * 3) % 40);
                cell.instrument = static_cast<std::uint8_t>(1 + (c + p) % 4);
                cell.effect = static_cast<std::uint8_t>((r / 2) % 3 == 0 ? 4 : 0xA);
                cell.parameter = static_cast<std::uint8_t>((r / 2) % 3 == 0 ? 0x46 : 0x01);
            }
    }
    auto bytes = writeXm(def);
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "xmrender: cannot write %s\n", path);
        return 1;
    }
    std::fclose(f);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0)
        return writeSynthetic(std::atoi(argv[2]), argv[3]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: xmrender IN.xm OUT.wav [--max-seconds N] [--repeat N]\n"
                             "       xmrender --synthetic CHANNELS OUT.xm\n");
        return 1;
    }
    double maxSeconds = 900;
    int repeat = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--max-seconds") == 0)
            maxSeconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    korvex::XmLoadError error = korvex::XmLoadError::None;
    auto song = korvex::XmLoader::loadFile(argv[1], &error);
    if (!song) {
        std::fprintf(stderr, "xmrender: cannot load %s (error %d)\n", argv[1], static_cast<int>(error));
        return 1;
    }
    const std::int64_t maxFrames = static_cast<std::int64_t>(maxSeconds * korvex::kMixRate);
    double cpuStart = cpuSeconds();
    std::int64_t frames = 0;
    for (int pass = 0; pass < repeat; ++pass) {
        korvex::WavSink sink(argv[2], 0.0, std::int64_t{1} << 40);
        if (!sink.open()) {
            std::fprintf(stderr, "xmrender: cannot write %s\n", argv[2]);
            return 1;
        }
        korvex::SongPlayer player(*song);
        std::vector<std::int16_t> block(2 * korvex::kBlockFrames);
        frames = 0;
        while (frames < maxFrames) {
            player.mixBlock(block.data());
            std::int64_t n = korvex::kBlockFrames;
            if (player.songEnded())
                n = player.songEndFrame() - frames; // the rest starts the repeat
            sink.write(block.data(), n);
            frames += n;
            if (player.songEnded())
                break;
        }
        sink.close();
    }
    double cpu = cpuSeconds() - cpuStart;
    double seconds = static_cast<double>(frames) / korvex::kMixRate;
    std::printf("frames=%lld seconds=%.3f cpu=%.4f cpu_per_audio_minute=%.5f\n", static_cast<long long>(frames),
                seconds, cpu, cpu / repeat / (seconds / 60.0));
    return 0;
}
