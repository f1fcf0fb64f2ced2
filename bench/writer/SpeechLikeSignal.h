#pragma once

#include <cstdint>
#include <random>

// Two synthetic talkers taking turns (with pauses and some overlap), mixed to stereo the way
// the recorder mixes a far side and a microphone. Each talker is a pitched glottal pulse train
// with intonation, through three formant resonators that move from vowel to vowel, in
// syllables of 120-320 ms with fricative noise bursts: enough like speech that the coder
// spends its bits as it would on a call. Deterministic for a given seed.
class SpeechLikeSignal {
public:
    explicit SpeechLikeSignal(std::uint32_t seed = 1);

    // Fills frameCount interleaved stereo frames.
    void generate(float* interleaved, std::int64_t frameCount);

private:
    struct Talker {
        double pitchHz = 120;
        double basePitchHz = 120;
        double phase = 0;
        double glottal = 0;
        double formant[3] = {700, 1200, 2600};
        double target[3] = {700, 1200, 2600};
        double state[3][2] = {};
        double a1[3] = {}, a2[3] = {}, gain[3] = {};
        int untilRetune = 0;
        int untilShape = 0;
        double shape = 0;
        double intonation = 1;
        double envelope = 0;
        std::int64_t syllableLeft = 0;
        std::int64_t syllableLength = 1;
        double syllableLevel = 0;
        double fricative = 0;
        float sample(std::mt19937& rng, std::uint32_t& noise, bool speaking);
        void nextSyllable(std::mt19937& rng);
    };

    std::mt19937 m_rng;        // slow choices: syllables, turns
    std::uint32_t m_noise = 1; // per-sample noise, xorshift
    Talker m_talkers[2];
    std::int64_t m_turnLeft = 0;
    int m_turn = 0;
    bool m_overlap = false;
};
