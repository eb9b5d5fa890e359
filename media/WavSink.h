// An AudioSink that writes a RIFF/WAVE file (PCM, 2 channels, 16-bit,
// 44100 Hz). It paces itself like a device playing in real time, with a
// small queue, so positions reported while playing match the file. The RIFF
// and data sizes are rewritten every half second of audio and at close, so
// the file is valid even when the process ends without closing it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "media/AudioSink.h"

namespace korvex {

class WavSink : public AudioSink {
public:
    // `speed` scales the pace (1: real time; 0: as fast as it is fed).
    explicit WavSink(std::string path, double speed = 1.0, std::int64_t queueFrames = 4410);
    ~WavSink() override;

    bool open() override;
    std::int64_t writable() override;
    std::int64_t write(const std::int16_t* frames, std::int64_t count) override;
    std::int64_t playedFrames() override;
    void close() override;

private:
    std::int64_t clockFrames() const;
    void writeSizes();

    std::string path_;
    double speed_;
    std::int64_t queueFrames_;
    std::FILE* file_ = nullptr;
    std::int64_t written_ = 0;
    std::int64_t sizesWrittenAt_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
};

} // namespace korvex
