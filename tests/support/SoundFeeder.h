#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Plays test signals into the private sound server's sinks through ffmpeg, paced in real time,
// all streams of one feeder from one process so they start in step.
//
// What it keeps queued in the server: a player paced in real time with only 20 ms queued runs
// dry whenever a busy machine keeps it off the processor that long; the sink then plays silence
// and everything after it lands later. Measured under load with a reference capture of the
// sink's monitor: with 20 ms the played signal itself jumped by up to 20 ms within a run, in
// most runs; with 250 ms it never moved.
class SoundFeeder {
public:
    static constexpr int kQueuedMs = 250;

    struct Stream {
        QStringList input; // ffmpeg input options ending in "-i", e.g. {"-i", wav}
        QString sink;      // "speakers" (what the computer plays) or "micfeed" (the microphone)
    };
    // A WAV (or any file ffmpeg reads) into a sink.
    static Stream file(const QString& path, const QString& sink) { return {{"-i", path}, sink}; }
    // An ffmpeg lavfi source ("sine=frequency=440:sample_rate=48000") into a sink.
    static Stream generated(const QString& graph, const QString& sink) {
        return {{"-f", "lavfi", "-i", graph}, sink};
    }

    SoundFeeder() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~SoundFeeder() { stop(); }
    SoundFeeder(const SoundFeeder&) = delete;
    SoundFeeder& operator=(const SoundFeeder&) = delete;

    void start(const std::vector<Stream>& streams) {
        QStringList args{"-nostdin", "-v", "error"};
        for (const Stream& s : streams)
            args << "-re" << s.input;
        for (std::size_t i = 0; i < streams.size(); ++i)
            args << "-map" << QStringLiteral("%1:a").arg(i) << "-f"
                 << "pulse"
                 << "-device" << streams[i].sink << "-buffer_duration" << QString::number(kQueuedMs)
                 << QStringLiteral("feed%1").arg(i);
        m_process.start(QStringLiteral("ffmpeg"), args);
    }
    // One lavfi graph whose labelled outputs [out0], [out1], ... go to sinks in that order.
    void startGraph(const QString& graph, const QStringList& sinks, int queuedMs = kQueuedMs) {
        QStringList args{"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", graph};
        for (int i = 0; i < sinks.size(); ++i)
            args << "-map" << QStringLiteral("0:%1").arg(i) << "-f"
                 << "pulse"
                 << "-device" << sinks[i] << "-buffer_duration" << QString::number(queuedMs)
                 << QStringLiteral("feed%1").arg(i);
        m_process.start(QStringLiteral("ffmpeg"), args);
    }
    bool waitForFinished(int ms) { return m_process.waitForFinished(ms); }
    bool waitForStarted(int ms = 5000) { return m_process.waitForStarted(ms); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};
