#pragma once

#include "platform/DesktopNotifications.h"

#include <string>
#include <vector>

// Keeps what was shown and withdrawn; a test answers with answer().
class FakeNotifications final : public DesktopNotifications {
public:
    std::vector<Notification> shown;
    std::vector<ActionHandler> handlers;
    std::vector<std::string> withdrawn;

    void show(const Notification& n, ActionHandler onAction) override {
        shown.push_back(n);
        handlers.push_back(std::move(onAction));
    }
    void withdraw(const std::string& tag) override { withdrawn.push_back(tag); }

    // The user picks the action of this key on the last notification shown.
    void answer(const std::string& key) {
        if (!handlers.empty() && handlers.back())
            handlers.back()(key);
    }
};
