#pragma once

#include "platform/TrayHostMonitor.h"

#include <QObject>

class QDBusServiceWatcher;

// Watches the name org.kde.StatusNotifierWatcher on the session bus. Without a session bus it
// reports no watcher and never changes. Main thread.
class DBusTrayHostMonitor final : public QObject, public TrayHostMonitor {
    Q_OBJECT
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

    explicit DBusTrayHostMonitor(QObject* parent = nullptr);
    ~DBusTrayHostMonitor() override;

    bool isStatusNotifierWatcherPresent() const override;
    void setChangeHandler(std::function<void(bool present)> handler) override;

private:
    QDBusServiceWatcher* m_watcher = nullptr;
    std::function<void(bool)> m_handler;
};
