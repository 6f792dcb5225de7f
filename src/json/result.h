#pragma once

#include <string>
#include <utility>
#include <variant>

#include "common/expected.h"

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
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Expected<T, Error>::Expected;

  const Error& error() const { return this->failure(); }
  // The error text, or "" when the reading succeeded.
  std::string message() const { return this->ok() ? std::string() : error().message; }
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
