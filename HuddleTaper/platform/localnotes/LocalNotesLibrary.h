#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class UserDefaults;

// A folder of Markdown notes that any Markdown editor opens. The root stands for the default
// account and its default place; each sub-folder (not hidden, not a symbolic link) is a folder;
// each ".md" file is a note whose title sits in its front matter; an attachment is a copy of the
// file beside the note, linked from it. Titles and folder names only ever name files inside the
// root, and nothing existing is overwritten.
//
// Errors carry the script error numbers the runner understands: deniedCode when the root cannot
// be written, fileNotFoundCode for a missing attachment, generalCode for other I/O failures.
// Any thread (plain file-system calls, no shared state).
class LocalNotesLibrary {
public:
    static constexpr const char* rootPathKey = "quillwork.huddle-taper.notesLibraryPath";
    static constexpr std::int64_t deniedCode = -1743;
    static constexpr std::int64_t fileNotFoundCode = -43;
    static constexpr std::int64_t generalCode = -2700;

    struct Note {
        QString fileName;
        QString title;
        QString body;
        QStringList attachments; // file names beside the note
    };
    struct CreatedNote {
        QString relativePath; // from the root, e.g. "Work/Standup.md"
        QString attachmentFileName;
    };

    // ~/Documents/Parlotte Notes (the XDG documents folder).
    static QString defaultRootPath();
    // The preference rootPathKey when it holds a non-blank path ("~/" expands to the home
    // folder), else the default. Read on each call.
    static QString rootPathFromPreferences(const UserDefaults* preferences);
    // A single file name for a title or folder name: no "/", no control characters, no leading
    // dot, not empty, at most 200 bytes of UTF-8.
    static QString safeFileName(const QString& name);

    explicit LocalNotesLibrary(QString rootPath);
    const QString& rootPath() const { return m_root; }

    // False when the root cannot be used at all: not an absolute path, or it (or the nearest
    // folder above it that exists) is not a directory. A root that does not exist yet is usable.
    bool isUsable() const;
    // deniedCode when the root (or, before it exists, the folder that would hold it) cannot be
    // written.
    Result<void> checkWritable() const;
    // Folder names, sorted case-insensitively (exact order for names that differ only in case).
    // Empty when the root does not exist yet.
    Result<QStringList> folderNames() const;
    // The first folder, in folderNames() order, whose name equals safeFileName(name) ignoring case.
    Result<std::optional<QString>> findFolder(const QString& name) const;
    // findFolder, else makes it (and the root). Gives the folder's name.
    Result<QString> ensureFolder(const QString& name);
    // fileNotFoundCode (or another error) unless path names a readable regular file.
    static Result<void> checkAttachment(const QString& path);
    // A new note in folder (a name from folderNames/ensureFolder; none = the root) holding body,
    // with a copy of the attachment beside it. On failure nothing new is left behind.
    Result<CreatedNote> createNote(const std::optional<QString>& folder, const QString& title,
                                   const QString& body, const QString& attachmentPath);

    // A note whose names are reserved (empty files that no other note can take) and whose
    // writing is still to do. complete() copies the attachment and writes the note, on any
    // thread, once; a pending note that is dropped or fails removes both files.
    class PendingNote {
    public:
        PendingNote(PendingNote&&) noexcept;
        PendingNote& operator=(PendingNote&&) noexcept;
        ~PendingNote();
        Result<CreatedNote> complete();

    private:
        friend class LocalNotesLibrary;
        struct State;
        explicit PendingNote(std::unique_ptr<State> state);
        std::unique_ptr<State> m_state;
    };
    // The part of createNote that decides the names: quick, for the thread that must order
    // notes (the main thread); the copy of the audio is left to complete().
    Result<PendingNote> reserveNote(const std::optional<QString>& folder, const QString& title,
                                    const QString& body, const QString& attachmentPath);
    // The notes of a folder (none = the root), sorted by file name.
    Result<std::vector<Note>> notes(const std::optional<QString>& folder) const;

private:
    QString m_root;
};
