#pragma once
// Result<T>: what a fallible function below the command handlers returns — a value, or an
// Error saying why there is none. Result<void> carries only the error. Exceptions stay at
// the two boundaries that throw: the PDF library's document (libharu) and the journal's
// SQLite wrapper; everything else, the HTTP client included, returns a Result.
//
//     Result<UniqueFd> opened = OpenSomething(path);
//     if (!opened) { log.line("Cannot open " + path + ": " + opened.error().message); return; }
//     UniqueFd fd = std::move(*opened);

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace tessaro {

struct Error {
    // Why, in words fit for the log line that reports it.
    std::string message;
    // errno when the system said no, or a kind its function documents instead; 0 otherwise.
    int code = 0;
};

// An Error from an errno value: the system's text for it.
inline Error SystemError(int code) { return Error{std::strerror(code), code}; }
// An Error from errno as it stands now.
inline Error LastSystemError() { return SystemError(errno); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

// The success of a Result<void>, for `return Ok();`.
inline Result<void> Ok() { return {}; }

}  // namespace tessaro
