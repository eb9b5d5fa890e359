#include "media/Playback.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace korvex {

namespace {

std::uint64_t packRecord(const PositionRecord& r)
{
    return static_cast<std::uint64_t>(r.order) | (static_cast<std::uint64_t>(r.row) << 8) |
           (static_cast<std::uint64_t>(r.timeMs) << 16);
}

PositionRecord unpackRecord(std::uint64_t word)
{
    PositionRecord r;
    r.order = static_cast<std::uint8_t>(word);
    r.row = static_cast<std::uint8_t>(word >> 8);
    r.timeMs = static_cast<std::uint32_t>(word >> 16);
    return r;
}

constexpr std::int64_t kRingFrames = std::int64_t{kRingBlocks} * kBlockFrames;

} // namespace

Playback::~Playback()
{
    stop();
}

bool Playback::start(Song& song, std::unique_ptr<AudioSink> sink)
{
    stop();
    song_ = &song;
    player_ = std::make_unique<SongPlayer>(song);
    for (auto& record : records_)
        record.store(0, std::memory_order_relaxed);
    audibleBlock_.store(0);
    if (!sink || !sink->open())
        return false;
    sink_ = std::move(sink);
    ring_.assign(static_cast<std::size_t>(kRingFrames) * 2, 0);
    mixedBlocks_ = 0;
    sentFrames_ = 0;
    for (int b = 0; b < kRingBlocks; ++b)
        mixNextBlock();
    sendMixed();
    stopRequest_.store(false);
    outputActive_.store(true);
    thread_ = std::thread([this] { refillLoop(); });
    // Raised priority keeps the ring filled under load; refused without
    // the right to it, which is fine.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
    return true;
}

void Playback::stop()
{
    stopRequest_.store(true);
    while (mixing_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread_.joinable())
        thread_.join();
    outputActive_.store(false);
    if (sink_)
        sink_->close();
    sink_.reset();
    ring_.clear();
    ring_.shrink_to_fit();
    player_.reset();
    song_ = nullptr;
    audibleBlock_.store(0);
    mixedBlocks_ = 0;
    sentFrames_ = 0;
}

PositionRecord Playback::audiblePosition() const
{
    if (!outputActive_.load())
        return PositionRecord{};
    // The slot of the audible block is rewritten only after the audible
    // block has moved on, so a record read while the block number stays the
    // same is the audible block's own.
    for (;;) {
        std::int64_t block = audibleBlock_.load(std::memory_order_acquire);
        std::uint64_t word = records_[static_cast<std::size_t>(block % kRingBlocks)].load(std::memory_order_acquire);
        if (audibleBlock_.load(std::memory_order_acquire) == block)
            return unpackRecord(word);
    }
}

void Playback::mixNextBlock()
{
    std::size_t slot = static_cast<std::size_t>(mixedBlocks_ % kRingBlocks);
    PositionRecord record = player_->mixBlock(ring_.data() + slot * kBlockFrames * 2);
    records_[slot].store(packRecord(record), std::memory_order_release);
    ++mixedBlocks_;
}

void Playback::sendMixed()
{
    // One pass over what the sink takes now (two pieces when the ring
    // wraps); chasing the device clock in tiny pieces would only spin.
    const std::int64_t mixedFrames = mixedBlocks_ * kBlockFrames;
    std::int64_t budget = std::min(sink_->writable(), mixedFrames - sentFrames_);
    while (budget > 0) {
        std::int64_t offset = sentFrames_ % kRingFrames;
        std::int64_t chunk = std::min(budget, kRingFrames - offset);
        std::int64_t done = sink_->write(ring_.data() + offset * 2, chunk);
        if (done <= 0)
            return;
        sentFrames_ += done;
        budget -= done;
    }
}

void Playback::refillLoop()
{
    while (!stopRequest_.load()) {
        std::int64_t played = std::min(sink_->playedFrames(), sentFrames_);
        std::int64_t block = std::min(played / kBlockFrames, mixedBlocks_ - 1);
        audibleBlock_.store(block, std::memory_order_release);
        while (mixedBlocks_ < block + kRingBlocks && !stopRequest_.load()) {
            mixing_.store(true);
            mixNextBlock();
            mixing_.store(false);
        }
        sendMixed();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace korvex
