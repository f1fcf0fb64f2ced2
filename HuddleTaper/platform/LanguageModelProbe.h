#pragma once

// The operating system's on-device language model. Only probed: nothing is ever sent to it.
// Main thread.
class LanguageModelProbe {
public:
    virtual ~LanguageModelProbe() = default;
    // Whether this system offers the on-device model framework at all.
    virtual bool isFrameworkAvailable() = 0;
    // Opens a session on the default model with no tools and no instructions and releases it at
    // once. Only called when the framework is available; failures are not observable.
    virtual void openAndReleaseSession() = 0;
};
