// The composition root: the only place in the app that picks the real platform parts.
#include "HuddleTaperApp.h"
#include "platform/Services.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/desktop/SettingsUserDefaults.h"
#include "platform/desktop/XdgLoginItemService.h"

#include <QLabel>

static void installServices()
{
    Services& s = services();
    s.userDefaults = SettingsUserDefaults::standard();
    s.workspace = std::make_shared<DesktopWorkspace>();
    s.loginItems = std::make_shared<XdgLoginItemService>(QCoreApplication::applicationFilePath());
    s.filePanels = std::make_shared<QtFilePanels>();
    s.pasteboard = std::make_shared<QtPasteboard>();
}

int main(int argc, char** argv)
{
    HuddleTaperApp app(argc, argv);
    installServices();

    AppDelegate::Dependencies deps;
    deps.userDefaults = services().userDefaults;
    deps.workspace = services().workspace;
    deps.makeMenuView = [] { return new QLabel(QStringLiteral("Parlotte")); };
    deps.makeSettingsView = [] { return new QLabel(QStringLiteral("Settings")); };
    deps.makeOnboardingView = [] { return new QLabel(QStringLiteral("Welcome")); };
    return app.run(std::move(deps));
}
