#pragma once

#include <string>
#include <utility>
#include <variant>

// The answer of a sign-in operation: its value, or the failure text that travels unchanged to the
// interface. Operations without a value answer std::optional<std::string> (nothing on success).
namespace quillon::auth {

struct Failed {
  std::string text;
};

template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}   // NOLINT(google-explicit-constructor)
  Outcome(Failed failed) : v_(std::in_place_index<1>, std::move(failed)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  // The failure text ("" on success).
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(v_).text;
  }
  Failed take_failure() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Failed> v_;
};

}  // namespace quillon::auth
