// Prints what the permission manager makes of the user's default sound server, then exits.
// The sound-server test runs it with PULSE_SERVER pointing where no server listens.
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/system/SettingsUserDefaults.h"
#include "settings/PermissionManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

namespace {
// Gives fixed words for the output line, independent of the enum's numeric values.
const char* name(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::notDetermined:
        return "notDetermined";
    case PermissionStatus::granted:
        return "granted";
    case PermissionStatus::denied:
        return "denied";
    }
    return "?";
}
} // namespace

// Exits with 0 after printing its line, 2 without a temporary folder and 3 if the connection
// cannot be started.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    // Shared with the permission provider, so the connection started below is the one the
    // manager's answers come from.
    auto server = std::make_shared<PulseSoundServer>();
    // Preferences go to the temporary folder, leaving the user's own alone, and the automation
    // test is a stub that always refuses.
    PermissionManager manager(std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf")),
                              std::make_shared<PulsePermissionProvider>(server),
                              std::make_shared<DesktopWorkspace>(), [] { return false; });
    QTextStream out(stdout);
    // Read before start(), so it shows the status while nothing is known yet.
    out << "start=" << name(manager.microphoneStatus());
    // The statuses follow the connection by themselves.
    QObject::connect(&manager, &PermissionManager::soundServerStatusChanged, &app, [&] {
        // Only a final state, ready or unreachable, ends the first event loop.
        if (manager.soundServerStatus() != SoundServerStatus::connecting)
            app.quit();
    });
    // Started after the signal is connected, so that no change of status is missed.
    if (!server->start())
        return 3;
    app.exec();
    out << " screen=" << name(manager.screenCaptureStatus())
        << " microphone=" << name(manager.microphoneStatus())
        << " required=" << manager.hasRequiredPermissions() << " server="
        << (manager.soundServerStatus() == SoundServerStatus::ready ? "ready" : "unreachable");
    // With --requests the two requests follow, each checking again.
    if (app.arguments().contains(QStringLiteral("--requests"))) {
        const bool screenRequest = manager.requestScreenCaptureAccess();
        // Starts as true, so a printed 0 can only come from the answer itself.
        bool microphoneRequest = true;
        manager.requestMicrophoneAccess([&](bool granted) {
            microphoneRequest = granted;
            app.quit();
        });
        // A second loop, ended by the completion above; the results are printed after it.
        app.exec();
        out << " screenRequest=" << screenRequest << " microphoneRequest=" << microphoneRequest;
    }
    out << Qt::endl;
    return 0;
}
