#pragma once

#include <cstdint>
#include <random>

// A synthetic call as the recorder hears it: a far side (stereo, what the computer plays) and a
// microphone (mono), two talkers taking turns with pauses, back-channel overlap and a quiet
// noise floor on each line. A talker is a pitched pulse train with moving intonation through
// three vowel formants, in syllables of 110-330 ms with fricative onsets, so the coder spends
// its bits as it does on speech. Peaks stay below 0.9 on each source, so an unscaled half-sum
// of the two never clips. Deterministic for a given seed.
class ConversationSignal {
public:
    static constexpr int kRateHz = 48000;

    explicit ConversationSignal(std::uint32_t seed = 7);

    // Fills frameCount frames of each source: far as interleaved stereo, mic as mono.
    void generate(float* farStereo, float* micMono, std::int64_t frameCount);

private:
    class Talker {
    public:
        Talker(double basePitchHz, std::uint32_t seed);
        // One sample; speaking says whether the talker holds the floor.
        float next(bool speaking);

    private:
        void startSyllable();
        void setFormants(const double (&hz)[3]);

        std::mt19937 m_rng;
        std::uint32_t m_noise;
        double m_basePitchHz;
        double m_pitchHz;
        double m_intonation = 1.0;
        double m_intonationStep = 0.0;
        double m_phase = 0.0;
        double m_envelope = 0.0;
        double m_level = 0.0;
        std::int64_t m_syllableLeft = 0;
        std::int64_t m_syllableLength = 1;
        std::int64_t m_fricativeLeft = 0;
        double m_a1[3] = {}, m_a2[3] = {}, m_g[3] = {};
        double m_y1[3] = {}, m_y2[3] = {};
        double m_highPassState = 0.0;
        double m_lastNoise = 0.0;
    };

    float noiseFloor(std::uint32_t& state, float amplitude);

    std::mt19937 m_rng;
    Talker m_far;
    Talker m_near;
    std::uint32_t m_farFloor = 0x1234567u;
    std::uint32_t m_nearFloor = 0x7654321u;
    // Turn-taking: who holds the floor, for how many more frames, and a short overlap.
    int m_turn = 0; // 0 far, 1 near, 2 pause
    std::int64_t m_turnLeft = 0;
    std::int64_t m_overlapLeft = 0;
    float m_farDelay[96] = {};
    int m_farDelayAt = 0;
};
