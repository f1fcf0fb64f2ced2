/*
 * Exposes two stored preferences and the availability of the on-device model as observable state.
 * The preferences are not cached: getters read UserDefaults each time, and both setters go through
 * writePreference. Availability is held in members, set by checkLocalAvailability, which the
 * constructor runs once and callers may repeat.
 */
#include "SummarisationManager.h"
#include "base/SharedInstance.h"

#include "base/Dispatch.h"
#include "platform/LanguageModelProbe.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

SummarisationManager& SummarisationManager::shared() {
    return SharedInstance<SummarisationManager>::get("SummarisationManager");
}

void SummarisationManager::installShared(SummarisationManager* instance) {
    SharedInstance<SummarisationManager>::install(instance);
}

SummarisationManager::SummarisationManager(std::shared_ptr<UserDefaults> userDefaults,
                                           std::shared_ptr<LanguageModelProbe> probe,
                                           QObject* parent)
    : QObject(parent), m_userDefaults(std::move(userDefaults)), m_probe(std::move(probe)) {
    Q_ASSERT(m_userDefaults);
    checkLocalAvailability();
}

bool SummarisationManager::useLocal() const {
    return m_userDefaults->boolForKey(kUseLocalKey, true);
}

void SummarisationManager::setUseLocal(bool value) {
    writePreference(kUseLocalKey, value, &SummarisationManager::useLocalChanged);
}

bool SummarisationManager::cloudFallback() const {
    return m_userDefaults->boolForKey(kCloudFallbackKey, true);
}

void SummarisationManager::setCloudFallback(bool value) {
    writePreference(kCloudFallbackKey, value, &SummarisationManager::cloudFallbackChanged);
}

void SummarisationManager::writePreference(const char* key, bool value,
                                           void (SummarisationManager::*changed)()) {
    Q_ASSERT(Dispatch::isMainThread());
    // The fallback true must match the getters' default. Setting true on an unwritten key stores
    // it but sends no signal; setting false afterwards does send one.
    const bool before = m_userDefaults->boolForKey(key, true);
    // Written even when equal to the default: the user has now chosen it.
    m_userDefaults->setBool(key, value);
    if (before != value)
        emit(this->*changed)();
}

void SummarisationManager::checkLocalAvailability() {
    Q_ASSERT(Dispatch::isMainThread());
    // The null test comes first, so a missing probe reads as unavailable and is never called.
    const bool available = m_probe && m_probe->isFrameworkAvailable();
    if (available)
        m_probe->openAndReleaseSession();
    // A slot on the status signal still sees the old localAvailable, because that member changes
    // only afterwards.
    m_localAvailabilityStatus = available ? availableStatus() : unsupportedStatus();
    emit localAvailabilityStatusChanged();
    m_localAvailable = available;
    emit localAvailableChanged();
}
