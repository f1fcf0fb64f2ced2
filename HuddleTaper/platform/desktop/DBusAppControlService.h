#pragma once

#include "platform/AppControlService.h"

#include <QObject>
#include <QString>
#include <QStringList>

// AppControlService on the session bus: the name app.parlotte.Parlotte, object
// /app/parlotte/Parlotte, interface app.parlotte.Parlotte with StartRecording, StopRecording,
// ToggleRecording, PauseRecording, ResumeRecording, HandleCommandLine(as) and the properties
// IsRecording, IsPaused, RecordingStartDate, LastError, LatestRecordingPath
// (org.freedesktop.DBus.Properties, with PropertiesChanged). Main thread; the exported slots are
// called there by Qt's bus dispatch.
class DBusAppControlService final : public QObject, public AppControlService {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.parlotte.Parlotte")
    Q_PROPERTY(bool IsRecording READ isRecording)
    Q_PROPERTY(bool IsPaused READ isPaused)
    Q_PROPERTY(QString RecordingStartDate READ recordingStartDate)
    Q_PROPERTY(QString LastError READ lastError)
    Q_PROPERTY(QString LatestRecordingPath READ latestRecordingPath)

public:
    static constexpr const char* kServiceName = "app.parlotte.Parlotte";
    static constexpr const char* kObjectPath = "/app/parlotte/Parlotte";
    static constexpr const char* kInterface = "app.parlotte.Parlotte";
    // A running instance that does not answer within this is treated as not reachable.
    static constexpr int kCallTimeoutMs = 10000;

    explicit DBusAppControlService(QObject* parent = nullptr);
    ~DBusAppControlService() override;

    Result<void> publish(Handlers handlers) override;
    void stateChanged() override;
    Result<void> sendCommandLine(const std::vector<std::string>& arguments) override;
    Result<State> queryState() override;

    bool isRecording() const;
    bool isPaused() const;
    QString recordingStartDate() const;
    QString lastError() const;
    QString latestRecordingPath() const;

public slots:
    Q_SCRIPTABLE void StartRecording();
    Q_SCRIPTABLE void StopRecording();
    Q_SCRIPTABLE void ToggleRecording();
    Q_SCRIPTABLE void PauseRecording();
    Q_SCRIPTABLE void ResumeRecording();
    Q_SCRIPTABLE void HandleCommandLine(const QStringList& arguments);

private:
    State currentState() const;

    Handlers m_handlers;
    bool m_published = false;
    State m_sent; // what watchers were last told
};
