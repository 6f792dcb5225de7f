/*
 * Parses minisign public keys and signatures and checks signatures with libsodium.
 * parse_minisign_public_key accepts a bare key line, a two-line key file, or the base64 of such a
 * file. parse_minisign_signature splits the four signature lines and decodes the two base64 lines
 * into a MinisignSignature. The base64 overload of verify_minisign decodes and parses the
 * signature, then calls the struct overload. That overload compares key ids, checks the Ed25519
 * signature over the data or its BLAKE2b hash, then checks the global signature over the signature
 * bytes plus the trusted comment. ensure_sodium comes before any libsodium call.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/encoding.h"
#include "common/unicode.h"

namespace quillon::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // The function-local static runs sodium_init once per process; a failed result is kept, so every
  // later call throws again.
  static const int status = sodium_init();
  if (status < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Always returns false, so a parser can write `return fail_key(...)`; the reason is stored only
// when the caller asked for one.
bool fail_key(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

std::optional<std::vector<unsigned char>> decode_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return base64_decode(line);
}

bool read_key_line(std::string_view line, MinisignPublicKey& out, std::string* why) {
  auto bytes = decode_line(line);
  if (!bytes) return fail_key(why, "the public key is not base64");
  // 42 bytes = 2 algorithm bytes + 8 key-id bytes + 32 Ed25519 public-key bytes.
  if (bytes->size() != 42) return fail_key(why, "the public key has the wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail_key(why, "the public key is not an Ed25519 key");
  std::copy_n(bytes->begin() + 2, 8, out.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, out.key.begin());
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* why) {
  MinisignPublicKey key;
  std::string decoded_file;
  // Text with no newline that does not open with a comment line is taken as either a key line or a
  // base64-encoded whole file.
  if (!starts_with(text, kUntrusted) && text.find('\n') == std::string_view::npos) {
    // A single line: the key line itself, or the base64 of a whole ".pub" file.
    std::string ignored;
    // The key-line reason is thrown away, because the text may still turn out to be an encoded
    // file.
    if (read_key_line(text, key, &ignored)) return key;
    auto file = base64_decode_string(text);
    if (!file) {
      fail_key(why, "the public key is not base64");
      return std::nullopt;
    }
    decoded_file = std::move(*file);
    // `text` now views decoded_file, which outlives every later use of it in this function.
    text = decoded_file;
  }
  std::vector<std::string_view> lines;
  for (std::string_view line : split_lines(text)) {
    // Blank lines are dropped wherever they are, so exactly two lines with content must remain:
    // the comment and the key.
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) {
    fail_key(why, "the public key file does not have the minisign form");
    return std::nullopt;
  }
  if (!read_key_line(lines[1], key, why)) return std::nullopt;
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string* why) {
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) {
    fail_key(why, "the signature text does not have four lines");
    return std::nullopt;
  }
  if (!starts_with(lines[0], kUntrusted)) {
    fail_key(why, "the signature text has no untrusted comment");
    return std::nullopt;
  }
  if (!starts_with(lines[2], kTrusted)) {
    fail_key(why, "the signature text has no trusted comment");
    return std::nullopt;
  }
  MinisignSignature sig;
  auto main = decode_line(lines[1]);
  // 74 bytes = 2 algorithm bytes + 8 key-id bytes + 64 signature bytes.
  if (!main || main->size() != 74) {
    fail_key(why, "the signature line is not a minisign signature");
    return std::nullopt;
  }
  // "ED" marks a signature over the BLAKE2b-512 hash and "Ed" one over the raw bytes; the key id
  // and signature layout are the same for both.
  if ((*main)[0] == 'E' && (*main)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*main)[0] == 'E' && (*main)[1] == 'd') {
    sig.prehashed = false;
  } else {
    fail_key(why, "the signature uses an unknown algorithm");
    return std::nullopt;
  }
  std::copy_n(main->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(main->begin() + 10, 64, sig.signature.begin());
  // The trusted comment is kept exactly as written after its prefix, since the global signature
  // covers these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_line(lines[3]);
  if (!global || global->size() != 64) {
    fail_key(why, "the global signature line is not a signature");
    return std::nullopt;
  }
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::optional<SignatureFailure> verify_minisign(std::string_view data, const MinisignSignature& sig,
                                                const MinisignPublicKey& key) {
  ensure_sodium();
  // A key-id mismatch is reported before any cryptography, as a fault of its own.
  if (sig.key_id != key.key_id) {
    return SignatureFailure{SignatureFault::key_mismatch,
                            "the signature was made with another key than the release key"};
  }
  // crypto_generichash_BYTES_MAX is 64 bytes, giving the BLAKE2b-512 digest that the prehashed
  // form signs.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    constexpr std::size_t kStep = 64 * 1024;
    // The data is fed to the hash in 64 KiB pieces, e.g. 150000 bytes as 65536 + 65536 + 18928.
    // Empty data skips the loop and yields the hash of empty input.
    for (std::size_t pos = 0; pos < data.size(); pos += kStep) {
      std::size_t n = std::min(kStep, data.size() - pos);
      crypto_generichash_update(&state, message + pos, n);
    }
    crypto_generichash_final(&state, digest.data(), digest.size());
    message = digest.data();
    message_size = digest.size();
  }
  // The message checked is either the raw data or the 64-byte digest, depending on the form.
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) != 0) {
    return SignatureFailure{SignatureFault::invalid, "signature verification failed"};
  }
  // The global message is the 64 signature bytes followed by the trusted comment. Any change to
  // the comment makes this check fail, even when the main signature still verifies.
  std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return SignatureFailure{SignatureFault::invalid, "the trusted comment does not match its global signature"};
  }
  return std::nullopt;
}

std::optional<SignatureFailure> verify_minisign(std::string_view data, std::string_view signature_base64,
                                                const MinisignPublicKey& key) {
  // The two decoding layers map to two faults: the outer base64 gives not_base64, and the minisign
  // form inside gives undecodable.
  auto text = base64_decode_string(signature_base64);
  if (!text) return SignatureFailure{SignatureFault::not_base64, "the signature is not valid base64"};
  std::string why;
  auto sig = parse_minisign_signature(*text, &why);
  if (!sig) return SignatureFailure{SignatureFault::undecodable, "the signature cannot be decoded: " + why};
  return verify_minisign(data, *sig, key);
}

}  // namespace quillon::updater
