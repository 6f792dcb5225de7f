/*
 * Tests the minisign verifier against signatures from the test signer and from the minisign tool
 * itself. Keys are parsed with parse_minisign_public_key and handed to verify_minisign, which
 * returns an empty optional on success and otherwise a failure carrying a SignatureFault and a
 * description. Each test makes fresh random key pairs with TestKeyPair::generate, so no case
 * depends on a fixed key. The last test also checks the other way round: that the minisign tool
 * accepts what sign_text writes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/encoding.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "signing.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace quillon::updater::testing::minisign_test {
namespace {

using quillon::testing::read_file;

const std::string kData = "#!/bin/sh\necho 'Quillon Launcher 0.1.27'\n";

// Returns a default-constructed key when parsing fails, after recording the failure, so the
// calling test still runs but cannot pass.
MinisignPublicKey key_of(const TestKeyPair& pair) {
  auto key = parse_minisign_public_key(pair.public_config());
  EXPECT_TRUE(key);
  return key.value_or(MinisignPublicKey{});
}

TEST(Minisign, PublicKeyFormsAgree) {
  TestKeyPair pair = TestKeyPair::generate();
  // The same key in three forms: the bare base64 key line, the two-line public key file, and that
  // file base64-encoded as a whole.
  for (const std::string& form : {pair.key_line(), pair.public_file(), pair.public_config()}) {
    std::string why;
    auto key = parse_minisign_public_key(form, &why);
    ASSERT_TRUE(key) << why;
    EXPECT_EQ(key->key_id, pair.key_id);
    EXPECT_EQ(key->key, pair.public_key);
  }
  // Empty text, text that is not base64, an encoded "Ed" with no key id or key after it, and an
  // encoded comment line with no key line all have to be refused.
  for (const std::string& bad : {std::string(""), std::string("not base64!"), base64_encode(std::string("Ed")),
                                 base64_encode(std::string("untrusted comment: x\n"))}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
  TestKeyPair pair = TestKeyPair::generate();
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    auto failure = verify_minisign(kData, sign_base64(pair, kData, options), key_of(pair));
    // gtest only evaluates the streamed message when the expectation fails, so failure is
    // dereferenced only when it holds a value.
    EXPECT_FALSE(failure) << (prehashed ? "prehashed: " : "legacy: ") << failure->description;
  }
}

// Replaces the trusted comment line of a signature text, keeping its global signature.
std::string with_trusted_comment(std::string text, const std::string& comment) {
  auto start = text.find("trusted comment: ", text.find('\n'));
  auto end = text.find('\n', start);
  return text.replace(start, end - start, "trusted comment: " + comment);
}

TEST(Minisign, TamperingIsRefused) {
  TestKeyPair pair = TestKeyPair::generate();
  TestKeyPair other = TestKeyPair::generate();
  const std::string good = sign_text(pair, kData);
  std::string flipped = kData;
  // Flips the lowest bit of byte 12 of the data, so the signed text and the checked text differ by
  // a single bit.
  flipped[12] ^= 1;
  std::string sig_flipped = good;
  // Changes one base64 character 40 positions past the first newline, which lies inside the
  // signature line, while the text still decodes as base64.
  sig_flipped[sig_flipped.find('\n') + 40] = sig_flipped[sig_flipped.find('\n') + 40] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string data;
    std::string signature_b64;
    SignatureFault fault;
  } cases[] = {
      {"one bit of the file", flipped, base64_encode(good), SignatureFault::invalid},
      {"a byte more", kData + "\n", base64_encode(good), SignatureFault::invalid},
      {"trusted comment changed", kData, base64_encode(with_trusted_comment(good, "timestamp:1\tfile:other")),
       SignatureFault::invalid},
      {"signature bytes changed", kData, base64_encode(sig_flipped), SignatureFault::invalid},
      {"another key", kData, sign_base64(other, kData), SignatureFault::key_mismatch},
      {"not base64", kData, "%%%", SignatureFault::not_base64},
      {"not a signature", kData, base64_encode(std::string("hello\n")), SignatureFault::undecodable},
      {"no trusted comment", kData, base64_encode(good.substr(0, good.find("trusted comment: ", 20))),
       SignatureFault::undecodable},
  };
  // The cases all use the same data and key, so any change in the outcome comes only from what
  // each case alters.
  for (const Case& c : cases) {
    auto failure = verify_minisign(c.data, c.signature_b64, key_of(pair));
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->fault, c.fault) << c.name << ": " << failure->description;
  }
  // A key of the same id but another value: the signature itself fails.
  TestKeyPair impostor = TestKeyPair::generate();
  // The random key ids differ, so the impostor gets the right id by assignment; the id check then
  // passes and only the Ed25519 check can refuse it.
  impostor.key_id = pair.key_id;
  auto failure = verify_minisign(kData, sign_base64(impostor, kData), key_of(pair));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault, SignatureFault::invalid);
}

TEST(Minisign, PlaceholderReleaseKeyVerifiesNothing) {
  auto key = parse_minisign_public_key(kReleasePublicKey);
  ASSERT_TRUE(key);
  // Only the length of the placeholder key text is pinned down here, not its content.
  EXPECT_EQ(std::string(kReleasePublicKey).size(), 152u);
  // Even a signature made to carry the placeholder's key id is refused.
  TestKeyPair pair = TestKeyPair::generate();
  pair.key_id = key->key_id;
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    // Truthy means a failure was returned: matching the key id is not enough when the key bytes do
    // not belong to the signer.
    EXPECT_TRUE(verify_minisign(kData, sign_base64(pair, kData, options), *key));
  }
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  // std::system gives a wait status; a command ended by a signal counts as -1, so it never equals
  // an expected exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keys and signatures of the minisign tool itself, in both of its signature forms.
TEST(Minisign, AcceptsTheMinisignToolsOwnFiles) {
  // The tool is optional on the test machine, so without it the test is skipped rather than
  // failed.
  if (run("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  quillon::testing::TempDir dir;
  const std::string d = dir.path().string();
  {
    std::ofstream(dir / "artefact", std::ios::binary) << kData;
  }
  // -W makes the secret key without a password, so the signing commands that follow need no input.
  ASSERT_EQ(run("cd '" + d + "' && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("cd '" + d + "' && minisign -S -s k.key -m artefact -x new.sig -t 'file:artefact' >/dev/null 2>&1"), 0);
  // -l writes the legacy form, which signs the data itself instead of its hash.
  ASSERT_EQ(run("cd '" + d + "' && minisign -S -l -s k.key -m artefact -x old.sig >/dev/null 2>&1"), 0);

  std::string why;
  auto key = parse_minisign_public_key(base64_encode(read_file(dir / "k.pub")), &why);
  ASSERT_TRUE(key) << why;
  for (const char* sig : {"new.sig", "old.sig"}) {
    std::string signature = read_file(dir / sig);
    auto parsed = parse_minisign_signature(signature, &why);
    ASSERT_TRUE(parsed) << sig << ": " << why;
    // Only new.sig is expected to be in the prehashed form.
    EXPECT_EQ(parsed->prehashed, std::string(sig) == "new.sig");
    auto failure = verify_minisign(kData, base64_encode(signature), *key);
    EXPECT_FALSE(failure) << sig << ": " << failure->description;
    // One extra byte of data has to make both tool signatures fail.
    EXPECT_TRUE(verify_minisign(kData + " ", base64_encode(signature), *key)) << sig;
  }

  // And the tool accepts what the tests' own signer makes, so the other tests sign real minisign files.
  TestKeyPair pair = TestKeyPair::generate();
  std::ofstream(dir / "t.pub", std::ios::binary) << pair.public_file();
  std::ofstream(dir / "t.sig", std::ios::binary) << sign_text(pair, kData);
  SignOptions legacy;
  legacy.prehashed = false;
  std::ofstream(dir / "t-legacy.sig", std::ios::binary) << sign_text(pair, kData, legacy);
  // -q leaves only the exit code to show whether the tool accepted the signature.
  EXPECT_EQ(run("cd '" + d + "' && minisign -V -q -p t.pub -x t.sig -m artefact"), 0);
  EXPECT_EQ(run("cd '" + d + "' && minisign -V -q -p t.pub -x t-legacy.sig -m artefact"), 0);
}

}  // namespace
}  // namespace quillon::updater::testing::minisign_test
