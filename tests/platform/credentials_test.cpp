/*
 * Tests the credential layer, which keeps each account's value in the secret store as a main entry
 * plus numbered pieces. The fixture builds an in-memory backend and hands it to
 * ScopedSecretBackend. write_secret, read_secret, read_credential, delete_secret and the
 * launcher-token functions then act on that backend, and accounts() shows the raw entries they
 * leave. The cases cover splitting into pieces of at most 1000 characters and how the main entry's
 * "chunks:N" text steers reading. They also cover rollback after failed writes, deletion that
 * ignores failures, and concurrent writers.
 */
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "platform/memory_secret_backend.h"

namespace quillon::platform {
namespace {

// A std::string copy of the service name, used to filter entries in accounts() and as the service
// when tests put raw entries.
const std::string kService(kCredentialService);

// Builds `characters` copies of one code point as UTF-8, so the character count and byte count
// differ; text_of(1500, U'\U0001F600') is 1500 characters but 6000 bytes.
std::string text_of(std::size_t characters, char32_t c = U'x') {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) append_utf8(out, c);
  return out;
}

// A value whose characters show where each one came from: "0123456789" repeated.
std::string numbered(std::size_t characters) {
  std::string out;
  // The digit cycles with i % 10, so numbered(12) is "012345678901"; all ASCII, so bytes equal
  // characters.
  for (std::size_t i = 0; i < characters; ++i) out += static_cast<char>('0' + i % 10);
  return out;
}

std::size_t characters_in(const std::string& text) {
  auto decoded = decode_utf8(text);
  // Invalid UTF-8 yields size_t(-1), which no expected count can equal, so a broken piece fails
  // the check instead of passing.
  return decoded ? decoded->size() : static_cast<std::size_t>(-1);
}

class Credentials : public ::testing::Test {
 protected:
  // store_ is declared before scoped_ so it is built first; members initialise in declaration
  // order, and scoped_ needs a live pointer.
  std::shared_ptr<MemorySecretBackend> store_ = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scoped_{store_};

  // The accounts of the service, with their values.
  std::map<std::string, std::string> accounts() const {
    std::map<std::string, std::string> out;
    // Entries are keyed by a (service, account) pair; only this service's accounts are kept, so a
    // test compares exactly what the credential layer wrote.
    for (const auto& [key, value] : store_->entries()) {
      if (key.first == kService) out[key.second] = value;
    }
    return out;
  }
};

// The main entry always holds "chunks:N" and the pieces are "#0" to "#N-1"; the empty value gives
// "chunks:0" and no pieces.
TEST_F(Credentials, ValuesAreStoredInPiecesOfAThousandCharacters) {
  struct Case {
    std::string value;
    std::vector<std::size_t> piece_lengths;
  };
  // The limit counts code points, not bytes: the emoji case is 6000 bytes yet splits 1000 and 500,
  // and 1001 digits split 1000 and 1.
  const std::vector<Case> cases{
      {"", {}},
      {"a", {1}},
      {numbered(999), {999}},
      {numbered(1000), {1000}},
      {numbered(1001), {1000, 1}},
      {numbered(2500), {1000, 1000, 500}},
      {text_of(1500, U'\U0001F600'), {1000, 500}},       // outside the Basic Multilingual Plane
      {text_of(1001, U'\u00fc'), {1000, 1}},              // two-byte characters
  };
  for (const auto& c : cases) {
    ASSERT_EQ(write_secret("minecraft-session", c.value), std::nullopt);
    std::map<std::string, std::string> expected{
        {"minecraft-session", "chunks:" + std::to_string(c.piece_lengths.size())}};
    std::size_t offset = 0;
    // Expected pieces are cut from the decoded code points and re-encoded, so the expectation
    // itself never splits a character; for numbered(2500) the offsets are 0, 1000 and 2000.
    const auto all = decode_utf8(c.value).value();
    for (std::size_t i = 0; i < c.piece_lengths.size(); ++i) {
      expected["minecraft-session#" + std::to_string(i)] = encode_utf8(all.substr(offset, c.piece_lengths[i]));
      offset += c.piece_lengths[i];
    }
    EXPECT_EQ(accounts(), expected) << c.value.size() << " bytes";
    // Every stored entry, the pieces included, must be valid UTF-8 on its own.
    for (const auto& [account, value] : accounts()) EXPECT_TRUE(is_valid_utf8(value)) << account;
    EXPECT_EQ(read_secret("minecraft-session").value, std::optional<std::string>(c.value));
  }
}

TEST_F(Credentials, SplitNeverCutsACharacter) {
  // Mixed widths so that a byte-based cut would land inside a character.
  std::string value;
  // Each repetition is three characters in seven bytes (one, two and four bytes wide), so 700 give
  // 2100 characters and 4900 bytes, split 1000, 1000, 100.
  for (int i = 0; i < 700; ++i) value += "a\xc3\xa9\xf0\x9f\x98\x80";
  const auto pieces = split_secret_pieces(value);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(characters_in(pieces[0]), 1000u);
  EXPECT_EQ(characters_in(pieces[1]), 1000u);
  EXPECT_EQ(characters_in(pieces[2]), 100u);
  // Joining the pieces gives back the input, so the split neither drops nor reorders bytes.
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], value);
}

TEST_F(Credentials, ShorterValueRemovesTheOldPieces) {
  // numbered(2500) leaves pieces #0 to #2; rewriting with "{}" must remove #1 and #2, not just
  // lower the count.
  ASSERT_EQ(write_secret("discord-game-profile", numbered(2500)), std::nullopt);
  ASSERT_EQ(write_secret("discord-game-profile", "{}"), std::nullopt);
  EXPECT_EQ(accounts(), (std::map<std::string, std::string>{{"discord-game-profile", "chunks:1"},
                                                             {"discord-game-profile#0", "{}"}}));
}

// A main entry is a chunked header only when a whole decimal count follows "chunks:". An empty
// count, letters, a sign of minus, trailing text or 2^64 all read back as the plain text, even
// when a "#0" piece exists. A leading plus and leading zeros are accepted. A missing piece gives
// no value and the missing text.
TEST_F(Credentials, MainEntryDecidesHowTheValueIsRead) {
  struct Case {
    const char* main;
    std::map<std::string, std::string> pieces;
    std::optional<std::string> value;
    std::string error;
  };
  const std::string missing(kMissingCredentialText);
  const std::vector<Case> cases{
      {"plain value", {}, "plain value", ""},
      {"chunks:", {}, "chunks:", ""},
      {"chunks:x", {}, "chunks:x", ""},
      {"chunks:-1", {{"acct#0", "zero"}}, "chunks:-1", ""},
      {"chunks:1a", {{"acct#0", "zero"}}, "chunks:1a", ""},
      {"chunks:18446744073709551616", {}, "chunks:18446744073709551616", ""},
      {"chunks:0", {{"acct#0", "stray"}}, "", ""},
      {"chunks:+2", {{"acct#0", "ab"}, {"acct#1", "cd"}}, "abcd", ""},
      {"chunks:002", {{"acct#0", "ab"}, {"acct#1", "cd"}}, "abcd", ""},
      {"chunks:2", {{"acct#0", "ab"}}, std::nullopt, missing},
      {"chunks:3", {{"acct#0", "ab"}, {"acct#2", "ef"}}, std::nullopt, missing},
  };
  for (const auto& c : cases) {
    // Each case gets its own store and scope, so pieces from an earlier case cannot satisfy a
    // later read.
    auto store = std::make_shared<MemorySecretBackend>();
    ScopedSecretBackend scoped(store);
    store->put(kService, "acct", c.main);
    for (const auto& [account, value] : c.pieces) store->put(kService, account, value);
    CredentialRead read = read_secret("acct");
    EXPECT_EQ(read.value, c.value) << c.main;
    EXPECT_EQ(read.error, c.error) << c.main;
    // read_credential gives the main entry itself.
    EXPECT_EQ(read_credential("acct").value, std::optional<std::string>(c.main));
  }
  // UINT64_MAX itself still parses, so the 2^64 case above is exactly one past the largest count.
  EXPECT_EQ(parse_piece_count("chunks:18446744073709551615"), std::optional<std::uint64_t>(UINT64_MAX));
}

TEST_F(Credentials, ReadFailuresGiveTheMissingTextOrTheStoreRefusal) {
  // With no entry at all, both readers return the missing text.
  EXPECT_EQ(read_credential("minecraft-refresh-token").error, kMissingCredentialText);
  EXPECT_EQ(read_secret("minecraft-refresh-token").error, kMissingCredentialText);

  store_->put(kService, "minecraft-refresh-token", "chunks:1");
  store_->put(kService, "minecraft-refresh-token#0", "token");
  // The hook runs before each store operation; returning text makes that operation fail with it,
  // and nullopt lets it proceed.
  store_->set_fault([](MemorySecretBackend::Operation op, const std::string&, const std::string& account)
                        -> std::optional<std::string> {
    if (op == MemorySecretBackend::Operation::read && account == "minecraft-refresh-token#0") {
      return "keyring is locked";
    }
    if (op == MemorySecretBackend::Operation::open && account == "refused") return "bad entry name";
    return std::nullopt;
  });
  // Any failure to get the text reads as "not found"; a refused name passes the store's text on.
  EXPECT_EQ(read_secret("minecraft-refresh-token").error, kMissingCredentialText);
  EXPECT_EQ(read_credential("refused").error, "bad entry name");
  EXPECT_EQ(read_secret("refused").error, "bad entry name");
}

// The old 2500 digits make three pieces; numbered(3500) plus "new" is 3503 characters, so four
// pieces and then the main entry.
TEST_F(Credentials, FailedWriteKeepsThePreviousValue) {
  const std::string previous = numbered(2500);
  ASSERT_EQ(write_secret("minecraft-refresh-token", previous), std::nullopt);
  const auto before = accounts();

  // Fails on the second piece, on the fourth piece (beyond the old ones) and on the main entry.
  for (std::size_t successful : {1u, 3u, 4u}) {
    // fail_write_after(n, text) lets n writes succeed and fails the next. With four new pieces, n
    // = 4 fails the main entry, so pieces are written before it.
    store_->fail_write_after(successful, "Cannot create an item in a locked collection");
    EXPECT_EQ(write_secret("minecraft-refresh-token", numbered(3500) + "new"),
              std::optional<std::string>("Cannot create an item in a locked collection"))
        << successful;
    EXPECT_EQ(read_secret("minecraft-refresh-token").value, std::optional<std::string>(previous)) << successful;
    // The raw entries must equal the old ones exactly, so overwritten pieces are put back and the
    // new fourth piece is removed.
    EXPECT_EQ(accounts(), before) << "pieces of the failed write must not stay behind";
  }
}

TEST_F(Credentials, ValueThatCannotBePutBackIsRemovedNotMixed) {
  ASSERT_EQ(write_secret("minecraft-session", numbered(2500)), std::nullopt);
  // The store takes one more write and then refuses every write.
  auto writes = std::make_shared<int>(0);
  // The counter lives in a shared_ptr captured by value, so every copy of the hook increments the
  // same count.
  store_->set_fault([writes](MemorySecretBackend::Operation op, const std::string&, const std::string&)
                        -> std::optional<std::string> {
    if (op == MemorySecretBackend::Operation::write && ++*writes > 1) return "locked";
    return std::nullopt;
  });
  // The first new piece is written, then restoring the old pieces fails too. The account is
  // removed rather than left with old and new pieces mixed.
  EXPECT_EQ(write_secret("minecraft-session", std::string(2500, 'n')), std::optional<std::string>("locked"));
  EXPECT_EQ(read_secret("minecraft-session").error, kMissingCredentialText);
  EXPECT_TRUE(accounts().empty());
}

TEST_F(Credentials, FailedFirstWriteLeavesNothing) {
  // Two pieces are written and the third fails; with no previous value to restore, every entry of
  // the account goes.
  store_->fail_write_after(2, "No such interface");
  EXPECT_EQ(write_secret("minecraft-session", numbered(2500)), std::optional<std::string>("No such interface"));
  EXPECT_TRUE(accounts().empty());
  EXPECT_EQ(read_secret("minecraft-session").error, kMissingCredentialText);

  // A refused piece name ends the write with the store's text as well.
  store_->set_fault([](MemorySecretBackend::Operation op, const std::string&, const std::string& account)
                        -> std::optional<std::string> {
    // Piece #0 can still be written before opening #1 is refused, yet nothing stays behind
    // afterwards.
    if (op == MemorySecretBackend::Operation::open && account == "minecraft-session#1") return "refused";
    return std::nullopt;
  });
  EXPECT_EQ(write_secret("minecraft-session", numbered(1500)), std::optional<std::string>("refused"));
  EXPECT_TRUE(accounts().empty());
}

TEST_F(Credentials, DeleteRemovesEverythingAndNeverFails) {
  // Deleting an account that was never written is accepted and leaves the store empty.
  delete_secret("never-written");
  EXPECT_TRUE(accounts().empty());

  ASSERT_EQ(write_secret("discord-community-session", numbered(2500)), std::nullopt);
  ASSERT_EQ(write_secret("minecraft-session", "kept"), std::nullopt);
  // Only that account's main entry and pieces go; the other account's entries stay.
  delete_secret("discord-community-session");
  EXPECT_EQ(accounts(), (std::map<std::string, std::string>{{"minecraft-session", "chunks:1"},
                                                             {"minecraft-session#0", "kept"}}));

  // A damaged count does not make the removal run without end.
  store_->put(kService, "damaged", "chunks:18446744073709551615");
  store_->put(kService, "damaged#0", "a");
  delete_secret("damaged");
  EXPECT_FALSE(store_->value(kService, "damaged").has_value());
  EXPECT_FALSE(store_->value(kService, "damaged#0").has_value());

  // Failures while deleting are ignored.
  ASSERT_EQ(write_secret("acct", "v"), std::nullopt);
  store_->set_fault([](MemorySecretBackend::Operation op, const std::string&, const std::string&)
                        -> std::optional<std::string> {
    if (op == MemorySecretBackend::Operation::remove) return "store gone";
    return std::nullopt;
  });
  // delete_secret returns nothing, so the check is only that it returns while every removal fails.
  delete_secret("acct");
}

TEST_F(Credentials, LauncherSessionTokenIsOnePlainEntry) {
  const std::string token = numbered(2500);
  ASSERT_EQ(store_launcher_session_token(token), std::nullopt);
  // Even at 2500 characters the token is stored under "launcher-session-token" as one entry, with
  // no "chunks:" header and no pieces.
  EXPECT_EQ(accounts(), (std::map<std::string, std::string>{{"launcher-session-token", token}}));
  EXPECT_EQ(read_credential(kLauncherSessionTokenAccount).value, std::optional<std::string>(token));
  EXPECT_EQ(read_secret(kLauncherSessionTokenAccount).value, std::optional<std::string>(token));
  EXPECT_EQ(delete_launcher_session_token(), std::nullopt);
  EXPECT_TRUE(accounts().empty());

  store_->set_fault([](MemorySecretBackend::Operation op, const std::string&, const std::string&)
                        -> std::optional<std::string> {
    if (op == MemorySecretBackend::Operation::open) return "refused";
    if (op == MemorySecretBackend::Operation::remove) return "remove failed";
    return std::nullopt;
  });
  // An open refusal surfaces as the store's text from storing, deleting and launcher_session_entry
  // alike.
  EXPECT_EQ(store_launcher_session_token("t"), std::optional<std::string>("refused"));
  EXPECT_EQ(delete_launcher_session_token(), std::optional<std::string>("refused"));
  EXPECT_EQ(launcher_session_entry().error, "refused");

  store_->set_fault([](MemorySecretBackend::Operation op, const std::string&, const std::string&)
                        -> std::optional<std::string> {
    if (op == MemorySecretBackend::Operation::write) return "write failed";
    if (op == MemorySecretBackend::Operation::remove) return "remove failed";
    return std::nullopt;
  });
  EXPECT_EQ(store_launcher_session_token("t"), std::optional<std::string>("write failed"));
  // A write failure is reported, but a failed removal after a successful open is not.
  EXPECT_EQ(delete_launcher_session_token(), std::nullopt) << "a failed removal is ignored";
}

TEST_F(Credentials, StoredEmptyValueIsNoSecret) {
  EXPECT_FALSE(has_stored_secret("minecraft-refresh-token"));
  ASSERT_EQ(write_secret("minecraft-refresh-token", ""), std::nullopt);
  // The empty value is stored as "chunks:0" and reads back as "", yet has_stored_secret is false;
  // a single "r" makes it true.
  EXPECT_EQ(read_credential("minecraft-refresh-token").value, std::optional<std::string>("chunks:0"));
  EXPECT_EQ(read_secret("minecraft-refresh-token").value, std::optional<std::string>(""));
  EXPECT_FALSE(has_stored_secret("minecraft-refresh-token"));
  ASSERT_EQ(write_secret("minecraft-refresh-token", "r"), std::nullopt);
  EXPECT_TRUE(has_stored_secret("minecraft-refresh-token"));
}

TEST_F(Credentials, ConcurrentWritesOfOneAccountDoNotMix) {
  // Each writer's value has its own letter, so mixed pieces would show.
  std::vector<std::string> values;
  // Lengths are 2500 + k × 700: 2500, 3200, 3900, 4600, 5300 and 6000, giving 3, 4, 4, 5, 6 and 6
  // pieces.
  for (char letter : std::string("abcdef")) values.emplace_back(2500 + (letter - 'a') * 700, letter);
  std::vector<std::thread> threads;
  for (const auto& value : values) {
    threads.emplace_back([&value] {
      for (int i = 0; i < 20; ++i) ASSERT_EQ(write_secret("minecraft-session", value), std::nullopt);
    });
  }
  for (auto& thread : threads) thread.join();
  CredentialRead read = read_secret("minecraft-session");
  ASSERT_TRUE(read.ok());
  // The final value must be one writer's whole value, never a mix of letters.
  EXPECT_NE(std::find(values.begin(), values.end(), *read.value), values.end());
  // Ceiling division on bytes, which equal characters here; 3200 gives 4, plus one main entry.
  const std::size_t pieces = (read.value->size() + 999) / 1000;
  EXPECT_EQ(accounts().size(), pieces + 1) << "no piece of a longer value stays behind";
}

}  // namespace
}  // namespace quillon::platform
