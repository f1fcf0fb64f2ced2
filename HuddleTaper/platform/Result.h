#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// A platform failure: where it came from, a code in that domain and the text the user may see.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string message;

    const std::string& localizedDescription() const { return message; }
};

// Value or typed error, used at every platform boundary instead of exceptions.
template <typename T> class Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(Error error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

template <> class Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};
