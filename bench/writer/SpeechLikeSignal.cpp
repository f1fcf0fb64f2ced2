#include "SpeechLikeSignal.h"

#include <cmath>

namespace {
constexpr double kRate = 48000;
// F1, F2, F3 of a, e, i, o, u.
constexpr double kVowels[5][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
constexpr double kBandwidthHz[3] = {90, 110, 170};

double uniform(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Uniform in [-1, 1), cheap enough to call per sample.
float whiteNoise(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(static_cast<std::int32_t>(x)) * (1.0f / 2147483648.0f);
}
} // namespace

SpeechLikeSignal::SpeechLikeSignal(std::uint32_t seed)
    : m_rng(seed), m_noise(seed * 2654435761u + 1) {
    m_talkers[0].basePitchHz = 115;
    m_talkers[1].basePitchHz = 205;
}

void SpeechLikeSignal::Talker::nextSyllable(std::mt19937& rng) {
    syllableLength = static_cast<std::int64_t>(uniform(rng, 0.12, 0.32) * kRate);
    syllableLeft = syllableLength;
    // A short pause between words now and then.
    syllableLevel = uniform(rng, 0, 1) < 0.15 ? 0 : uniform(rng, 0.15, 0.45);
    fricative = uniform(rng, 0, 1) < 0.3 ? uniform(rng, 0.05, 0.2) : 0;
    const auto& v = kVowels[std::uniform_int_distribution<int>(0, 4)(rng)];
    for (int k = 0; k < 3; ++k)
        target[k] = v[k] * uniform(rng, 0.92, 1.08);
    pitchHz = basePitchHz * uniform(rng, 0.85, 1.2);
}

float SpeechLikeSignal::Talker::sample(std::mt19937& rng, std::uint32_t& noise, bool speaking) {
    if (--syllableLeft <= 0)
        nextSyllable(rng);
    const double progress = 1.0 - static_cast<double>(syllableLeft) / syllableLength;
    // Rise, hold, fall within the syllable; zero while this talker listens.
    if (--untilShape <= 0) {
        // Contours change slowly: evaluated every 32 samples.
        untilShape = 32;
        shape = std::sin(M_PI * progress);
        intonation = 1.0 + 0.03 * std::sin(2 * M_PI * progress);
    }
    const double wanted = speaking ? syllableLevel * shape : 0;
    envelope += (wanted - envelope) * 0.002;

    phase += pitchHz * intonation / kRate;
    double source = 0;
    if (phase >= 1) {
        phase -= 1;
        source = 1; // glottal pulse
    }
    glottal += (source - glottal) * 0.35; // spectral tilt of the pulse
    double excitation = glottal - 0.1;
    // Fricative noise at the start of the syllable.
    if (fricative > 0 && progress < 0.25)
        excitation += fricative * whiteNoise(noise);

    // The formants glide; their resonators are retuned every 64 samples.
    if (--untilRetune <= 0) {
        untilRetune = 64;
        for (int k = 0; k < 3; ++k) {
            formant[k] += (target[k] - formant[k]) * 0.03;
            const double r = std::exp(-M_PI * kBandwidthHz[k] / kRate);
            a1[k] = 2 * r * std::cos(2 * M_PI * formant[k] / kRate);
            a2[k] = -r * r;
            gain[k] = 1 - r;
        }
    }
    double out = 0;
    for (int k = 0; k < 3; ++k) {
        const double y = gain[k] * excitation + a1[k] * state[k][0] + a2[k] * state[k][1];
        state[k][1] = state[k][0];
        state[k][0] = y;
        out += y / (k + 1);
    }
    return static_cast<float>(out * envelope * 4);
}

void SpeechLikeSignal::generate(float* out, std::int64_t frameCount) {
    for (std::int64_t i = 0; i < frameCount; ++i) {
        if (--m_turnLeft <= 0) {
            m_turn ^= 1;
            m_turnLeft = static_cast<std::int64_t>(uniform(m_rng, 1.5, 8.0) * kRate);
            m_overlap = uniform(m_rng, 0, 1) < 0.15;
        }
        const float a = m_talkers[0].sample(m_rng, m_noise, m_turn == 0 || m_overlap);
        const float b = m_talkers[1].sample(m_rng, m_noise, m_turn == 1 || m_overlap);
        const float room = 1e-3f * whiteNoise(m_noise);
        // Far side in stereo, microphone in the middle, as the mixer lays them out.
        out[2 * i] = 0.55f * a + 0.5f * b + room;
        out[2 * i + 1] = 0.45f * a + 0.5f * b + room;
    }
}
