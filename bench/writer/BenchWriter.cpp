// bench_writer [--minutes N] [--short-minutes M] [--keep DIR]
//
// CPU seconds per hour of audio and peak resident memory of the FFmpeg writer (fragmented
// writing, then the finishing remux and its verification) against the ffmpeg tool encoding
// the same PCM with the same coder and bit rate. Each side runs in its own child process and
// is measured by wait4; the signal generation is measured on its own and taken out of ours.
// A shorter run of ours shows whether memory grows with the length of a recording.
#include "SpeechLikeSignal.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Re-executes its own binary in child modes that generate the signal, feed raw PCM or run the
// writer, so wait4 can report each one's CPU and memory separately. The parent starts the
// generator, a long and a short writer run and a feeder piped into the ffmpeg tool, then waits for
// them. A writer child prints one line of figures on stdout, which the parent reads through a pipe
// and parses. The parent subtracts the generator's CPU from the writer's, prints a table with
// ratios and compares the decoded audio of both files.
extern char** environ;

namespace {

// Has to agree with the rate given to the ffmpeg tool in main, or the two sides would encode
// different audio.
constexpr int kRate = 48000;
// Frames per step in each child loop; a stereo block therefore holds 2048 floats.
constexpr std::int64_t kBlock = 1024;

double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// RUSAGE_SELF covers all threads of the process, so the writer's thread is included along with the
// caller.
double selfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// A fractional frame is truncated: 0.5 minutes gives 0.5 * 60 * 48000 = 1,440,000 frames.
std::int64_t framesFor(double minutes) {
    return static_cast<std::int64_t>(minutes * 60 * kRate);
}

// CPU seconds used so far by this process's thread named `name` (the writer's own thread).
double threadCpu(const char* name) {
    // Each thread of the process has a directory here, so the lookup works from whichever thread
    // calls it. The result is -1 if the directory can't be opened or no thread has the name; if
    // several share it, the last one read wins.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    double seconds = -1;
    while (const dirent* e = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string threadName;
        // Entries without a readable comm file, such as "." and "..", drop out here too.
        if (!std::getline(comm, threadName) || threadName != name)
            continue;
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        // The thread name sits in parentheses and may itself contain spaces or brackets, so
        // parsing starts after the last ')'. Skipping two characters passes ") " and lands on
        // field 3, which is why the counter below starts at 3.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks per second,
            // 250 + 50 ticks become 3.0 s.
            if (i == 14)
                utime = std::stoll(field);
            if (i == 15) {
                stime = std::stoll(field);
                break;
            }
        }
        seconds = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }
    closedir(tasks);
    return seconds;
}

// Child modes ---------------------------------------------------------------------------------

int generateOnly(double minutes) {
    SpeechLikeSignal signal;
    std::vector<float> block(2 * kBlock);
    double sink = 0;
    // The loop always writes whole blocks, so the length rounds up: one minute is 2,880,000
    // frames, or 2812.5 blocks, and 2813 are generated. The feed and writer loops step the same
    // way, which keeps the signal cost and the audio length comparable.
    for (std::int64_t f = 0, total = framesFor(minutes); f < total; f += kBlock) {
        signal.generate(block.data(), kBlock);
        sink += block[0];
    }
    // Letting the exit code depend on the sum keeps the optimiser from discarding the generated
    // samples.
    return sink == 12345.678 ? 1 : 0;
}

// Writes interleaved 32-bit floats to stdout, the layout the ffmpeg tool is told to expect on its
// input.
int feed(double minutes) {
    SpeechLikeSignal signal;
    std::vector<float> block(2 * kBlock);
    for (std::int64_t f = 0, total = framesFor(minutes); f < total; f += kBlock) {
        signal.generate(block.data(), kBlock);
        if (std::fwrite(block.data(), sizeof(float), block.size(), stdout) != block.size())
            return 1;
    }
    // The last samples may still sit in the stdio buffer, so a write error can first show up in
    // this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Prints its line of figures only after the finish. An early return leaves stdout empty, which the
// parent sees as a run that did not complete.
int ours(double minutes, const char* path) {
    FfmpegAssetWriterFactory factory;
    auto made = factory.makeWriter(path);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        return 1;
    }
    AssetWriter& writer = **made;
    auto input = writer.makeInput(AudioOutputSettings{});
    writer.addInput(input);
    if (!writer.startWriting())
        return 1;
    writer.startSessionAtSourceTime(0, kRate);

    SpeechLikeSignal signal;
    AudioStreamDescription format;
    format.sampleRateHz = kRate;
    format.formatID = AudioStreamDescription::kFormatLinearPCM;
    format.formatFlags = 9;
    // Two channels of 4-byte samples; this must change together with the channel count and bit
    // depth below.
    format.bytesPerFrame = 8;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    for (std::int64_t f = 0, total = framesFor(minutes); f < total; f += kBlock) {
        PcmSampleBuffer b;
        b.description = format;
        b.samples.resize(2 * kBlock);
        signal.generate(b.samples.data(), kBlock);
        b.frameCount = kBlock;
        // Time is counted in frames, since the time scale equals the sample rate: the second block
        // starts at 1024 / 48000 s, about 21.3 ms.
        b.presentationTimeValue = f;
        b.timeScale = kRate;
        // The queue holds seconds of audio: polling every few ms never starves the coder.
        while (!input->isReadyForMoreMediaData())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The buffer is moved into the call, so each turn of the loop builds a new one.
        input->appendSampleBuffer(std::move(b));
    }
    input->markAsFinished();
    std::promise<void> done;
    // Everything up to here, signal generation included, counts as the recording phase. The memory
    // reading below must also come before the finish, because ru_maxrss is a high-water mark that
    // never falls.
    const double beforeFinish = selfCpu();
    rusage recording{};
    getrusage(RUSAGE_SELF, &recording);
    // The writer thread's own CPU, read at its end (in the completion), minus the finish.
    double writerThread = -1;
    // The callback captures locals by reference, so this function must not return before it has
    // run. It stores the thread's CPU before fulfilling the promise, which makes the value visible
    // to the waiting thread.
    writer.finishWriting([&] {
        writerThread = threadCpu("ht-asset-writer");
        done.set_value();
    });
    done.get_future().wait();
    const double afterFinish = selfCpu();
    // The finish (trailer, remux, both decodes) is measured on its own.
    std::printf("%.3f %.3f %d %.1f %.3f\n", beforeFinish, afterFinish - beforeFinish,
                writer.status() == AssetWriterStatus::completed ? 1 : 0,
                recording.ru_maxrss / 1024.0, writerThread);
    // The exit code repeats the completion flag from the printed line.
    return writer.status() == AssetWriterStatus::completed ? 0 : 1;
}

// Parent -------------------------------------------------------------------------------------

struct Measured {
    double cpu = 0;
    double systemCpu = 0;
    double peakMiB = 0;
    // Stays -1 when the child could not be waited for or did not exit normally, so it never passes
    // for success.
    int status = -1;
    std::string out;
};

// A negative descriptor leaves the child with the parent's own stream. Returns the child's pid, or
// -1 if it could not be started.
pid_t spawn(const std::vector<std::string>& args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // The pointers refer to the strings in args, which outlive the spawn call; the array must end
    // in a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for a bare name such as "ffmpeg", while a name containing a slash is used as a
    // path.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends and collects its resource usage with its exit status. Linux gives
// ru_maxrss in KiB, hence the division by 1024.
Measured reap(pid_t pid) {
    Measured m;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) == pid) {
        m.cpu = cpuSeconds(u);
        m.systemCpu = u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
        m.peakMiB = u.ru_maxrss / 1024.0;
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m;
}

// Hashes the decoded samples rather than the file, so differences in the container don't matter.
// Returns an empty string if ffmpeg prints nothing.
std::string decodedMd5(const std::string& path) {
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f md5 - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char line[128] = {};
    std::string md5 = std::fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    while (!md5.empty() && (md5.back() == '\n'))
        md5.pop_back();
    return md5;
}

} // namespace

int main(int argc, char** argv) {
    // The child modes are handled before any option parsing, because the parent starts this same
    // binary with them as the first argument.
    if (argc >= 3 && !std::strcmp(argv[1], "--child-generate"))
        return generateOnly(std::atof(argv[2]));
    if (argc >= 3 && !std::strcmp(argv[1], "--child-feed"))
        return feed(std::atof(argv[2]));
    if (argc >= 4 && !std::strcmp(argv[1], "--child-ours"))
        return ours(std::atof(argv[2]), argv[3]);

    double minutes = 60, shortMinutes = 10;
    std::string keep;
    // Options are read as name and value pairs: an unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--short-minutes"))
            shortMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = argv[i + 1];
    }
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/bench_writer.XXXXXX";
    const std::string dir = keep.empty() ? std::string(mkdtemp(dirTemplate)) : keep;
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    if (readlink(self.c_str(), exe, sizeof exe - 1) <= 0)
        return 1;
    const std::string ourFile = dir + "/ours.m4a";
    const std::string shortFile = dir + "/ours-short.m4a";
    const std::string theirFile = dir + "/ffmpeg.m4a";
    // With a kept directory, files from an earlier run may still be there; the ffmpeg tool gets -y
    // for the same reason.
    unlink(ourFile.c_str());
    unlink(shortFile.c_str());
    const std::string mins = std::to_string(minutes);
    const std::string shortMins = std::to_string(shortMinutes);
    const double hours = minutes / 60;

    std::printf("Audio: %.1f min of synthetic two-talker speech, 48 kHz stereo float, AAC-LC "
                "256 kbit/s\n",
                minutes);
    // All at once, so machine load (other jobs, clock changes) falls on both sides alike.
    struct Capture {
        pid_t pid = -1;
        int fd = -1;
    };
    auto startCapturing = [&](const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return Capture{};
        Capture c{spawn(args, -1, fds[1]), fds[0]};
        // The parent must give up its write end, or reading would never reach end of file after
        // the child exits.
        close(fds[1]);
        return c;
    };
    auto finishCapturing = [](Capture c) {
        std::string out;
        char buf[256];
        // Reads until the child closes its output, and only then collects it.
        for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        close(c.fd);
        // wait4 takes -1 to mean any child, so a failed start gets a default result, whose status
        // of -1 counts as failure.
        Measured m = c.pid > 0 ? reap(c.pid) : Measured{};
        m.out = out;
        return m;
    };
    const Capture genRun = startCapturing({exe, "--child-generate", mins});
    const Capture mineRun = startCapturing({exe, "--child-ours", mins, ourFile});
    const Capture shortRun = startCapturing({exe, "--child-ours", shortMins, shortFile});
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const pid_t feeder = spawn({exe, "--child-feed", mins}, -1, pipeFds[1]);
    // The tool sees the end of its input only once the write ends are closed, so the parent drops
    // its copy.
    close(pipeFds[1]);
    const pid_t tool =
        spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "48000", "-ac", "2",
               "-i", "pipe:0", "-c:a", "aac", "-b:a", "256k", theirFile},
              pipeFds[0], -1);
    close(pipeFds[0]);
    // The order of collection doesn't affect the figures: the kernel keeps an ended child's usage
    // until it is waited for, and the short output lines fit in their pipes meanwhile.
    const Measured fed = reap(feeder);
    const Measured theirs = reap(tool);
    const Measured gen = finishCapturing(genRun);
    const Measured mine = finishCapturing(mineRun);
    const Measured mineShort = finishCapturing(shortRun);

    // The zeros matter: if a child printed nothing, sscanf changes nothing and the completion flag
    // stays 0.
    double encodeCpu = 0, finishCpu = 0, recordingPeak = 0, shortRecordingPeak = 0, unused = 0;
    double writerThreadCpu = 0;
    int completed = 0, shortCompleted = 0;
    std::sscanf(mine.out.c_str(), "%lf %lf %d %lf %lf", &encodeCpu, &finishCpu, &completed,
                &recordingPeak, &writerThreadCpu);
    // The writer thread also ran the finish; take that out to get encoding and writing alone.
    const double writerEncodeCpu = writerThreadCpu - finishCpu;
    std::sscanf(mineShort.out.c_str(), "%lf %lf %d %lf", &unused, &unused, &shortCompleted,
                &shortRecordingPeak);
    // The recording figure includes making the signal, so the generator's CPU comes off: 100 s
    // with 20 s of generation leaves 80 s.
    const double ourEncode = encodeCpu - gen.cpu;
    if (mine.status != 0 || !completed || !shortCompleted || theirs.status != 0 ||
        fed.status != 0) {
        std::fprintf(stderr, "a run failed (ours %d, ffmpeg %d, feeder %d)\n", mine.status,
                     theirs.status, fed.status);
        return 1;
    }
    std::printf("%-44s %9s %12s %13s\n", "", "CPU s", "CPU s/hour", "peak RSS MiB");
    std::printf("%-44s %9.1f %12.1f %13.1f\n", "signal generation alone", gen.cpu, gen.cpu / hours,
                gen.peakMiB);
    std::printf("%-44s %9.1f %12.1f\n", "ours: encode + fragmented write (no signal)", ourEncode,
                ourEncode / hours);
    std::printf("%-44s %9.1f %12.1f\n", "ours: finish (trailer, remux, 2 decodes)", finishCpu,
                finishCpu / hours);
    std::printf("%-44s %9.1f %12.1f %13.1f   (system %.1f s)\n", "ours: whole process", mine.cpu,
                mine.cpu / hours, mine.peakMiB, mine.systemCpu);
    std::printf("%-44s %9.1f %12.1f %13.1f   (system %.1f s)\n", "ffmpeg tool on the same PCM",
                theirs.cpu, theirs.cpu / hours, theirs.peakMiB, theirs.systemCpu);
    std::printf("%-44s %9.1f %12.1f\n", "ours: writer thread alone (encode + write)",
                writerEncodeCpu, writerEncodeCpu / hours);
    // The first ratio covers all the work in the process apart from generation, the second only
    // the writer's thread.
    std::printf("ratio ours (encode + write) / ffmpeg: %.3f by subtraction, %.3f by thread\n",
                ourEncode / theirs.cpu, writerEncodeCpu / theirs.cpu);
    std::printf("ratio ours (encode + write + finish) / ffmpeg: %.3f\n",
                (ourEncode + finishCpu) / theirs.cpu);
    std::printf("peak RSS of ours while recording: %.1f MiB at %.1f min, %.1f MiB at %.1f min\n",
                shortRecordingPeak, shortMinutes, recordingPeak, minutes);
    std::printf("peak RSS of ours with the finish: %.1f MiB at %.1f min, %.1f MiB at %.1f min\n",
                mineShort.peakMiB, shortMinutes, mine.peakMiB, minutes);
    const std::string a = decodedMd5(ourFile), b = decodedMd5(theirFile);
    // Two failed decodes would both give empty strings, so an empty hash never counts as a match.
    std::printf("decoded audio identical to ffmpeg's: %s\n", !a.empty() && a == b ? "yes" : "NO");
    // Only the temporary directory is cleaned up; the files go first because rmdir needs it empty.
    if (keep.empty()) {
        unlink(ourFile.c_str());
        unlink(shortFile.c_str());
        unlink(theirFile.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
