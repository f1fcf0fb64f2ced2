#pragma once

#include "platform/ScriptHost.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The only code that talks to the notes application: writes the script texts, has the script
// host compile and run them, and folds every outcome into a plain value. Stateless.
//
// Threads: every public operation may be called from any thread. Scripts always run on the main
// thread; a caller elsewhere blocks until the main thread has run the script (the main event
// loop must be running).
namespace NotesAppleScriptRunner {

struct CreateNoteResult {
    bool success = false;
    // A refusal of automation; always false when success is true.
    bool isAutomationDenied = false;
};

// Names of the default account's folders, in the host's order; empty on any failure.
QStringList fetchFolders();
// True when the default account has a folder of that name (trimmed). Blank: false, no script.
bool testFolderConnection(const QString& folderName);
// filePath is a POSIX path of an existing file. A missing or empty folder name files the note in
// the default account's default place.
CreateNoteResult createNoteWithAttachment(const QString& filePath, const QString& title,
                                          const QString& body,
                                          const std::optional<QString>& folderName);
// True when a trivial script addressed to the notes application ran without error.
bool checkNotesAutomationAccess();

// Scripts run on services().scriptHost; with none installed every script fails to compile.

// The building blocks, public so they can be checked without a host. Any thread, except the
// three run functions (main thread).
QString escapeForAppleScript(const QString& text);
QString folderListScript();
QString accessProbeScript();
// escapedFolderName is already escaped.
QString buildFolderTestScript(const QString& escapedFolderName);
// Escapes every value; the named-folder script when the escaped folder name is not empty.
QString buildCreateNoteWithAttachmentScript(const QString& filePath, const QString& title,
                                            const QString& body,
                                            const std::optional<QString>& folderName);
bool isAutomationDeniedError(const ScriptErrorInfo& error);
CreateNoteResult executeCreateNoteScript(const QString& source);
QStringList runAppleScriptReturningStringList(const QString& source);
bool runAppleScriptReturningBool(const QString& source);

} // namespace NotesAppleScriptRunner
