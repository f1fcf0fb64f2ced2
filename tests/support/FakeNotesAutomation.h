#pragma once

#include "platform/NotesAutomation.h"

// The automation state note composition sees, set by the test; counts the prompts asked for.
class FakeNotesAutomation final : public NotesAutomation {
public:
    explicit FakeNotesAutomation(PermissionStatus status = PermissionStatus::notDetermined)
        : current(status) {}
    PermissionStatus status() override { return current; }
    void triggerPromptIfNeeded() override { ++prompts; }

    PermissionStatus current;
    int prompts = 0;
};
