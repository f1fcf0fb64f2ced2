#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Names of the application-wide notifications; each string equals its constant's name.
namespace AppNotification {
inline const QString recordingDidComplete = QStringLiteral("recordingDidComplete");
inline const QString onboardingDidComplete = QStringLiteral("onboardingDidComplete");
inline const QString openSettingsRequested = QStringLiteral("openSettingsRequested");
} // namespace AppNotification

struct Notification {
    QString name;
    QVariantMap userInfo;
};

// Named notifications with an optional user-info map. Posting works from any thread; each
// observer runs on the thread of the context it registered with (the main thread for
// qApp-owned objects, a SerialQueue's context for that queue), and never after the context
// is destroyed, so handlers hold their owner weakly by construction.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // Any thread.
    Token observe(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Observer {
        Token token;
        QString name;
        QPointer<QObject> context;
        Handler handler;
    };
    std::mutex m_mutex;
    std::vector<Observer> m_observers;
    Token m_nextToken = 1;
};
