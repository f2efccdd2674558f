// Errors as values: a function that can fail returns one beside its result.
#pragma once
#include <memory>
#include <string>
#include <utility>

/// An error: empty (no error) or a message a person reads, optionally
/// wrapping the error that caused it.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;  // the wrapped error, if any
  bool failed = false;

  Error() = default;
  static Error make(std::string msg) {
    Error e;
    e.message = std::move(msg);
    e.failed = true;
    return e;
  }
  /// An error whose message is `msg` and whose cause is `inner`.
  static Error wrap(std::string msg, const Error& inner) {
    Error e = make(std::move(msg));
    e.cause = std::make_shared<const Error>(inner);
    return e;
  }
  explicit operator bool() const { return failed; }
};

/// A result or an error.
template <class T>
struct Result {
  T value{};
  Error err;
};
