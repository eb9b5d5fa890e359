/*
 * Adds each playing voice into the stereo buffer by cutting its frames into runs short enough that
 * the inner loops need no bounds checks. mixVoice first turns a changed volume target into a ramp,
 * then repeatedly works out how many frames fit before the next loop or sample boundary. mixSpan
 * cuts such a run again where a ramp ends, and mixRun does the arithmetic. Position, direction and
 * ramp progress stay in the Voice, so a later call resumes where this one stopped.
 */
#include "media/Mixer.h"

#include <algorithm>
#include <xmmintrin.h>

namespace korvex {

namespace {

constexpr std::int64_t kOne = std::int64_t{1} << 32;
constexpr float kFractionScale = 1.0f / 2147483648.0f;

// The sample value at a 32.32 position: linear interpolation between the
// frame at the integer part and the next one.
inline float interpolate(const float* data, std::int64_t pos)
{
    const float* p = data + (pos >> 32);
    float a = p[0];
    float b = p[1];
    // Dropping the lowest fraction bit leaves 31 bits for the scale of 2^-31: at position 2.5 the
    // fraction 0x80000000 becomes 0x40000000, giving 0.5.
    float f = static_cast<float>(static_cast<std::uint32_t>(pos) >> 1) * kFractionScale;
    return a + f * (b - a);
}

// Mixes `count` frames moving forward (or backward) with constant or ramped
// gains. The caller guarantees the position stays inside the sample data.
template <bool Backward, bool Ramp>
void mixRun(Voice& v, const float* data, float* out, int count)
{
    std::int64_t pos = v.position;
    const std::int64_t step = Backward ? -static_cast<std::int64_t>(v.step) : static_cast<std::int64_t>(v.step);
    if constexpr (!Ramp) {
        // Two frames at a time: one load, multiply-add and store for the
        // four output values.
        const __m128 gains = _mm_setr_ps(v.currentLeft, v.currentRight, v.currentLeft, v.currentRight);
        int i = 0;
        for (; i + 2 <= count; i += 2) {
            float s0 = interpolate(data, pos);
            float s1 = interpolate(data, pos + step);
            pos += 2 * step;
            __m128 s = _mm_setr_ps(s0, s0, s1, s1);
            __m128 o = _mm_loadu_ps(out + 2 * i);
            _mm_storeu_ps(out + 2 * i, _mm_add_ps(o, _mm_mul_ps(s, gains)));
        }
        // An odd count leaves one frame that the paired loop cannot take.
        if (i < count) {
            float s0 = interpolate(data, pos);
            pos += step;
            out[2 * i] += s0 * v.currentLeft;
            out[2 * i + 1] += s0 * v.currentRight;
        }
    } else {
        float gl = v.currentLeft;
        float gr = v.currentRight;
        const float il = v.rampLeft;
        const float ir = v.rampRight;
        for (int i = 0; i < count; ++i) {
            float s = interpolate(data, pos);
            // The gains move before they are used, so the last frame of a ramp plays at its
            // target, up to rounding.
            gl += il;
            gr += ir;
            out[2 * i] += s * gl;
            out[2 * i + 1] += s * gr;
            pos += step;
        }
        v.currentLeft = gl;
        v.currentRight = gr;
    }
    v.position = pos;
}

void mixSpan(Voice& v, const float* data, float* out, int count)
{
    if (v.rampFrames == 0 && v.currentLeft == 0.0f && v.currentRight == 0.0f) {
        // Silent: only the position moves.
        std::int64_t distance = static_cast<std::int64_t>(v.step) * count;
        // Moves as far as mixing would, so the boundary handling in mixVoice works the same for
        // silent voices.
        v.position += v.backward ? -distance : distance;
        return;
    }
    while (count > 0) {
        int n = count;
        bool ramp = v.rampFrames > 0;
        if (ramp)
            n = std::min(n, v.rampFrames);
        if (v.backward)
            ramp ? mixRun<true, true>(v, data, out, n) : mixRun<true, false>(v, data, out, n);
        else
            ramp ? mixRun<false, true>(v, data, out, n) : mixRun<false, false>(v, data, out, n);
        if (ramp) {
            v.rampFrames -= n;
            // Repeated float additions drift, so the end of a ramp sets the exact gain. The tests
            // for silence compare with 0.0f and would miss a fade that ended slightly off zero.
            if (v.rampFrames == 0) {
                v.currentLeft = static_cast<float>(v.rampTargetLeft) / 255.0f;
                v.currentRight = static_cast<float>(v.rampTargetRight) / 255.0f;
            }
        }
        out += 2 * n;
        count -= n;
    }
}

} // namespace

Mixer::Mixer()
{
    reset();
}

void Mixer::reset()
{
    for (int i = 0; i < kVoiceRecords; ++i) {
        voices_[i] = Voice{};
        voices_[i].index = i;
    }
}

void Mixer::mix(float* out, int frames)
{
    for (int i = 0; i < kMixedVoices; ++i)
        if (voices_[i].sample)
            mixVoice(voices_[i], out, frames);
}

void Mixer::mixVoice(Voice& v, float* out, int frames)
{
    // Compares with the running ramp's target, not the current gain, so an unchanged target does
    // not restart the ramp on every call. A new target in mid-ramp starts from the gain reached so
    // far; going from 0 to 255 adds 1/128 per frame.
    if (v.targetLeft != v.rampTargetLeft || v.targetRight != v.rampTargetRight) {
        float tl = static_cast<float>(v.targetLeft) / 255.0f;
        float tr = static_cast<float>(v.targetRight) / 255.0f;
        v.rampTargetLeft = v.targetLeft;
        v.rampTargetRight = v.targetRight;
        if (tl != v.currentLeft || tr != v.currentRight) {
            v.rampFrames = kRampFrames;
            v.rampLeft = (tl - v.currentLeft) / kRampFrames;
            v.rampRight = (tr - v.currentRight) / kRampFrames;
        } else {
            v.rampFrames = 0;
        }
    }
    if (v.releasing && v.rampFrames == 0 && v.currentLeft == 0.0f && v.currentRight == 0.0f) {
        v.sample = nullptr;
        return;
    }
    while (frames > 0 && v.sample) {
        const Sample& s = *v.sample;
        const std::int64_t loopStart = static_cast<std::int64_t>(s.loopStart) << 32;
        const std::int64_t loopEnd = static_cast<std::int64_t>(s.loopEnd()) << 32;
        const std::int64_t end = static_cast<std::int64_t>(s.length) << 32;
        const std::int64_t step = static_cast<std::int64_t>(v.step);
        std::int64_t available;
        if (v.backward) {
            std::int64_t distance = v.position - loopStart;
            // Counts the frames at or above the loop start, including the current one: 10 frames
            // above it with a step of 4 gives 10 / 4 + 1 = 3, at distances 10, 6 and 2. Both
            // divisions need a nonzero step.
            available = distance < 0 ? 0 : distance / step + 1;
        } else {
            // A looping voice already at or past its loop end plays on to the end of the sample
            // before it wraps.
            std::int64_t limit = (s.loopMode != LoopMode::Off && v.position < loopEnd) ? loopEnd : end;
            std::int64_t distance = limit - v.position;
            // Rounds up to count the positions below the limit: 10 frames left with a step of 4
            // gives 3, at offsets 0, 4 and 8.
            available = distance <= 0 ? 0 : (distance + step - 1) / step;
        }
        int n = static_cast<int>(std::min<std::int64_t>(available, frames));
        if (n > 0) {
            mixSpan(v, s.mixData.data(), out, n);
            out += 2 * n;
            frames -= n;
        }
        // The buffer filled up before the boundary. When both counts are equal the wrap below
        // still runs, so the next call starts from a valid position.
        if (n < available)
            break;
        // The position has reached a boundary.
        if (v.backward) {
            // Reflects the overshoot at the loop start; the clamp covers a step longer than the
            // loop.
            std::int64_t pos = 2 * loopStart - v.position;
            v.position = std::min(pos, loopEnd - 1);
            v.backward = false;
        } else if (s.loopMode == LoopMode::Forward) {
            std::int64_t length = loopEnd - loopStart;
            // The remainder handles overshoots of several loop lengths: with a loop from 100 to
            // 110, position 133 becomes 100 + 23 % 10 = 103.
            v.position = loopStart + (v.position - loopEnd) % length;
            if (v.position < loopStart)
                v.position = loopStart;
        } else if (s.loopMode == LoopMode::PingPong) {
            // The extra 1 is the smallest position unit: a voice exactly at the loop end turns
            // back just below it, inside the loop.
            std::int64_t pos = 2 * loopEnd - v.position - 1;
            v.position = std::max(pos, loopStart);
            v.backward = true;
        } else {
            v.sample = nullptr;
        }
    }
}

} // namespace korvex
