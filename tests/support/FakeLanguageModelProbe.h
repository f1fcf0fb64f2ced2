#pragma once

#include "platform/LanguageModelProbe.h"

#include <functional>

// A model framework that is there or not as the test says; counts the availability checks and
// the sessions opened, and tells an optional observer of each check.
class FakeLanguageModelProbe final : public LanguageModelProbe {
public:
    explicit FakeLanguageModelProbe(bool available = false, std::function<void()> onCheck = {})
        : available(available), m_onCheck(std::move(onCheck)) {}
    bool isFrameworkAvailable() override {
        ++checks;
        if (m_onCheck)
            m_onCheck();
        return available;
    }
    void openAndReleaseSession() override { ++sessions; }

    bool available;
    int checks = 0;
    int sessions = 0;

private:
    std::function<void()> m_onCheck;
};
