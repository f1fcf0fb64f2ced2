#pragma once

#include <functional>

// Whether a StatusNotifier watcher (the tray of KDE, of GNOME with the AppIndicator extension,
// and of most panels today) is on the session bus, and when it comes and goes. Main thread.
class TrayHostMonitor {
public:
    virtual ~TrayHostMonitor() = default;
    virtual bool isStatusNotifierWatcherPresent() const = 0;
    // Replaces the handler; it runs on the main thread at each appearance (true) and
    // disappearance (false) of the watcher. Never called without a session bus.
    virtual void setChangeHandler(std::function<void(bool present)> handler) = 0;
};
