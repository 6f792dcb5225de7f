// Runs against the real Secret Service (see run_keyring_test.sh), not against the in-memory store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/credentials.h"
#include "platform/libsecret_backend.h"

namespace quillon::platform {
namespace {

// 2,500 characters: ASCII, Latin letters with accents, characters outside the Basic Multilingual Plane,
// quotes, a backslash, a line break and a NUL byte.
std::string long_secret() {
  std::string value;
  // Eight characters in twelve bytes; the NUL is appended with + '\0' because a literal's NUL
  // would end the const char* conversion.
  const std::string pattern = std::string("a\xc3\xbc\xf0\x9f\x98\x80\"\\\n") + '\0' + "z";  // 8 characters
  while (value.size() < 4000) value += pattern;
  // Cut at exactly 2,500 characters.
  std::string out;
  std::size_t characters = 0;
  // The string ends at 4008 bytes, which is 334 patterns or 2672 characters, enough to cut at
  // 2500.
  for (std::size_t i = 0; i < value.size() && characters < 2500;) {
    const unsigned char lead = static_cast<unsigned char>(value[i]);
    // Width comes from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
    // four. i always lands on a lead byte because it steps by whole characters.
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.append(value, i, size);
    i += size;
    ++characters;
  }
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the real backend for the credential functions, then reads it back so direct
    // backend_ reads hit the same store.
    set_secret_backend(std::make_shared<LibsecretBackend>());
    backend_ = secret_backend();
  }
  std::shared_ptr<SecretBackend> backend_;
};

TEST_F(Keyring, LongSecretReadsBackExactly) {
  const std::string value = long_secret();
  ASSERT_EQ(write_secret(kMinecraftSessionAccount, value), std::nullopt);

  CredentialRead read = read_secret(kMinecraftSessionAccount);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(*read.value, value);
  // 2500 characters make three pieces, so the main entry reads "chunks:3" and each piece exists in
  // the real store.
  EXPECT_EQ(read_credential(kMinecraftSessionAccount).value, std::optional<std::string>("chunks:3"));
  for (const char* piece : {"minecraft-session#0", "minecraft-session#1", "minecraft-session#2"}) {
    EXPECT_EQ(backend_->read(kCredentialService, piece).status, SecretLookup::Status::found) << piece;
  }

  // A shorter value replaces it and takes the old pieces away.
  ASSERT_EQ(write_secret(kMinecraftSessionAccount, "corto"), std::nullopt);
  EXPECT_EQ(read_secret(kMinecraftSessionAccount).value, std::optional<std::string>("corto"));
  // The five-character rewrite leaves only piece #0, so #1 and #2 must be gone from the real
  // store.
  EXPECT_EQ(backend_->read(kCredentialService, "minecraft-session#1").status, SecretLookup::Status::missing);
  EXPECT_EQ(backend_->read(kCredentialService, "minecraft-session#2").status, SecretLookup::Status::missing);

  delete_secret(kMinecraftSessionAccount);
  EXPECT_EQ(read_secret(kMinecraftSessionAccount).error, kMissingCredentialText);
  EXPECT_EQ(backend_->read(kCredentialService, "minecraft-session#0").status, SecretLookup::Status::missing);
}

TEST_F(Keyring, LauncherSessionTokenIsOnePlainEntry) {
  ASSERT_EQ(store_launcher_session_token("tok\xc3\xa9n-123"), std::nullopt);
  EXPECT_EQ(read_credential(kLauncherSessionTokenAccount).value, std::optional<std::string>("tok\xc3\xa9n-123"));
  // The token is one plain entry, so no "#0" piece may exist.
  EXPECT_EQ(backend_->read(kCredentialService, "launcher-session-token#0").status, SecretLookup::Status::missing);
  EXPECT_EQ(delete_launcher_session_token(), std::nullopt);
  EXPECT_EQ(read_credential(kLauncherSessionTokenAccount).error, kMissingCredentialText);
}

TEST_F(Keyring, EntriesOfOtherServicesAreSeparate) {
  // The same account name under another service must survive delete_secret on ours.
  ASSERT_EQ(backend_->write("other.service", "minecraft-refresh-token", "other"), std::nullopt);
  ASSERT_EQ(write_secret(kMinecraftRefreshTokenAccount, "mine"), std::nullopt);
  EXPECT_EQ(read_secret(kMinecraftRefreshTokenAccount).value, std::optional<std::string>("mine"));
  delete_secret(kMinecraftRefreshTokenAccount);
  SecretLookup other = backend_->read("other.service", "minecraft-refresh-token");
  EXPECT_EQ(other.status, SecretLookup::Status::found);
  EXPECT_EQ(other.value, "other");
  // The second remove reports missing, which shows the first really removed the entry.
  EXPECT_EQ(backend_->remove("other.service", "minecraft-refresh-token").status, SecretRemoval::Status::removed);
  EXPECT_EQ(backend_->remove("other.service", "minecraft-refresh-token").status, SecretRemoval::Status::missing);
}

}  // namespace
}  // namespace quillon::platform
