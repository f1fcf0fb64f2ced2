#pragma once

// Helpers for tests against the private sound server: collecting buffers, playing signals,
// reading them back on the capture clock.

#include "platform/AudioBuffer.h"
#include "platform/pulse/MonotonicClock.h"
#include "support/SoundFeeder.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

struct CapturedBuffer {
    double stamp = 0;
    double arrival = 0;
    std::vector<float> firstChannel;
    unsigned channels = 0;
    bool silent = true;
    bool serverLost = false; // marked as silence for a server that is gone
};

// Thread-safe sink for a capture handler.
class BufferLog {
public:
    void add(const AudioBuffer& b) {
        CapturedBuffer c;
        c.arrival = monotonicSeconds();
        c.stamp = b.presentationTimeSeconds;
        c.serverLost = b.serverLostSince.has_value();
        if (b.description && b.data && b.description->bytesPerFrame > 0) {
            const auto& d = *b.description;
            c.channels = d.channelsPerFrame;
            const std::size_t n = b.data->size() / d.bytesPerFrame;
            c.firstChannel.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                float v;
                std::memcpy(&v, b.data->data() + i * d.bytesPerFrame, 4);
                c.firstChannel[i] = v;
                if (v != 0.0f)
                    c.silent = false;
            }
            std::lock_guard lock(m_mutex);
            m_description = d;
        }
        std::lock_guard lock(m_mutex);
        m_buffers.push_back(std::move(c));
    }
    std::vector<CapturedBuffer> snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_buffers;
    }
    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_buffers.size();
    }
    // Frames in buffers from index `from` on, and whether all of them were marked lost.
    std::pair<std::size_t, bool> framesFrom(std::size_t from) const {
        std::lock_guard lock(m_mutex);
        std::size_t frames = 0;
        bool lost = true;
        for (std::size_t i = from; i < m_buffers.size(); ++i) {
            frames += m_buffers[i].firstChannel.size();
            lost = lost && m_buffers[i].serverLost;
        }
        return {frames, lost};
    }
    AudioStreamDescription description() const {
        std::lock_guard lock(m_mutex);
        return m_description;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedBuffer> m_buffers;
    AudioStreamDescription m_description;
};

// The buffers laid end to end must form one timeline: each starts exactly where the previous
// ended, as the mixer computes it (trunc((t - t0) * 48000)). Returns a message, empty when fine.
inline QString timelineFault(const std::vector<CapturedBuffer>& buffers) {
    if (buffers.empty())
        return "no buffers";
    const double t0 = buffers.front().stamp;
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const auto at = static_cast<std::int64_t>((buffers[i].stamp - t0) * 48000.0);
        if (at != expected)
            return QString("buffer %1 starts at frame %2, expected %3 (%4 frames %5)")
                .arg(i)
                .arg(at)
                .arg(expected)
                .arg(std::llabs(at - expected))
                .arg(at > expected ? "hole" : "overlap");
        expected += static_cast<std::int64_t>(buffers[i].firstChannel.size());
    }
    return {};
}

inline double endOf(const std::vector<CapturedBuffer>& buffers) {
    return buffers.back().stamp + buffers.back().firstChannel.size() / 48000.0;
}

// The first channel laid out on the timeline that starts at the first buffer.
inline std::vector<float> flatten(const std::vector<CapturedBuffer>& buffers) {
    std::vector<float> out;
    for (const auto& b : buffers)
        out.insert(out.end(), b.firstChannel.begin(), b.firstChannel.end());
    return out;
}

// Amplitude of a sine of frequency hz in samples[from, from + n) (Goertzel).
inline double toneAmplitude(const std::vector<float>& s, std::size_t from, std::size_t n,
                            double hz) {
    if (from + n > s.size())
        return 0;
    const double w = 2 * M_PI * hz / 48000.0;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = s[from + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / n;
}

// Host time of the first 10 ms window after `after` where the tone reaches half its amplitude;
// a negative value when it never does.
inline double firstToneTime(const std::vector<CapturedBuffer>& buffers, double hz, double amplitude,
                            double after = 0) {
    const std::vector<float> s = flatten(buffers);
    const double t0 = buffers.front().stamp;
    const std::size_t step = 480;
    for (std::size_t i = 0; i + step <= s.size(); i += step / 4) {
        const double t = t0 + i / 48000.0;
        if (t >= after && toneAmplitude(s, i, step, hz) > amplitude / 2)
            return t;
    }
    return -1;
}

// Seconds of the capture in which the tone is present (10 ms windows).
inline double toneSeconds(const std::vector<CapturedBuffer>& buffers, double hz, double amplitude) {
    const std::vector<float> s = flatten(buffers);
    const std::size_t step = 480;
    std::size_t windows = 0;
    for (std::size_t i = 0; i + step <= s.size(); i += step)
        if (toneAmplitude(s, i, step, hz) > amplitude / 2)
            ++windows;
    return windows * step / 48000.0;
}

// Plays a signal into sinks at real-time pace. graph is an ffmpeg lavfi graph; with several
// sinks it labels its outputs [out0], [out1], ... in order. These checks measure how much of a
// short signal arrives, and the player is stopped when it ends: only 20 ms stay queued, so the
// end of the signal is not still in the server when it goes.
class Player {
public:
    Player(const QString& graph, const QStringList& sinks) {
        m_feeder.startGraph(graph, sinks, 20);
    }
    bool waitStarted() { return m_feeder.waitForStarted(); }
    bool waitFinished(int ms) { return m_feeder.waitForFinished(ms); }

private:
    SoundFeeder m_feeder;
};

inline QString soundScript() {
    return qEnvironmentVariable("PARLOTTE_SOURCE_DIR") + "/scripts/with-sound-server";
}

inline QString pactl(const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start("pactl", args);
    const bool finished = p.waitForFinished(5000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A null sink renders nothing for up to ~2 s after its first client connects (its thread sleeps
// out the block it chose while idle). Until then a capture hands on only its own silence, which
// it stamps 0.8 s behind the clock while a stream exists; live audio arrives within a fragment
// of its stamps (PipeWire gathers 100 ms, quantum by quantum, before it sends). Waits for that.
inline bool waitLive(const BufferLog& log, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        const auto b = log.snapshot();
        if (!b.empty()) {
            const auto& last = b.back();
            if (last.arrival - (last.stamp + last.firstChannel.size() / 48000.0) < 0.2)
                return true;
        }
        QTest::qWait(20);
    }
    const auto b = log.snapshot();
    if (!b.empty())
        qInfo("not live: the last buffer ends %.3f s before it arrived",
              b.back().arrival - (b.back().stamp + b.back().firstChannel.size() / 48000.0));
    return false;
}

// Lets the event loop run for ms while capture threads work.
inline void runFor(int ms) {
    QTest::qWait(ms);
}
