#pragma once

#include <QObject>

#include <memory>

class LoginItemService;

// Launch at login. isEnabled follows what the platform reports, never what was asked for.
// Main thread.
class LaunchManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    // The process instance the composition root installed.
    static LaunchManager& shared();
    // The composition root only, once, before the first shared().
    static void installShared(LaunchManager* instance);
    explicit LaunchManager(std::shared_ptr<LoginItemService> loginItems, QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    void refreshStatus();
    void setLaunchAtLogin(bool enabled);

signals:
    void isEnabledChanged(bool isEnabled);

private:
    std::shared_ptr<LoginItemService> m_loginItems;
    bool m_isEnabled = false;
};
