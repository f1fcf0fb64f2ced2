#include "shell/HuddleTaperApp.h"

#include "shell/TerminationSignals.h"

HuddleTaperApp::HuddleTaperApp(int& argc, char** argv) : m_app(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("Parlotte"));
    // No display name: Qt would append " — Parlotte" to every window title that does not
    // end with it; the name shown elsewhere falls back to the application name.
    QApplication::setDesktopFileName(QStringLiteral("parlotte"));
    QApplication::setQuitOnLastWindowClosed(false);
}

HuddleTaperApp::~HuddleTaperApp() = default;

int HuddleTaperApp::run(AppDelegate::Dependencies deps) {
    m_appDelegate = std::make_unique<AppDelegate>(std::move(deps));
    // SIGTERM (logout, shutdown, systemd) and SIGINT end the app the way Quit does.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, m_appDelegate.get(),
                     [delegate = m_appDelegate.get()](int) { delegate->requestQuit(); });
    m_appDelegate->applicationDidFinishLaunching(QCoreApplication::arguments());
    m_app.exec();
    // Whatever ended the loop, a recording still running is finished before the process goes.
    m_appDelegate->finishBeforeSessionEnds();
    m_appDelegate.reset();
    return 0;
}
