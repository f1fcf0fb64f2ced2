#pragma once

#include <functional>
#include <string>
#include <vector>

// Desktop notifications (the freedesktop notification service on Linux). When no service runs,
// show() does nothing and the handler is never called. Main thread.
class DesktopNotifications {
public:
    struct Action {
        std::string key;   // handed back to the handler
        std::string label; // the button's text
    };
    // Every text is plain: shown as it is, whatever it holds.
    struct Notification {
        std::string summary;
        std::string body;
        std::vector<Action> actions;
        // Replaces the earlier notification of the same tag that is still shown, if any.
        std::string tag;
    };
    // Called on the main thread with the key of the action the user chose.
    using ActionHandler = std::function<void(const std::string& actionKey)>;

    virtual ~DesktopNotifications() = default;
    virtual void show(const Notification& notification, ActionHandler onAction) = 0;
    // Withdraws the shown notification of this tag, if any.
    virtual void withdraw(const std::string& tag) = 0;
};
