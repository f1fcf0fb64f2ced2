/*
 * Turns the command line into a LaunchOptions value and supplies the help text, the version text
 * and the check for a usable display. parse works in stages: syntax, stray arguments, simple
 * flags, then the recording action, and it returns at the first stage that fails with error filled
 * in. It prints nothing and acts on nothing, so a caller has to look at error before it relies on
 * the other fields.
 */
#include "composition/desktop/LaunchOptions.h"

#include <QCommandLineParser>

namespace {

// Holds the option definitions next to the parser that knows them. parse and helpText each build a
// fresh one, so calls share no state, and isSet is asked with these objects rather than with
// repeated name strings.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show the options and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption start{QStringLiteral("start-recording"),
                             QStringLiteral("Start a recording.")};
    QCommandLineOption stop{QStringLiteral("stop-recording"),
                            QStringLiteral("Stop the recording and finish its file.")};
    QCommandLineOption toggle{QStringLiteral("toggle-recording"),
                              QStringLiteral("Start a recording, or stop the one that runs.")};
    QCommandLineOption pause{QStringLiteral("pause-recording"),
                             QStringLiteral("Pause the recording; nothing is written until it "
                                            "resumes.")};
    QCommandLineOption resume{QStringLiteral("resume-recording"),
                              QStringLiteral("Resume the paused recording.")};
    QCommandLineOption status{
        QStringLiteral("status"),
        QStringLiteral("Print whether Parlotte records, since when, and the latest file.")};
    QCommandLineOption reset{QStringLiteral("reset-onboarding"),
                             QStringLiteral("Show the first-run guide again.")};
    QCommandLineOption skip{QStringLiteral("skip-onboarding"),
                            QStringLiteral("Mark the first-run guide as done.")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Parlotte records meetings from the system tray.\n"
            "Started while it runs, it hands the options to the running Parlotte and exits;\n"
            "the recording options start it first when it is not running (pause and resume\n"
            "only reach a running one)."));
        // An option has to be registered here to be recognised; one that is merely declared above
        // would make parse reject it as unknown. The order is also the order of the help text.
        parser.addOptions({help, version, start, stop, toggle, pause, resume, status, reset, skip});
    }
};

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    Parser p;
    LaunchOptions options;
    // QCommandLineParser::parse reports failure through its return value, whereas process would
    // print the message and end the program itself.
    if (!p.parser.parse(arguments)) {
        options.error = p.parser.errorText();
        return options;
    }
    // Qt accepts positional arguments without complaint, so they are refused here; only the first
    // is named in the message.
    if (!p.parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("Unexpected argument '%1'.")
                            .arg(p.parser.positionalArguments().constFirst());
        return options;
    }
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    options.status = p.parser.isSet(p.status);
    options.resetOnboarding = p.parser.isSet(p.reset);
    options.skipOnboarding = p.parser.isSet(p.skip);
    // Each isSet adds 0 or 1, so --start-recording with --pause-recording gives 2 and is refused,
    // while --start-recording given twice still counts as 1. The flags read above keep their
    // values when this check sets error.
    const int recordingOptions = int(p.parser.isSet(p.start)) + int(p.parser.isSet(p.stop)) +
                                 int(p.parser.isSet(p.toggle)) + int(p.parser.isSet(p.pause)) +
                                 int(p.parser.isSet(p.resume));
    if (recordingOptions > 1) {
        options.error = QStringLiteral(
            "Give only one of --start-recording, --stop-recording, --toggle-recording, "
            "--pause-recording and --resume-recording.");
        return options;
    }
    // At most one of these is set by now, so the order of the tests does not matter; with none
    // set, recording stays Recording::none.
    if (p.parser.isSet(p.start))
        options.recording = Recording::start;
    else if (p.parser.isSet(p.stop))
        options.recording = Recording::stop;
    else if (p.parser.isSet(p.toggle))
        options.recording = Recording::toggle;
    else if (p.parser.isSet(p.pause))
        options.recording = Recording::pause;
    else if (p.parser.isSet(p.resume))
        options.recording = Recording::resume;
    return options;
}

QString LaunchOptions::helpText() {
    Parser p;
    QString text = p.parser.helpText();
    // Without an application object Qt cannot know the program's name.
    text.replace(QStringLiteral("<executable_name>"), QStringLiteral("parlotte"));
    return text;
}

QString LaunchOptions::versionText() {
    // The two literals are joined at compile time, so PARLOTTE_VERSION must be a string literal.
    return QStringLiteral("parlotte " PARLOTTE_VERSION);
}

bool LaunchOptions::hasGraphicalSession(const QProcessEnvironment& environment) {
    // A variable that is set but empty counts the same as one that is not set.
    auto has = [&environment](const char* name) {
        return !environment.value(QString::fromLatin1(name)).isEmpty();
    };
    const QString platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platforms.isEmpty())
        return has("WAYLAND_DISPLAY") || has("DISPLAY");
    // Qt tries each of "a;b" in turn; an entry may carry options after a colon.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Cuts the options off, so "xcb:name=value" is compared as "xcb". With "wayland;xcb" and
        // only DISPLAY set, the first entry fails its test and the second returns true.
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb")) {
            if (has("DISPLAY"))
                return true;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            // The prefix test also takes in variants such as "wayland-egl", which need the same
            // display variable.
            if (has("WAYLAND_DISPLAY"))
                return true;
        } else if (!name.isEmpty()) {
            return true; // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed
        }
    }
    return false;
}
