/*
 * Feeds 16-bit stereo frames to an ALSA device without blocking and reports how many of them have
 * been heard. open() resets the frame count and the clock, and the first write() starts the clock.
 * From then on writable() and playedFrames() both weigh what the device reports against the time
 * elapsed, using the shared count of written frames.
 */
#include "media/AlsaSink.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <cstdlib>

#include "media/WavSink.h"

namespace korvex {

AlsaSink::AlsaSink(std::string device) : device_(std::move(device)) {}

AlsaSink::~AlsaSink()
{
    close();
}

namespace {

// Failures are reported by open() returning false; alsa-lib's own messages
// would only repeat that on standard error.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Half a second at 44100 Hz, the same span as the 500000 microseconds of latency asked for in
// open().
constexpr std::int64_t kDeviceBufferFrames = 22050;

} // namespace

std::int64_t AlsaSink::clockFrames() const
{
    if (!started_)
        return 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return static_cast<std::int64_t>(seconds * 44100.0);
}

bool AlsaSink::open()
{
    snd_lib_error_set_handler(quietAlsa);
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1,
                           500000) < 0) {
        close();
        return false;
    }
    written_ = 0;
    started_ = false;
    return true;
}

std::int64_t AlsaSink::writable()
{
    if (!pcm_)
        return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0)
            return 0;
        avail = snd_pcm_avail_update(pcm_);
    }
    if (avail < 0)
        return 0;
    // A device that takes frames faster than it could play them (such as
    // ALSA's null device) is held to real time.
    std::int64_t paced = clockFrames() + kDeviceBufferFrames - written_;
    // With 44100 frames written and 0.75 s elapsed, paced is 33075 + 22050 - 44100 = 11025, so a
    // device offering 20000 frames still gets only 11025.
    return std::max<std::int64_t>(0, std::min<std::int64_t>(avail, paced));
}

std::int64_t AlsaSink::write(const std::int16_t* frames, std::int64_t count)
{
    if (!pcm_ || count <= 0)
        return 0;
    if (!started_) {
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    }
    snd_pcm_sframes_t done = snd_pcm_writei(pcm_, frames, static_cast<snd_pcm_uframes_t>(count));
    // A full queue is no failure: no frames were taken and the caller can offer them again.
    if (done == -EAGAIN)
        return 0;
    if (done < 0) {
        snd_pcm_recover(pcm_, static_cast<int>(done), 1);
        return 0;
    }
    written_ += done;
    return done;
}

std::int64_t AlsaSink::playedFrames()
{
    if (!pcm_)
        return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0)
        delay = 0;
    // The clock caps a device that reports no delay: 44100 frames written with delay 0 count as
    // 22050 heard after half a second.
    std::int64_t played = std::min(written_ - delay, clockFrames());
    return played < 0 ? 0 : played;
}

void AlsaSink::close()
{
    if (!pcm_)
        return;
    // Queued frames are discarded, not played out.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

std::unique_ptr<AudioSink> AudioSink::fromEnvironment()
{
    if (const char* wav = std::getenv("KORVEX_AUDIO_WAV"); wav && *wav)
        return std::make_unique<WavSink>(wav);
    const char* device = std::getenv("KORVEX_AUDIO_DEVICE");
    return std::make_unique<AlsaSink>(device && *device ? device : "default");
}

} // namespace korvex
