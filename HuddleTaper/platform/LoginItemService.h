#pragma once

#include "Result.h"

// Starting the application at login. Main thread.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItemService() = default;
    virtual Result<void> registerItem() = 0;
    virtual Result<void> unregisterItem() = 0;
    virtual Status status() const = 0;
};
