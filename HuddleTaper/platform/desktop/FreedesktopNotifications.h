#pragma once

#include "platform/DesktopNotifications.h"

#include <QObject>
#include <QString>

#include <map>
#include <vector>

// DesktopNotifications over org.freedesktop.Notifications on a D-Bus connection (the session
// bus by default): Notify with actions, replaces_id for a tag still shown, ActionInvoked and
// NotificationClosed. Calls are asynchronous, so a missing or slow service never blocks the
// interface; without one nothing is shown and no handler runs. A server that reads markup in
// bodies (the "body-markup" capability) gets the body escaped; the first notification waits for
// the server's answer on that. Main thread.
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // appIcon: the theme name shown beside the text. connectionName: a QDBusConnection already
    // opened under that name; empty: the session bus.
    FreedesktopNotifications(QString appName, QString appIcon, QString connectionName = {},
                             QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    void show(const Notification& notification, ActionHandler onAction) override;
    void withdraw(const std::string& tag) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        std::string tag;
        ActionHandler onAction;
    };
    struct Waiting {
        Notification notification;
        ActionHandler onAction;
    };
    enum class BodyMarkup { unknown, asking, read, ignored };

    void askCapabilities();
    void send(const Notification& notification, ActionHandler onAction, bool escapeBody);

    QString m_appName;
    QString m_appIcon;
    QString m_connectionName;
    std::map<uint, Shown> m_shown;
    std::map<std::string, uint> m_idByTag;
    BodyMarkup m_bodyMarkup = BodyMarkup::unknown;
    std::vector<Waiting> m_waiting; // while the capabilities are asked for
};
