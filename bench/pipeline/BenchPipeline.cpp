// bench_pipeline [--minutes N] [--short-minutes M] [--rounds R] [--dir DIR] [--keep]
//
// The recording pipeline against the ffmpeg tool, on the same synthetic call (a far side and a
// microphone, two talkers taking turns), side by side in one run:
//   1. ours: the real mixer (automatic gains), the real AssetWriter writing fragments, and the
//      final remux with its verification; its mix is also dumped to a float WAV;
//   2. ffmpeg encoding that dump alone with the same coder and bit rate (the encoder floor);
//   3. ours with both gains held at 1, against ffmpeg mixing the same two inputs (pan +
//      amix=normalize=0) into AAC 256 kbit/s M4A: what a user would script instead.
// Each side runs in a child process measured by wait4 (CPU seconds, peak resident memory);
// the comparisons run in rounds (3 by default) and report medians, because CPU seconds on a
// shared machine vary by several per cent from run to run. A shorter run of ours shows
// whether memory grows with a recording's length. Then the app's idle
// resident memory against a bare Qt Widgets tray app, both offscreen.
#include "ConversationSignal.h"
#include "capture/AudioMixer.h"
#include "capture/MixerWriterSide.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/ffmpeg/FfmpegAssetWriterInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kRate = 48000;
// What a capture stream hands on at a time (PulseAudio fragments of 10 ms).
constexpr std::int64_t kChunkFrames = 480;
// What the feeder reads from each source file at a time: one second.
constexpr std::int64_t kReadFrames = 100 * kChunkFrames;
constexpr double kSessionStart = 1000.0; // seconds on the capture clock

double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double selfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// CPU seconds so far of this process's thread named `name` (the writer's own thread).
double namedThreadCpu(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    double seconds = -1;
    while (const dirent* e = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name)
            continue;
        std::ifstream statFile(dir + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14)
                utime = std::stoll(field);
            if (i == 15) {
                stime = std::stoll(field);
                break;
            }
        }
        seconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return seconds;
}

std::int64_t framesFor(double minutes) {
    return static_cast<std::int64_t>(minutes * 60 * kRate);
}

// 32-bit float WAV (format 3). The header is written first with the final size, which the
// caller knows, so the file never needs a seek back.
bool writeFloatWavHeader(std::FILE* f, int channels, std::int64_t frameCount) {
    const std::uint32_t dataBytes = std::uint32_t(frameCount * channels * 4);
    auto u32 = [f](std::uint32_t v) { return std::fwrite(&v, 4, 1, f) == 1; };
    auto u16 = [f](std::uint16_t v) { return std::fwrite(&v, 2, 1, f) == 1; };
    return std::fwrite("RIFF", 1, 4, f) == 4 && u32(36 + dataBytes) &&
           std::fwrite("WAVEfmt ", 1, 8, f) == 8 && u32(16) && u16(3) &&
           u16(std::uint16_t(channels)) && u32(kRate) && u32(std::uint32_t(kRate * channels * 4)) &&
           u16(std::uint16_t(channels * 4)) && u16(32) && std::fwrite("data", 1, 4, f) == 4 &&
           u32(dataBytes);
}
constexpr long kWavHeaderBytes = 44;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

AudioStreamDescription floatFrames(std::uint32_t channels) {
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

// The writer side as the engine has it (one writer, made at the first block, AAC 256 kbit/s),
// plus an optional dump of every mixed block to a float WAV.
class BenchWriterSide final : public MixerWriterSide {
public:
    BenchWriterSide(std::string path, std::FILE* dump, std::int64_t dumpFrames)
        : m_path(std::move(path)), m_dump(dump), m_dumpFramesLeft(dumpFrames) {}

    bool hasWriter() const override { return m_writer != nullptr; }
    bool setupWriterFromFirstMixedBlock() override {
        auto made = m_factory.makeWriter(m_path);
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            return false;
        }
        auto writer = std::move(*made);
        auto input = writer->makeInput(AudioOutputSettings{});
        input->setExpectsMediaDataInRealTime(true);
        m_ffmpegInput = dynamic_cast<FfmpegAssetWriterInput*>(input.get());
        if (!writer->canAddInput(input))
            return false;
        writer->addInput(input);
        writer->startWriting();
        writer->startSessionAtSourceTime(0, kRate);
        m_writer = std::move(writer);
        m_input = std::move(input);
        return true;
    }
    void writerSetupFailed() override { m_setupFailed = true; }
    bool isWriting() const override {
        return m_writer && m_writer->status() == AssetWriterStatus::writing;
    }
    bool hasInput() const override { return m_input != nullptr; }
    bool isReadyForMoreMediaData() const override { return m_input->isReadyForMoreMediaData(); }
    void appendSampleBuffer(PcmSampleBuffer& buffer) override {
        if (m_dump && m_dumpFramesLeft > 0) {
            const double before = threadCpu();
            const std::int64_t n = std::min(m_dumpFramesLeft, buffer.frameCount);
            std::fwrite(buffer.samples.data(), sizeof(float), std::size_t(n * 2), m_dump);
            m_dumpFramesLeft -= n;
            m_dumpCpu += threadCpu() - before;
        }
        m_input->appendReusingStorage(buffer);
    }

    // Whether the feeder may hand on another buffer now (always before the writer exists).
    bool mayFeed() const { return !m_input || m_input->isReadyForMoreMediaData() || !isWriting(); }
    // Until the writer's queue is half empty, so one wake-up feeds many blocks.
    void waitForRoom() {
        if (m_ffmpegInput)
            m_ffmpegInput->waitForRoom(m_ffmpegInput->queueCapacity() / 2);
    }
    bool setupFailed() const { return m_setupFailed; }
    AssetWriter* writer() const { return m_writer.get(); }
    AssetWriterInput* input() const { return m_input.get(); }
    double dumpCpu() const { return m_dumpCpu; }

private:
    FfmpegAssetWriterFactory m_factory;
    std::string m_path;
    std::FILE* m_dump;
    std::int64_t m_dumpFramesLeft;
    double m_dumpCpu = 0;
    std::unique_ptr<AssetWriter> m_writer;
    std::shared_ptr<AssetWriterInput> m_input;
    FfmpegAssetWriterInput* m_ffmpegInput = nullptr;
    bool m_setupFailed = false;
};

// Child modes ---------------------------------------------------------------------------------

// Writes the two sources of `minutes` of call: far.wav (stereo) and mic.wav (mono).
int generateSources(double minutes, const std::string& dir) {
    const std::int64_t total = framesFor(minutes);
    File far(std::fopen((dir + "/far.wav").c_str(), "wb"));
    File mic(std::fopen((dir + "/mic.wav").c_str(), "wb"));
    if (!far || !mic || !writeFloatWavHeader(far.get(), 2, total) ||
        !writeFloatWavHeader(mic.get(), 1, total))
        return 1;
    ConversationSignal signal;
    constexpr std::int64_t kBlock = 4800;
    std::vector<float> farBlock(2 * kBlock), micBlock(kBlock);
    double farEnergy = 0, micEnergy = 0;
    float farPeak = 0, micPeak = 0;
    for (std::int64_t f = 0; f < total; f += kBlock) {
        const std::int64_t n = std::min(kBlock, total - f);
        signal.generate(farBlock.data(), micBlock.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            farEnergy += double(farBlock[2 * i]) * farBlock[2 * i];
            micEnergy += double(micBlock[i]) * micBlock[i];
            farPeak = std::max(farPeak, std::fabs(farBlock[2 * i]));
            micPeak = std::max(micPeak, std::fabs(micBlock[i]));
        }
        if (std::fwrite(farBlock.data(), sizeof(float), std::size_t(2 * n), far.get()) !=
                std::size_t(2 * n) ||
            std::fwrite(micBlock.data(), sizeof(float), std::size_t(n), mic.get()) !=
                std::size_t(n))
            return 1;
    }
    std::printf("far RMS %.3f peak %.3f, microphone RMS %.3f peak %.3f\n",
                std::sqrt(farEnergy / double(total)), farPeak, std::sqrt(micEnergy / double(total)),
                micPeak);
    return 0;
}

// Our pipeline over `minutes` of the sources in `dir`, into `out`. Prints: CPU seconds before
// the finish, CPU seconds of the finish, CPU seconds of the dump, completed (1/0), peak RSS MiB
// before the finish.
int ours(double minutes, const std::string& dir, const std::string& out, bool unityGains,
         const std::string& dumpPath, double dumpMinutes) {
    const std::int64_t total = framesFor(minutes);
    File far(std::fopen((dir + "/far.wav").c_str(), "rb"));
    File mic(std::fopen((dir + "/mic.wav").c_str(), "rb"));
    if (!far || !mic || std::fseek(far.get(), kWavHeaderBytes, SEEK_SET) != 0 ||
        std::fseek(mic.get(), kWavHeaderBytes, SEEK_SET) != 0)
        return 1;
    // Reads go straight into the blocks below, a second of each source at a time.
    std::setvbuf(far.get(), nullptr, _IONBF, 0);
    std::setvbuf(mic.get(), nullptr, _IONBF, 0);
    File dump;
    std::int64_t dumpFrames = 0;
    if (!dumpPath.empty()) {
        dump.reset(std::fopen(dumpPath.c_str(), "wb"));
        // Whole blocks of 1024 frames are what the mixer hands on.
        dumpFrames = std::min(total, framesFor(dumpMinutes)) / 1024 * 1024;
        if (!dump || !writeFloatWavHeader(dump.get(), 2, dumpFrames))
            return 1;
    }

    BenchWriterSide side(out, dump.get(), dumpFrames);
    AudioMixer mixer(side);
    mixer.reset();
    if (unityGains)
        mixer.holdGains(1.0f, 1.0f);

    const AudioStreamDescription stereo = floatFrames(2), mono = floatFrames(1);
    std::vector<float> farBlock(std::size_t(2 * kReadFrames));
    std::vector<float> micBlock(static_cast<std::size_t>(kReadFrames));
    for (std::int64_t block = 0; block < total; block += kReadFrames) {
        const std::int64_t frames = std::min(kReadFrames, total - block);
        if (std::fread(farBlock.data(), 8, std::size_t(frames), far.get()) != std::size_t(frames) ||
            std::fread(micBlock.data(), 4, std::size_t(frames), mic.get()) != std::size_t(frames))
            return 1;
        // Handed on in place, in the capture streams' fragments.
        for (std::int64_t i = 0; i < frames; i += kChunkFrames) {
            const std::int64_t n = std::min(kChunkFrames, frames - i);
            // A live source never waits; here the input runs faster than real time, so it
            // waits for the writer's queue instead of letting the rings overrun.
            while (!side.mayFeed())
                side.waitForRoom();
            // Stamped as the capture layer stamps: a thousandth of a frame late, so truncating
            // (t - origin) x rate lands on the frame itself.
            const std::int64_t f = block + i;
            const double t = kSessionStart + (double(f) + (f > 0 ? 0.001 : 0.0)) / kRate;
            mixer.handleSystemBuffer(AudioBufferView{
                t, &stereo, reinterpret_cast<const std::byte*>(&farBlock[std::size_t(2 * i)]),
                std::size_t(n * 8)});
            mixer.handleMicBuffer(AudioBufferView{
                t, &mono, reinterpret_cast<const std::byte*>(&micBlock[std::size_t(i)]),
                std::size_t(n * 4)});
            if (side.setupFailed())
                return 1;
        }
    }
    if (!side.writer())
        return 1;
    dump.reset();
    // Reading the sources, mixing and queueing, all on this thread (the dump taken out).
    const double feedCpu = threadCpu() - side.dumpCpu();
    side.input()->markAsFinished();
    rusage recording{};
    getrusage(RUSAGE_SELF, &recording);
    const double beforeFinish = selfCpu();
    std::promise<void> done;
    double writerCpu = -1;
    // The writer thread's CPU at its end, in the completion, less the finish it also ran.
    side.writer()->finishWriting([&] {
        writerCpu = namedThreadCpu("ht-asset-writer");
        done.set_value();
    });
    done.get_future().wait();
    const double finishCpu = selfCpu() - beforeFinish;
    const bool completed = side.writer()->status() == AssetWriterStatus::completed;
    std::printf("%.3f %.3f %.3f %d %.1f %.3f %.3f\n", beforeFinish, finishCpu, side.dumpCpu(),
                completed ? 1 : 0, recording.ru_maxrss / 1024.0, feedCpu, writerCpu - finishCpu);
    return completed ? 0 : 1;
}

// Parent -------------------------------------------------------------------------------------

struct Measured {
    double cpu = 0;
    double peakMiB = 0;
    int status = -1;
    std::string out;
};

struct Running {
    pid_t pid = -1;
    int fd = -1;
};

Running spawn(const std::vector<std::string>& args, bool captureStdout) {
    int fds[2] = {-1, -1};
    if (captureStdout && pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureStdout) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (captureStdout)
        close(fds[1]);
    return {pid, fds[0]};
}

Measured reap(Running r) {
    Measured m;
    if (r.fd >= 0) {
        char buf[512];
        for (ssize_t n; (n = read(r.fd, buf, sizeof buf)) > 0;)
            m.out.append(buf, std::size_t(n));
        close(r.fd);
    }
    int status = 0;
    rusage u{};
    if (r.pid > 0 && wait4(r.pid, &status, 0, &u) == r.pid) {
        m.cpu = cpuSeconds(u);
        m.peakMiB = u.ru_maxrss / 1024.0;
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m;
}

struct Ours {
    Measured process;
    double beforeFinish = 0, finish = 0, dump = 0, recordingPeakMiB = 0;
    double feed = 0, encodeAndWrite = 0; // this thread (read, mix, queue); the writer thread
    int completed = 0;
    // The pipeline's own cost: everything but the benchmark's dump of the mix.
    double pipelineCpu() const { return process.cpu - dump; }
};

Ours parseOurs(Measured m) {
    Ours o;
    o.process = m;
    std::sscanf(m.out.c_str(), "%lf %lf %lf %d %lf %lf %lf", &o.beforeFinish, &o.finish, &o.dump,
                &o.completed, &o.recordingPeakMiB, &o.feed, &o.encodeAndWrite);
    return o;
}

std::vector<std::string> ffmpegEncode(const std::vector<std::string>& inputs,
                                      const std::string& filter, const std::string& out) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const auto& in : inputs) {
        args.push_back("-i");
        args.push_back(in);
    }
    if (!filter.empty()) {
        args.insert(args.end(), {"-filter_complex", filter, "-map", "[out]"});
    }
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", out});
    return args;
}

// Max |a - b| over the first `frames` stereo frames of two float streams (ffmpeg's output).
double maxDifference(const std::string& oursWav, const std::vector<std::string>& ffmpegArgs,
                     std::int64_t frames) {
    std::string cmd;
    for (const auto& a : ffmpegArgs)
        cmd += "'" + a + "' ";
    cmd += "2>/dev/null"; // it is cut off once enough was read
    FILE* theirs = popen(cmd.c_str(), "r");
    File mine(std::fopen(oursWav.c_str(), "rb"));
    if (!theirs || !mine || std::fseek(mine.get(), kWavHeaderBytes, SEEK_SET) != 0) {
        if (theirs)
            pclose(theirs);
        return -1;
    }
    std::vector<float> a(2 * 4800), b(2 * 4800);
    double worst = 0;
    for (std::int64_t f = 0; f < frames; f += 4800) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(4800, frames - f)) * 2;
        if (std::fread(a.data(), 4, n, mine.get()) != n ||
            std::fread(b.data(), 4, n, theirs) != n) {
            worst = -1;
            break;
        }
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    }
    pclose(theirs);
    return worst;
}

// Resident memory of a process after it has settled, from /proc (MiB).
double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double idleResident(const std::vector<std::string>& args, int settleSeconds) {
    Running r = spawn(args, false);
    if (r.pid <= 0)
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    const double mib = residentMiB(r.pid);
    kill(r.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(r.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(r.pid, &status, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, &status, 0);
    }
    return mib;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "--child-sources"))
        return generateSources(std::atof(argv[2]), argv[3]);
    if (argc >= 8 && !std::strcmp(argv[1], "--child-ours"))
        return ours(std::atof(argv[2]), argv[3], argv[4], !std::strcmp(argv[5], "unity"),
                    !std::strcmp(argv[6], "-") ? std::string() : argv[6], std::atof(argv[7]));

    double minutes = 60, shortMinutes = 10;
    int rounds = 3;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else if (a == "--short-minutes" && i + 1 < argc)
            shortMinutes = std::atof(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_pipeline [--minutes N] [--short-minutes M] [--rounds R] "
                         "[--dir DIR] [--keep]\n");
            return 2;
        }
    }
    if (!(minutes > 0) || !(shortMinutes > 0) || shortMinutes > minutes) {
        std::fprintf(stderr, "bench_pipeline: need 0 < --short-minutes <= --minutes\n");
        return 2;
    }
    const bool madeDir = dir.empty();
    if (madeDir) {
        char tmpl[] = "/tmp/bench_pipeline.XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        dir = tmpl;
    }
    char exeBuf[4096] = {};
    if (readlink("/proc/self/exe", exeBuf, sizeof exeBuf - 1) <= 0)
        return 1;
    const std::string exe = exeBuf;
    const double hours = minutes / 60.0;
    const std::string mins = std::to_string(minutes);
    const std::string far = dir + "/far.wav", mic = dir + "/mic.wav";
    const std::string mixDump = dir + "/mix.wav", unityDump = dir + "/unity.wav";
    const std::string oursAuto = dir + "/ours.m4a", oursDumping = dir + "/ours-dumping.m4a";
    const std::string oursShort = dir + "/ours-short.m4a", oursUnity = dir + "/ours-unity.m4a";
    const std::string floorOut = dir + "/floor.m4a", mixOut = dir + "/ffmpeg-mix.m4a";
    for (const auto& f : {oursAuto, oursDumping, oursShort, oursUnity, floorOut, mixOut})
        unlink(f.c_str());
    // The same mix as ours at gains 1: 0.5 x (far + mic), the microphone on both sides.
    const std::string mixGraph = "[0:a]pan=stereo|c0=0.5*c0|c1=0.5*c1[f];"
                                 "[1:a]pan=stereo|c0=0.5*c0|c1=0.5*c0[m];"
                                 "[f][m]amix=inputs=2:normalize=0[out]";
    constexpr double kCheckMinutes = 1.0;

    std::printf("Input: %.1f min of a synthetic call (far side stereo, microphone mono, two "
                "talkers taking turns), 48 kHz float; output AAC-LC 256 kbit/s stereo M4A\n",
                minutes);
    std::fflush(stdout);
    const Measured sources = reap(spawn({exe, "--child-sources", mins, dir}, true));
    if (sources.status != 0) {
        std::fprintf(stderr, "could not write the sources in %s\n", dir.c_str());
        return 1;
    }
    std::printf("sources: %s", sources.out.c_str());
    std::fflush(stdout);

    // Stage 1: our pipeline dumping its mix (the floor's input), and a shorter run of ours.
    const Running dumping =
        spawn({exe, "--child-ours", mins, dir, oursDumping, "auto", mixDump, mins}, true);
    const Running shortRun =
        spawn({exe, "--child-ours", std::to_string(shortMinutes), dir, oursShort, "auto", "-", "0"},
              true);
    const Ours withDump = parseOurs(reap(dumping));
    const Ours shorter = parseOurs(reap(shortRun));
    if (withDump.process.status != 0 || shorter.process.status != 0) {
        std::fprintf(stderr, "a run of ours failed (%d, %d)\n", withDump.process.status,
                     shorter.process.status);
        return 1;
    }

    // Stage 2, in rounds; within a round every side runs at once, so machine load falls on all
    // alike. Figures are the medians over the rounds.
    struct Round {
        Ours ours, unity;
        Measured floor, scripted;
    };
    std::vector<Round> results;
    for (int round = 1; round <= rounds; ++round) {
        for (const auto& f : {oursAuto, oursUnity, floorOut, mixOut})
            unlink(f.c_str());
        const Running mine =
            spawn({exe, "--child-ours", mins, dir, oursAuto, "auto", "-", "0"}, true);
        const Running floorRun = spawn(ffmpegEncode({mixDump}, "", floorOut), false);
        const Running unity = spawn({exe, "--child-ours", mins, dir, oursUnity, "unity",
                                     round == 1 ? unityDump : "-", std::to_string(kCheckMinutes)},
                                    true);
        const Running scripted = spawn(ffmpegEncode({far, mic}, mixGraph, mixOut), false);
        Round r{parseOurs(reap(mine)), {}, reap(floorRun), {}};
        r.unity = parseOurs(reap(unity));
        r.scripted = reap(scripted);
        if (r.ours.process.status != 0 || r.unity.process.status != 0 || r.floor.status != 0 ||
            r.scripted.status != 0) {
            std::fprintf(
                stderr, "a run failed (ours %d, floor %d, ours at gains 1 %d, ffmpeg mix %d)\n",
                r.ours.process.status, r.floor.status, r.unity.process.status, r.scripted.status);
            return 1;
        }
        std::printf("round %d: ours %.1f, floor %.1f, ratio %.3f; ours at gains 1 %.1f, ffmpeg "
                    "mix %.1f, ratio %.3f (CPU s)\n",
                    round, r.ours.pipelineCpu(), r.floor.cpu, r.ours.pipelineCpu() / r.floor.cpu,
                    r.unity.pipelineCpu(), r.scripted.cpu, r.unity.pipelineCpu() / r.scripted.cpu);
        std::fflush(stdout);
        results.push_back(r);
    }
    auto median = [&results](auto value) {
        std::vector<double> v;
        for (const Round& r : results)
            v.push_back(value(r));
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    const double oursCpu = median([](const Round& r) { return r.ours.pipelineCpu(); });
    const double feedCpu = median([](const Round& r) { return r.ours.feed; });
    const double encodeCpu = median([](const Round& r) { return r.ours.encodeAndWrite; });
    const double finishCpu = median([](const Round& r) { return r.ours.finish; });
    const double floorCpu = median([](const Round& r) { return r.floor.cpu; });
    const double unityCpu = median([](const Round& r) { return r.unity.pipelineCpu(); });
    const double scriptedCpu = median([](const Round& r) { return r.scripted.cpu; });
    const double ratio1 = median([](const Round& r) { return r.ours.pipelineCpu() / r.floor.cpu; });
    const double ratio3 =
        median([](const Round& r) { return r.unity.pipelineCpu() / r.scripted.cpu; });
    const double oursPeak = median([](const Round& r) { return r.ours.process.peakMiB; });
    const double oursRecordingPeak = median([](const Round& r) { return r.ours.recordingPeakMiB; });
    const double unityPeak = median([](const Round& r) { return r.unity.process.peakMiB; });
    const double floorPeak = median([](const Round& r) { return r.floor.peakMiB; });
    const double scriptedPeak = median([](const Round& r) { return r.scripted.peakMiB; });

    // Same signal: ours at gains 1 against ffmpeg's graph on the first minute.
    std::vector<std::string> graphArgs{"ffmpeg",
                                       "-nostdin",
                                       "-v",
                                       "error",
                                       "-i",
                                       far,
                                       "-i",
                                       mic,
                                       "-filter_complex",
                                       mixGraph,
                                       "-map",
                                       "[out]",
                                       "-t",
                                       std::to_string(kCheckMinutes * 60),
                                       "-f",
                                       "f32le",
                                       "-"};
    const double difference = maxDifference(
        unityDump, graphArgs, framesFor(std::min(kCheckMinutes, minutes)) / 1024 * 1024);

    auto row = [hours](const char* what, double cpu, double peak) {
        std::printf("%-52s %9.1f %11.1f %10.1f\n", what, cpu, cpu / hours, peak);
    };
    auto part = [hours](const char* what, double cpu) {
        std::printf("%-52s %9.1f %11.1f\n", what, cpu, cpu / hours);
    };
    std::printf("\nmedians over %d round(s)%-28s %9s %11s %10s\n", rounds, "", "CPU s",
                "CPU s/hour", "peak MiB");
    row("1. ours (mixer, fragmented writer, remux + verify)", oursCpu, oursPeak);
    part("     read + mix + queue (feeding thread)", feedCpu);
    part("     encode + fragmented write (writer thread)", encodeCpu);
    part("     finish (trailer, remux, verify)", finishCpu);
    row("2. ffmpeg encoding the mix dump (encoder floor)", floorCpu, floorPeak);
    row("3. ours, both gains held at 1", unityCpu, unityPeak);
    row("   ffmpeg pan + amix=normalize=0 into AAC 256k", scriptedCpu, scriptedPeak);
    row("   (ours in stage 1, beside the short run, dump out)", withDump.pipelineCpu(),
        withDump.process.peakMiB);
    std::printf("\nratio 1 / 2 (goal <= 1.00, never above 1.05): %.3f\n", ratio1);
    std::printf("ratio 3, ours / ffmpeg mix (goal <= 0.95): %.3f\n", ratio3);
    std::printf(
        "same signal at gains 1: max |ours - ffmpeg graph| over the first %.0f min = %.3g\n",
        kCheckMinutes, difference);
    std::printf("peak memory of ours while recording: %.1f MiB at %g min, %.1f MiB at %g min; "
                "with the finish: %.1f MiB, %.1f MiB (ffmpeg floor %.1f, ffmpeg mix %.1f)\n",
                shorter.recordingPeakMiB, shortMinutes, oursRecordingPeak, minutes,
                shorter.process.peakMiB, oursPeak, floorPeak, scriptedPeak);
    std::fflush(stdout);

#if defined(PARLOTTE_APP_PATH) && defined(PARLOTTE_BARE_TRAY_PATH)
    const double app = idleResident({PARLOTTE_APP_PATH, "--skip-onboarding"}, 4);
    const double bare = idleResident({PARLOTTE_BARE_TRAY_PATH}, 4);
    std::printf("idle resident memory (offscreen): app %.1f MiB, bare Qt Widgets tray app %.1f "
                "MiB, ratio %.2f (goal <= 1.5)\n",
                app, bare, bare > 0 ? app / bare : 0.0);
#endif
    if (!keep) {
        for (const auto& f : {far, mic, mixDump, unityDump, oursAuto, oursDumping, oursShort,
                              oursUnity, floorOut, mixOut})
            if (fileExists(f))
                unlink(f.c_str());
        if (madeDir)
            rmdir(dir.c_str());
    }
    return 0;
}
