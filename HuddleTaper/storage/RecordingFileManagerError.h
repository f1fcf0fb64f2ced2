/*
 * Carries the outcome of a storage operation from the place it fails to the place it is shown.
 * RecordingFileManagerError pairs a code with the data that code needs, StorageError holds either
 * that or a platform Error, and StorageResult holds a value or a StorageError. Callers test ok()
 * first and only then read value() or error().
 */
#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

// The typed failures of recording storage, each with the text the user sees.
struct RecordingFileManagerError {
    enum class Code {
        creationFailed,
        insufficientDiskSpace,
        documentsDirectoryUnavailable,
        pathExistsAsFile
    };

    // The named factories below fill the fields by position, so the order of these three members
    // must match their braces.
    Code code = Code::documentsDirectoryUnavailable;
    Error underlying;           // creationFailed: the folder creation's error
    std::int64_t freeBytes = 0; // insufficientDiskSpace

    static RecordingFileManagerError creationFailed(Error underlying) {
        return {Code::creationFailed, std::move(underlying), 0};
    }
    static RecordingFileManagerError insufficientDiskSpace(std::int64_t freeBytes) {
        return {Code::insufficientDiskSpace, {}, freeBytes};
    }
    static RecordingFileManagerError documentsDirectoryUnavailable() {
        return {Code::documentsDirectoryUnavailable, {}, 0};
    }
    static RecordingFileManagerError pathExistsAsFile() { return {Code::pathExistsAsFile, {}, 0}; }

    QString errorDescription() const;
};

// A storage failure: one of ours, or a platform error passed on unchanged.
class StorageError {
public:
    StorageError(RecordingFileManagerError error) : m_error(std::move(error)) {}
    StorageError(Error error) : m_error(std::move(error)) {}

    const RecordingFileManagerError* fileManagerError() const {
        return std::get_if<RecordingFileManagerError>(&m_error);
    }
    const Error* platformError() const { return std::get_if<Error>(&m_error); }
    // The user-facing text: our own description, else the platform's localized one.
    QString description() const;

private:
    std::variant<RecordingFileManagerError, Error> m_error;
};

// The extra constructors let a function return either error type directly: C++ applies only one
// user-defined conversion implicitly, so going through StorageError would otherwise have to be
// spelled out.
template <typename T> class StorageResult {
public:
    StorageResult(T value) : m_v(std::move(value)) {}
    StorageResult(StorageError error) : m_v(std::move(error)) {}
    StorageResult(RecordingFileManagerError error) : m_v(StorageError(std::move(error))) {}
    StorageResult(Error error) : m_v(StorageError(std::move(error))) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access when the result is a failure; error() does the same on a
    // success.
    const T& value() const { return std::get<0>(m_v); }
    const T& operator*() const { return value(); }
    const StorageError& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, StorageError> m_v;
};

// Success has no value to store, so an empty optional stands for it and a default-constructed
// result is a success.
template <> class StorageResult<void> {
public:
    StorageResult() = default;
    StorageResult(StorageError error) : m_error(std::move(error)) {}
    StorageResult(RecordingFileManagerError error) : m_error(StorageError(std::move(error))) {}
    StorageResult(Error error) : m_error(StorageError(std::move(error))) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // Call only when ok() is false: dereferencing the empty optional is undefined behaviour, not
    // an exception as in the general template.
    const StorageError& error() const { return *m_error; }

private:
    std::optional<StorageError> m_error;
};
