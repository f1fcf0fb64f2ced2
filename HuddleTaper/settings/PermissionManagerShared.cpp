// The process-wide instance, kept apart so that programs that never ask for it (the tests) need
// not link the notes integration.
#include "PermissionManager.h"

#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/Services.h"

#include <QCoreApplication>
#include <QPointer>

PermissionManager& PermissionManager::shared() {
    static PermissionManager* instance = [] {
        auto* manager = new PermissionManager(
            services().userDefaults, services().permissions, services().workspace,
            [] { return NotesAppleScriptRunner::checkNotesAutomationAccess(); }, nullptr,
            QCoreApplication::instance());
        // The notes integration cannot link this library, so it reads the state through hooks.
        QPointer<PermissionManager> weak(manager);
        NoteIntegrator::setPermissionHooks(
            [weak] { return weak ? weak->automationStatus() : PermissionStatus::notDetermined; },
            [weak] {
                if (weak)
                    weak->triggerNotesAutomationPermissionPromptIfNeeded();
            });
        return manager;
    }();
    return *instance;
}
