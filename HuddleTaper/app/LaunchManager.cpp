/*
 * Mirrors the platform's login item status in a cached flag. setLaunchAtLogin() asks for the
 * change and then goes through refreshStatus(), the one place that updates the flag and signals.
 */
#include "app/LaunchManager.h"
#include "base/SharedInstance.h"

#include "platform/LoginItemService.h"
#include "platform/Services.h"

#include <QCoreApplication>

LaunchManager& LaunchManager::shared() {
    return SharedInstance<LaunchManager>::get("LaunchManager");
}

void LaunchManager::installShared(LaunchManager* instance) {
    SharedInstance<LaunchManager>::install(instance);
}

LaunchManager::LaunchManager(std::shared_ptr<LoginItemService> loginItems, QObject* parent)
    : QObject(parent), m_loginItems(std::move(loginItems)) {
    // Nothing can be connected yet, so a signal sent from here reaches no one; read the starting
    // value from isEnabled().
    refreshStatus();
}

void LaunchManager::refreshStatus() {
    // Without a login item service this reads as off.
    const bool enabled =
        m_loginItems && m_loginItems->status() == LoginItemService::Status::enabled;
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    emit isEnabledChanged(m_isEnabled);
}

void LaunchManager::setLaunchAtLogin(bool enabled) {
    if (m_loginItems) {
        // A refusal is not reported: the switch simply shows what the platform now says.
        if (enabled)
            (void)m_loginItems->registerItem();
        else
            (void)m_loginItems->unregisterItem();
    }
    refreshStatus();
}
