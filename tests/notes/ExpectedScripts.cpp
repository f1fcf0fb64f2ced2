/*
 * Holds AppleScript texts for Notes with fixed sample values, chosen so that quotes, backslashes
 * and line breaks need escaping. The raw literals keep each backslash and indent as written, so
 * any whitespace change alters the returned text. The script that targets a folder comes in two
 * halves, to be joined around the folder's name.
 */
#include "ExpectedScripts.h"

namespace ExpectedScripts {

QString folderList() {
    return QString::fromUtf8(R"(tell application "Notes"
    try
        set defaultAccount to default account
        set folderNames to {}
        repeat with f in (every folder of defaultAccount)
            set end of folderNames to name of f
        end repeat
        return folderNames
    on error
        return {}
    end try
end tell)");
}

// The folder name here is Team "A", with its quotes escaped for AppleScript.
QString folderTestTeamA() {
    return QString::fromUtf8(R"(tell application "Notes"
    set defaultAccount to default account
    repeat with f in (every folder of defaultAccount)
        if name of f is "Team \"A\"" then
            return true
        end if
    end repeat
    return false
end tell)");
}

// The title T\1 appears with its backslash doubled, and the body's line break as the two
// characters \n.
QString createInDefault() {
    return QString::fromUtf8(R"(set theFile to POSIX file "/tmp/a \"b\".m4a" as alias
tell application "Notes"
    set newNote to make new note at default account with properties {name: "T\\1", body: "L1\nL2"}
    tell newNote
        make new attachment with data theFile
    end tell
    return id of newNote
end tell)");
}

// Stops just after the opening quote of the folder name, so an escaped name can follow directly.
QString createInFolderHead() {
    return QString::fromUtf8(R"(set theFile to POSIX file "/tmp/a \"b\".m4a" as alias
tell application "Notes"
    set targetAccount to default account
    set targetFolderName to ")");
}

// Begins with the quote that closes the name. The script takes the first folder that matches and
// makes a new one when none does.
QString createInFolderTail() {
    return QString::fromUtf8(R"("
    set targetFolder to missing value
    repeat with f in (every folder of targetAccount)
        if name of f is targetFolderName then
            set targetFolder to f
            exit repeat
        end if
    end repeat
    if targetFolder is missing value then
        set targetFolder to make new folder at targetAccount with properties {name: targetFolderName}
    end if
    set newNote to make new note at targetFolder with properties {name: "T\\1", body: "L1\nL2"}
    tell newNote
        make new attachment with data theFile
    end tell
    return id of newNote
end tell)");
}

} // namespace ExpectedScripts
