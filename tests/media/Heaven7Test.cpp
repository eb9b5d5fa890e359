// heaven7.xm, the example program's tune as the build writes it: it loads,
// lasts at least 30 seconds before it repeats, and never clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "media/SongPlayer.h"
#include "media/XmLoader.h"

namespace korvex::test {
namespace {

TEST(Heaven7, LoadsPlaysHalfAMinuteAndDoesNotClip)
{
    auto song = XmLoader::loadFile(KORVEX_HEAVEN7_PATH);
    ASSERT_TRUE(song) << KORVEX_HEAVEN7_PATH;
    SongPlayer player(*song);
    std::vector<std::int16_t> block(2 * kBlockFrames);
    int peak = 0;
    double left = 0, right = 0;
    while (!player.songEnded() && player.framesMixed() < 600 * kMixRate) {
        player.mixBlock(block.data());
        for (std::size_t i = 0; i < block.size(); i += 2) {
            peak = std::max({peak, std::abs(block[i]), std::abs(block[i + 1])});
            left += std::abs(block[i]);
            right += std::abs(block[i + 1]);
        }
    }
    ASSERT_TRUE(player.songEnded());
    EXPECT_GE(player.songEndFrame(), 30 * kMixRate);
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 8000);
    EXPECT_NEAR(left / right, 1.0, 0.25) << "both sides carry the music";
}

} // namespace
} // namespace korvex::test
