#pragma once

#include "platform/PermissionStatus.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;
class Workspace;

// Turns a finished recording into a note with the audio attached, and wraps the folder listing
// and folder test for the settings window and onboarding. Stateless apart from its formatters.
namespace NoteIntegrator {

struct CreateNoteResult {
    bool success = false;
    bool isAutomationDenied = false;
};

// Any thread; returns when the script has run (on the main thread, so a caller elsewhere blocks
// while the main loop runs it). Absent: no attempt (not a file URL, or notes not available).
std::optional<CreateNoteResult> createNote(const QUrl& url, const QDateTime& recordedAt);
// durationSeconds and every text are optional; an absent text takes its default, a present one
// (even empty) is used unchanged.
std::optional<CreateNoteResult>
createNote(const QUrl& url, const QDateTime& recordedAt, std::optional<double> durationSeconds,
           const std::optional<QString>& title, const std::optional<QString>& attendees,
           const std::optional<QString>& aiSummary, const std::optional<QString>& keyDecisions,
           const std::optional<QString>& actionItems, const std::optional<QString>& followUps,
           const std::optional<QString>& transcript);

// Main thread. The completion runs once, later, on the main queue; failed is true exactly when
// the list is empty (notes missing, automation not granted, script failure or no folders).
void fetchFoldersAsyncDetailed(std::function<void(QStringList folders, bool failed)> completion);
// Main thread. The completion runs once, later, on the main queue.
void testFolderConnection(const QString& name, std::function<void(bool)> completion);
// Main thread. Asks the permission manager to prompt when notes are available.
void triggerNotesAutomationPermissionPromptIfNeeded();

// The workspace, preferences and automation state come from services().

// Composition, public so it can be checked on its own. Any thread.
struct MeetingTexts {
    std::optional<QString> title;
    std::optional<QString> attendees;
    std::optional<QString> aiSummary;
    std::optional<QString> keyDecisions;
    std::optional<QString> actionItems;
    std::optional<QString> followUps;
    std::optional<QString> transcript;
};
// The given title, else "yyyyMMdd - Meeting Recording - HH:mm" of recordedAt.
QString composeTitle(const std::optional<QString>& title, const QDateTime& recordedAt);
// The duration in the user's locale, abbreviated units, zero units left out; empty if none.
QString formatDuration(double seconds);
// The note's text, blocks 1 to 9. consentTime is used only when includeConsent is true.
QString composeBody(const QString& title, const QDateTime& recordedAt,
                    std::optional<double> durationSeconds, const MeetingTexts& texts,
                    bool includeConsent, const QDateTime& consentTime);
// The title up to its first line feed.
QString noteTitleFrom(const QString& title);
// The locale's long date and short time of when, on the local clock, never with seconds (some
// locales' short time, the C locale's among them, carries them).
QString longDateShortTime(const QLocale& locale, const QDateTime& when);

} // namespace NoteIntegrator
