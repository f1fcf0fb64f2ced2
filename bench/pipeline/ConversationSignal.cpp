#include "ConversationSignal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = ConversationSignal::kRateHz;

// First three formants of a few vowels (Hz).
constexpr double kVowels[][3] = {{730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010},
                                 {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410}};

std::int64_t frames(double seconds) {
    return static_cast<std::int64_t>(seconds * kRate);
}

} // namespace

ConversationSignal::Talker::Talker(double basePitchHz, std::uint32_t seed)
    : m_rng(seed), m_noise(seed * 2654435761u + 1u), m_basePitchHz(basePitchHz),
      m_pitchHz(basePitchHz) {
    setFormants(kVowels[0]);
}

void ConversationSignal::Talker::setFormants(const double (&hz)[3]) {
    static constexpr double kBandwidthHz[3] = {80, 100, 140};
    for (int k = 0; k < 3; ++k) {
        const double r = std::exp(-kPi * kBandwidthHz[k] / kRate);
        m_a1[k] = 2 * r * std::cos(2 * kPi * hz[k] / kRate);
        m_a2[k] = -r * r;
        m_g[k] = (1 - r) * (k == 0 ? 1.0 : k == 1 ? 0.6 : 0.35);
    }
}

void ConversationSignal::Talker::startSyllable() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    m_syllableLength = frames(0.11 + 0.22 * unit(m_rng));
    m_syllableLeft = m_syllableLength;
    m_level = 0.35 + 0.5 * unit(m_rng);
    m_fricativeLeft = unit(m_rng) < 0.3 ? frames(0.03 + 0.05 * unit(m_rng)) : 0;
    setFormants(kVowels[m_rng() % (sizeof kVowels / sizeof kVowels[0])]);
    // Intonation drifts over a syllable towards a new target around the talker's pitch.
    const double target = 0.8 + 0.45 * unit(m_rng);
    m_intonationStep = (target - m_intonation) / double(m_syllableLength);
}

float ConversationSignal::Talker::next(bool speaking) {
    if (m_syllableLeft <= 0)
        startSyllable();
    --m_syllableLeft;
    m_intonation += m_intonationStep;
    m_pitchHz = m_basePitchHz * m_intonation;

    // Syllable envelope: quick rise, slower fall; silence when not holding the floor.
    const double pos = 1.0 - double(m_syllableLeft) / double(m_syllableLength);
    const double shape = pos < 0.15 ? pos / 0.15 : std::max(0.0, (1.0 - pos) / 0.85);
    const double target = speaking ? m_level * shape : 0.0;
    m_envelope += (target - m_envelope) * 0.004;

    m_phase += m_pitchHz / kRate;
    if (m_phase >= 1.0)
        m_phase -= 1.0;
    const double pulse = (2.0 * m_phase - 1.0) * m_envelope;

    m_noise ^= m_noise << 13;
    m_noise ^= m_noise >> 17;
    m_noise ^= m_noise << 5;
    const double white = double(m_noise) / 2147483648.0 - 1.0;

    double voiced = 0;
    for (int k = 0; k < 3; ++k) {
        const double y = m_g[k] * pulse + m_a1[k] * m_y1[k] + m_a2[k] * m_y2[k];
        m_y2[k] = m_y1[k];
        m_y1[k] = y;
        voiced += y;
    }
    double fricative = 0;
    if (m_fricativeLeft > 0 && speaking) {
        --m_fricativeLeft;
        // A first difference tilts the noise up, like "s" and "f".
        fricative = (white - m_lastNoise) * 0.08;
    }
    m_lastNoise = white;
    // Remove the pulse train's offset so silence really is silence.
    const double out = voiced * 0.15 + fricative;
    m_highPassState += (out - m_highPassState) * 0.002;
    return float(std::clamp(out - m_highPassState, -0.88, 0.88));
}

ConversationSignal::ConversationSignal(std::uint32_t seed)
    : m_rng(seed), m_far(118.0, seed * 3 + 1), m_near(205.0, seed * 5 + 2) {}

float ConversationSignal::noiseFloor(std::uint32_t& state, float amplitude) {
    state = state * 1664525u + 1013904223u;
    return (float(state >> 8) / 8388608.0f - 1.0f) * amplitude;
}

void ConversationSignal::generate(float* farStereo, float* micMono, std::int64_t frameCount) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::int64_t i = 0; i < frameCount; ++i) {
        if (m_turnLeft <= 0) {
            // Next turn: the other talker speaks for 1.5-9 s, sometimes after a pause; now and
            // then the listener cuts in briefly ("mm", "yes") over the speaker.
            if (m_turn != 2 && unit(m_rng) < 0.25) {
                m_turn = 2;
                m_turnLeft = frames(0.3 + 1.2 * unit(m_rng));
            } else {
                m_turn = m_turn == 0 ? 1 : m_turn == 1 ? 0 : int(m_rng() % 2);
                m_turnLeft = frames(1.5 + 7.5 * unit(m_rng));
                m_overlapLeft = unit(m_rng) < 0.3 ? frames(0.3 + 0.5 * unit(m_rng)) : 0;
            }
        }
        --m_turnLeft;
        const bool overlap = m_overlapLeft > 0 && m_turnLeft < m_overlapLeft;
        const float far = m_far.next(m_turn == 0 || (m_turn == 1 && overlap));
        const float near = m_near.next(m_turn == 1 || (m_turn == 0 && overlap));

        // The far side arrives as stereo that is nearly mono: the right channel a little
        // quieter with a 2 ms room echo.
        const float echo = m_farDelay[m_farDelayAt];
        m_farDelay[m_farDelayAt] = far;
        m_farDelayAt = (m_farDelayAt + 1) % 96;
        const float floorL = noiseFloor(m_farFloor, 0.0008f);
        farStereo[2 * i] = far + floorL;
        farStereo[2 * i + 1] = 0.85f * far + 0.1f * echo + noiseFloor(m_farFloor, 0.0008f);
        micMono[i] = near + noiseFloor(m_nearFloor, 0.002f);
    }
}
