#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The preferences store. Typed values under string keys; a missing key (or a value of another
// type) reads as absent, and each caller decides what absent means. Any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual bool contains(std::string_view key) const = 0;
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    virtual std::optional<std::int64_t> intValue(std::string_view key) const = 0;
    virtual std::optional<std::string> stringValue(std::string_view key) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> dataValue(std::string_view key) const = 0;

    virtual void setBool(std::string_view key, bool value) = 0;
    virtual void setInt(std::string_view key, std::int64_t value) = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setData(std::string_view key, const std::vector<std::uint8_t>& value) = 0;
    virtual void remove(std::string_view key) = 0;

    bool boolForKey(std::string_view key, bool whenAbsent = false) const {
        return boolValue(key).value_or(whenAbsent);
    }
};
