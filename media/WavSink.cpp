/*
 * Writes audio frames to a WAV file while metering them against the steady clock, so the feeder
 * sees the back-pressure of a sound device. open() lays down a 44-byte header for an empty file,
 * write() appends as many frames as writable() grants, and writeSizes() goes back to patch the two
 * size fields. Pacing and reported position both come from written_ and the clock that the first
 * write() starts.
 */
#include "media/WavSink.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

} // namespace

WavSink::WavSink(std::string path, double speed, std::int64_t queueFrames)
    : path_(std::move(path)), speed_(speed), queueFrames_(queueFrames)
{
}

WavSink::~WavSink()
{
    close();
}

bool WavSink::open()
{
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_)
        return false;
    std::uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the 8 bytes up to and including itself: 44 - 8 = 36 while there is
    // no audio.
    put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);          // PCM
    put16(header + 22, 2);          // channels
    put32(header + 24, 44100);      // frames per second
    put32(header + 28, 44100 * 4);  // bytes per second
    put16(header + 32, 4);          // bytes per frame
    put16(header + 34, 16);         // bits per sample
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
        close();
        return false;
    }
    std::fflush(file_);
    written_ = 0;
    sizesWrittenAt_ = 0;
    started_ = false;
    return true;
}

std::int64_t WavSink::clockFrames() const
{
    if (!started_)
        return 0;
    auto elapsed = std::chrono::steady_clock::now() - start_;
    double seconds = std::chrono::duration<double>(elapsed).count();
    return static_cast<std::int64_t>(seconds * speed_ * 44100.0);
}

std::int64_t WavSink::writable()
{
    if (!file_)
        return 0;
    if (speed_ <= 0)
        return queueFrames_;
    // With speed 1 and a queue of 4410, one second after the first write the total allowed is
    // 44100 + 4410 = 48510 frames; if 46000 are written, 2510 more fit.
    return std::max<std::int64_t>(0, clockFrames() + queueFrames_ - written_);
}

std::int64_t WavSink::write(const std::int16_t* frames, std::int64_t count)
{
    if (!file_)
        return 0;
    // Starting the clock here and not in open() keeps a delay before the first audio from counting
    // as played time.
    if (!started_) {
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    }
    count = std::min(count, writable());
    if (count <= 0)
        return 0;
    std::size_t done = std::fwrite(frames, 4, static_cast<std::size_t>(count), file_);
    written_ += static_cast<std::int64_t>(done);
    // Keep the header's sizes current about twice a second of audio, so the
    // file stays readable if the process ends without closing it.
    if (written_ - sizesWrittenAt_ >= 22050)
        writeSizes();
    return static_cast<std::int64_t>(done);
}

std::int64_t WavSink::playedFrames()
{
    if (speed_ <= 0)
        return written_;
    // The clock runs on when the feeder falls behind, so the position is capped at what was really
    // written.
    return std::min(written_, clockFrames());
}

void WavSink::writeSizes()
{
    std::uint8_t size[4];
    long end = std::ftell(file_);
    std::uint32_t dataBytes = static_cast<std::uint32_t>(written_ * 4);
    put32(size, 36 + dataBytes);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    put32(size, dataBytes);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    // Without this seek the next write() would land just after the header's size field, over the
    // audio.
    std::fseek(file_, end, SEEK_SET);
    std::fflush(file_);
    sizesWrittenAt_ = written_;
}

void WavSink::close()
{
    if (!file_)
        return;
    writeSizes();
    std::fclose(file_);
    file_ = nullptr;
}

} // namespace korvex
