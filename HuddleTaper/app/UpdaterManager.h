#pragma once

#include <memory>
#include <string>

class Workspace;

// "Check for Updates..." opens the download page; there is no updater of our own.
class UpdaterManager {
public:
    static constexpr const char* kDownloadHost = "parlotte.app";

    explicit UpdaterManager(std::shared_ptr<Workspace> workspace = {});
    static std::string downloadPageURL();
    // Main thread.
    void checkForUpdates();

private:
    std::shared_ptr<Workspace> m_workspace;
};
