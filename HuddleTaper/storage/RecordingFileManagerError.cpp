/*
 * Turns a storage failure into text for the user. StorageError::description asks which alternative
 * its variant holds: a RecordingFileManagerError supplies its own translated sentence, and a
 * platform Error supplies its localized description.
 */
#include "RecordingFileManagerError.h"

#include <QCoreApplication>

QString RecordingFileManagerError::errorDescription() const {
    switch (code) {
    case Code::creationFailed:
        return QCoreApplication::translate("RecordingFileManagerError",
                                           "Could not create Recordings folder: ") +
               QString::fromStdString(underlying.localizedDescription());
    case Code::insufficientDiskSpace:
        return QCoreApplication::translate(
            "RecordingFileManagerError",
            "Not enough disk space to record. Free some space and try again.");
    case Code::documentsDirectoryUnavailable:
        return QCoreApplication::translate("RecordingFileManagerError",
                                           "Recordings folder is not available.");
    case Code::pathExistsAsFile:
        return QCoreApplication::translate("RecordingFileManagerError",
                                           "Recordings path exists but is not a directory.");
    }
    // Reached only if code holds a value outside the enumeration. The switch has no default, so
    // compilers can warn when a new Code has no case here.
    return {};
}

QString StorageError::description() const {
    if (const auto* own = fileManagerError())
        return own->errorDescription();
    return QString::fromStdString(std::get<Error>(m_error).localizedDescription());
}
