#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Verification of minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash for the
// prehashed form, plus the global signature that binds the trusted comment).
namespace quillon::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads a public key from any of its text forms: the key line itself (base64 of "Ed" + key id + key), the
// whole ".pub" file (comment line and key line), or the base64 of that file, as configurations store it.
// On failure gives nothing and the reason in `why`.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* why = nullptr);

struct MinisignSignature {
  bool prehashed = true;  // "ED": signed the BLAKE2b-512 hash; "Ed": signed the bytes themselves
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

enum class SignatureFault {
  not_base64,     // the release's signature field is not base64
  undecodable,    // the signature text does not have the minisign form
  key_mismatch,   // signed with another key
  invalid,        // the signature or the global signature does not verify
};

struct SignatureFailure {
  SignatureFault fault;
  std::string description;  // one line, English
};

// Reads the text of a ".minisig" file: "untrusted comment: ..." line, signature line, "trusted comment: ..."
// line, global signature line. A trusted comment is required.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string* why = nullptr);

// Verifies `data` against a signature given as base64 of the ".minisig" text (the release description's
// form) and the public key. Nothing on success.
std::optional<SignatureFailure> verify_minisign(std::string_view data, std::string_view signature_base64,
                                                const MinisignPublicKey& key);

// Verifies `data` against an already read signature.
std::optional<SignatureFailure> verify_minisign(std::string_view data, const MinisignSignature& signature,
                                                const MinisignPublicKey& key);

}  // namespace quillon::updater
