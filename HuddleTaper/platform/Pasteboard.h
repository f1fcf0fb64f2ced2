#pragma once

#include <string>

// The general clipboard. Main thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;
    virtual std::string string() const = 0;
};
