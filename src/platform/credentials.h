#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_backend.h"

// The launcher's credentials in the operating system's store, under one service name. Long values are
// kept in numbered pieces of 1000 characters ("account#0", "account#1", ...) named by a main entry
// "chunks:N"; the launcher session token is one plain entry. Every call goes to the store of
// secret_backend(); nothing is cached.
namespace quillon::platform {

inline constexpr std::string_view kCredentialService = "com.ferncastwood.launcher";
inline constexpr std::string_view kMinecraftRefreshTokenAccount = "minecraft-refresh-token";
inline constexpr std::string_view kMinecraftSessionAccount = "minecraft-session";
inline constexpr std::string_view kLauncherSessionTokenAccount = "launcher-session-token";
inline constexpr std::string_view kDiscordCommunitySessionAccount = "discord-community-session";
inline constexpr std::string_view kDiscordGameProfileAccount = "discord-game-profile";

// Characters (Unicode scalar values) per piece.
inline constexpr std::size_t kSecretPieceLength = 1000;
inline constexpr std::string_view kMissingCredentialText = "no se encontro una credencial guardada";

// A text read from the store, or the text of why it could not be read.
struct CredentialRead {
  std::optional<std::string> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

// The text of one entry as stored (for a pieced account: its main entry "chunks:N").
CredentialRead read_credential(std::string_view account);

// The whole value of an account: its pieces joined when the main entry names them, else the entry itself.
CredentialRead read_secret(std::string_view account);

// Stores the value in pieces and then the main entry. Writes are serialised. On failure the store's text
// is returned and the account is put back as it was before the call; when the store does not allow that
// either, the account is removed, so a read never joins old and new pieces.
std::optional<std::string> write_secret(std::string_view account, std::string_view value);

// Removes the account's pieces named by its main entry and then the main entry. Never fails.
void delete_secret(std::string_view account);

// True when the account holds a non-empty value.
bool has_stored_secret(std::string_view account);

// One opened entry of the store.
class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<SecretBackend> backend, std::string account)
      : backend_(std::move(backend)), account_(std::move(account)) {}
  const std::string& account() const { return account_; }
  SecretLookup get() const;
  std::optional<std::string> set(std::string_view value) const;
  SecretRemoval remove() const;

 private:
  std::shared_ptr<SecretBackend> backend_;
  std::string account_;
};

struct CredentialEntryOpen {
  std::optional<CredentialEntry> entry;
  std::string error;  // the store's text when it refused the name
};

CredentialEntryOpen open_credential_entry(std::string_view account);

// The plain entry of the launcher session token.
CredentialEntryOpen launcher_session_entry();
std::optional<std::string> store_launcher_session_token(std::string_view token);
// Fails only when the store refuses to open the entry; a failed removal is ignored.
std::optional<std::string> delete_launcher_session_token();

// Pieces of at most kSecretPieceLength characters; a character is never split. The empty text has none.
std::vector<std::string> split_secret_pieces(std::string_view value);
// N of a main entry "chunks:N" (ASCII digits, optionally after "+", within 64 bits); nothing otherwise.
std::optional<std::uint64_t> parse_piece_count(std::string_view main_entry);
std::string secret_piece_account(std::string_view account, std::uint64_t index);

}  // namespace quillon::platform
