/*
 * Builds AppleScript source for Notes, has the script host compile and execute it, and reduces the
 * outcome to a bool, a list or a pair of flags. The builders are pure text functions; compile,
 * execute and the reading of results belong to the main thread, which onMainThread takes care of
 * for the operations callable from elsewhere. Creating a note has a second phase, finishAnyThread,
 * which must follow a successful execute on the same script object. User text enters a script only
 * after escapeForAppleScript.
 */
#include "NotesAppleScriptRunner.h"

#include "base/Dispatch.h"
#include "platform/Services.h"

namespace NotesAppleScriptRunner {

namespace {

// Must be called on the main thread. Callers take a null return as a failed script, so a missing
// host needs no handling of its own.
std::unique_ptr<ScriptObject> compile(const QString& source) {
    Q_ASSERT(Dispatch::isMainThread());
    std::shared_ptr<ScriptHost> host = services().scriptHost;
    if (!host)
        return nullptr;
    return host->compile(source.toStdString());
}

// The value is a variant; an alternative other than a string gives an empty text, which matches
// none of the phrases searched for later.
QString errorText(const ScriptErrorValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    return {};
}

// Scripts run on the main thread only; a caller elsewhere waits for the main thread's answer.
template <typename T, typename Fn> T onMainThread(Fn&& fn) {
    // Already on the main thread, the function runs directly, as waiting there for the main thread
    // would never end. Elsewhere the result is created first and filled in by the blocking call,
    // so T needs a default constructor, and capturing by reference is sound.
    if (Dispatch::isMainThread())
        return fn();
    T result{};
    Dispatch::mainSync([&] { result = fn(); });
    return result;
}

QString joinLines(std::initializer_list<QString> lines) {
    QString text;
    for (const QString& line : lines) {
        // The line feed goes in only once there is text, so none leads or trails. An element may
        // itself hold several lines, as the shared tail of the note scripts does.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    }
    return text;
}

} // namespace

QString escapeForAppleScript(const QString& text) {
    QString out = text;
    // Backslashes first, so the ones the later steps add stay single.
    out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    // An unescaped quote would end the AppleScript literal early, and the rest of the text would
    // be read as script.
    out.replace(QStringLiteral("\""), QStringLiteral("\\\""));
    // The pair has to go before the single characters; otherwise "a\r\nb" would get two line
    // breaks instead of one.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    out.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    out.replace(QStringLiteral("\r"), QStringLiteral("\\n"));
    return out;
}

// The try block turns an error inside Notes into an empty list, so the caller sees the same value
// as for an account without folders.
QString folderListScript() {
    return joinLines({
        QStringLiteral("tell application \"Notes\""),
        QStringLiteral("    try"),
        QStringLiteral("        set defaultAccount to default account"),
        QStringLiteral("        set folderNames to {}"),
        QStringLiteral("        repeat with f in (every folder of defaultAccount)"),
        QStringLiteral("            set end of folderNames to name of f"),
        QStringLiteral("        end repeat"),
        QStringLiteral("        return folderNames"),
        QStringLiteral("    on error"),
        QStringLiteral("        return {}"),
        QStringLiteral("    end try"),
        QStringLiteral("end tell"),
    });
}

QString accessProbeScript() {
    return QStringLiteral("tell application \"Notes\" to get name");
}

// The name is inserted as it stands, so an unescaped one could break the literal. There is no try
// block here: an error goes to the host, and runAppleScriptReturningBool reads it as false.
QString buildFolderTestScript(const QString& escapedFolderName) {
    return joinLines({
        QStringLiteral("tell application \"Notes\""),
        QStringLiteral("    set defaultAccount to default account"),
        QStringLiteral("    repeat with f in (every folder of defaultAccount)"),
        QStringLiteral("        if name of f is \"") + escapedFolderName +
            QStringLiteral("\" then"),
        QStringLiteral("            return true"),
        QStringLiteral("        end if"),
        QStringLiteral("    end repeat"),
        QStringLiteral("    return false"),
        QStringLiteral("end tell"),
    });
}

QString buildCreateNoteWithAttachmentScript(const QString& filePath, const QString& title,
                                            const QString& body,
                                            const std::optional<QString>& folderName) {
    // Path, title, body and folder are escaped here, so callers pass plain text; text escaped
    // beforehand would show its backslashes in the note.
    const QString path = escapeForAppleScript(filePath);
    const QString name = escapeForAppleScript(title);
    const QString text = escapeForAppleScript(body);
    std::optional<QString> folder;
    if (folderName)
        folder = escapeForAppleScript(*folderName);

    // The coercion to alias fails when the file does not exist. As this line comes before the tell
    // block, such a failure stops the script before a note is made.
    const QString fileLine =
        QStringLiteral("set theFile to POSIX file \"") + path + QStringLiteral("\" as alias");
    const QString properties = QStringLiteral(" with properties {name: \"") + name +
                               QStringLiteral("\", body: \"") + text + QStringLiteral("\"}");
    // Shared by both variants: it relies on newNote and theFile being set before it, and its last
    // line closes the tell block that each variant opens.
    const QString tail = joinLines({
        QStringLiteral("    tell newNote"),
        QStringLiteral("        make new attachment with data theFile"),
        QStringLiteral("    end tell"),
        QStringLiteral("    return id of newNote"),
        QStringLiteral("end tell"),
    });

    if (!folder || folder->isEmpty()) {
        return joinLines({
            fileLine,
            QStringLiteral("tell application \"Notes\""),
            QStringLiteral("    set newNote to make new note at default account") + properties,
            tail,
        });
    }
    // targetFolder starts as missing value and keeps it when the loop finds no match, which is the
    // sign to create the folder. The loop stops at the first folder of that name.
    return joinLines({
        fileLine,
        QStringLiteral("tell application \"Notes\""),
        QStringLiteral("    set targetAccount to default account"),
        QStringLiteral("    set targetFolderName to \"") + *folder + QStringLiteral("\""),
        QStringLiteral("    set targetFolder to missing value"),
        QStringLiteral("    repeat with f in (every folder of targetAccount)"),
        QStringLiteral("        if name of f is targetFolderName then"),
        QStringLiteral("            set targetFolder to f"),
        QStringLiteral("            exit repeat"),
        QStringLiteral("        end if"),
        QStringLiteral("    end repeat"),
        QStringLiteral("    if targetFolder is missing value then"),
        QStringLiteral(
            "        set targetFolder to make new folder at targetAccount with properties "
            "{name: targetFolderName}"),
        QStringLiteral("    end if"),
        QStringLiteral("    set newNote to make new note at targetFolder") + properties,
        tail,
    });
}

bool isAutomationDeniedError(const ScriptErrorInfo& error) {
    // Either of these numbers decides on its own; any other number, or an error without an integer
    // one, falls through to the text.
    if (const auto* number = std::get_if<std::int64_t>(&error.number)) {
        if (*number == -1743 || *number == -10814)
            return true;
    }
    // Both messages are searched as one lower-case text, so a phrase in either counts and "Not
    // authorized" matches whatever its capitals.
    const QString text =
        (errorText(error.message) + QLatin1Char(' ') + errorText(error.briefMessage)).toLower();
    if (text.contains(QLatin1String("not authorised")) ||
        text.contains(QLatin1String("not authorized")))
        return true;
    // Neither part is enough alone: "access denied" without "apple events" is not taken for a
    // refusal of automation.
    return text.contains(QLatin1String("apple events")) &&
           (text.contains(QLatin1String("denied")) || text.contains(QLatin1String("allow")));
}

// Runs both phases on the calling thread, which must be the main one. A script that does not
// compile gives both flags false: a failure, but not a refusal.
CreateNoteResult executeCreateNoteScript(const QString& source) {
    std::unique_ptr<ScriptObject> script = compile(source);
    if (!script)
        return {};
    const ScriptRunResult outcome = script->execute();
    if (const auto* error = std::get_if<ScriptErrorInfo>(&outcome))
        return {false, isAutomationDeniedError(*error)};
    // The second phase can fail after execute has succeeded, so success is reported only once it
    // has returned no error.
    if (const std::optional<ScriptErrorInfo> error = script->finishAnyThread())
        return {false, isAutomationDeniedError(*error)};
    return {true, false};
}

QStringList runAppleScriptReturningStringList(const QString& source) {
    std::unique_ptr<ScriptObject> script = compile(source);
    if (!script)
        return {};
    const ScriptRunResult outcome = script->execute();
    const auto* result = std::get_if<ScriptDescriptor>(&outcome);
    // An error outcome leaves result null, and a descriptor that is not a list is refused as well;
    // both give an empty list.
    if (!result || result->descriptorType() != "list")
        return {};
    QStringList texts;
    // Descriptor items count from 1, so the loop runs up to and including numberOfItems; three
    // items are read at 1, 2 and 3.
    for (std::int64_t i = 1; i <= result->numberOfItems(); ++i) {
        const ScriptDescriptor* item = result->descriptorAtIndex(i);
        if (!item)
            continue;
        const std::string& type = item->descriptorType();
        // Items that are not text, or that have no string value, are skipped, so the list can be
        // shorter than the one the script returned.
        if ((type == "utxt" || type == "TEXT") && item->stringValue())
            texts.append(QString::fromStdString(*item->stringValue()));
    }
    return texts;
}

bool runAppleScriptReturningBool(const QString& source) {
    std::unique_ptr<ScriptObject> script = compile(source);
    if (!script)
        return false;
    const ScriptRunResult outcome = script->execute();
    const auto* result = std::get_if<ScriptDescriptor>(&outcome);
    // An error outcome leaves result null and so reads as false, the same as a script that
    // answered false.
    return result && result->booleanValue();
}

QStringList fetchFolders() {
    return onMainThread<QStringList>(
        [] { return runAppleScriptReturningStringList(folderListScript()); });
}

bool testFolderConnection(const QString& folderName) {
    // Trimming and the blank test come before the thread switch, so a blank name costs the main
    // thread nothing.
    const QString trimmed = folderName.trimmed();
    if (trimmed.isEmpty())
        return false;
    return onMainThread<bool>([&] {
        return runAppleScriptReturningBool(buildFolderTestScript(escapeForAppleScript(trimmed)));
    });
}

CreateNoteResult createNoteWithAttachment(const QString& filePath, const QString& title,
                                          const QString& body,
                                          const std::optional<QString>& folderName) {
    // The script runs on the main thread; what it leaves to do (copying the audio, about a
    // tenth of a second an hour) runs here, so a caller off the main thread keeps it free.
    std::unique_ptr<ScriptObject> script;
    CreateNoteResult result = onMainThread<CreateNoteResult>([&] {
        script = compile(buildCreateNoteWithAttachmentScript(filePath, title, body, folderName));
        if (!script)
            return CreateNoteResult{};
        const ScriptRunResult outcome = script->execute();
        if (const auto* error = std::get_if<ScriptErrorInfo>(&outcome))
            return CreateNoteResult{false, isAutomationDeniedError(*error)};
        // This success is provisional; the finishing step below can still replace it.
        return CreateNoteResult{true, false};
    });
    // Runs only after a successful execute. An error here turns the result into a failure even
    // though the script itself ran, and it is examined for a refusal in the same way.
    if (result.success && script) {
        if (const std::optional<ScriptErrorInfo> error = script->finishAnyThread())
            result = {false, isAutomationDeniedError(*error)};
    }
    return result;
}

bool checkNotesAutomationAccess() {
    return onMainThread<bool>([] {
        std::unique_ptr<ScriptObject> script = compile(accessProbeScript());
        if (!script)
            return false;
        const ScriptRunResult outcome = script->execute();
        // Holding a descriptor means the script ran without error; the name it returns is not
        // looked at.
        return std::holds_alternative<ScriptDescriptor>(outcome);
    });
}

} // namespace NotesAppleScriptRunner
