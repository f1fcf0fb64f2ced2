#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The app's command line, parsed with QCommandLineParser. Any thread; needs no application
// object, so it runs before the one that needs a display is made.
struct LaunchOptions {
    enum class Recording { none, start, stop, toggle, pause, resume };

    static constexpr const char* kNoDisplayMessage =
        "Parlotte needs a graphical desktop session. To record from a terminal, use "
        "parlotte-record.";

    bool help = false;
    bool version = false;
    bool status = false;
    bool resetOnboarding = false;
    bool skipOnboarding = false;
    Recording recording = Recording::none;
    // A bad command line: what is wrong with it; empty when it parsed.
    QString error;

    // arguments: the program name first.
    static LaunchOptions parse(const QStringList& arguments);
    static QString helpText();
    static QString versionText();
    // Whether Qt can open a window here: a display for the platform plugin Qt would pick, or a
    // plugin that needs none (offscreen, vnc, eglfs, ...).
    static bool hasGraphicalSession(const QProcessEnvironment& environment);

    // Nothing asked but to be there: a second start then opens the running instance's popover.
    bool asksNothing() const {
        return recording == Recording::none && !resetOnboarding && !skipOnboarding;
    }
};
