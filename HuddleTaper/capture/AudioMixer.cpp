#include "capture/AudioMixer.h"

#include "capture/MixerWriterSide.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

enum class SampleKind { float32, int16, silent };

// One NaN or infinity from a source would otherwise reach the levels and gains and latch there.
float finiteOrZero(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// The frames of one delivered buffer, read by the rules of the mixer: samples past the data
// end read as 0.0, and a format that is not linear PCM reads as silence.
struct FrameReader {
    const std::byte* bytes = nullptr;
    std::size_t length = 0;
    std::size_t bytesPerFrame = 0;
    std::uint32_t channels = 0;
    std::int64_t frameCount = 0;
    SampleKind kind = SampleKind::silent;

    std::size_t sampleSize() const { return kind == SampleKind::int16 ? 2 : 4; }

    float sampleAt(std::size_t offset) const {
        if (kind == SampleKind::silent || offset + sampleSize() > length)
            return 0.0f;
        if (kind == SampleKind::float32) {
            float value;
            std::memcpy(&value, bytes + offset, sizeof value);
            return finiteOrZero(value);
        }
        std::int16_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return float(value) / 32768.0f;
    }
    float first(std::int64_t frame) const { return sampleAt(std::size_t(frame) * bytesPerFrame); }
    // True when every frame holds `samples` whole 32-bit floats, so they can be read directly.
    bool floatFramesHold(std::size_t samples) const {
        return kind == SampleKind::float32 && samples * 4 <= bytesPerFrame;
    }
    float floatAt(std::int64_t frame, std::size_t sample) const {
        float value;
        std::memcpy(&value, bytes + std::size_t(frame) * bytesPerFrame + sample * 4, sizeof value);
        return finiteOrZero(value);
    }
    float second(std::int64_t frame) const {
        return sampleAt(std::size_t(frame) * bytesPerFrame + sampleSize());
    }
};

std::optional<FrameReader> readerFor(const AudioBufferView& buffer) {
    if (!buffer.data || !buffer.description)
        return std::nullopt;
    const AudioStreamDescription& d = *buffer.description;
    if (d.bytesPerFrame == 0)
        return std::nullopt;
    FrameReader r;
    r.bytes = buffer.data;
    r.length = buffer.size;
    r.bytesPerFrame = d.bytesPerFrame;
    r.channels = d.channelsPerFrame;
    r.frameCount = std::int64_t(r.length / r.bytesPerFrame);
    if (d.formatID == AudioStreamDescription::kFormatLinearPCM)
        r.kind = (d.formatFlags & AudioStreamDescription::kFormatFlagIsFloat) ? SampleKind::float32
                                                                              : SampleKind::int16;
    return r;
}

float floored(float meanSquare) {
    return meanSquare <= AudioMixer::kMeanSquareFloor ? AudioMixer::kMeanSquareFloor : meanSquare;
}

// NaN (two huge samples of opposite sign under gain) reads as silence. Selects rather than
// branches, so a loop over it vectorises.
float clipped(float x) {
    float y = x > 1.0f ? 1.0f : x;
    y = x <= -1.0f ? -1.0f : y;
    return x == x ? y : 0.0f;
}

float limitedGain(float target) {
    if (target <= AudioMixer::kMinGain)
        return AudioMixer::kMinGain;
    if (target > AudioMixer::kMaxGain)
        return AudioMixer::kMaxGain;
    return target;
}

// Mixes runs of contiguous interleaved stereo frames. Frames go in groups of kGroup whose inner
// loops have fixed lengths, so the compiler turns them into vector code. The energies are summed
// frame by frame in order, as float addition does not reassociate; the peaks, which are maxima
// of finite values (the rings hold no NaN or infinity), are kept per lane.
struct MixRun {
    static constexpr int kGroup = 8;
    const float gs;
    const float gm;
    float es = 0.0f;
    float em = 0.0f;
    float systemPeaks[2 * kGroup] = {};
    float micPeaks[2 * kGroup] = {};

    template <bool kMetering>
    void mix(const float* __restrict system, const float* __restrict mic, float* __restrict out,
             std::int64_t frames) {
        std::int64_t i = 0;
        for (; i + kGroup <= frames; i += kGroup)
            mixFrames<kMetering, kGroup>(system + 2 * i, mic + 2 * i, out + 2 * i);
        for (; i < frames; ++i)
            mixFrames<kMetering, 1>(system + 2 * i, mic + 2 * i, out + 2 * i);
    }

    template <bool kMetering, int kFrames>
    void mixFrames(const float* __restrict s, const float* __restrict m, float* __restrict out) {
        for (int k = 0; k < 2 * kFrames; ++k)
            out[k] = clipped((gs * s[k] + gm * m[k]) * AudioMixer::kMixFactor);
        float systemSquares[kFrames];
        float micSquares[kFrames];
        for (int k = 0; k < kFrames; ++k) {
            systemSquares[k] = (s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]) * 0.5f;
            micSquares[k] = (m[2 * k] * m[2 * k] + m[2 * k + 1] * m[2 * k + 1]) * 0.5f;
        }
        for (int k = 0; k < kFrames; ++k) {
            es += systemSquares[k];
            em += micSquares[k];
        }
        if constexpr (kMetering) {
            for (int k = 0; k < 2 * kFrames; ++k) {
                systemPeaks[k] = std::max(systemPeaks[k], std::fabs(s[k]));
                micPeaks[k] = std::max(micPeaks[k], std::fabs(m[k]));
            }
        }
    }

    float systemPeak() const {
        return *std::max_element(std::begin(systemPeaks), std::end(systemPeaks));
    }
    float micPeak() const { return *std::max_element(std::begin(micPeaks), std::end(micPeaks)); }
};

} // namespace

AudioMixer::AudioMixer(MixerWriterSide& writer) : m_writer(writer) {}

void AudioMixer::reset(std::int64_t ringFrames) {
    m_hasReceivedFirstBuffer = false;
    m_sessionStartPTS.reset();
    m_lastDrainedFrame = 0;
    m_latestSystemFrame = 0;
    m_latestMicFrame = 0;
    m_systemLevelRMS = kInitialLevel;
    m_micLevelRMS = kInitialLevel;
    m_systemAutoGain = kInitialSystemGain;
    m_micAutoGain = kInitialMicGain;
    m_gainsHeld = false;
    m_metering = false;
    m_levels = LevelTotals{};
    m_silence.reset();
    m_paused = false;
    m_pausedAtFrame = 0;
    m_clockShift = 0;
    m_gate.reset();
    m_endFrame.reset();
    m_latestStampSeconds = 0;
    m_holdUntilResume = false;
    m_ringFrames = ringFrames;
    m_systemRing = std::make_unique<FloatRing>(ringFrames);
    m_micRing = std::make_unique<FloatRing>(ringFrames);
}

void AudioMixer::tearDown() {
    m_systemRing.reset();
    m_micRing.reset();
    m_spareBlock = {};
    m_systemLevelRMS = kInitialLevel;
    m_micLevelRMS = kInitialLevel;
    m_systemAutoGain = kInitialSystemGain;
    m_micAutoGain = kInitialMicGain;
}

std::optional<std::int64_t> AudioMixer::startFrame(const AudioBufferView& buffer) const {
    const double t = buffer.presentationTimeSeconds - *m_sessionStartPTS;
    if (t < 0)
        return std::nullopt;
    return std::int64_t(t * double(kSampleRateHz)) - m_clockShift;
}

void AudioMixer::setMetering(bool on) {
    if (!on)
        m_levels = LevelTotals{};
    m_metering = on;
}

LevelTotals AudioMixer::takeLevels() {
    const LevelTotals taken = m_levels;
    m_levels = LevelTotals{};
    return taken;
}

void AudioMixer::pause() {
    if (m_paused || !m_systemRing || !m_micRing)
        return;
    m_paused = true;
    // The leading source's frames beyond what the other covered are given up, so both go on
    // from the same frame; slots a late first buffer might leave unwritten read as silence.
    m_pausedAtFrame = std::max(std::min(m_latestSystemFrame, m_latestMicFrame), m_lastDrainedFrame);
    m_latestSystemFrame = m_pausedAtFrame;
    m_latestMicFrame = m_pausedAtFrame;
    const std::int64_t cleared = std::min<std::int64_t>(kSampleRateHz / 2, m_ringFrames);
    for (std::int64_t f = m_pausedAtFrame; f < m_pausedAtFrame + cleared; ++f) {
        m_systemRing->write(f, 0.0f, 0.0f);
        m_micRing->write(f, 0.0f, 0.0f);
    }
}

void AudioMixer::resumeClockAt(std::int64_t startFrame) {
    // The first buffer after a pause starts where the pause began.
    m_paused = false;
    if (startFrame > m_pausedAtFrame)
        m_clockShift += startFrame - m_pausedAtFrame;
}

void AudioMixer::handleSystemBuffer(const AudioBuffer& buffer) {
    handleSystemBuffer(AudioBufferView::of(buffer));
}

void AudioMixer::handleMicBuffer(const AudioBuffer& buffer) {
    handleMicBuffer(AudioBufferView::of(buffer));
}

void AudioMixer::handleSystemBuffer(const AudioBufferView& buffer) {
    if (!m_sessionStartPTS)
        m_sessionStartPTS = buffer.presentationTimeSeconds;
    if (!m_systemRing || !m_micRing)
        return;
    placeThroughGate(buffer, [this](const AudioBufferView& b, std::int64_t start) {
        copySystemBufferToRing(b, start);
    });
    drainMixedBlocks();
}

void AudioMixer::handleMicBuffer(const AudioBufferView& buffer) {
    if (!m_sessionStartPTS || !m_micRing)
        return;
    placeThroughGate(buffer, [this](const AudioBufferView& b, std::int64_t start) {
        copyMicBufferToRing(b, start);
    });
    drainMixedBlocks();
}

template <typename Copy>
void AudioMixer::placeThroughGate(const AudioBufferView& buffer, Copy copy) {
    m_latestStampSeconds = std::max(m_latestStampSeconds, buffer.presentationTimeSeconds);
    auto start = startFrame(buffer);
    if (!start)
        return;
    if (!m_gate) {
        if (m_holdUntilResume)
            return;
        if (m_paused) {
            resumeClockAt(*start);
            start = startFrame(buffer);
        }
        copy(buffer, *start);
        return;
    }
    const auto reader = readerFor(buffer);
    if (!reader)
        return;
    const std::int64_t raw = *start + m_clockShift;
    const std::int64_t n = reader->frameCount;
    const auto slice = [&](std::int64_t from, std::int64_t count) {
        AudioBufferView part = buffer;
        part.data += static_cast<std::size_t>(from) * reader->bytesPerFrame;
        part.size = static_cast<std::size_t>(count) * reader->bytesPerFrame;
        part.presentationTimeSeconds += static_cast<double>(from) / kSampleRateHz;
        return part;
    };
    // Stamped before the pause: where it always belonged, however late it came.
    if (raw < m_gate->pauseFrame) {
        const std::int64_t kept = std::min(n, m_gate->pauseFrame - raw);
        copy(kept == n ? buffer : slice(0, kept), raw - m_gate->shiftBefore);
    }
    // Stamped from the resume on: follows on where the pause began.
    if (m_gate->resumeFrame && raw + n > *m_gate->resumeFrame) {
        const std::int64_t from = std::max<std::int64_t>(0, *m_gate->resumeFrame - raw);
        copy(from == 0 ? buffer : slice(from, n - from), raw + from - m_clockShift);
    }
}

std::int64_t AudioMixer::unshiftedFrame(double hostSeconds) const {
    return std::int64_t((hostSeconds - *m_sessionStartPTS) * double(kSampleRateHz));
}

bool AudioMixer::onStampClock(double hostSeconds) const {
    return m_sessionStartPTS &&
           std::abs(hostSeconds - m_latestStampSeconds) < kStampClockToleranceSeconds;
}

void AudioMixer::pauseAt(double hostSeconds) {
    if (m_paused || !m_sessionStartPTS || !m_systemRing || !m_micRing)
        return;
    if (!onStampClock(hostSeconds)) {
        // Sources stamped on some other clock: by what has come, and nothing until the resume.
        pause();
        m_holdUntilResume = true;
        return;
    }
    m_paused = true;
    m_gate = Gate{std::max(unshiftedFrame(hostSeconds), m_lastDrainedFrame + m_clockShift),
                  m_clockShift, std::nullopt};
}

void AudioMixer::resumeAt(double hostSeconds) {
    if (!m_gate || m_gate->resumeFrame) {
        m_holdUntilResume = false; // the next buffer moves the clock
        return;
    }
    const std::int64_t resume = std::max(unshiftedFrame(hostSeconds), m_gate->pauseFrame);
    m_gate->resumeFrame = resume;
    m_clockShift = m_gate->shiftBefore + (resume - m_gate->pauseFrame);
    m_paused = false;
}

void AudioMixer::endAt(double hostSeconds) {
    if (onStampClock(hostSeconds))
        m_endFrame = unshiftedFrame(hostSeconds) - m_clockShift;
}

void AudioMixer::copySystemBufferToRing(const AudioBufferView& buffer, std::int64_t startFrame) {
    const auto reader = readerFor(buffer);
    if (!reader)
        return;
    const std::int64_t n = reader->frameCount;
    // The common case (float, frames in order from a non-negative start): one pass, no checks.
    if (startFrame >= 0 && reader->channels >= 1 &&
        reader->floatFramesHold(reader->channels == 1 ? 1 : 2)) {
        const std::size_t right = reader->channels == 1 ? 0 : 1;
        std::int64_t slot = m_systemRing->slot(startFrame);
        for (std::int64_t i = 0; i < n; ++i) {
            m_systemRing->writeSlot(slot, reader->floatAt(i, 0), reader->floatAt(i, right));
            slot = m_systemRing->nextSlot(slot);
        }
        m_latestSystemFrame = std::max(m_latestSystemFrame, startFrame + n);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        float left = 0.0f, right = 0.0f;
        if (reader->channels == 1) {
            left = reader->first(i);
            right = left;
        } else if (reader->channels >= 2) {
            left = reader->first(i);
            right = reader->second(i);
        }
        const std::int64_t f = startFrame + i;
        if (f < 0)
            continue;
        m_systemRing->write(f, left, right);
    }
    m_latestSystemFrame = std::max(m_latestSystemFrame, startFrame + n);
}

void AudioMixer::copyMicBufferToRing(const AudioBufferView& buffer, std::int64_t startFrame) {
    const auto reader = readerFor(buffer);
    if (!reader)
        return;
    const std::int64_t n = reader->frameCount;
    if (startFrame >= 0 && reader->floatFramesHold(1)) {
        std::int64_t slot = m_micRing->slot(startFrame);
        for (std::int64_t i = 0; i < n; ++i) {
            const float mono = reader->floatAt(i, 0);
            m_micRing->writeSlot(slot, mono, mono);
            slot = m_micRing->nextSlot(slot);
        }
        m_latestMicFrame = std::max(m_latestMicFrame, startFrame + n);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float mono = reader->first(i);
        const std::int64_t f = startFrame + i;
        if (f < 0)
            continue;
        m_micRing->write(f, mono, mono);
    }
    m_latestMicFrame = std::max(m_latestMicFrame, startFrame + n);
}

void AudioMixer::drainMixedBlocks() {
    if (!m_systemRing || !m_micRing)
        return;
    std::int64_t available = std::min(m_latestSystemFrame, m_latestMicFrame);
    if (m_endFrame)
        available = std::min(available, *m_endFrame);
    // A monitor's audio is stamped when its sink plays it, which may be ahead of now by the
    // sink's latency: such frames wait in the ring until their time, so that a pause or a stop
    // asked for now cuts there and not where the mix had run ahead to.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (onStampClock(now))
        available = std::min(available, unshiftedFrame(now) - m_clockShift);
    if (available < 1)
        return;

    // Overrun: more than a ring behind; skip to a block boundary inside what the rings hold.
    const std::int64_t oldest = std::max<std::int64_t>(available - m_ringFrames, 0);
    if (m_lastDrainedFrame < oldest)
        m_lastDrainedFrame = oldest & ~std::int64_t(kBlockFrames - 1);

    if (!m_writer.hasWriter()) {
        if (!m_hasReceivedFirstBuffer) {
            m_hasReceivedFirstBuffer = true;
            if (!m_writer.setupWriterFromFirstMixedBlock()) {
                m_writer.writerSetupFailed();
                return;
            }
        }
        if (!m_writer.hasWriter())
            return;
    }
    if (!m_writer.isWriting() || !m_writer.hasInput())
        return;

    while (m_lastDrainedFrame + kBlockFrames <= available) {
        if (!m_writer.isReadyForMoreMediaData())
            return;
        // Every sample is written by the mix, so reused storage need not be cleared.
        std::vector<float> out = std::exchange(m_spareBlock, {});
        out.resize(std::size_t(kBlockFrames * 2));
        float es = 0.0f;
        float em = 0.0f;
        if (m_metering)
            mixBlock<true>(out.data(), es, em);
        else
            mixBlock<false>(out.data(), es, em);
        m_silence.addBlock(es / float(kBlockFrames), em / float(kBlockFrames), kBlockFrames);
        const float rs = std::sqrt(floored(es / float(kBlockFrames)));
        const float rm = std::sqrt(floored(em / float(kBlockFrames)));
        updateAutoGains(rs, rm);
        if (auto block = createPCMSampleBuffer(std::move(out), m_lastDrainedFrame)) {
            m_writer.appendSampleBuffer(*block);
            m_spareBlock = std::move(block->samples);
        }
        m_lastDrainedFrame += kBlockFrames;
    }
}

// One block from m_lastDrainedFrame into out; es and em sum each source's per-frame mean square.
// With kMetering the peaks and energies are also kept for the meters, in the same pass. The
// block is mixed in runs that stop where either ring wraps, so each run reads plain arrays.
template <bool kMetering> void AudioMixer::mixBlock(float* out, float& es, float& em) {
    MixRun run{m_systemAutoGain, m_micAutoGain};
    for (std::int64_t done = 0; done < kBlockFrames;) {
        const std::int64_t systemSlot = m_systemRing->slot(m_lastDrainedFrame + done);
        const std::int64_t micSlot = m_micRing->slot(m_lastDrainedFrame + done);
        const std::int64_t frames =
            std::min({kBlockFrames - done, m_systemRing->slotsToEnd(systemSlot),
                      m_micRing->slotsToEnd(micSlot)});
        run.mix<kMetering>(m_systemRing->slotData(systemSlot), m_micRing->slotData(micSlot),
                           out + 2 * done, frames);
        done += frames;
    }
    es += run.es;
    em += run.em;
    if constexpr (kMetering) {
        const float ps = run.systemPeak();
        const float pm = run.micPeak();
        m_levels.systemPeak = std::max(m_levels.systemPeak, ps);
        m_levels.micPeak = std::max(m_levels.micPeak, pm);
        m_levels.systemSquares += double(run.es);
        m_levels.micSquares += double(run.em);
        m_levels.frames += kBlockFrames;
    }
}

void AudioMixer::updateAutoGains(float systemRMS, float micRMS) {
    m_systemLevelRMS += (systemRMS - m_systemLevelRMS) * kLevelSmoothing;
    m_micLevelRMS += (micRMS - m_micLevelRMS) * kLevelSmoothing;
    // A block whose energy overflowed (samples near FLT_MAX) must not latch inf or NaN.
    if (!std::isfinite(m_systemLevelRMS))
        m_systemLevelRMS = kInitialLevel;
    if (!std::isfinite(m_micLevelRMS))
        m_micLevelRMS = kInitialLevel;
    if (m_gainsHeld)
        return;
    const float systemTarget = limitedGain(kTargetLevel / floored(m_systemLevelRMS) * kSystemTrim);
    const float micTarget = limitedGain(kTargetLevel / floored(m_micLevelRMS));
    m_systemAutoGain += (systemTarget - m_systemAutoGain) * kGainSmoothing;
    m_micAutoGain += (micTarget - m_micAutoGain) * kGainSmoothing;
    if (!std::isfinite(m_systemAutoGain))
        m_systemAutoGain = kInitialSystemGain;
    if (!std::isfinite(m_micAutoGain))
        m_micAutoGain = kInitialMicGain;
}

AudioStreamDescription AudioMixer::outputStreamDescription() {
    AudioStreamDescription d;
    d.sampleRateHz = 48000.0;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = 9; // float, packed; interleaved
    d.bytesPerPacket = 8;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 8;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 32;
    return d;
}

std::optional<PcmSampleBuffer> AudioMixer::createPCMSampleBuffer(std::vector<float> samples,
                                                                 std::int64_t presentationFrame) {
    if (samples.size() * 4 == 0)
        return std::nullopt;
    PcmSampleBuffer buffer;
    buffer.description = outputStreamDescription();
    buffer.frameCount = std::int64_t(samples.size() / 2);
    buffer.samples = std::move(samples);
    buffer.presentationTimeValue = presentationFrame;
    buffer.timeScale = kSampleRateHz;
    return buffer;
}
