/*
 * Opens the download page through the workspace, either the one passed in or the one from the
 * shared services.
 */
#include "app/UpdaterManager.h"

#include "platform/Services.h"
#include "platform/Workspace.h"

#include <QUrl>

UpdaterManager::UpdaterManager(std::shared_ptr<Workspace> workspace)
    : m_workspace(workspace ? std::move(workspace) : services().workspace) {}

std::string UpdaterManager::downloadPageURL() {
    return std::string("https://") + kDownloadHost + "/download";
}

void UpdaterManager::checkForUpdates() {
    const std::string address = downloadPageURL();
    // Without a workspace, or with an address that strict parsing rejects, the request ends
    // silently.
    if (!QUrl(QString::fromStdString(address), QUrl::StrictMode).isValid() || !m_workspace)
        return;
    m_workspace->openURL(address);
}
