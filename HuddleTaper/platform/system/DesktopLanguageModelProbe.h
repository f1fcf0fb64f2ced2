#pragma once

#include "platform/LanguageModelProbe.h"

// Linux desktops ship no system language model framework, so the probe always answers that it is
// absent and never opens a session. Main thread.
class DesktopLanguageModelProbe final : public LanguageModelProbe {
public:
    bool isFrameworkAvailable() override { return false; }
    void openAndReleaseSession() override {}
};
