#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <memory>

class LanguageModelProbe;
class UserDefaults;

// The two summary preferences and whether the on-device language model can be used.
// Main thread only.
class SummarisationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useLocal READ useLocal WRITE setUseLocal NOTIFY useLocalChanged)
    Q_PROPERTY(
        bool cloudFallback READ cloudFallback WRITE setCloudFallback NOTIFY cloudFallbackChanged)
    Q_PROPERTY(QString localAvailabilityStatus READ localAvailabilityStatus NOTIFY
                   localAvailabilityStatusChanged)
    Q_PROPERTY(bool localAvailable READ localAvailable NOTIFY localAvailableChanged)

public:
    // No product prefix on these two keys.
    static constexpr const char* kUseLocalKey = "useLocalSummarisation";
    static constexpr const char* kCloudFallbackKey = "cloudFallbackEnabled";

    static QString checkingStatus() { return QStringLiteral("checking"); }
    static QString availableStatus() { return QStringLiteral("available"); }
    static QString unsupportedStatus() {
        return QCoreApplication::translate("SummarisationManager", "Not available on Linux yet");
    }

    // The process instance the composition root installed.
    static SummarisationManager& shared();
    // The composition root only, once, before the first shared().
    static void installShared(SummarisationManager* instance);

    // A null probe stands for a system without the framework. Runs the availability check.
    SummarisationManager(std::shared_ptr<UserDefaults> userDefaults,
                         std::shared_ptr<LanguageModelProbe> probe, QObject* parent = nullptr);

    // A preference that was never written reads true; reading never writes it.
    bool useLocal() const;
    void setUseLocal(bool value);
    bool cloudFallback() const;
    void setCloudFallback(bool value);

    QString localAvailabilityStatus() const { return m_localAvailabilityStatus; }
    bool localAvailable() const { return m_localAvailable; }

    // Synchronous. Publishes both properties on every call, status first, even when unchanged.
    void checkLocalAvailability();

signals:
    void useLocalChanged();
    void cloudFallbackChanged();
    void localAvailabilityStatusChanged();
    void localAvailableChanged();

private:
    void writePreference(const char* key, bool value, void (SummarisationManager::*changed)());

    std::shared_ptr<UserDefaults> m_userDefaults;
    std::shared_ptr<LanguageModelProbe> m_probe;
    QString m_localAvailabilityStatus = checkingStatus();
    bool m_localAvailable = false;
};
