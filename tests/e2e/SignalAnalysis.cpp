/*
 * Produces noise signals, writes them as WAV files, decodes recordings through ffmpeg and measures
 * where a known signal sits in a recording. The measuring rests on correlate(), which compares
 * sample n of the recording with sample n + lag of the reference. locate() tries many lags, first
 * on averaged signals and then at the full rate, while correlationAt() scores one stretch at a
 * given offset. Offsets in seconds are turned into lags by multiplying by the sample rate.
 */
#include "SignalAnalysis.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace signalanalysis {

std::vector<float> noise(std::uint32_t seed, double seconds, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(std::size_t(seconds * kRate));
    for (float& s : out)
        s = dist(rng);
    return out;
}

bool writeWav(const QString& path, const std::vector<float>& mono, int channels) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const std::uint32_t dataBytes = std::uint32_t(mono.size() * channels * 2);
    auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size of all that follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for
    // the data chunk's header, then the samples.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(std::uint16_t(channels));
    u32(kRate);
    // Bytes per second, for stereo 48000 * 2 * 2 = 192000; the next field is the size of one
    // frame, 4.
    u32(std::uint32_t(kRate * channels * 2));
    u16(std::uint16_t(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    std::vector<std::int16_t> pcm;
    pcm.reserve(mono.size() * channels);
    for (float s : mono)
        for (int c = 0; c < channels; ++c)
            pcm.push_back(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    f.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * 2));
    return f.error() == QFile::NoError;
}

Decoded decode(const QString& path) {
    Decoded d;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar",
                            "48000", "-"});
    // Also false when ffmpeg could not be started; ok then stays false.
    if (!ffmpeg.waitForFinished(60000)) {
        d.errors = "ffmpeg did not finish";
        return d;
    }
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    d.errors = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
    // Tells only how ffmpeg exited. It can succeed and still have complained, so callers check
    // errors as well.
    d.ok = ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    // A frame is two 4-byte floats; an incomplete one at the end is dropped.
    const std::size_t frames = std::size_t(raw.size()) / 8;
    d.left.resize(frames);
    d.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(&d.left[i], raw.constData() + i * 8, 4);
        std::memcpy(&d.right[i], raw.constData() + i * 8 + 4, 4);
    }
    return d;
}

namespace {

std::vector<float> averaged(const std::vector<float>& x, int factor) {
    std::vector<float> out(x.size() / std::size_t(factor));
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < factor; ++k)
            sum += x[i * std::size_t(factor) + std::size_t(k)];
        out[i] = sum / float(factor);
    }
    return out;
}

// Normalised correlation of x[n] with r[n + lag] over the overlap, within x[from, to). A short
// overlap can correlate by chance: below minOverlap samples it counts as no match.
double correlate(const std::vector<float>& x, const std::vector<float>& r, long lag, long from,
                 long to, long minOverlap) {
    // Keeps n + lag inside r: a lag of -100 starts at n = 100, and a lag of 300 into 1000 samples
    // ends at 700.
    const long begin = std::max({from, -lag, 0L});
    const long end = std::min({to, long(x.size()), long(r.size()) - lag});
    if (end - begin < std::max(minOverlap, 16L))
        return 0;
    double xy = 0, xx = 0, rr = 0;
    for (long n = begin; n < end; ++n) {
        const double a = x[std::size_t(n)], b = r[std::size_t(n + lag)];
        xy += a * b;
        xx += a * a;
        rr += b * b;
    }
    // Silence on either side counts as no match and avoids a division by zero.
    return xx > 0 && rr > 0 ? xy / std::sqrt(xx * rr) : 0;
}

} // namespace

Match locate(const std::vector<float>& recording, const std::vector<float>& reference,
             double minOffsetSeconds, double maxOffsetSeconds) {
    // 48000 / 12 gives 4000 samples a second, so a range of 6 s takes about 24000 coarse lags
    // instead of 288000, each over a twelfth of the samples.
    constexpr int kFactor = 12;
    const auto x = averaged(recording, kFactor);
    const auto r = averaged(reference, kFactor);
    const double coarseRate = double(kRate) / kFactor;
    const long minLag = long(std::floor(minOffsetSeconds * coarseRate));
    const long maxLag = long(std::ceil(maxOffsetSeconds * coarseRate));
    std::vector<double> scores;
    long bestLag = minLag;
    double best = -1;
    for (long lag = minLag; lag <= maxLag; ++lag) {
        const double c = correlate(x, r, lag, 0, long(x.size()), long(coarseRate / 2));
        scores.push_back(c);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    Match m;
    // Lags within 4 coarse steps (1 ms) of the best belong to the peak itself and are left out.
    // Each lag pushed one score, so lag - minLag is its index.
    for (long lag = minLag; lag <= maxLag; ++lag)
        if (std::labs(lag - bestLag) > 4)
            m.runnerUp = std::max(m.runnerUp, scores[std::size_t(lag - minLag)]);

    long fineBest = bestLag * kFactor;
    double fine = -1;
    // Two coarse steps to either side, 49 lags in all, make up for the rounding of the coarse
    // search.
    for (long lag = bestLag * kFactor - 2 * kFactor; lag <= bestLag * kFactor + 2 * kFactor;
         ++lag) {
        const double c = correlate(recording, reference, lag, 0, long(recording.size()), kRate / 2);
        if (c > fine) {
            fine = c;
            fineBest = lag;
        }
    }
    m.offsetSeconds = double(fineBest) / kRate;
    m.correlation = fine;
    return m;
}

double correlationAt(const std::vector<float>& recording, const std::vector<float>& reference,
                     double offsetSeconds, double fromSeconds, double lengthSeconds) {
    const long lag = std::lround(offsetSeconds * kRate);
    const long from = std::lround(fromSeconds * kRate);
    const long length = std::lround(lengthSeconds * kRate);
    // At least half the stretch must overlap the reference: for 0.4 s, 9600 of 19200 samples,
    // otherwise the result is 0.
    return correlate(recording, reference, lag, from, from + length, length / 2);
}

} // namespace signalanalysis
