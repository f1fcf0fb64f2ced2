#pragma once

#include "platform/ScriptHost.h"

#include <QThread>

#include <string>
#include <vector>

// Answers every script with a canned outcome and records what it was given and on which thread.
class FakeScriptHost final : public ScriptHost {
public:
    std::unique_ptr<ScriptObject> compile(const std::string& source) override {
        sources.push_back(source);
        threads.push_back(QThread::currentThread());
        if (!compiles)
            return nullptr;
        return std::make_unique<Script>(this);
    }

    bool compiles = true;
    ScriptRunResult outcome = ScriptDescriptor::text("ok");
    std::vector<std::string> sources;
    std::vector<QThread*> threads; // compile and run, in order

private:
    class Script final : public ScriptObject {
    public:
        explicit Script(FakeScriptHost* host) : m_host(host) {}
        ScriptRunResult execute() override {
            m_host->threads.push_back(QThread::currentThread());
            return m_host->outcome;
        }

    private:
        FakeScriptHost* m_host;
    };
};
