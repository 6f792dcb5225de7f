#pragma once
// Small checks that several auth test files share.
#include <string>

namespace quillon::auth::test {

// Whether `text` holds only ASCII letters and digits (what a state, a verifier or a random string may hold).
inline bool alphanumeric(const std::string& text) {
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace quillon::auth::test
