#pragma once

#include "platform/PermissionStatus.h"

// Whether scripts may drive the notes application, as the permission manager tracks it. Note
// composition asks through this so it does not depend on the settings layer. Main thread.
class NotesAutomation {
public:
    virtual ~NotesAutomation() = default;
    virtual PermissionStatus status() = 0;
    // Asks the user once, when that has not been done yet.
    virtual void triggerPromptIfNeeded() = 0;
};
