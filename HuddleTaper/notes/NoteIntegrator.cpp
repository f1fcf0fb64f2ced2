/*
 * Composes a note's title and body from a recording's details, hands them to
 * NotesAppleScriptRunner, and offers folder listing and folder testing on top of the same runner.
 * createNote is synchronous: it moves to the main thread, checks that Notes is installed, reads
 * the preferences, composes and runs the script. The two folder functions check their conditions
 * on the calling thread, wait for the script from a background queue and deliver the answer on the
 * main queue. Services are looked up anew for each call, and a missing one is treated as a setting
 * or permission that is not there.
 */
#include "NoteIntegrator.h"

#include "NotesAppleScriptRunner.h"
#include "base/Dispatch.h"
#include "platform/NotesAutomation.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace NoteIntegrator {

namespace {

constexpr const char* notesFolderNameKey = "quillwork.huddle-taper.notesFolderName";
constexpr const char* includeConsentTimestampKey = "quillwork.huddle-taper.includeConsentTimestamp";

std::shared_ptr<Workspace> workspace() {
    return services().workspace;
}

std::shared_ptr<UserDefaults> userDefaults() {
    return services().userDefaults;
}

bool isNotesAvailable() {
    const std::shared_ptr<Workspace> ws = workspace();
    return ws && ws->isApplicationInstalled("com.apple.Notes");
}

PermissionStatus automationStatus() {
    const std::shared_ptr<NotesAutomation> automation = services().notesAutomation;
    // Without an automation service the answer is notDetermined, which the folder functions treat
    // as not granted.
    return automation ? automation->status() : PermissionStatus::notDetermined;
}

// The four formatters, fixed once for the process (thread-safe static initialisation).
struct Formatters {
    // The C locale keeps generated titles in the same form and digits whatever the user's locale
    // is.
    QLocale posix = QLocale::c();
    // Takes the default locale at first use; a later QLocale::setDefault does not change it.
    QLocale user = QLocale();
};

const Formatters& formatters() {
    static const Formatters instance;
    return instance;
}

// The time format without its seconds field and the separator before it; quoted literals kept.
QString withoutSeconds(const QString& format) {
    // The first alternative swallows a whole quoted literal, so an "s" inside quotes is never
    // taken for seconds. The second matches one separator, if there is one, then s or ss and an
    // optional fraction: "HH:mm:ss" loses ":ss" and becomes "HH:mm", and "h:mm:ss AP" becomes
    // "h:mm AP".
    static const QRegularExpression seconds(
        QStringLiteral("('[^']*')|[^\\w']?s{1,2}(?:[.,]z{1,3})?"));
    QString out;
    qsizetype from = 0;
    for (auto it = seconds.globalMatch(format); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += format.mid(from, m.capturedStart() - from);
        // Group 1 is filled only when the match was a quoted literal, which is put back; a seconds
        // match is dropped.
        if (m.capturedLength(1) > 0)
            out += m.captured(1);
        from = m.capturedEnd();
    }
    out += format.mid(from);
    // Trimming removes a space left at either end once the seconds are gone.
    return out.trimmed();
}

} // namespace

QString longDateShortTime(const QLocale& locale, const QDateTime& when) {
    const QString format = locale.dateFormat(QLocale::LongFormat) + QStringLiteral(", ") +
                           withoutSeconds(locale.timeFormat(QLocale::ShortFormat));
    return locale.toString(when.toLocalTime(), format);
}

QString composeTitle(const std::optional<QString>& title, const QDateTime& recordedAt) {
    if (title)
        return *title;
    const QDateTime local = recordedAt.toLocalTime();
    const QLocale& posix = formatters().posix;
    return posix.toString(local, QStringLiteral("yyyyMMdd")) +
           QStringLiteral(" - Meeting Recording - ") +
           posix.toString(local, QStringLiteral("HH:mm"));
}

QString formatDuration(double seconds) {
    // Whole seconds, rounded; a value we cannot render gives nothing.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12)
        return {};
    // Rounding comes before the split, so a carry reaches the larger units: 3599.6 becomes 3600
    // and gives "1h", not "59m 60s".
    const auto total = static_cast<qint64>(std::llround(seconds));
    const qint64 h = total / 3600;
    const qint64 m = (total % 3600) / 60;
    const qint64 s = total % 60;
    const QLocale& locale = formatters().user;
    QStringList parts;
    if (h)
        parts << locale.toString(h) + QLatin1Char('h');
    if (m)
        parts << locale.toString(m) + QLatin1Char('m');
    // Seconds are shown when nothing else is, so 0 gives "0s" rather than an empty text; 3605
    // gives "1h 5s".
    if (s || parts.isEmpty())
        parts << locale.toString(s) + QLatin1Char('s');
    return parts.join(QLatin1Char(' '));
}

QString composeBody(const QString& title, const QDateTime& recordedAt,
                    std::optional<double> durationSeconds, const MeetingTexts& texts,
                    bool includeConsent, const QDateTime& consentTime) {
    const QString lf = QStringLiteral("\n");
    const QString none = QStringLiteral("\u2022 None recorded");
    QString body;
    body += QStringLiteral("# ") + title + QStringLiteral(" \u2014 ") +
            longDateShortTime(formatters().user, recordedAt) + lf + lf;
    // An absent duration and one that formatDuration cannot render both end up empty, and the
    // block is then left out. A duration of zero is still shown, as "0s".
    const QString duration = durationSeconds ? formatDuration(*durationSeconds) : QString();
    if (!duration.isEmpty())
        body += QStringLiteral("**Duration:** ") + duration + lf + lf;
    body += QStringLiteral("## Attendees") + lf +
            texts.attendees.value_or(QStringLiteral("Unknown")) + lf + lf;
    body += QStringLiteral("## Summary") + lf +
            texts.aiSummary.value_or(QStringLiteral("No summary available.")) + lf + lf;
    body += QStringLiteral("## Key Decisions") + lf + texts.keyDecisions.value_or(none) + lf + lf;
    body += QStringLiteral("## Action Items") + lf + texts.actionItems.value_or(none) + lf + lf;
    body += QStringLiteral("## Follow-ups") + lf + texts.followUps.value_or(none) + lf + lf;
    // Unlike the sections above, an absent or empty transcript drops its heading too.
    if (texts.transcript && !texts.transcript->isEmpty())
        body += QStringLiteral("## Transcript") + lf + *texts.transcript;
    if (includeConsent) {
        // The footer's formatter is made afresh: the default locale as it is now.
        body += lf + lf + QStringLiteral("---") + lf +
                QStringLiteral("Participant consent acknowledged: ") +
                longDateShortTime(QLocale(), consentTime);
    }
    return body;
}

QString noteTitleFrom(const QString& title) {
    // The note's name has to be a single line, while the heading in the body keeps the full title.
    // A title that starts with a line feed gives an empty name.
    const qsizetype lf = title.indexOf(QLatin1Char('\n'));
    return lf < 0 ? title : title.left(lf);
}

std::optional<CreateNoteResult> createNote(const QUrl& url, const QDateTime& recordedAt) {
    return createNote(url, recordedAt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::optional<CreateNoteResult>
createNote(const QUrl& url, const QDateTime& recordedAt, std::optional<double> durationSeconds,
           const std::optional<QString>& title, const std::optional<QString>& attendees,
           const std::optional<QString>& aiSummary, const std::optional<QString>& keyDecisions,
           const std::optional<QString>& actionItems, const std::optional<QString>& followUps,
           const std::optional<QString>& transcript) {
    // Rejected before the switch to the main thread, so a URL that is not a file never blocks the
    // caller.
    if (!url.isLocalFile())
        return std::nullopt;

    // Filled by position, and the members share one type, so the compiler would not notice two
    // swapped texts; keep this order equal to that of MeetingTexts.
    const MeetingTexts texts{title,       attendees, aiSummary, keyDecisions,
                             actionItems, followUps, transcript};
    std::optional<CreateNoteResult> result;
    // The workspace and the script host are main-thread services, so the whole attempt runs
    // there; a caller on another thread (the writer's completion) waits for it.
    Dispatch::mainSync([&] {
        // Leaves result empty, which tells the caller that no attempt was made; a script that ran
        // and failed gives a result with success false instead.
        if (!isNotesAvailable())
            return;
        const std::shared_ptr<UserDefaults> defaults = userDefaults();
        const QString fullTitle = composeTitle(texts.title, recordedAt);
        const bool includeConsent = defaults && defaults->boolForKey(includeConsentTimestampKey);
        const QString body = composeBody(fullTitle, recordedAt, durationSeconds, texts,
                                         includeConsent, QDateTime::currentDateTime());
        // Stays empty when there is no preference store, no stored name or only white space in it,
        // and the runner then files the note in the default account.
        std::optional<QString> folder;
        if (defaults) {
            if (const auto stored = defaults->stringValue(notesFolderNameKey)) {
                const QString trimmed = QString::fromStdString(*stored).trimmed();
                if (!trimmed.isEmpty())
                    folder = trimmed;
            }
        }
        const NotesAppleScriptRunner::CreateNoteResult ran =
            NotesAppleScriptRunner::createNoteWithAttachment(
                url.toLocalFile(), noteTitleFrom(fullTitle), body, folder);
        // The runner has its own struct of the same name, so the two flags are copied across.
        result = CreateNoteResult{ran.success, ran.isAutomationDenied};
    });
    return result;
}

void fetchFoldersAsyncDetailed(std::function<void(QStringList folders, bool failed)> completion) {
    // These checks run on the calling thread. The refusal is still queued rather than called
    // directly, so the completion never runs before this function has returned.
    if (!isNotesAvailable() || automationStatus() != PermissionStatus::granted) {
        Dispatch::mainAsync([completion = std::move(completion)] { completion({}, true); });
        return;
    }
    Dispatch::globalAsync([completion = std::move(completion)]() mutable {
        // The background queue is there to wait: fetchFolders sends the script itself to the main
        // thread and blocks until it has run.
        const QStringList folders = NotesAppleScriptRunner::fetchFolders();
        // The runner gives an empty list for errors as well as for no folders, so the two cannot
        // be told apart here.
        const bool failed = folders.isEmpty();
        Dispatch::mainAsync(
            [completion = std::move(completion), folders, failed] { completion(folders, failed); });
    });
}

void testFolderConnection(const QString& name, std::function<void(bool)> completion) {
    const QString trimmed = name.trimmed();
    // The name is tested after trimming, so one made of spaces is refused without a script. A
    // false answer can therefore mean a blank name, Notes not being available, a missing grant or
    // a folder that was not found.
    if (!isNotesAvailable() || automationStatus() != PermissionStatus::granted ||
        trimmed.isEmpty()) {
        Dispatch::mainAsync([completion = std::move(completion)] { completion(false); });
        return;
    }
    Dispatch::globalAsync([completion = std::move(completion), trimmed]() mutable {
        const bool exists = NotesAppleScriptRunner::testFolderConnection(trimmed);
        Dispatch::mainAsync([completion = std::move(completion), exists] { completion(exists); });
    });
}

void triggerNotesAutomationPermissionPromptIfNeeded() {
    const std::shared_ptr<NotesAutomation> automation = services().notesAutomation;
    if (isNotesAvailable() && automation)
        automation->triggerPromptIfNeeded();
}

} // namespace NoteIntegrator
