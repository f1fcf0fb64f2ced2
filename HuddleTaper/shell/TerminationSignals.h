#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT turned into a Qt signal on the main thread: the handler only writes the
// signal's number into a pipe (all a handler may safely do), and a socket notifier reads it on
// the event loop. One instance per process. Main thread.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up (the default handlers stay).
    bool isInstalled() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
