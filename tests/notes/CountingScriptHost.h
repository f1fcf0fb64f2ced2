#pragma once

#include "platform/ScriptHost.h"

#include <QThread>

#include <atomic>
#include <memory>

// Passes scripts on to a real host, counting them and noting the thread of the last compile.
class CountingScriptHost final : public ScriptHost {
public:
    explicit CountingScriptHost(std::shared_ptr<ScriptHost> inner) : m_inner(std::move(inner)) {}

    std::unique_ptr<ScriptObject> compile(const std::string& source) override {
        ++compiled;
        lastThread = QThread::currentThread();
        return m_inner->compile(source);
    }

    std::atomic<int> compiled{0};
    std::atomic<QThread*> lastThread{nullptr};

private:
    std::shared_ptr<ScriptHost> m_inner;
};
