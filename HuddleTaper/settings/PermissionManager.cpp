/*
 * Keeps the last known state of the rights and announces each change through setStatus(), the one
 * place where a right's status is written. Screen and microphone are recomputed from the provider
 * in refreshRights(), which also runs when the provider reports a change. Automation takes another
 * path: two preferences give an immediate answer, and a script test queued on the main thread
 * stores a new result and corrects the status. Queued work holds the manager through a QPointer
 * and copies of what else it needs, so it can finish after the manager is destroyed.
 */
#include "PermissionManager.h"
#include "base/SharedInstance.h"
#include "platform/NotesAutomation.h"

#include "base/Dispatch.h"
#include "base/MainQueueScheduler.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/PermissionProvider.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

using namespace std::chrono_literals;

PermissionManager& PermissionManager::shared() {
    return SharedInstance<PermissionManager>::get("PermissionManager");
}

void PermissionManager::installShared(PermissionManager* instance) {
    SharedInstance<PermissionManager>::install(instance);
}

namespace {

// Lets note composition ask for the automation state without knowing the manager. The QPointer
// becomes null when the manager is destroyed, so a handle kept longer still answers and its prompt
// request does nothing.
class ManagerAutomation final : public NotesAutomation {
public:
    explicit ManagerAutomation(PermissionManager* manager) : m_manager(manager) {}
    PermissionStatus status() override {
        return m_manager ? m_manager->automationStatus() : PermissionStatus::notDetermined;
    }
    void triggerPromptIfNeeded() override {
        if (m_manager)
            m_manager->triggerNotesAutomationPermissionPromptIfNeeded();
    }

private:
    QPointer<PermissionManager> m_manager;
};

} // namespace

std::shared_ptr<NotesAutomation> PermissionManager::makeNotesAutomation() {
    return std::make_shared<ManagerAutomation>(this);
}

PermissionManager::PermissionManager(std::shared_ptr<UserDefaults> userDefaults,
                                     std::shared_ptr<PermissionProvider> provider,
                                     std::shared_ptr<Workspace> workspace,
                                     AutomationCheck automationCheck,
                                     std::shared_ptr<WorkScheduler> scheduler, QObject* parent)
    : QObject(parent), m_userDefaults(std::move(userDefaults)), m_provider(std::move(provider)),
      m_workspace(std::move(workspace)), m_automationCheck(std::move(automationCheck)),
      m_scheduler(scheduler ? std::move(scheduler) : MainQueueScheduler::shared()) {
    Q_ASSERT(m_userDefaults && m_provider && m_workspace && m_automationCheck);
    QPointer<PermissionManager> weak(this);
    // Only the rights and the server state are refreshed here. Calling refreshStatus() instead
    // could queue a script test, which blocks the main thread, on every change the provider
    // reports.
    m_provider->setChangeHandler([weak] {
        if (weak)
            weak->refreshRights();
    });
    // Nobody can have connected to this object yet, so the signals emitted here reach no one; a
    // new owner reads the getters first.
    refreshStatus();
}

PermissionManager::~PermissionManager() {
    // The provider is shared and may live on, so it must not keep a handler that belongs to this
    // manager.
    m_provider->setChangeHandler({});
}

bool PermissionManager::hasRequiredPermissions() const {
    return m_screenCaptureStatus == PermissionStatus::granted &&
           m_microphoneStatus == PermissionStatus::granted;
}

void PermissionManager::setStatus(PermissionStatus& field, PermissionStatus value,
                                  void (PermissionManager::*changed)()) {
    Q_ASSERT(Dispatch::isMainThread());
    if (field == value)
        return;
    // Has to be taken before the write, because field refers to one of the members that
    // hasRequiredPermissions() reads. With screen capture granted and the microphone going from
    // denied to granted, this is false and the later call is true, so both signals are emitted. A
    // change of automation never triggers the second one.
    const bool hadRequired = hasRequiredPermissions();
    field = value;
    emit(this->*changed)();
    if (hadRequired != hasRequiredPermissions())
        emit hasRequiredPermissionsChanged();
}

void PermissionManager::refreshStatus() {
    refreshRights();
    // The stored preferences set a status before this returns; the test queued by the next call
    // may correct it later.
    setStatus(m_automationStatus, currentAutomationStatus(),
              &PermissionManager::automationStatusChanged);
    updateAutomationStatusFromHelperIfNeeded();
}

void PermissionManager::refreshRights() {
    Q_ASSERT(Dispatch::isMainThread());
    const SoundServerStatus server = m_provider->serverStatus();
    // While the server is not ready, the provider is not asked about either right. A manager with
    // both rights granted therefore falls back to notDetermined when the server goes away, and
    // hasRequiredPermissions() turns false until it is ready again.
    const bool answers = server == SoundServerStatus::ready;
    // Rights of a server that does not answer are unknown, not refused.
    setStatus(m_screenCaptureStatus,
              !answers                                     ? PermissionStatus::notDetermined
              : m_provider->preflightScreenCaptureAccess() ? PermissionStatus::granted
                                                           : PermissionStatus::denied,
              &PermissionManager::screenCaptureStatusChanged);
    setStatus(m_microphoneStatus,
              answers ? currentMicrophoneStatus() : PermissionStatus::notDetermined,
              &PermissionManager::microphoneStatusChanged);
    // Stored and announced last, so a listener to soundServerStatusChanged already sees both
    // rights updated.
    if (server != m_soundServerStatus) {
        m_soundServerStatus = server;
        emit soundServerStatusChanged();
    }
}

void PermissionManager::retrySoundServer() {
    Q_ASSERT(Dispatch::isMainThread());
    m_provider->retry();
}

// Reduces the provider's five answers to three. refreshRights() calls this only while the server
// is ready.
PermissionStatus PermissionManager::currentMicrophoneStatus() const {
    switch (m_provider->microphoneAuthorization()) {
    case MicrophoneAuthorization::notDetermined:
        return PermissionStatus::notDetermined;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::serverUnreachable:
        return PermissionStatus::denied;
    case MicrophoneAuthorization::authorized:
        return PermissionStatus::granted;
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn about an enumerator that is not handled.
    return PermissionStatus::notDetermined;
}

PermissionStatus PermissionManager::currentAutomationStatus() const {
    // The order matters: a missing notes application means denied whatever the preferences hold,
    // and the cached result counts only once a test has been attempted.
    if (!isNotesInstalled())
        return PermissionStatus::denied;
    if (!m_userDefaults->boolForKey(kAutomationPromptAttemptedKey))
        return PermissionStatus::notDetermined;
    return m_userDefaults->boolForKey(kAutomationGrantedCachedKey) ? PermissionStatus::granted
                                                                   : PermissionStatus::denied;
}

// Static and given all it needs, so queued work can call it without a manager. The result is
// stored before it is returned, so a status computed afterwards already uses it.
bool PermissionManager::testAutomation(const AutomationCheck& check, UserDefaults& defaults) {
    const bool granted = check();
    defaults.setBool(kAutomationGrantedCachedKey, granted);
    return granted;
}

void PermissionManager::updateAutomationStatusFromHelperIfNeeded() {
    // Until the first attempt has been made no script is run, so a mere refresh does not start the
    // first test.
    if (!m_userDefaults->boolForKey(kAutomationPromptAttemptedKey))
        return;
    // The test result is stored even if the manager is gone by then; only the status needs it.
    QPointer<PermissionManager> weak(this);
    Dispatch::mainAsync([weak, check = m_automationCheck, defaults = m_userDefaults] {
        const bool granted = testAutomation(check, *defaults);
        if (weak)
            weak->setStatus(weak->m_automationStatus,
                            granted ? PermissionStatus::granted : PermissionStatus::denied,
                            &PermissionManager::automationStatusChanged);
    });
}

bool PermissionManager::requestScreenCaptureAccess() {
    Q_ASSERT(Dispatch::isMainThread());
    m_provider->requestScreenCaptureAccess();
    QPointer<PermissionManager> weak(this);
    m_scheduler->schedule(500ms, std::make_shared<WorkItem>([weak] {
                              if (weak)
                                  weak->refreshStatus();
                          }));
    // A snapshot taken right after the request; a grant that comes later shows only through a
    // subsequent refresh and its signals.
    return m_provider->preflightScreenCaptureAccess();
}

void PermissionManager::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    Q_ASSERT(Dispatch::isMainThread());
    QPointer<PermissionManager> weak(this);
    // The provider may answer on any thread; nothing is touched before the hop.
    m_provider->requestMicrophoneAccess([weak, completion = std::move(completion)](bool granted) {
        Dispatch::mainAsync([weak, completion, granted] {
            if (weak)
                weak->refreshStatus();
            // Outside the check on the manager, so the requester gets its answer even if the
            // manager is gone; an empty completion is skipped.
            if (completion)
                completion(granted);
        });
    });
}

void PermissionManager::startAutomationTest(std::function<void(bool)> completion) {
    Q_ASSERT(Dispatch::isMainThread());
    // Set before the test is queued, so the attempt is remembered even if the program ends before
    // the test runs.
    m_userDefaults->setBool(kAutomationPromptAttemptedKey, true);
    // Run after the caller has returned: the test blocks the main thread while notes answers.
    // The requester's completion is owed an answer even if the manager is gone by then.
    QPointer<PermissionManager> weak(this);
    Dispatch::mainAsync([weak, check = m_automationCheck, defaults = m_userDefaults,
                         completion = std::move(completion)] {
        const bool granted = testAutomation(check, *defaults);
        // testAutomation() has just stored the result, so refreshStatus() reads it back from the
        // preferences before the completion runs.
        if (weak)
            weak->refreshStatus();
        if (completion)
            completion(granted);
    });
}

void PermissionManager::requestAutomationAccess(std::function<void(bool granted)> completion) {
    startAutomationTest(std::move(completion));
}

void PermissionManager::triggerNotesAutomationPermissionPromptIfNeeded() {
    // When the notes application is missing, no test is queued and the attempted preference keeps
    // its value. requestAutomationAccess() has no such condition and always queues a test.
    if (isNotesInstalled())
        startAutomationTest({});
}

bool PermissionManager::isNotesInstalled() const {
    return m_workspace->isApplicationInstalled(kNotesBundleIdentifier);
}

bool PermissionManager::openPreferences(const char* url) {
    Q_ASSERT(Dispatch::isMainThread());
    // The strict parse comes first, so a malformed address yields false without reaching the
    // workspace.
    return QUrl(QString::fromLatin1(url), QUrl::StrictMode).isValid() && m_workspace->openURL(url);
}

bool PermissionManager::openScreenCapturePreferences() {
    return openPreferences(kScreenCapturePreferencesURL);
}

bool PermissionManager::openMicrophonePreferences() {
    return openPreferences(kMicrophonePreferencesURL);
}

bool PermissionManager::openAutomationPreferences() {
    return openPreferences(kAutomationPreferencesURL);
}
