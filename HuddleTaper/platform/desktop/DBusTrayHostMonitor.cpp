/*
 * Answers whether the tray host's service is on the session bus now, and passes on its later
 * comings and goings. The constructor ties both bus signals to the one stored handler, while the
 * presence query asks the bus afresh and keeps no state.
 */
#include "platform/desktop/DBusTrayHostMonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

DBusTrayHostMonitor::DBusTrayHostMonitor(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_handler)
            m_handler(true);
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_handler)
            m_handler(false);
    });
}

DBusTrayHostMonitor::~DBusTrayHostMonitor() = default;

bool DBusTrayHostMonitor::isStatusNotifierWatcherPresent() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService)).value();
}

// Replaces the former handler and does not call the new one with the present state. An empty
// function turns reports off, since both lambdas test it.
void DBusTrayHostMonitor::setChangeHandler(std::function<void(bool present)> handler) {
    m_handler = std::move(handler);
}
