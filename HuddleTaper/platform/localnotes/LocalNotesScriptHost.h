#pragma once

#include "platform/ScriptHost.h"

#include <QString>

#include <functional>

// Runs the notes runner's scripts against a LocalNotesLibrary. It knows exactly those scripts:
// a source is recognised by its fixed lines and its string literals are read back with the
// inverse of the runner's escaping. Any other source does not compile; a recognised source whose
// literal does not read back compiles into a script that fails when run.
//
// The library answers as the notes application would: a root that cannot be used at all fails
// every script with -10814, one that cannot be written refuses with -1743, a missing attachment
// is -43 and other I/O failures are plain script errors with their reason. Main thread.
class LocalNotesScriptHost final : public ScriptHost {
public:
    // rootPath is asked at each compile, so a changed preference applies to the next script.
    explicit LocalNotesScriptHost(std::function<QString()> rootPath);

    std::unique_ptr<ScriptObject> compile(const std::string& source) override;

    // Error numbers of the host itself.
    static constexpr std::int64_t applicationNotFoundCode = -10814;
    static constexpr std::int64_t unreadableLiteralCode = -2741;

private:
    std::function<QString()> m_rootPath;
};
