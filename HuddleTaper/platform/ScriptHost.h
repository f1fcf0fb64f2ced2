#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What a script run returns: a typed value with a four-character type code ("list", "utxt",
// "TEXT", "bool", ...). Lists hold items counted from 1; an item may be missing.
class ScriptDescriptor {
public:
    ScriptDescriptor() = default;
    ScriptDescriptor(std::string descriptorType, std::optional<std::string> stringValue,
                     bool booleanValue)
        : m_type(std::move(descriptorType)), m_string(std::move(stringValue)),
          m_boolean(booleanValue) {}

    static ScriptDescriptor text(std::string value) { return {"utxt", std::move(value), false}; }
    static ScriptDescriptor boolean(bool value) { return {"bool", std::nullopt, value}; }
    // A null item stands for a missing one.
    static ScriptDescriptor list(std::vector<std::shared_ptr<const ScriptDescriptor>> items) {
        ScriptDescriptor d("list", std::nullopt, false);
        d.m_items = std::move(items);
        return d;
    }

    const std::string& descriptorType() const { return m_type; }
    std::int64_t numberOfItems() const { return static_cast<std::int64_t>(m_items.size()); }
    // index counted from 1; nullptr when out of range or missing.
    const ScriptDescriptor* descriptorAtIndex(std::int64_t index) const {
        if (index < 1 || index > numberOfItems())
            return nullptr;
        return m_items[static_cast<std::size_t>(index - 1)].get();
    }
    const std::optional<std::string>& stringValue() const { return m_string; }
    bool booleanValue() const { return m_boolean; }

private:
    std::string m_type = "null";
    std::optional<std::string> m_string;
    bool m_boolean = false;
    std::vector<std::shared_ptr<const ScriptDescriptor>> m_items;
};

// One entry of an error dictionary: missing, an integer or a text. Any key may hold either type.
using ScriptErrorValue = std::variant<std::monostate, std::int64_t, std::string>;

// The error dictionary of a failed run (number, message, brief message).
struct ScriptErrorInfo {
    ScriptErrorValue number;
    ScriptErrorValue message;
    ScriptErrorValue briefMessage;
};

// A run gives either a result descriptor or an error dictionary, never both.
using ScriptRunResult = std::variant<ScriptDescriptor, ScriptErrorInfo>;

// A compiled script. Main thread, except finishAnyThread and the destructor.
class ScriptObject {
public:
    virtual ~ScriptObject() = default;
    virtual ScriptRunResult execute() = 0;
    // Slow work a successful run left that needs no main thread (copying an attachment): once,
    // after execute(), on any thread. An error means the run's effect was undone.
    virtual std::optional<ScriptErrorInfo> finishAnyThread() { return std::nullopt; }
};

// Compiles script source texts addressed to the notes application. Main thread.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // nullptr when the source cannot be taken.
    virtual std::unique_ptr<ScriptObject> compile(const std::string& source) = 0;
};
