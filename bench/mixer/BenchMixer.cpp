// bench_mixer [--seconds N] [--metering]
//
// Feeds the mixer N seconds (default 60) of a synthetic call in 10 ms fragments, as the capture
// streams deliver them, into a writer side that hands block storage back the way the writer's
// queue does. Made to be run under callgrind (bench/run-mixer), whose instruction
// counts repeat from run to run; on its own it prints the CPU time per minute of audio.
#include "ConversationSignal.h"
#include "capture/AudioMixer.h"
#include "capture/MixerWriterSide.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kChunkFrames = 480;
// The signal repeats after this many frames; enough for the levels to move as in a call.
constexpr std::int64_t kSignalFrames = 10 * kRate;

class NullWriterSide final : public MixerWriterSide {
public:
    bool hasWriter() const override { return true; }
    bool setupWriterFromFirstMixedBlock() override { return true; }
    void writerSetupFailed() override {}
    bool isWriting() const override { return true; }
    bool hasInput() const override { return true; }
    bool isReadyForMoreMediaData() const override { return true; }
    // Keeps the block and hands back the one before, as the writer's queue does.
    void appendSampleBuffer(PcmSampleBuffer& buffer) override {
        m_checksum += buffer.samples[0];
        ++m_blocks;
        std::swap(buffer, m_held);
    }

    double checksum() const { return m_checksum; }
    std::int64_t blocks() const { return m_blocks; }

private:
    double m_checksum = 0;
    std::int64_t m_blocks = 0;
    PcmSampleBuffer m_held;
};

AudioStreamDescription floatDescription(std::uint32_t channels) {
    AudioStreamDescription d;
    d.sampleRateHz = kRate;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = AudioStreamDescription::kFormatFlagIsFloat;
    d.bytesPerFrame = 4 * channels;
    d.framesPerPacket = 1;
    d.bytesPerPacket = 4 * channels;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 32;
    return d;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool metering = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--metering"))
            metering = true;
        else {
            std::fprintf(stderr, "usage: bench_mixer [--seconds N] [--metering]\n");
            return 2;
        }
    }
    std::vector<float> far(std::size_t(2 * kSignalFrames));
    std::vector<float> mic(static_cast<std::size_t>(kSignalFrames));
    ConversationSignal(7).generate(far.data(), mic.data(), kSignalFrames);
    const AudioStreamDescription stereo = floatDescription(2), mono = floatDescription(1);

    NullWriterSide side;
    AudioMixer mixer(side);
    mixer.reset();
    mixer.setMetering(metering);
    const std::int64_t total = std::int64_t(seconds * kRate) / kChunkFrames * kChunkFrames;
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    for (std::int64_t f = 0; f < total; f += kChunkFrames) {
        const std::int64_t at = f % kSignalFrames;
        // Stamped as the capture layer stamps: a thousandth of a frame late.
        const double t = 1000.0 + (double(f) + (f > 0 ? 0.001 : 0.0)) / kRate;
        AudioBufferView system{t, &stereo, reinterpret_cast<const std::byte*>(&far[2 * at]),
                               std::size_t(kChunkFrames * 8)};
        AudioBufferView microphone{t, &mono, reinterpret_cast<const std::byte*>(&mic[at]),
                                   std::size_t(kChunkFrames * 4)};
        mixer.handleSystemBuffer(system);
        mixer.handleMicBuffer(microphone);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    const double cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    std::printf("frames %lld blocks %lld checksum %.6f cpu %.3f ms per minute of audio\n",
                static_cast<long long>(total), static_cast<long long>(side.blocks()),
                side.checksum(), cpu * 1000.0 / (double(total) / kRate / 60.0));
    return 0;
}
