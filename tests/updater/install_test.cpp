/*
 * Exercises install_launcher_update and replace_executable against the fixture's fake back-end and
 * artefact path. In most tests RecordingInstaller stands in for the real installer, so the bytes
 * handed over can be checked. publish signs chosen data with the fixture key and serves a 0.1.27
 * release plus a scripted artefact response. install then runs the check, the download, signature
 * verification and the installer, in that order. Progress events collected in events_ must form a
 * run of downloading payloads with a strictly growing count, followed by one installing payload.
 * The ReplaceExecutable tests use real files in a TempDir to show how the swap treats mode, links
 * and leftovers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/encoding.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "update_fixture.h"

namespace quillon::updater::testing::install_test {
namespace {

using quillon::testing::read_file;

using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;

// A small shell script stands in for a release. Tests change its bytes to make them differ from
// what was signed.
const std::string kArtefact = "#!/bin/sh\necho 'Quillon Launcher 0.1.27'\n";

// Records what it was asked to install.
class RecordingInstaller : public Installer {
 public:
  // Records every call and returns the scripted result. An empty result means the install
  // succeeded.
  std::optional<UpdaterError> install(std::string_view artefact) override {
    installed.emplace_back(artefact);
    return result;
  }
  std::vector<std::string> installed;
  std::optional<UpdaterError> result;
};

// Truncates, so a rewrite never leaves old bytes past the new end.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class InstallTest : public UpdateFixture {
 protected:
  InstallTest() {
    // Sets the recording installer on env_ before any test runs, so installs are recorded and not
    // performed unless a test sets its own installer.
    installer_ = std::make_shared<RecordingInstaller>();
    env_.installer = installer_;
  }

  CommandReply install() { return install_launcher_update(env_, backend()); }

  // Serves a newer release whose artefact is `body` with the signature of `signed_data`.
  void publish(const std::string& signed_data, ScriptedResponse artefact, SignOptions options = {}) {
    // The signature covers signed_data, which need not equal the served body. Tests pass different
    // values to make the served artefact fail verification.
    serve_backend({.body = release_json("0.1.27", sign_base64(key_, signed_data, options))});
    server_.on("GET", kArtefactPath, std::move(artefact));
  }

  // Every recorded event must be launcher-update-progress. The payloads come back in the order
  // they were emitted.
  std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& [event, payload] : events_) {
      EXPECT_EQ(event, "launcher-update-progress");
      payloads.push_back(payload);
    }
    return payloads;
  }

  std::shared_ptr<RecordingInstaller> installer_;
};

// The payloads of one run: downloading events with a growing count, then one installing event.
void expect_progress(const std::vector<nlohmann::ordered_json>& events, std::uint64_t size, const nlohmann::ordered_json& total) {
  // There must be at least one downloading event plus the final installing event.
  ASSERT_GE(events.size(), 2u);
  std::uint64_t previous = 0;
  // Every event but the last is a downloading event. Each has exactly three keys with stage first,
  // a downloaded count above the previous one, and total equal to the given value.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const nlohmann::ordered_json& e = events[i];
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e.dump().rfind(R"({"stage":"downloading","downloaded":)", 0), 0u) << e.dump();
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), previous);
    previous = e["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(e["total"], total);
  }
  // The last count must equal the full size, so the final chunk is reported too.
  EXPECT_EQ(previous, size);
  // The installing event sets downloaded to 0 and total to null.
  EXPECT_EQ(events.back().dump(), R"({"stage":"installing","downloaded":0,"total":null})");
}

TEST_F(InstallTest, ProgressWithAnnouncedSize) {
  // 300 KiB arrives in several reads, which gives several downloading events. Content-Length makes
  // total 307200 in each of them.
  std::string big(300 * 1024, 'x');
  publish(big, {.body = big, .content_type = "application/octet-stream"});
  CommandReply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_GT(events_.size(), 3u);  // TLS records alone cut 300 KiB into many pieces
  expect_progress(progress(), big.size(), big.size());
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0], big);
}

TEST_F(InstallTest, ProgressWithoutAnnouncedSize) {
  std::string big(200 * 1024, 'y');
  // Chunked transfer sends no Content-Length, so total is null in every downloading event.
  publish(big, {.body = big, .content_type = "application/octet-stream", .chunked = true});
  CommandReply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_GT(events_.size(), 3u);
  expect_progress(progress(), big.size(), nullptr);
}

TEST_F(InstallTest, NoNewerVersionSendsNoEvent) {
  // The offered 0.1.26 equals the running version, so the install stops before downloading, with
  // no event and no artefact request.
  serve_backend({.body = release_json("0.1.26", sign_base64(key_, kArtefact))});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Ya tienes la ultima version del launcher.");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(server_.hit_count("GET", kArtefactPath), 0u);
}

TEST_F(InstallTest, FailedCheckEndsWithTheCheckText) {
  // A failed check ends the install with the check's own text, before any progress is reported.
  serve_backend({.status = 404});
  serve_feed({.status = 404});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("No se pudo buscar la actualizacion: no se encontro informacion de la version nueva. (", 0), 0u)
      << reply.text;
  EXPECT_TRUE(events_.empty());
}

TEST_F(InstallTest, DownloadNotFoundIsAConnectionFailureWithoutEvents) {
  // A 404 on the artefact is reported as a connection failure with the status in parentheses.
  // There is no event, because no body was received.
  publish(kArtefact, {.status = 404, .body = "missing"});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "No se pudo instalar la actualizacion: no hay conexion con el servidor de actualizaciones. (the download "
            "answered with status 404 Not Found)");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(InstallTest, ConnectionLostDuringTheBody) {
  std::string big(256 * 1024, 'z');
  // drop_after cuts the connection after 100 KiB of the 256 KiB body. Any events are downloading
  // events only, and nothing reaches the installer.
  publish(big, {.body = big, .content_type = "application/octet-stream", .drop_after = 100 * 1024});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("No se pudo instalar la actualizacion: no hay conexion con el servidor de actualizaciones. (", 0),
            0u)
      << reply.text;
  for (const auto& e : progress()) EXPECT_EQ(e["stage"], "downloading");
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(InstallTest, TamperedArtefactOrCommentIsRefusedAfterInstallingEvent) {
  std::string tampered = kArtefact;
  tampered[tampered.size() - 3] = '8';  // 0.1.27 -> 0.1.28
  std::string good_sig = sign_text(key_, kArtefact);
  // 18 is the length of "\ntrusted comment: ", so start is the comment's first byte. The replace
  // changes the comment up to its line end and leaves the other signature lines as they are.
  auto start = good_sig.find("\ntrusted comment: ") + 18;
  std::string comment_changed = good_sig;
  comment_changed.replace(start, good_sig.find('\n', start) - start, "timestamp:1\tfile:other");
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  } cases[] = {
      {"artefact changed", tampered, base64_encode(good_sig)},
      {"trusted comment changed", kArtefact, base64_encode(comment_changed)},
      {"signed by another key", kArtefact, sign_base64(TestKeyPair::generate(), kArtefact)},
      {"signature not base64", kArtefact, "no es base64"},
      {"signature not minisign", kArtefact, base64_encode(std::string("untrusted comment: x\n"))},
  };
  // Events and installs are cleared per case because the fixture state carries over between loop
  // iterations.
  for (const Case& c : cases) {
    events_.clear();
    installer_->installed.clear();
    serve_backend({.body = release_json("0.1.27", c.signature)});
    server_.on("GET", kArtefactPath, ScriptedResponse{.body = c.served});
    CommandReply reply = install();
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.text.rfind("No se pudo instalar la actualizacion: la firma del instalador no es valida (descarga "
                               "rechazada por seguridad). (",
                               0),
              0u)
        << c.name << ": " << reply.text;
    // Verification runs after the download, so each refused case has already emitted the
    // installing event, and nothing reaches the installer.
    ASSERT_FALSE(events_.empty()) << c.name;
    EXPECT_EQ(events_.back().second.dump(), R"({"stage":"installing","downloaded":0,"total":null})") << c.name;
    EXPECT_TRUE(installer_->installed.empty()) << c.name;
  }
}

// One row of the signed-release table. The trusted comment carries tab-separated version and file
// fields, which must match the offered release.
struct SignedRelease {
  std::string name;
  std::string offered;          // version of the release description
  std::string trusted_comment;  // what the signature binds
  std::string refusal;          // "" when it installs
};

// Makes gtest print only the case name in failure output, instead of the struct's raw bytes.
void PrintTo(const SignedRelease& c, std::ostream* os) { *os << c.name; }

class SignedReleaseTest : public InstallTest, public ::testing::WithParamInterface<SignedRelease> {};

// In every row the signature over kArtefact is valid and only the trusted comment differs. A
// refusal therefore comes from comparing the comment's fields with the offer.
TEST_P(SignedReleaseTest, OnlyTheSignedNewerVersionOfTheOfferedFileInstalls) {
  const SignedRelease& c = GetParam();
  SignOptions options;
  options.trusted_comment = c.trusted_comment;
  serve_backend({.body = release_json(c.offered, sign_base64(key_, kArtefact, options))});
  server_.on("GET", kArtefactPath, ScriptedResponse{.body = kArtefact});
  CommandReply reply = install();
  if (c.refusal.empty()) {
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(installer_->installed, std::vector<std::string>{kArtefact});
    return;
  }
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "No se pudo instalar la actualizacion: la firma del instalador no es valida (descarga rechazada "
                        "por seguridad). (" + c.refusal + ")");
  EXPECT_TRUE(installer_->installed.empty());
  // A refused download leaves nothing in the download folder.
  EXPECT_TRUE(std::filesystem::is_empty(download_dir_.path()));
}

// The last argument names each instantiated test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, SignedReleaseTest,
    ::testing::Values(
        SignedRelease{"SignedAndOffered", "0.1.27", "timestamp:1\tfile:quillon-launcher\tversion:0.1.27", ""},
        SignedRelease{"OlderSignedBuildOfferedAsNewer", "0.1.27", "timestamp:1\tfile:quillon-launcher\tversion:0.1.20",
                      "the signed version `0.1.20` is not the offered version"},
        SignedRelease{"NoSignedVersion", "0.1.27", "timestamp:1\tfile:quillon-launcher",
                      "the signed trusted comment names no version"},
        SignedRelease{"AnotherFile", "0.1.27", "timestamp:1\tfile:quillon-helper\tversion:0.1.27",
                      "the signed file `quillon-helper` is not the offered file `quillon-launcher`"}),
    [](const ::testing::TestParamInfo<SignedRelease>& info) { return info.param.name; });

TEST_F(InstallTest, AnOlderSignedVersionIsRefusedEvenWhenOfferedAsItself) {
  // A running 0.1.30 is offered a correctly described and signed 0.1.27 by an endpoint that claims it newer
  // in the check: the signed comparison with the running version still refuses it.
  EXPECT_EQ(check_signed_release("version:0.1.27\tfile:quillon-launcher", *parse_semver("0.1.27"),
                                 *parse_semver("0.1.30"), artefact_url()),
            "the signed version `0.1.27` is not newer than the running version");
  EXPECT_EQ(check_signed_release("version:0.1.27\tfile:quillon-launcher", *parse_semver("0.1.27"),
                                 *parse_semver("0.1.26"), artefact_url()),
            std::nullopt);
}

TEST_F(InstallTest, EveryHopOfTheArtefactIsHttps) {
  quillon::testing::FakeHttpServer plain;
  plain.on("GET", kArtefactPath, ScriptedResponse{.body = kArtefact});
  serve_backend({.body = release_json("0.1.27", sign_base64(key_, kArtefact))});
  // The artefact path redirects to an absolute http URL on the second server. The download must
  // refuse this hop without sending a request there.
  server_.on("GET", kArtefactPath,
             ScriptedResponse{.status = 302, .headers = {{"Location", plain.base_url() + kArtefactPath}}});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("(the download `" + plain.base_url() + kArtefactPath + "` does not use https)"),
            std::string::npos)
      << reply.text;
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(installer_->installed.empty());

  // An https hop on the same server is followed.
  server_.on("GET", "/cdn/quillon-launcher", ScriptedResponse{.body = kArtefact});
  // A relative Location on the same https server is followed, and the moved artefact installs.
  server_.on("GET", kArtefactPath, ScriptedResponse{.status = 302, .headers = {{"Location", "/cdn/quillon-launcher"}}});
  CommandReply followed = install();
  ASSERT_TRUE(followed.ok) << followed.text;
  EXPECT_EQ(installer_->installed, std::vector<std::string>{kArtefact});
}

TEST_F(InstallTest, AnArtefactAboveTheLimitIsRefusedBeforeItsBody) {
  serve_backend({.body = release_json("0.1.27", sign_base64(key_, kArtefact))});
  // The header announces one byte over kMaxArtefactBytes, and stall_after = 1 stalls the body
  // after its first byte. So the refusal must come from the announced size, not from counting
  // received bytes.
  server_.on("GET", kArtefactPath,
             ScriptedResponse{.headers = {{"Content-Length", std::to_string(kMaxArtefactBytes + 1)}}, .body = "x",
                              .stall_after = 1});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("the body is larger than " + std::to_string(kMaxArtefactBytes) + " bytes"),
            std::string::npos)
      << reply.text;
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(InstallTest, TamperedArtefactLeavesTheExecutableUntouched) {
  TempDir dir;
  std::filesystem::path target = dir / "quillon-launcher";
  write_file(target, "old launcher");
  int restarts = 0;
  // Uses the real ExecutableInstaller with a restart hook that counts calls. A bad signature must
  // leave the target's bytes unchanged, the count at 0 and the folder holding only the target.
  env_.installer = std::make_shared<ExecutableInstaller>(target, [&](const std::filesystem::path&) {
    ++restarts;
    return std::optional<UpdaterError>{};
  });
  std::string tampered = kArtefact + "rm -rf \"$HOME\"\n";
  publish(kArtefact, {.body = tampered});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("la firma del instalador no es valida"), std::string::npos) << reply.text;
  EXPECT_EQ(read_file(target), "old launcher");
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(InstallTest, InstallerFailureGivesTheWriteText) {
  // An io error from the installer maps to the write-or-run text, with its description passed
  // through unchanged in parentheses.
  installer_->result = UpdaterError{UpdaterErrorKind::io, "could not replace /x: Permission denied (os error 13)"};
  publish(kArtefact, {.body = kArtefact});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "No se pudo instalar la actualizacion: no se pudo escribir o ejecutar el instalador en este equipo. (could "
            "not replace /x: Permission denied (os error 13))");
}

TEST_F(InstallTest, EmitFailureDoesNotStopTheDownload) {
  publish(kArtefact, {.body = kArtefact});
  // A throwing emit must not stop the install: the download finishes and the installer still runs
  // once.
  env_.emit = [](const std::string&, const std::string&) { throw std::runtime_error("window closed"); };
  CommandReply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(installer_->installed.size(), 1u);
}

TEST_F(InstallTest, SecondCallStartsAgainFromTheCheck) {
  // A 503 on the artefact fails the first run. The second run asks the back-end again instead of
  // reusing the first check, hence two back-end hits.
  publish(kArtefact, {.status = 503});
  EXPECT_FALSE(install().ok);
  publish(kArtefact, {.body = kArtefact});
  // Clearing events makes progress() see only the second run.
  events_.clear();
  CommandReply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(server_.hit_count("GET", kBackendPath), 2u);
  expect_progress(progress(), kArtefact.size(), kArtefact.size());
}

TEST_F(InstallTest, PlaceholderKeyRefusesEveryUpdate) {
  // With kReleasePublicKey as the key, signatures made with the fixture key do not verify, so the
  // install is refused.
  env_.settings.pubkey = kReleasePublicKey;
  publish(kArtefact, {.body = kArtefact});
  CommandReply reply = install();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("la firma del instalador no es valida"), std::string::npos) << reply.text;
  EXPECT_TRUE(installer_->installed.empty());
}

TEST(ReplaceExecutable, ReplacesInOneStepKeepingModeAndLeavesNoFolder) {
  TempDir dir;
  std::filesystem::path target = dir / "quillon-launcher";
  write_file(target, "old");
  // The mode 0750 is set first to show that it survives the swap. The one-entry count below shows
  // no temporary file or folder remains.
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  // replace_executable returns an empty optional on success.
  ASSERT_FALSE(replace_executable(target, kArtefact));
  EXPECT_EQ(read_file(target), kArtefact);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceExecutable, FailuresAreWriteFailuresAndKeepWhatWasThere) {
  TempDir dir;
  // A folder in the way of the rename: it stays, with its content.
  std::filesystem::create_directory(dir / "occupied");
  write_file(dir / "occupied" / "keep", "kept");
  // A target in a missing folder and a target that is a non-empty folder both fail as io errors
  // with a description.
  for (const std::filesystem::path& target : {dir / "missing" / "quillon-launcher", dir / "occupied"}) {
    auto failure = replace_executable(target, kArtefact);
    ASSERT_TRUE(failure) << target;
    EXPECT_EQ(failure->kind, UpdaterErrorKind::io) << target;
    EXPECT_FALSE(failure->description.empty());
  }
  // The folder that blocked the rename keeps its content.
  EXPECT_EQ(read_file(dir / "occupied" / "keep"), "kept");
  // No private folder is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceExecutable, TargetThatIsASymlinkIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere", "other file");
  // The target is a link, so the test can show that the link itself is replaced by a regular file
  // while the file it pointed to stays unchanged.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "quillon-launcher");
  ASSERT_FALSE(replace_executable(dir / "quillon-launcher", kArtefact));
  EXPECT_EQ(read_file(dir / "elsewhere"), "other file");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "quillon-launcher"));
  EXPECT_EQ(read_file(dir / "quillon-launcher"), kArtefact);
}

}  // namespace
}  // namespace quillon::updater::testing::install_test
