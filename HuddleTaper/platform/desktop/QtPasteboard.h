#pragma once

#include "platform/Pasteboard.h"

// The desktop clipboard through QClipboard. Main thread.
class QtPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
    std::string string() const override;
};
