/*
 * Refuses every URL, ignores reveal requests, and answers for one bundle identifier through the
 * supplied callback; an unset callback means not installed.
 */
#include "HeadlessWorkspace.h"

HeadlessWorkspace::HeadlessWorkspace(std::function<bool()> notesAvailable)
    : m_notesAvailable(std::move(notesAvailable)) {}

bool HeadlessWorkspace::openURL(const std::string&) {
    return false;
}

void HeadlessWorkspace::revealFile(const std::string&) {}

bool HeadlessWorkspace::isApplicationInstalled(const std::string& bundleIdentifier) {
    return bundleIdentifier == "com.apple.Notes" && m_notesAvailable && m_notesAvailable();
}
