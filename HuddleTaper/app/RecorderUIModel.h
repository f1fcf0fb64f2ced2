#pragma once

#include "app/AppAlert.h"

#include <QObject>

#include <optional>

// The one alert waiting to be shown in the popover; the last raised wins. Main thread only:
// callers on other threads hop to the main queue first.
class RecorderUIModel : public QObject {
    Q_OBJECT
public:
    static RecorderUIModel& shared();
    explicit RecorderUIModel(QObject* parent = nullptr);

    const std::optional<AppAlert>& activeAlert() const { return m_activeAlert; }
    void setActiveAlert(std::optional<AppAlert> alert);
    void clearActiveAlert() { setActiveAlert(std::nullopt); }

    void showDiskFull();
    void showPermissionDenied();
    void showNotesAutomationDenied();
    void showAppleScriptFailure();
    // What recovery of interrupted recordings could not keep, or left alone.
    void showRecoveryNotice(const QString& message);

signals:
    void activeAlertChanged();

private:
    void raise(const QString& title, const QString& message, bool isAutomationDenied);

    std::optional<AppAlert> m_activeAlert;
};
