/*
 * Turns a song's pattern data into 16-bit stereo sound, one tick at a time. mixBlock runs tick()
 * whenever the previous tick's frames are used up, then has the mixer render up to the next tick
 * or the end of the block. The first tick of a row reads the cells through processRow, and the
 * later ticks continue slides, envelopes and vibrato through processTick. Both work on the
 * Channel's state and flags, and updateVoice then turns these into gains, position and step of a
 * mixer voice. Jumps and breaks leave their target in nextOrder_ and nextRow_, which tick() picks
 * up when the next row starts.
 */
#include "media/SongPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>

namespace korvex {

namespace {

// XM effect numbers (the letters A-Z continue the digits: A = 10 ... X = 33).
enum Effect : int {
    // A cell without an effect also reads as 0, so effectTick acts on arpeggio only when the
    // parameter is nonzero.
    kArpeggio = 0,
    kPortaUp = 1,
    kPortaDown = 2,
    kTonePorta = 3,
    kVibrato = 4,
    kTonePortaSlide = 5,
    kVibratoSlide = 6,
    kTremolo = 7,
    kSetPanning = 8,
    kSampleOffset = 9,
    kVolumeSlide = 10,
    kPositionJump = 11,
    kSetVolume = 12,
    kPatternBreak = 13,
    kExtended = 14,
    kSetSpeed = 15,
    kGlobalVolume = 16,
    kGlobalSlide = 17,
    kKeyOffEffect = 20,
    kEnvelopePosition = 21,
    kPanningSlide = 25,
    kMultiRetrigger = 27,
    kTremor = 29,
    kExtraFinePorta = 33,
};

// The floor is 1 because updateVoice takes a sum of 0 of period and delta to mean that there is no
// pitch to set.
constexpr int kMinPeriod = 1;
constexpr int kMaxPeriod = 65535;
constexpr double kMinFrequency = 100.0;
constexpr double kMaxFrequency = 1.0e6;

int clampVolume(int v)
{
    return std::clamp(v, 0, 64);
}

int clampPanning(int p)
{
    return std::clamp(p, 0, 255);
}

// Stores a nonzero parameter in `memory` and returns the value to use.
int remember(int& memory, int param)
{
    if (param != 0)
        memory = param;
    return memory;
}

// Gives the size of the wave without its sign; callers take the sign from the position, which runs
// from -32 to 31. Position 16 gives 256 for the sine and 128 for the ramp. Waveforms 2 and 3 both
// give the constant level.
int waveValue(int waveform, int position)
{
    switch (waveform & 3) {
    case 0:
        return static_cast<int>(std::fabs(std::sin(position * 2.0 * M_PI / 64.0)) * 256.0);
    case 1:
        return std::abs(position) * 8;
    default:
        return 255;
    }
}

} // namespace

SongPlayer::SongPlayer(Song& song) : song_(song)
{
    reset();
}

void SongPlayer::reset()
{
    mixer_.reset();
    globalVolume_ = song_.defaultGlobalVolume;
    globalSlide_ = 0;
    // -1 means that no row has asked for a jump, so order_ and row_ set below stand for the first
    // tick.
    nextOrder_ = -1;
    nextRow_ = -1;
    jumpNoted_ = false;
    speed_ = std::max<int>(song_.defaultSpeed, 1);
    setBpm(song_.defaultBpm);
    order_ = 0;
    row_ = 0;
    tick_ = 0;
    patternDelay_ = 0;
    // With no frames left, the next mixBlock runs a tick before it mixes anything.
    framesLeft_ = 0;
    timeMs_ = 0;
    songEnded_ = false;
    framesMixed_ = 0;
    songEndFrame_ = 0;
    // One bit for each of 256 orders times 256 rows, in 64-bit words: 1024 words.
    visited_.assign(256 * 256 / 64, 0);
    for (int i = 0; i < kMaxChannels; ++i) {
        channels_[i] = Channel{};
        channels_[i].voice = i;
        // Pointing at the empty sample lets the row code read the channel's sample before any note
        // has chosen one.
        channels_[i].sample = &song_.emptySample;
    }
}

void SongPlayer::setBpm(int bpm)
{
    bpm_ = std::max(bpm, 1);
    // A tick lasts 2.5 / BPM seconds. At 125 BPM that is 20 ms, or 882 frames at 44100 Hz. The
    // division needs the lower bound of 1 set above, and the frame count is kept at 1 or more so
    // that mixBlock always moves on.
    double tickMs = 1000.0 / (bpm_ * 2.0 / 5.0);
    framesPerTick_ = std::max(1, static_cast<int>(tickMs * kMixRate / 1000.0));
}

int SongPlayer::linearPeriod(int realNote, int finetune)
{
    // A semitone is 64 units and an octave 768, with higher notes having smaller periods. Note 48
    // with finetune 0 gives 7680 - 3072 = 4608, which updateVoice maps to 8363 Hz.
    return 7680 - realNote * 64 - finetune / 2;
}

int SongPlayer::amigaPeriod(int realNote, int finetune)
{
    // The period halves with every 12 notes: note 48 gives 2^7 * 13.375 = 1712, and note 60 gives
    // 856.
    auto base = [](int n) { return static_cast<int>(std::pow(2.0, (132 - n) / 12.0) * 13.375); };
    int c = base(realNote);
    // Finetune moves the period in a straight line towards the neighbouring note, in 128ths. For
    // note 48 and finetune 64, the neighbour is 1615, and 64 * 97 / -128 = -48 gives 1664. Note 0
    // uses the note above for negative values too, so that no note below 0 is needed.
    if (finetune >= 0 || realNote == 0)
        return c + finetune * (c - base(realNote + 1)) / -128;
    return c + (c - base(realNote - 1)) * -finetune / -128;
}

int SongPlayer::periodOf(int realNote, int finetune) const
{
    // Arpeggio and a sample's relative note can lead outside the table, so the note is held at its
    // ends.
    realNote = std::clamp(realNote, 0, 119);
    return song_.linearFrequencies() ? linearPeriod(realNote, finetune) : amigaPeriod(realNote, finetune);
}

// Returns null for instrument 0 (none chosen yet) and for numbers past the song's list; callers
// must check for it. Channel numbers are 1-based, the list is 0-based.
const Instrument* SongPlayer::instrumentOf(const Channel& ch) const
{
    if (ch.instrument < 1 || ch.instrument > static_cast<int>(song_.instruments.size()))
        return nullptr;
    return &song_.instruments[ch.instrument - 1];
}

// Falls back to the shared empty sample when the instrument, the note or the mapped index is out
// of range, so these cases silence the channel without a special path in the callers.
Sample* SongPlayer::lookupSample(int instrument, int note)
{
    if (instrument < 1 || instrument > static_cast<int>(song_.instruments.size()) || note < 0 || note >= 96)
        return &song_.emptySample;
    Instrument& inst = song_.instruments[instrument - 1];
    int index = inst.noteMap[note];
    if (index >= kMaxSamplesPerInstrument)
        return &song_.emptySample;
    return inst.samples[index];
}

PositionRecord SongPlayer::mixBlock(std::int16_t* out)
{
    std::fill(mixBuffer_.begin(), mixBuffer_.end(), 0.0f);
    int done = 0;
    while (done < kBlockFrames) {
        if (framesLeft_ == 0) {
            tick();
            framesLeft_ = framesPerTick_;
        }
        // Stops at whichever comes first, the end of the tick or of the block. With 882-frame
        // ticks and 884-frame blocks, the first block mixes 882 + 2 frames and the second starts
        // with the 880 left over.
        int n = std::min(framesLeft_, kBlockFrames - done);
        mixer_.mix(mixBuffer_.data() + 2 * done, n);
        framesMixed_ += n;
        timeMs_ += static_cast<std::uint32_t>(static_cast<float>(n) * (1.0f / 44100.0f) * 1000.0f);
        framesLeft_ -= n;
        done += n;
    }
    // Round to the nearest integer and saturate to 16 bits, eight values at
    // a time (the block size is a multiple of four frames).
    static_assert(kBlockFrames % 4 == 0);
    // The aligned loads rely on mixBuffer_ being aligned to 16 bytes and on i moving in steps of 8
    // floats. The store is unaligned because `out` belongs to the caller.
    for (int i = 0; i < 2 * kBlockFrames; i += 8) {
        __m128i lo = _mm_cvtps_epi32(_mm_load_ps(mixBuffer_.data() + i));
        __m128i hi = _mm_cvtps_epi32(_mm_load_ps(mixBuffer_.data() + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
    PositionRecord record;
    record.order = static_cast<std::uint8_t>(order_);
    record.row = static_cast<std::uint8_t>(row_);
    record.timeMs = timeMs_;
    return record;
}

// Advances the song by one tick. The target of a jump is taken up here and not when the effect is
// read, so order_ and row_ keep naming the sounding row through all its ticks.
void SongPlayer::tick()
{
    const int channels = song_.channelCount;
    if (tick_ == 0) {
        if (nextOrder_ >= 0)
            order_ = nextOrder_;
        if (nextRow_ >= 0)
            row_ = nextRow_;
        nextOrder_ = -1;
        nextRow_ = -1;
        jumpNoted_ = false;
        const Pattern& pattern = song_.patterns[song_.orders[order_]];
        // A break may name a row that the new pattern does not have; it then starts at row 0.
        if (row_ >= pattern.rows)
            row_ = 0;
        // Order 2, row 5 is bit 517: word 8, bit 5.
        std::size_t bit = static_cast<std::size_t>(order_) * 256 + static_cast<std::size_t>(row_);
        if (!songEnded_ && (visited_[bit / 64] & (std::uint64_t{1} << (bit % 64)))) {
            songEnded_ = true;
            // The tick runs before its own frames are mixed, so framesMixed_ is exactly where the
            // repeated row begins.
            songEndFrame_ = framesMixed_;
        }
        visited_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        for (int c = 0; c < channels; ++c)
            processRow(channels_[c], song_.cell(song_.orders[order_], row_, c));
        // No effect chose a row, so the song moves on by itself. A pattern loop sets only
        // nextRow_, which leaves the order as it is; the order advances here only after the
        // pattern's last row.
        if (nextRow_ < 0) {
            nextRow_ = row_ + 1;
            if (nextRow_ >= pattern.rows) {
                nextRow_ = 0;
                if (nextOrder_ < 0) {
                    nextOrder_ = order_ + 1;
                    if (nextOrder_ >= song_.songLength)
                        nextOrder_ = song_.restartPosition;
                }
            }
        }
    } else {
        for (int c = 0; c < channels; ++c)
            processTick(channels_[c]);
    }
    ++tick_;
    // A pattern delay lengthens the row without reading its cells again. At speed 6 with a delay
    // of 2, patternDelay_ is 12 and the row lasts 18 ticks, of which 17 go through processTick.
    if (tick_ >= speed_ + patternDelay_) {
        patternDelay_ = 0;
        tick_ = 0;
    }
}

// Puts volume, panning, envelopes and fadeout back to their starting state. It must run before the
// volume column and the row's effect, since both may replace the sample's default volume or
// panning.
void SongPlayer::resetForInstrument(Channel& ch)
{
    ch.volume = ch.sample->volume;
    ch.panning = ch.sample->panning;
    ch.volumeEnvelope = EnvelopeState{};
    // 64 for volume and 32 for panning are the neutral outputs. An instrument whose envelope is
    // off never steps it, so these values stay in force while the key is held.
    ch.volumeEnvelope.output = 64;
    ch.panningEnvelope = EnvelopeState{};
    ch.panningEnvelope.output = 32;
    ch.fadeoutVolume = 65536;
    ch.keyOff = false;
    ch.autoVibratoPosition = 0;
    ch.autoVibratoSweep = 0;
    // A waveform number of 4 or more asks for the wave to carry on across notes; the low nibble
    // governs vibrato and the high nibble tremolo.
    if ((ch.waveControl & 0x0F) < 4)
        ch.vibratoPosition = 0;
    if (((ch.waveControl >> 4) & 0x0F) < 4)
        ch.tremoloPosition = 0;
    ch.tremorCounter = 0;
    ch.flags |= kUpdateVolume | kUpdatePanning;
}

// Handles a row's first tick. The order matters: choose the sample, compute the period, reset for
// the instrument, then apply the volume column, key-off, envelopes and effect, each of which may
// override what came before. updateVoice comes last and sends the result to the mixer.
void SongPlayer::processRow(Channel& ch, const Cell& cell)
{
    // Kept so that a note delay can put back the old sound after the row has been worked through.
    const int savedVolume = ch.volume;
    const int savedPeriod = ch.period;
    const int savedPanning = ch.panning;
    // Tone portamento from the effect or from the volume column keeps the
    // sample playing and slides to the new note instead of starting it.
    const bool porta = cell.effect == kTonePorta || cell.effect == kTonePortaSlide || cell.volume >= 0xF0;
    const bool hasNote = cell.note != 0 && cell.note != kKeyOff;

    // Instrument, note and the sample they select.
    if (!porta) {
        if (cell.instrument != 0)
            ch.instrument = cell.instrument;
        // Cells count notes from 1, with 0 for no note; the channel counts from 0.
        if (hasNote)
            ch.note = cell.note - 1;
        ch.sample = lookupSample(ch.instrument, ch.note);
    }
    // A tremolo that ends leaves its last level behind; then the row's
    // effect takes over.
    if (ch.previousEffect == kTremolo && cell.effect != kTremolo)
        ch.volume = clampVolume(ch.volume + ch.volumeDelta);
    // Cleared after the tremolo's level has been folded into the volume, so the offset is not
    // counted twice.
    ch.volumeDelta = 0;
    ch.flags = 0;
    ch.effect = cell.effect;
    ch.parameter = cell.parameter;
    ch.volumeColumn = cell.volume;
    ch.previousEffect = cell.effect;
    ch.sampleOffset = 0;
    ch.delayPending = false;
    // The note's period, and a trigger for it.
    if (hasNote) {
        int realNote = cell.note - 1 + ch.sample->relativeNote;
        // Computed for a tone portamento as well, where it becomes the slide's target while
        // ch.period stays at the pitch now heard.
        ch.notePeriod = periodOf(realNote, ch.sample->finetune);
        if (!porta) {
            ch.period = ch.notePeriod;
            ch.realNote = std::clamp(realNote, 0, 119);
        }
        // Set for a portamento too: volumeColumnRow and effectRow read the flag as "a new note was
        // given", store the target and then clear it, so the sample is not restarted.
        ch.flags |= kUpdateTrigger;
    }
    ch.periodDelta = 0;
    ch.flags |= kUpdateFrequency | kUpdateVolume | kUpdatePanning;
    if (cell.instrument != 0)
        resetForInstrument(ch);
    volumeColumnRow(ch, cell.volume);
    // Must follow resetForInstrument, which clears keyOff; otherwise an instrument number on the
    // same row would cancel the release.
    if (cell.note == kKeyOff || cell.effect == kKeyOffEffect)
        ch.keyOff = true;
    // Stepped before the effect, so an effect that sets the envelope position has the last word on
    // this tick.
    stepEnvelopes(ch);
    effectRow(ch, cell);
    if (cell.effect == kExtended && (cell.parameter >> 4) == 0xD && (cell.parameter & 0x0F) != 0) {
        // Note delay: nothing of this row is heard before its tick.
        ch.volume = savedVolume;
        ch.period = savedPeriod;
        ch.panning = savedPanning;
        ch.flags = 0;
        // processTick plays the note when its tick comes. If the delay is not shorter than the
        // row, that tick never comes, and the next row drops the pending note.
        ch.delayPending = true;
        return;
    }
    autoVibrato(ch);
    updateVoice(ch);
}

void SongPlayer::volumeColumnRow(Channel& ch, int vc)
{
    int x = vc & 0x0F;
    switch (vc >> 4) {
    case 1: case 2: case 3: case 4:
        // 0x10 to 0x4F carry volumes 0 to 63: 0x30 gives 32. The full volume of 64 needs 0x50,
        // handled below.
        ch.volume = vc - 0x10;
        break;
    case 5:
        if (vc == 0x50)
            ch.volume = 64;
        break;
    case 6: case 8:
        ch.volume = clampVolume(ch.volume - x);
        break;
    case 7: case 9:
        ch.volume = clampVolume(ch.volume + x);
        break;
    case 0xA:
        ch.vibratoSpeed = x;
        break;
    case 0xB:
        ch.vibratoDepth = x;
        break;
    case 0xC:
        ch.panning = x * 16;
        break;
    case 0xD:
        ch.panning = clampPanning(ch.panning - x);
        break;
    case 0xE:
        ch.panning = clampPanning(ch.panning + x);
        break;
    case 0xF:
        // The nibble is scaled to the range of the effect's own parameter, so 0xF2 sets a speed of
        // 32. Zero keeps the last speed.
        if (x != 0)
            ch.tonePortaSpeed = x * 16;
        // A row without a note leaves the flag clear, and the slide goes on towards its earlier
        // target.
        if (ch.flags & kUpdateTrigger)
            ch.targetPeriod = ch.notePeriod;
        ch.flags &= static_cast<std::uint8_t>(~kUpdateTrigger);
        break;
    default:
        break;
    }
}

// Moves both envelopes and the fadeout one tick on. A stopped envelope is no longer stepped and
// holds its last output.
void SongPlayer::stepEnvelopes(Channel& ch)
{
    const Instrument* inst = instrumentOf(ch);
    if (inst && (inst->volumeEnvelope.type & kEnvelopeOn)) {
        if (!ch.volumeEnvelope.stopped)
            stepEnvelope(ch.volumeEnvelope, inst->volumeEnvelope, ch.keyOff);
    } else if (ch.keyOff) {
        // Without a volume envelope, key-off silences the note at once; a fadeout is heard only
        // with an envelope.
        ch.volumeEnvelope.output = 0;
    }
    if (inst && (inst->panningEnvelope.type & kEnvelopeOn) && !ch.panningEnvelope.stopped)
        stepEnvelope(ch.panningEnvelope, inst->panningEnvelope, ch.keyOff);
    if (ch.keyOff) {
        // The fadeout is taken off on every tick after key-off: a value of 1024 reaches silence in
        // 65536 / 1024 = 64 ticks. With no instrument the whole range goes in one step.
        int fadeout = inst ? static_cast<int>(inst->fadeout) : 65536;
        ch.fadeoutVolume = std::max(0, ch.fadeoutVolume - fadeout);
        ch.flags |= kUpdateVolume;
    }
}

// st.point is the point the envelope is heading for. When st.tick reaches its x, the slope to the
// following point is worked out; between points the slope is just added. From (0, 64) to (16, 32)
// the delta is -131072, or -2 a tick, so the outputs run 64, 62, 60.
void SongPlayer::stepEnvelope(EnvelopeState& st, const Envelope& env, bool keyOff)
{
    if (st.point < env.count && env.points[st.point].x == st.tick) {
        // Checked before the last-point test, so a loop that ends on the last point keeps running
        // instead of stopping.
        if ((env.type & kEnvelopeLoop) && st.point == env.loopEnd) {
            st.point = env.loopStart;
            st.tick = env.points[st.point].x;
        }
        const EnvelopePoint& p = env.points[st.point];
        if (st.point == env.count - 1) {
            st.output = p.y;
            st.stopped = true;
            return;
        }
        // Returning without advancing the tick brings the next call back to this same point, which
        // holds the level until key-off.
        if ((env.type & kEnvelopeSustain) && st.point == env.sustain && !keyOff) {
            st.output = p.y;
            return;
        }
        const EnvelopePoint& next = env.points[st.point + 1];
        int dx = next.x - p.x;
        st.delta = dx == 0 ? 0 : (next.y - p.y) * 65536 / dx;
        // Starting afresh from the point's own y keeps the slope's rounding error from building up
        // from one segment to the next.
        st.value = p.y * 65536;
        ++st.point;
    } else {
        st.value += st.delta;
    }
    st.output = std::clamp(st.value >> 16, 0, 64);
    ++st.tick;
}

void SongPlayer::setEnvelopePosition(EnvelopeState& st, const Envelope& env, int tick)
{
    st.tick = tick;
    st.stopped = false;
    int i = 0;
    // Finds the last point at or before the tick; the position is then interpolated from there.
    while (i + 1 < env.count && env.points[i + 1].x <= tick)
        ++i;
    const EnvelopePoint& p = env.points[i];
    if (i + 1 >= env.count) {
        st.point = i;
        st.delta = 0;
        st.value = p.y * 65536;
        st.output = p.y;
        // Exactly on the last point, stopping is left to the next stepEnvelope, which recognises
        // it as the end.
        if (tick > p.x)
            st.stopped = true;
        return;
    }
    const EnvelopePoint& next = env.points[i + 1];
    int dx = next.x - p.x;
    st.delta = dx == 0 ? 0 : (next.y - p.y) * 65536 / dx;
    st.value = p.y * 65536 + st.delta * (tick - p.x);
    // On a point, stepEnvelope must still visit it to apply loop, sustain and slope; between
    // points it heads for the next one.
    st.point = tick == p.x ? i : i + 1;
    st.output = std::clamp(st.value >> 16, 0, 64);
}

// The upper nibble slides up and wins if both are set: 0x24 adds 2. It serves channel and global
// volume alike, as both run from 0 to 64.
void SongPlayer::volumeSlide(int& volume, int param)
{
    int x = param >> 4;
    int y = param & 0x0F;
    if (x != 0)
        volume = std::min(64, volume + x);
    else
        volume = std::max(0, volume - y);
}

// Sets the pitch offset for the current position but does not move on. The callers in processTick
// and effectTick advance the position, so a row's first tick leaves it in place.
void SongPlayer::applyVibrato(Channel& ch)
{
    int value = waveValue(ch.waveControl & 3, ch.vibratoPosition);
    // The offset is cut to a multiple of 4. At position 16 with the sine and depth 4, 256 * 4 / 32
    // = 32 units, half a semitone in the linear table.
    int delta = (value * ch.vibratoDepth / 32) & ~3;
    ch.periodDelta = ch.vibratoPosition < 0 ? delta : -delta;
    // A linear-table delta raises the pitch, an Amiga one lowers it; the
    // vibrato starts downwards in both tables.
    if (!song_.linearFrequencies())
        ch.periodDelta = -ch.periodDelta;
    ch.flags |= kUpdateFrequency;
}

// The swing goes into volumeDelta and leaves ch.volume alone, limited so that their sum stays
// within 0 to 64. Volume 60 with a swing of 16 gives a delta of 4.
void SongPlayer::applyTremolo(Channel& ch)
{
    int waveform = (ch.waveControl >> 4) & 3;
    int value = waveValue(waveform == 3 ? 0 : waveform, ch.tremoloPosition);
    int delta = value * ch.tremoloDepth / 64;
    if (ch.tremoloPosition < 0)
        ch.volumeDelta = std::max(-delta, -ch.volume);
    else
        ch.volumeDelta = std::min(delta, 64 - ch.volume);
    ch.tremoloPosition += ch.tremoloSpeed;
    if (ch.tremoloPosition >= 32)
        ch.tremoloPosition -= 64;
    ch.flags |= kUpdateVolume;
}

void SongPlayer::tremorStep(Channel& ch)
{
    // The volume is muted through the delta, so it returns unharmed. With tremorOn 3 and tremorOff
    // 2, counters 0 to 2 sound and 3 and 4 are silent. The counter runs on across rows until an
    // instrument number resets it.
    ch.volumeDelta = ch.tremorCounter >= ch.tremorOn ? -ch.volume : 0;
    if (++ch.tremorCounter >= ch.tremorOn + ch.tremorOff)
        ch.tremorCounter = 0;
    ch.flags |= kUpdateVolume;
}

// Slides towards the target and stops exactly on it. At speed 8 the step is 32, so going from 4608
// to 4480 takes four ticks. A target of 0 means that no note has been given to slide to.
void SongPlayer::tonePortamento(Channel& ch)
{
    int speed = 4 * ch.tonePortaSpeed;
    if (ch.targetPeriod == 0)
        return;
    if (ch.period < ch.targetPeriod)
        ch.period = std::min(ch.period + speed, ch.targetPeriod);
    else if (ch.period > ch.targetPeriod)
        ch.period = std::max(ch.period - speed, ch.targetPeriod);
    ch.flags |= kUpdateFrequency;
}

// Carries out what belongs to a row's first tick: immediate changes, jumps and fine slides. For
// ordinary slides it only stores the parameter, and effectTick does the sliding on the later
// ticks.
void SongPlayer::effectRow(Channel& ch, const Cell& cell)
{
    const int param = cell.parameter;
    const int x = param >> 4;
    const int y = param & 0x0F;
    switch (cell.effect) {
    case kPortaUp:
        remember(ch.portaUp, param);
        break;
    case kPortaDown:
        remember(ch.portaDown, param);
        break;
    case kTonePorta:
        remember(ch.tonePortaSpeed, param);
        [[fallthrough]];
    case kTonePortaSlide:
        if (cell.effect == kTonePortaSlide)
            remember(ch.volumeSlide, param);
        // Turns the row's new note, if there is one, into the slide's target and prevents a
        // restart of the sample.
        if (ch.flags & kUpdateTrigger)
            ch.targetPeriod = ch.notePeriod;
        ch.flags &= static_cast<std::uint8_t>(~kUpdateTrigger);
        break;
    case kVibrato:
        if (x != 0)
            ch.vibratoSpeed = x;
        if (y != 0)
            ch.vibratoDepth = y;
        applyVibrato(ch);
        break;
    case kVibratoSlide:
        remember(ch.volumeSlide, param);
        applyVibrato(ch);
        break;
    case kTremolo:
        if (x != 0)
            ch.tremoloSpeed = x;
        if (y != 0)
            ch.tremoloDepth = y;
        break;
    case kSetPanning:
        ch.panning = param;
        break;
    case kSampleOffset: {
        // The parameter counts blocks of 256 frames, so 0x10 starts at frame 4096. The offset
        // matters only if the voice is triggered.
        std::uint32_t offset = static_cast<std::uint32_t>(remember(ch.offsetMemory, param)) * 256;
        if (offset < ch.sample->loopEnd()) {
            ch.sampleOffset = offset;
        } else {
            ch.sampleOffset = 0;
            // An offset at or past the loop end starts no new note; the voice already playing goes
            // back to its first frame instead.
            ch.flags |= kUpdateRewind;
            ch.flags &= static_cast<std::uint8_t>(~kUpdateTrigger);
        }
        break;
    }
    case kVolumeSlide:
        remember(ch.volumeSlide, param);
        break;
    case kPositionJump:
        nextOrder_ = param < song_.songLength ? param : 0;
        nextRow_ = 0;
        // Tells a pattern break in a later channel to keep the jump's order and change only the
        // row.
        jumpNoted_ = true;
        break;
    case kSetVolume:
        ch.volume = clampVolume(param);
        break;
    case kPatternBreak: {
        // The two nibbles are decimal digits: 0x25 means row 25. Results above 63 become row 0.
        int row = x * 10 + y;
        nextRow_ = row > 63 ? 0 : row;
        if (!jumpNoted_) {
            nextOrder_ = order_ + 1;
            if (nextOrder_ >= song_.songLength)
                nextOrder_ = 0;
        }
        break;
    }
    case kExtended:
        switch (x) {
        case 1:
            // Fine slides act once, here on the first tick, in steps of 4 units; the extra fine
            // ones below move single units.
            ch.period = std::max(kMinPeriod, ch.period - 4 * remember(ch.finePortaUp, y));
            break;
        case 2:
            ch.period = std::min(kMaxPeriod, ch.period + 4 * remember(ch.finePortaDown, y));
            break;
        case 4:
            ch.waveControl = (ch.waveControl & 0xF0) | y;
            break;
        case 5:
            if (ch.sample != &song_.emptySample)
                ch.sample->finetune = static_cast<std::int8_t>(y);
            break;
        case 6:
            if (y == 0) {
                ch.loopRow = row_;
            } else {
                // Counts the repeats still to come. With y = 2 the counter goes 2, 1, 0 on
                // successive visits, so the section is heard three times.
                ch.loopCounter = ch.loopCounter == 0 ? y : ch.loopCounter - 1;
                if (ch.loopCounter != 0) {
                    nextRow_ = ch.loopRow;
                    // The rows about to be repeated are marked as unplayed, since otherwise tick()
                    // would take the loop for the end of the song.
                    for (int r = ch.loopRow; r <= row_; ++r) {
                        std::size_t bit = static_cast<std::size_t>(order_) * 256 + static_cast<std::size_t>(r);
                        visited_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
                    }
                }
            }
            break;
        case 7:
            ch.waveControl = (ch.waveControl & 0x0F) | (y << 4);
            break;
        case 8:
            ch.panning = y * 16;
            break;
        case 0xA:
            ch.volume = std::min(64, ch.volume + remember(ch.fineVolumeUp, y));
            break;
        case 0xB:
            ch.volume = std::max(0, ch.volume - remember(ch.fineVolumeDown, y));
            break;
        case 0xE:
            patternDelay_ = y * speed_;
            break;
        default:
            break;
        }
        break;
    case kSetSpeed:
        if (param == 0)
            break; // speed 0 would stop the row counter for good
        // The same effect sets both tempo values: parameters below 32 are ticks per row, the rest
        // are BPM.
        if (param < 32)
            speed_ = param;
        else
            setBpm(param);
        break;
    case kGlobalVolume:
        // Shared by all channels. Each reads it in updateVoice, so channels handled earlier in
        // this tick follow on the next one.
        globalVolume_ = std::min(64, param);
        break;
    case kGlobalSlide:
        remember(globalSlide_, param);
        break;
    case kEnvelopePosition: {
        const Instrument* inst = instrumentOf(ch);
        if (inst && (inst->volumeEnvelope.type & kEnvelopeOn))
            setEnvelopePosition(ch.volumeEnvelope, inst->volumeEnvelope, param);
        break;
    }
    case kPanningSlide:
        remember(ch.panningSlide, param);
        break;
    case kMultiRetrigger:
        if (x != 0)
            ch.retrigVolume = x;
        if (y != 0)
            ch.retrigInterval = y;
        break;
    case kTremor:
        remember(ch.tremorMemory, param);
        // One is added to each nibble, so 0x21 gives 3 ticks on and 2 off, and the cycle is at
        // least 2 ticks long.
        ch.tremorOn = (ch.tremorMemory >> 4) + 1;
        ch.tremorOff = (ch.tremorMemory & 0x0F) + 1;
        tremorStep(ch);
        break;
    case kExtraFinePorta:
        if (x == 1)
            ch.period = std::max(kMinPeriod, ch.period - remember(ch.extraFineUp, y));
        else if (x == 2)
            ch.period = std::min(kMaxPeriod, ch.period + remember(ch.extraFineDown, y));
        break;
    default:
        break;
    }
}

// Handles each tick after a row's first. A delayed row does nothing until its tick arrives;
// otherwise envelopes, volume column, effect and auto-vibrato update the channel before
// updateVoice reads the result.
void SongPlayer::processTick(Channel& ch)
{
    const int x = ch.parameter >> 4;
    const int y = ch.parameter & 0x0F;
    if (ch.delayPending) {
        if (ch.effect == kExtended && x == 0xD && tick_ == y) {
            ch.delayPending = false;
            ch.flags = kUpdateFrequency | kUpdateVolume | kUpdatePanning | kUpdateTrigger;
            resetForInstrument(ch);
            ch.period = ch.notePeriod;
            ch.periodDelta = 0;
            volumeColumnRow(ch, ch.volumeColumn);
            autoVibrato(ch);
            updateVoice(ch);
        }
        return;
    }
    ch.flags = kUpdateFrequency | kUpdateVolume | kUpdatePanning;
    stepEnvelopes(ch);

    const int vc = ch.volumeColumn;
    const int vx = vc & 0x0F;
    switch (vc >> 4) {
    case 6:
        ch.volume = clampVolume(ch.volume - vx);
        break;
    case 7:
        ch.volume = clampVolume(ch.volume + vx);
        break;
    case 0xB:
        ch.vibratoDepth = vx;
        applyVibrato(ch);
        ch.vibratoPosition += ch.vibratoSpeed;
        // Speeds are at most 15, so one subtraction brings the position back into -32 to 31.
        if (ch.vibratoPosition >= 32)
            ch.vibratoPosition -= 64;
        break;
    case 0xD:
        ch.panning = clampPanning(ch.panning - vx);
        break;
    case 0xE:
        ch.panning = clampPanning(ch.panning + vx);
        break;
    case 0xF:
        tonePortamento(ch);
        break;
    default:
        break;
    }

    effectTick(ch);
    autoVibrato(ch);
    updateVoice(ch);
}

void SongPlayer::effectTick(Channel& ch)
{
    const int param = ch.parameter;
    const int x = param >> 4;
    const int y = param & 0x0F;
    switch (ch.effect) {
    case kArpeggio:
        if (param != 0) {
            // Cycles through base note, upper nibble and lower nibble: 0x47 gives +4 on tick 1, +7
            // on tick 2 and 0 on tick 3.
            int offset = tick_ % 3 == 1 ? x : (tick_ % 3 == 2 ? y : 0);
            // Linear periods have a fixed 64 units per semitone, and updateVoice treats a positive
            // delta as a rise. Amiga steps vary with the note, so there the delta is the
            // difference of two periods.
            if (song_.linearFrequencies())
                ch.periodDelta = offset * 64;
            else
                ch.periodDelta = periodOf(ch.realNote + offset, ch.sample->finetune) -
                                 periodOf(ch.realNote, ch.sample->finetune);
        }
        break;
    case kPortaUp:
        ch.period = std::max(56, ch.period - 4 * ch.portaUp);
        break;
    case kPortaDown:
        ch.period = std::min(kMaxPeriod, ch.period + 4 * ch.portaDown);
        break;
    case kTonePorta:
        tonePortamento(ch);
        break;
    case kVibrato:
    case kVibratoSlide:
        applyVibrato(ch);
        ch.vibratoPosition += ch.vibratoSpeed;
        if (ch.vibratoPosition >= 32)
            ch.vibratoPosition -= 64;
        if (ch.effect == kVibratoSlide)
            volumeSlide(ch.volume, ch.volumeSlide);
        break;
    case kTonePortaSlide:
        tonePortamento(ch);
        volumeSlide(ch.volume, ch.volumeSlide);
        break;
    case kTremolo:
        applyTremolo(ch);
        break;
    case kVolumeSlide:
        volumeSlide(ch.volume, ch.volumeSlide);
        break;
    case kExtended:
        // The test for y = 0 also guards the remainder against a division by zero.
        if (x == 9 && y != 0 && tick_ % y == 0)
            ch.flags |= kUpdateTrigger;
        else if (x == 0xC && tick_ == y)
            ch.volume = 0;
        break;
    case kGlobalSlide:
        volumeSlide(globalVolume_, globalSlide_);
        break;
    case kPanningSlide: {
        int px = ch.panningSlide >> 4;
        int py = ch.panningSlide & 0x0F;
        ch.panning = px != 0 ? std::min(255, ch.panning + px) : std::max(0, ch.panning - py);
        break;
    }
    case kMultiRetrigger:
        if (ch.retrigInterval != 0 && tick_ % ch.retrigInterval == 0) {
            // Each retrigger changes the volume according to the stored nibble; 0 and 8 leave it
            // alone. From 48, case 6 gives 32; from 40, case 15 gives 80, which the clamp below
            // cuts to 64.
            int v = ch.volume;
            switch (ch.retrigVolume) {
            case 1: v -= 1; break;
            case 2: v -= 2; break;
            case 3: v -= 4; break;
            case 4: v -= 8; break;
            case 5: v -= 16; break;
            case 6: v = v * 2 / 3; break;
            case 7: v = v / 2; break;
            case 9: v += 1; break;
            case 10: v += 2; break;
            case 11: v += 4; break;
            case 12: v += 8; break;
            case 13: v += 16; break;
            case 14: v = v * 3 / 2; break;
            case 15: v = v * 2; break;
            default: break;
            }
            ch.volume = clampVolume(v);
            ch.flags |= kUpdateTrigger;
        }
        break;
    case kTremor:
        tremorStep(ch);
        break;
    default:
        break;
    }
}

// Adds the instrument's own vibrato, kept apart from periodDelta so that it combines with the
// effects. The position runs over 256 steps, and each waveform swings within -64 to 64 before
// depth is applied.
void SongPlayer::autoVibrato(Channel& ch)
{
    ch.autoVibrato = 0;
    const Instrument* inst = instrumentOf(ch);
    if (!inst || inst->vibratoDepth == 0)
        return;
    int pos = ch.autoVibratoPosition;
    int value;
    switch (inst->vibratoType & 3) {
    case 0:
        value = static_cast<int>(std::sin(pos * 2.0 * M_PI / 256.0) * 64.0);
        break;
    case 1:
        value = pos < 128 ? 64 : -64;
        break;
    case 2:
        value = 64 - pos / 2;
        break;
    default:
        value = pos / 2 - 64;
        break;
    }
    value *= inst->vibratoDepth;
    // The sweep fades the vibrato in: with a sweep of 10, the first tick has none and the sixth
    // has half the depth. Once the counter reaches the sweep, the full depth applies.
    if (ch.autoVibratoSweep < inst->vibratoSweep) {
        value = value * ch.autoVibratoSweep / inst->vibratoSweep;
        ++ch.autoVibratoSweep;
    }
    ch.autoVibrato = value / 64;
    ch.autoVibratoPosition = (pos + inst->vibratoRate) & 255;
    ch.flags |= kUpdateFrequency;
}

// Starts the channel's sample. If the current voice still has one, the new note moves to the
// partner voice 32 places away, so the old one can fade out. `v` is a reference so that
// updateVoice goes on with the new voice.
void SongPlayer::trigger(Channel& ch, Voice*& v)
{
    if (v->sample) {
        int partnerIndex = v->index < 32 ? v->index + 32 : v->index - 32;
        Voice& partner = mixer_.voice(partnerIndex);
        partner = *v;
        // The copy also overwrote the partner's index, so it is set again. periodKey, frequency
        // and step come across together and still belong to one another.
        partner.index = partnerIndex;
        v->targetLeft = 0;
        v->targetRight = 0;
        v->releasing = true;
        ch.voice = partnerIndex;
        v = &partner;
    }
    const Sample* s = ch.sample;
    v->sample = s->length != 0 ? s : nullptr;
    // Positions are fixed point with 32 fraction bits, so frame 4096 becomes 4096 << 32.
    v->position = static_cast<std::int64_t>(ch.sampleOffset < s->loopEnd() ? ch.sampleOffset : 0) << 32;
    v->backward = false;
    v->releasing = false;
    // The copy brought along the old note's gains and ramp; the new note has to begin from
    // silence.
    v->currentLeft = 0;
    v->currentRight = 0;
    v->rampFrames = 0;
    v->rampTargetLeft = 0;
    v->rampTargetRight = 0;
}

// Last step of a channel's tick: all changes to period, volume and panning must be made before it.
// It writes to the voice just what the flags ask for.
void SongPlayer::updateVoice(Channel& ch)
{
    Voice* v = &mixer_.voice(ch.voice);
    const int delta = ch.periodDelta + ch.autoVibrato;
    if (ch.period + delta == 0)
        ch.flags &= static_cast<std::uint8_t>(~kUpdateFrequency);
    // Done before the rest because it may switch `v` to another voice, which must receive the
    // gains and the step.
    if (ch.flags & kUpdateTrigger)
        trigger(ch, v);
    if (ch.flags & (kUpdateVolume | kUpdatePanning)) {
        float volume = static_cast<float>(std::max(0, ch.volume + ch.volumeDelta)) *
                       static_cast<float>(ch.volumeEnvelope.output) * static_cast<float>(ch.fadeoutVolume) *
                       static_cast<float>(globalVolume_) * 255.0f / 34359738368.0f;
        int vol = static_cast<int>(volume);
        int pan = ch.panning;
        // The envelope swings around 32, and its reach shrinks towards the edges. Panning 192 with
        // output 48 gives 16 * 64 / 32 = 32, so 224.
        pan += (ch.panningEnvelope.output - 32) * (128 - std::abs(ch.panning - 128)) / 32;
        pan = clampPanning(pan);
        v->volume = vol;
        v->panning = pan;
        // Volume is shared out in proportion to panning: 127 at panning 128 gives 63 on both
        // sides.
        v->targetLeft = vol * (255 - pan) / 255;
        v->targetRight = vol * pan / 255;
    }
    if ((ch.flags & kUpdateFrequency) && v->periodKey != ch.period + delta) {
        int period = ch.period + delta;
        v->periodKey = period;
        double frequency;
        // The linear table adds the delta to the exponent, so a positive one raises the pitch; in
        // the Amiga table it enlarges the divisor and lowers it. Linear period 4608 and Amiga
        // period 1712 both give about 8363 Hz.
        if (song_.linearFrequencies())
            frequency = 8363.0 * std::pow(2.0, (4608.0 - ch.period + delta) / 768.0);
        else
            frequency = period > 0 ? 14317056.0 / period : kMinFrequency;
        frequency = std::clamp(frequency, kMinFrequency, kMaxFrequency);
        v->frequency = frequency;
        // The step is the distance in sample frames per output frame, with 32 fraction bits: 22050
        // Hz at a 44100 Hz mix rate gives 2^31, half a frame.
        v->step = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(frequency / kMixRate * 4294967296.0));
    }
    if (ch.flags & kUpdateRewind)
        v->position = 0;
}

} // namespace korvex
