/*
 * Sends notifications over D-Bus and routes the server's signals back to the handler of the one
 * concerned. The first show() asks for the server's capabilities and parks notifications in
 * m_waiting until the answer settles whether bodies are escaped; later ones go straight to send().
 * The id in the Notify reply ties together two maps, tag to id and id to handler, which replacing,
 * withdrawing and closing then read and trim.
 */
#include "platform/desktop/FreedesktopNotifications.h"

#include "base/OutsideText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace {
// A name that was never opened gives a disconnected connection, on which the constructor, show()
// and send() do nothing.
QDBusConnection busNamed(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}
} // namespace

FreedesktopNotifications::FreedesktopNotifications(QString appName, QString appIcon,
                                                   QString connectionName, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)), m_appIcon(std::move(appIcon)),
      m_connectionName(std::move(connectionName)) {
    QDBusConnection bus = busNamed(m_connectionName);
    if (!bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    // The string-based SLOT form is matched at run time, so a changed parameter list in the slot
    // would still compile but no longer connect.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::show(const Notification& notification, ActionHandler onAction) {
    if (!busNamed(m_connectionName).isConnected())
        return;
    switch (m_bodyMarkup) {
    case BodyMarkup::read:
    case BodyMarkup::ignored:
        send(notification, std::move(onAction), m_bodyMarkup == BodyMarkup::read);
        return;
    case BodyMarkup::unknown:
        askCapabilities();
        break;
    case BodyMarkup::asking:
        break;
    }
    // A later one of the same tag replaces a waiting one, as it would a shown one.
    if (!notification.tag.empty())
        std::erase_if(m_waiting,
                      [&](const Waiting& w) { return w.notification.tag == notification.tag; });
    // Order of arrival is kept: tags a, b, a leave b, a in the queue, the newer a at the end and
    // not in the old one's place.
    m_waiting.push_back({notification, std::move(onAction)});
}

void FreedesktopNotifications::askCapabilities() {
    // Set before the call goes out, so a show() that comes meanwhile only queues and does not ask
    // a second time.
    m_bodyMarkup = BodyMarkup::asking;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(busNamed(m_connectionName).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // Without an answer the body is escaped, the safe side, and the next one asks again.
        const bool markup =
            reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        m_bodyMarkup = reply.isError() ? BodyMarkup::unknown
                                       : (markup ? BodyMarkup::read : BodyMarkup::ignored);
        // The swap leaves m_waiting empty for a later round, and the handlers can be moved out of
        // the local list.
        std::vector<Waiting> waiting;
        waiting.swap(m_waiting);
        for (Waiting& w : waiting)
            send(w.notification, std::move(w.onAction), markup);
    });
}

void FreedesktopNotifications::send(const Notification& notification, ActionHandler onAction,
                                    bool escapeBody) {
    QDBusConnection bus = busNamed(m_connectionName);
    if (!bus.isConnected())
        return;
    // 0 asks for a new notification. The id of a tag is known once its Notify reply has come, and
    // until then 0 stays.
    uint replaces = 0;
    if (!notification.tag.empty()) {
        if (auto it = m_idByTag.find(notification.tag); it != m_idByTag.end())
            replaces = it->second;
    }
    // Keys and labels alternate in one flat list, so two actions give four strings. The key is
    // what ActionInvoked brings back.
    QStringList actions;
    for (const Action& action : notification.actions)
        actions << QString::fromStdString(action.key) << QString::fromStdString(action.label);
    QVariantMap hints;
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());

    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Order and D-Bus types follow the signature of Notify, so replaces must stay a uint and the
    // timeout an int. A timeout of -1 leaves the time on screen to the server.
    call << m_appName << replaces << m_appIcon << QString::fromStdString(notification.summary)
         << (escapeBody ? OutsideText::escaped(QString::fromStdString(notification.body))
                        : QString::fromStdString(notification.body))
         << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Copied because the reply comes after this call has returned, when the notification behind
    // the reference may be gone.
    const std::string tag = notification.tag;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, tag, onAction = std::move(onAction)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                QDBusPendingReply<uint> reply = *w;
                // No service, or it refused: nothing is shown, so nothing can be answered.
                if (reply.isError())
                    return;
                const uint id = reply.value();
                if (!tag.empty()) {
                    // The server may answer with another id than the one to be replaced. If the
                    // tag had 7 and the reply says 9, entry 7 goes with its handler and the tag
                    // leads to 9. If the id is the same, the newer handler overwrites the old one
                    // below.
                    if (auto it = m_idByTag.find(tag); it != m_idByTag.end() && it->second != id)
                        m_shown.erase(it->second);
                    m_idByTag[tag] = id;
                }
                m_shown[id] = Shown{tag, onAction};
            });
}

// Drops a notification that still waits, and closes one already shown. Both map entries go before
// the close call, so the NotificationClosed that follows finds nothing to do. For a tag without a
// known id no call is sent.
void FreedesktopNotifications::withdraw(const std::string& tag) {
    std::erase_if(m_waiting, [&](const Waiting& w) { return w.notification.tag == tag; });
    auto it = m_idByTag.find(tag);
    if (it == m_idByTag.end())
        return;
    const uint id = it->second;
    m_idByTag.erase(it);
    m_shown.erase(id);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("CloseNotification"));
    call << id;
    busNamed(m_connectionName).asyncCall(call);
}

// Ids not in m_shown, such as withdrawn ones, are passed over. The entry stays after an action;
// NotificationClosed removes it.
void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    auto it = m_shown.find(id);
    if (it == m_shown.end() || !it->second.onAction)
        return;
    // The handler may show another notification, which changes the map.
    const ActionHandler handler = it->second.onAction;
    handler(actionKey.toStdString());
}

// The reason does not matter here: however it was closed, the entries go and no handler runs.
void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    if (!it->second.tag.empty()) {
        auto tagged = m_idByTag.find(it->second.tag);
        // The tag is dropped only while it still leads to this id, so that a newer notification
        // keeps its link.
        if (tagged != m_idByTag.end() && tagged->second == id)
            m_idByTag.erase(tagged);
    }
    m_shown.erase(it);
}
