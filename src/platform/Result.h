#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace tw {

// What a failed operation hands back: the description the user sees.
struct Error
{
    QString description;
};

// A value or an error: the small part of std::expected that C++20 lacks.
template <typename T> class Result
{
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T *operator->() const { return &value(); }
    const T &operator*() const { return value(); }

    const Error &error() const { return std::get<1>(m_state); }
    QString errorDescription() const { return ok() ? QString() : error().description; }

private:
    std::variant<T, Error> m_state;
};

struct Done
{
};

// For operations that return nothing on success.
using Status = Result<Done>;

} // namespace tw
