#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillon::json {

// A reading error. `message` is the whole text as it reaches callers; errors of the text reader already end
// with " at line {line} column {column}", errors of the value reader carry no position (line and column 0).
struct Error {
  std::string message;
  int line = 0;
  int column = 0;

  bool operator==(const Error&) const = default;
};

// The value read, or the error that ended the reading.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const { return std::get<1>(v_); }
  // The error text, or "" when the reading succeeded.
  std::string message() const { return ok() ? std::string() : error().message; }

 private:
  std::variant<T, Error> v_;
};

// Thrown inside the readers; the entry points of record.h turn it into an Error. Code that drives a
// TextReader or ValueReader by hand (special field readers) may let it pass through.
class Failure {
 public:
  explicit Failure(Error error) : error_(std::move(error)) {}
  const Error& error() const { return error_; }
  Error& error() { return error_; }

 private:
  Error error_;
};

}  // namespace quillon::json
