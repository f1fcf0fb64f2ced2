// bench_mix_share [--each] RECORDING.f32 FAR.f32 VOICE.f32
//
// How much of a recording the two signals played into it explain, second by second. All three
// are raw mono float32 at 48 kHz (ffmpeg -ac 1 -f f32le); the two played signals are taken as
// looping, as the feeder plays them. Each signal's lag is found once by cross-correlation of
// the whole recording with the whole loop, then refined per second within +-50 ms. Per one-second
// window the recording is fitted by least squares as a x far + b x voice at those lags, and
//   share = 1 - residual energy / recording energy
// (1: all of it is the two signals, whatever gains the mix gave them). Prints the median and
// the minimum over the seconds, and the lags; --each also prints every second's share.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Complex = std::complex<double>;
constexpr std::size_t kRate = 48000;
constexpr std::size_t kWindow = kRate;
constexpr std::size_t kRefine = kRate / 20;
constexpr std::size_t kCandidates = 6;

std::vector<float> readFloats(const char* path) {
    std::vector<float> samples;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return samples;
    float buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, sizeof(float), 65536, f)) > 0;)
        samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(f);
    return samples;
}

// In-place radix-2 FFT; inverse without the 1/n (only argmax of the result is used).
void fft(std::vector<Complex>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The k in [0, lags) at which sum_n x[n] * ref[(start + n + k) mod period] has its `count`
// largest local maxima in magnitude, for x of length xs; best first.
std::vector<std::size_t> peakLags(const float* x, std::size_t xs, const std::vector<float>& ref,
                                  std::size_t start, std::size_t lags, std::size_t count) {
    const std::size_t period = ref.size();
    const std::size_t m = powerOfTwoAtLeast(xs + lags);
    std::vector<Complex> fx(m), fr(m);
    for (std::size_t n = 0; n < xs; ++n)
        fx[n] = x[n];
    for (std::size_t n = 0; n < xs + lags - 1; ++n)
        fr[n] = ref[(start + n) % period];
    fft(fx, false);
    fft(fr, false);
    for (std::size_t i = 0; i < m; ++i)
        fr[i] *= std::conj(fx[i]);
    fft(fr, true);
    const auto at = [&](std::size_t k) { return std::abs(fr[k].real()); };
    std::vector<std::size_t> peaks;
    for (std::size_t k = 0; k < lags; ++k)
        if ((k == 0 || at(k) >= at(k - 1)) && (k + 1 == lags || at(k) > at(k + 1)))
            peaks.push_back(k);
    std::sort(peaks.begin(), peaks.end(),
              [&](std::size_t a, std::size_t b) { return at(a) > at(b); });
    if (peaks.size() > count)
        peaks.resize(count);
    return peaks;
}

} // namespace

int main(int argc, char** argv) {
    const bool each = argc == 5 && std::string(argv[1]) == "--each";
    if (each)
        ++argv;
    if (argc != (each ? 5 : 4)) {
        std::fprintf(stderr, "usage: bench_mix_share [--each] RECORDING.f32 FAR.f32 VOICE.f32\n");
        return 2;
    }
    const std::vector<float> x = readFloats(argv[1]);
    const std::vector<float> refs[2] = {readFloats(argv[2]), readFloats(argv[3])};
    if (x.size() < 3 * kWindow || refs[0].size() < kWindow || refs[1].size() < kWindow) {
        std::fprintf(stderr, "bench_mix_share: need at least 3 s of recording and 1 s of each "
                             "signal\n");
        return 1;
    }
    // The lag of each signal over the whole recording: the recording folded onto the loop's
    // length, correlated with the loop at every lag, so a glitch here and there cannot move it.
    std::size_t lag[2];
    for (int r = 0; r < 2; ++r) {
        const std::size_t period = refs[r].size();
        std::vector<float> folded(period, 0.0f);
        for (std::size_t n = 0; n < x.size(); ++n)
            folded[n % period] += x[n];
        lag[r] = peakLags(folded.data(), period, refs[r], 0, period, 1).front();
    }

    std::vector<double> shares;
    for (std::size_t w = 0; w + kWindow <= x.size(); w += kWindow) {
        const float* xw = &x[w];
        // A few candidate lags per signal (a tone's correlation has a peak every period); the
        // pair that fits best is taken.
        std::vector<std::vector<double>> candidates[2];
        for (int r = 0; r < 2; ++r) {
            const std::size_t period = refs[r].size();
            const std::size_t from = (lag[r] + w + period - kRefine % period) % period;
            for (std::size_t k :
                 peakLags(xw, kWindow, refs[r], from, 2 * kRefine + 1, kCandidates)) {
                std::vector<double>& c = candidates[r].emplace_back(kWindow);
                for (std::size_t n = 0; n < kWindow; ++n)
                    c[n] = refs[r][(from + k + n) % period];
            }
        }
        double xx = 0;
        for (std::size_t n = 0; n < kWindow; ++n)
            xx += double(xw[n]) * xw[n];
        const auto dot = [](const double* a, const double* b) {
            double sum = 0;
            for (std::size_t n = 0; n < kWindow; ++n)
                sum += a[n] * b[n];
            return sum;
        };
        std::vector<double> xd(xw, xw + kWindow);
        double share = 0;
        for (const auto& a : candidates[0]) {
            const double aa = dot(a.data(), a.data()), ax = dot(a.data(), xd.data());
            for (const auto& b : candidates[1]) {
                const double bb = dot(b.data(), b.data()), bx = dot(b.data(), xd.data());
                const double ab = dot(a.data(), b.data());
                const double det = aa * bb - ab * ab;
                if (!(xx > 0) || !(det > 0))
                    continue;
                const double ca = (ax * bb - bx * ab) / det, cb = (bx * aa - ax * ab) / det;
                share = std::max(share, 1 - std::max(0.0, xx - ca * ax - cb * bx) / xx);
            }
        }
        shares.push_back(share);
        if (each)
            std::printf("%zu s: %.4f\n", w / kWindow, share);
    }
    std::vector<double> sorted = shares;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("share explained: median %.4f, minimum %.4f over %zu s (far lag %zu, voice lag "
                "%zu samples)\n",
                median, sorted.front(), n, lag[0], lag[1]);
    return 0;
}
