#include "platform/credentials.h"

#include <algorithm>
#include <mutex>

#include "common/unicode.h"

namespace quillon::platform {
namespace {

constexpr std::string_view kChunksPrefix = "chunks:";

// Serialises every change of a pieced account, so two writes never interleave their pieces.
std::mutex g_write_mutex;

// What an account held before a write, for putting it back when the write fails.
struct Previous {
  std::optional<std::string> main_entry;  // absent when there was no readable main entry
  std::uint64_t piece_count = 0;          // pieces the main entry names
  std::vector<std::string> pieces;        // their values, when every one could be read
  bool complete = false;                  // main entry and all its pieces were read
};

Previous capture_previous(std::string_view account) {
  Previous previous;
  CredentialRead main = read_credential(account);
  if (!main.ok()) return previous;
  previous.main_entry = *main.value;
  if (auto count = parse_piece_count(*main.value)) {
    previous.piece_count = *count;
    for (std::uint64_t i = 0; i < *count; ++i) {
      CredentialRead piece = read_credential(secret_piece_account(account, i));
      if (!piece.ok()) return previous;
      previous.pieces.push_back(std::move(*piece.value));
    }
  }
  previous.complete = true;
  return previous;
}

void remove_entry(SecretBackend& backend, std::string_view account) {
  if (backend.open(kCredentialService, account)) return;
  backend.remove(kCredentialService, account);
}

bool write_entry(SecretBackend& backend, std::string_view account, std::string_view value) {
  return !backend.open(kCredentialService, account) && !backend.write(kCredentialService, account, value);
}

// Puts the account back after a write that failed. Pieces 0..touched_pieces-1 may hold new values; the
// main entry may have been touched when main_touched is set. When the old value cannot be put back whole,
// the account is removed rather than left naming a mix of old and new pieces.
void restore_previous(SecretBackend& backend, std::string_view account, const Previous& previous,
                      std::uint64_t touched_pieces, bool main_touched) {
  if (previous.complete) {
    bool restored = true;
    for (std::uint64_t i = 0; i < touched_pieces && restored; ++i) {
      const std::string piece = secret_piece_account(account, i);
      if (i < previous.pieces.size()) {
        restored = write_entry(backend, piece, previous.pieces[i]);
      } else {
        remove_entry(backend, piece);
      }
    }
    if (restored && main_touched) restored = write_entry(backend, account, *previous.main_entry);
    if (restored) return;
  }
  // Nothing readable was there before, or it could not be put back: take the account away.
  remove_entry(backend, account);
  const std::uint64_t pieces = std::max<std::uint64_t>(touched_pieces, previous.pieces.size());
  for (std::uint64_t i = 0; i < pieces; ++i) remove_entry(backend, secret_piece_account(account, i));
}

void delete_secret_unlocked(SecretBackend& backend, std::string_view account) {
  CredentialRead main = read_credential(account);
  if (main.ok()) {
    if (auto count = parse_piece_count(*main.value)) {
      // Pieces are written from 0 without gaps, so the first missing one ends the list; this also keeps a
      // damaged count from making the removal run without end.
      for (std::uint64_t i = 0; i < *count; ++i) {
        const std::string piece = secret_piece_account(account, i);
        if (backend.open(kCredentialService, piece)) continue;
        if (backend.remove(kCredentialService, piece).status == SecretRemoval::Status::missing) break;
      }
    }
  }
  remove_entry(backend, account);
}

}  // namespace

std::vector<std::string> split_secret_pieces(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t characters = 0;
  for (const Utf8Scalar& c : Utf8Scalars(value)) {
    if (characters == kSecretPieceLength) {
      pieces.emplace_back(value.substr(start, c.offset - start));
      start = c.offset;
      characters = 0;
    }
    ++characters;
  }
  if (characters > 0) pieces.emplace_back(value.substr(start));
  return pieces;
}

std::optional<std::uint64_t> parse_piece_count(std::string_view main_entry) {
  if (main_entry.substr(0, kChunksPrefix.size()) != kChunksPrefix) return std::nullopt;
  std::string_view digits = main_entry.substr(kChunksPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (count > (UINT64_MAX - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  return count;
}

std::string secret_piece_account(std::string_view account, std::uint64_t index) {
  return std::string(account) + "#" + std::to_string(index);
}

SecretLookup CredentialEntry::get() const { return backend_->read(kCredentialService, account_); }

std::optional<std::string> CredentialEntry::set(std::string_view value) const {
  return backend_->write(kCredentialService, account_, value);
}

SecretRemoval CredentialEntry::remove() const { return backend_->remove(kCredentialService, account_); }

CredentialEntryOpen open_credential_entry(std::string_view account) {
  auto backend = secret_backend();
  if (auto refused = backend->open(kCredentialService, account)) return {std::nullopt, *refused};
  return {CredentialEntry(std::move(backend), std::string(account)), {}};
}

CredentialRead read_credential(std::string_view account) {
  CredentialEntryOpen opened = open_credential_entry(account);
  if (!opened.entry) return {std::nullopt, opened.error};
  SecretLookup lookup = opened.entry->get();
  if (lookup.status != SecretLookup::Status::found) return {std::nullopt, std::string(kMissingCredentialText)};
  return {std::move(lookup.value), {}};
}

CredentialRead read_secret(std::string_view account) {
  CredentialRead main = read_credential(account);
  if (!main.ok()) return main;
  auto count = parse_piece_count(*main.value);
  if (!count) return main;
  std::string joined;
  for (std::uint64_t i = 0; i < *count; ++i) {
    CredentialRead piece = read_credential(secret_piece_account(account, i));
    if (!piece.ok()) return piece;
    joined += *piece.value;
  }
  return {std::move(joined), {}};
}

std::optional<std::string> write_secret(std::string_view account, std::string_view value) {
  std::lock_guard lock(g_write_mutex);
  auto backend = secret_backend();
  const Previous previous = capture_previous(account);
  const std::vector<std::string> pieces = split_secret_pieces(value);

  for (std::uint64_t i = 0; i < pieces.size(); ++i) {
    const std::string piece_account = secret_piece_account(account, i);
    std::optional<std::string> error = backend->open(kCredentialService, piece_account);
    if (!error) error = backend->write(kCredentialService, piece_account, pieces[i]);
    if (error) {
      restore_previous(*backend, account, previous, i + 1, false);
      return error;
    }
  }

  std::optional<std::string> error = backend->open(kCredentialService, account);
  if (!error) {
    error = backend->write(kCredentialService, account, std::string(kChunksPrefix) + std::to_string(pieces.size()));
  }
  if (error) {
    restore_previous(*backend, account, previous, pieces.size(), true);
    return error;
  }

  // Pieces of the previous value beyond the new count are no longer named by anything.
  for (std::uint64_t i = pieces.size(); i < previous.piece_count; ++i) {
    const std::string piece = secret_piece_account(account, i);
    if (backend->open(kCredentialService, piece)) continue;
    if (backend->remove(kCredentialService, piece).status == SecretRemoval::Status::missing) break;
  }
  return std::nullopt;
}

void delete_secret(std::string_view account) {
  std::lock_guard lock(g_write_mutex);
  auto backend = secret_backend();
  delete_secret_unlocked(*backend, account);
}

bool has_stored_secret(std::string_view account) {
  CredentialRead value = read_secret(account);
  return value.ok() && !value.value->empty();
}

CredentialEntryOpen launcher_session_entry() { return open_credential_entry(kLauncherSessionTokenAccount); }

std::optional<std::string> store_launcher_session_token(std::string_view token) {
  CredentialEntryOpen opened = launcher_session_entry();
  if (!opened.entry) return opened.error;
  return opened.entry->set(token);
}

std::optional<std::string> delete_launcher_session_token() {
  CredentialEntryOpen opened = launcher_session_entry();
  if (!opened.entry) return opened.error;
  opened.entry->remove();
  return std::nullopt;
}

}  // namespace quillon::platform
