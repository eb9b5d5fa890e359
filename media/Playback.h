// Streams one Song to an AudioSink from a refill thread.
//
// The stream is cut into blocks of kBlockFrames frames kept in a ring of
// kRingBlocks blocks. Block b lives in slot b % kRingBlocks together with
// its position record. The refill thread keeps every block from the one
// now audible up to kRingBlocks - 1 blocks ahead mixed, so the slot of the
// audible block always holds its record while the thread writes another
// slot. Records are single atomic words, so a position query never sees a
// half-written record and needs no lock.
//
// Threads: start() and stop() run on the script thread; the refill thread
// is the only one that advances the song once playback has started.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "media/AudioSink.h"
#include "media/SongPlayer.h"

namespace korvex {

class Playback {
public:
    Playback() = default;
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Stops what plays, resets the song and starts output to the sink.
    // Returns false when the sink cannot be opened; the song then stays
    // current without output until the next stop().
    bool start(Song& song, std::unique_ptr<AudioSink> sink);
    // Ends the thread, closes the sink and forgets the song.
    void stop();

    bool playing() const { return song_ != nullptr; }
    const Song* song() const { return song_; }
    // The position of the block now audible; all zero when nothing sounds.
    PositionRecord audiblePosition() const;

private:
    void refillLoop();
    void mixNextBlock();
    void sendMixed();

    Song* song_ = nullptr;
    std::unique_ptr<SongPlayer> player_;
    std::unique_ptr<AudioSink> sink_;
    std::vector<std::int16_t> ring_;
    std::array<std::atomic<std::uint64_t>, kRingBlocks> records_{};
    std::atomic<std::int64_t> audibleBlock_{0};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> mixing_{false};
    std::atomic<bool> outputActive_{false};
    std::int64_t mixedBlocks_ = 0;
    std::int64_t sentFrames_ = 0;
    std::thread thread_;
};

} // namespace korvex
