#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

// The running time of the current recording: a small red dot and "m:ss" or "h:mm:ss", ticking
// once a second while the view exists. Main thread.
class ElapsedTimeView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString elapsedString READ elapsedString NOTIFY elapsedStringChanged)
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kTickIntervalMs = 1000;

    // clock: the current time; the local clock when not given. now starts at creation.
    explicit ElapsedTimeView(const QDateTime& startDate, Clock clock = {},
                             QWidget* parent = nullptr);

    QDateTime startDate() const { return m_startDate; }
    QDateTime now() const { return m_now; }
    // The recording's finished pauses, left out of the time, and the start of the current one
    // (invalid when not paused): while paused the time stands still.
    void setPauses(qint64 pausedMilliseconds, const QDateTime& pausedSince);
    // Whole seconds from startDate to now, as "m:ss" below one hour, else "h:mm:ss".
    QString elapsedString() const;
    static QString format(qint64 totalSeconds);

    QTimer* timer() const { return m_timer; }
    QLabel* timeLabel() const { return m_timeLabel; }

signals:
    void elapsedStringChanged(const QString& elapsed);

private:
    void tick();

    QDateTime m_startDate;
    Clock m_clock;
    QDateTime m_now;
    qint64 m_pausedMilliseconds = 0;
    QDateTime m_pausedSince;
    QLabel* m_timeLabel;
    QTimer* m_timer;
};
