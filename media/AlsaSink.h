// An AudioSink over an ALSA PCM playback device, opened non-blocking with
// about half a second of device buffer. Underruns are recovered with
// snd_pcm_recover; the audible position is frames written minus the
// device's delay, and never more than real time since the first write.
#pragma once

#include <chrono>
#include <string>

#include "media/AudioSink.h"

typedef struct _snd_pcm snd_pcm_t;

namespace korvex {

class AlsaSink : public AudioSink {
public:
    explicit AlsaSink(std::string device);
    ~AlsaSink() override;

    bool open() override;
    std::int64_t writable() override;
    std::int64_t write(const std::int16_t* frames, std::int64_t count) override;
    std::int64_t playedFrames() override;
    void close() override;

private:
    std::string device_;
    std::int64_t clockFrames() const;

    snd_pcm_t* pcm_ = nullptr;
    std::int64_t written_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
};

} // namespace korvex
