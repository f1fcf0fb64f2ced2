#include "shell/HuddleTaperApp.h"

HuddleTaperApp::HuddleTaperApp(int& argc, char** argv) : m_app(argc, argv)
{
    QApplication::setApplicationName(QStringLiteral("Parlotte"));
    // No display name: Qt would append " — Parlotte" to every window title that does not
    // end with it; the name shown elsewhere falls back to the application name.
    QApplication::setDesktopFileName(QStringLiteral("parlotte"));
    QApplication::setQuitOnLastWindowClosed(false);
}

HuddleTaperApp::~HuddleTaperApp() = default;

int HuddleTaperApp::run(AppDelegate::Dependencies deps)
{
    m_appDelegate = std::make_unique<AppDelegate>(std::move(deps));
    m_appDelegate->applicationDidFinishLaunching(QCoreApplication::arguments());
    m_app.exec();
    m_appDelegate.reset();
    return 0;
}
