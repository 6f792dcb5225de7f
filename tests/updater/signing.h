#pragma once

#include <array>
#include <string>
#include <string_view>

// Throwaway minisign keys and signatures for tests, made with libsodium at run time.
namespace quillon::updater::testing {

struct TestKeyPair {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};

  static TestKeyPair generate();

  // The key line (base64 of "Ed" + key id + key).
  std::string key_line() const;
  // The ".pub" file text.
  std::string public_file() const;
  // Base64 of the ".pub" file, the configuration's form.
  std::string public_config() const;
};

struct SignOptions {
  bool prehashed = true;
  std::string trusted_comment = "timestamp:1700000000\tfile:quillon-launcher\tversion:0.1.27";
};

// The ".minisig" text for `data`.
std::string sign_text(const TestKeyPair& key, std::string_view data, const SignOptions& options = {});
// Base64 of the ".minisig" text, the release description's form.
std::string sign_base64(const TestKeyPair& key, std::string_view data, const SignOptions& options = {});

}  // namespace quillon::updater::testing
