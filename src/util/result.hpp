#pragma once
// A value or an error. Only the outermost message of an error is ever shown to users;
// the cause chain is for logs and tests.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ruvo::util {

// What a caller may need to tell apart about a failure, independent of its wording.
// Most failures are simply `Failed`; the others are set by the code that detects them.
enum class ErrorKind {
    Failed,
    SpawnFailed,  // a program could not be started at all
    TimedOut,     // a time limit ran out and the work was abandoned
    Cancelled,    // a stop or cancel request ended the work
};

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;
    ErrorKind kind = ErrorKind::Failed;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, Error inner)
        : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}
    Error(ErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}
    Error(ErrorKind k, std::string msg, Error inner)
        : message(std::move(msg)),
          cause(std::make_shared<const Error>(std::move(inner))),
          kind(k) {}

    // "outer: cause: cause" — for logs, never for the user-facing text.
    std::string full() const {
        std::string out = message;
        for (const Error* c = cause.get(); c != nullptr; c = c->cause.get()) {
            out += ": ";
            out += c->message;
        }
        return out;
    }
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}
    // A value of a type that converts to T (a tool's text as its output, say).
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_convertible_v<U&&, T>)
        Result(U&& value)
        : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    // The value or the error of a result whose value converts to T.
    template <typename U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<const U&, T>)
        Result(const Result<U>& other)
        : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(other.value()))
                        : std::variant<T, Error>(std::in_place_index<1>, other.error())) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        if (!ok()) throw std::logic_error("Result::value on error: " + error().message);
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!ok()) throw std::logic_error("Result::value on error: " + error().message);
        return std::get<0>(v_);
    }
    T&& value() && {
        if (!ok()) throw std::logic_error("Result::value on error: " + error().message);
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error err) : err_(std::move(err)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *err_; }

  private:
    std::optional<Error> err_;
};

}  // namespace ruvo::util
