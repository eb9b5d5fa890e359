// Where the mixed stream goes: 44100 Hz, 16-bit signed, interleaved stereo.
//
// A sink behaves like a sound device with a bounded queue: writable() tells
// how many frames it takes now without blocking, write() queues them, and
// playedFrames() is the number of frames that have been heard so far
// (frames written minus those still queued). The refill thread uses
// playedFrames() to find the block now audible.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvex {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool open() = 0;
    virtual std::int64_t writable() = 0;
    // Queues up to `frames` frames; returns how many were taken.
    virtual std::int64_t write(const std::int16_t* frames, std::int64_t count) = 0;
    virtual std::int64_t playedFrames() = 0;
    virtual void close() = 0;

    // The sink the environment asks for: KORVEX_AUDIO_WAV=path gives a WAV
    // file written in real time, otherwise the ALSA device named by
    // KORVEX_AUDIO_DEVICE ("default" when unset).
    static std::unique_ptr<AudioSink> fromEnvironment();
};

} // namespace korvex
