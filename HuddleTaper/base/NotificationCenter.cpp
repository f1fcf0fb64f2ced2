/*
 * Keeps a list of observers under a mutex and delivers each posted notification through the event
 * loop of the observer's context. post() copies the matching handlers under the lock and queues
 * them after releasing it, so a handler is free to call back into the center.
 */
#include "NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::observe(const QString& name, QObject* context,
                                                      Handler handler) {
    std::lock_guard lock(m_mutex);
    const Token token = m_nextToken++;
    m_observers.push_back({token, name, QPointer<QObject>(context), std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_mutex);
    // An unknown token changes nothing. A delivery already queued still runs after the removal.
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    std::vector<std::pair<QPointer<QObject>, Handler>> targets;
    {
        std::lock_guard lock(m_mutex);
        // Clears out observers whose context has died, under whatever name they registered, so
        // they need not remove themselves.
        std::erase_if(m_observers, [](const Observer& o) { return o.context.isNull(); });
        for (const Observer& o : m_observers)
            if (o.name == name)
                targets.emplace_back(o.context, o.handler);
    }
    const Notification note{name, userInfo};
    for (auto& [context, handler] : targets) {
        if (!context)
            continue;
        // Queued onto the context's thread; Qt drops the call if the context dies first.
        QMetaObject::invokeMethod(
            context.data(), [handler, note] { handler(note); }, Qt::QueuedConnection);
    }
}
