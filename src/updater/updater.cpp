/*
 * Checks for and installs launcher updates. build_updater settles the endpoint list and checks it,
 * then asks each endpoint in turn until one returns a release description. It compares the offered
 * version with the running one and returns a CheckResult: an error text, NoUpdate or an
 * UpdateRecord. check_launcher_update turns that result into JSON for the interface.
 * install_launcher_update runs the check again, downloads the artefact into an unnamed file
 * following https redirects one by one, and emits progress events. It then verifies the minisign
 * signature and the trusted comment it signs, and hands the bytes to an Installer.
 */
#include "updater/updater.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/client_home.h"
#include "common/encoding.h"
#include "common/endpoints.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/product.h"
#include "common/unicode.h"
#include "net/url.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace quillon::updater {

// Default key text, handed on through default_updater_settings and read by
// parse_minisign_public_key.
const char* const kReleasePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFB"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";

namespace {

constexpr std::string_view kInvalidAddress = "Direccion de actualizaciones invalida: ";

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so text inside a replacement is never replaced
  // again.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

std::string fill_placeholders(const std::string& endpoint, const std::string& version) {
  std::string url = replace_all(endpoint, "{{target}}", kTarget);
  url = replace_all(std::move(url), "{{arch}}", kArch);
  return replace_all(std::move(url), "{{current_version}}", version);
}

// The endpoints as the updater accepts them: parsed, and https unless allowed otherwise.
std::optional<UpdaterError> check_endpoints(const std::vector<std::string>& endpoints, bool allow_insecure) {
  // An empty list is itself an error. Otherwise the first refused endpoint decides the result; the
  // raw text is checked, before placeholders are filled.
  if (endpoints.empty()) return UpdaterError{UpdaterErrorKind::other, "no update endpoint is set"};
  for (const std::string& endpoint : endpoints) {
    auto url = net::parse_url(endpoint);
    if (!url) {
      return UpdaterError{UpdaterErrorKind::other,
                          fmt::format("the endpoint `{}` is no URL: {}", endpoint, describe_url_fault(endpoint))};
    }
    if (!net::parse_credential_url(endpoint)) {
      return UpdaterError{UpdaterErrorKind::other,
                          fmt::format("the endpoint `{}` holds user information or a backslash", endpoint)};
    }
    // With allow_insecure set, any scheme parse_url accepts passes this check.
    if (url->scheme != "https" && !allow_insecure) {
      return UpdaterError{UpdaterErrorKind::insecure_transport,
                          fmt::format("the endpoint `{}` does not use https", endpoint)};
    }
  }
  return std::nullopt;
}

// The header must be all digits and fit in 64 bits, otherwise the total is unknown; e.g. "12abc"
// or a missing header gives nothing, and progress shows a null total.
std::optional<std::uint64_t> announced_size(const net::Response& response) {
  std::string value = response.header("content-length");
  if (value.empty()) return std::nullopt;
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return size;
}

// Example: {"stage":"downloading","downloaded":4096,"total":null}; ordered_json keeps this key
// order in the output.
std::string progress_json(std::string_view stage, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  nlohmann::ordered_json payload;
  payload["stage"] = stage;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return payload.dump();
}

bool is_scheme(std::string_view s) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.'.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The artefact's bytes in an unnamed private file (created 0600 and unlinked at once), read back through a
// read-only mapping: the download never sits in memory as a whole.
class ArtefactFile {
 public:
  // mkostemp creates the file and it is unlinked at once, so it has no name and its space goes
  // back when the descriptor closes. If creation fails, errno is kept for open_error.
  explicit ArtefactFile(const std::filesystem::path& dir) {
    std::string pattern = (dir / ".quillon-update-XXXXXX").string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      errno_ = errno;
      return;
    }
    ::unlink(pattern.c_str());
  }
  ~ArtefactFile() {
    if (map_ != nullptr) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ArtefactFile(const ArtefactFile&) = delete;
  ArtefactFile& operator=(const ArtefactFile&) = delete;

  int open_error() const { return errno_; }
  bool ok() const { return fd_ >= 0; }
  // Empties the file and rewinds it, so each accepted response head starts the download from
  // nothing.
  bool reset() { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }
  bool write(std::string_view bytes) { return write_all(fd_, bytes); }

  // The whole content; nothing when it cannot be mapped (errno tells why).
  std::optional<std::string_view> bytes() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    // The size is stored for the munmap in the destructor. An empty file returns an empty view
    // without mapping, because mmap refuses a length of zero. The view lasts only as long as this
    // object.
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return std::string_view{};
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return std::nullopt;
    map_ = map;
    return std::string_view(static_cast<const char*>(map), size_);
  }

 private:
  int fd_ = -1;
  int errno_ = 0;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

std::string_view last_segment(std::string_view path) {
  // Example: "/dl/v1/q.bin" gives "q.bin", and a path ending in '/' gives "".
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::optional<std::string> check_signed_release(std::string_view trusted_comment, const SemVer& offered,
                                                const SemVer& running, std::string_view artefact_url) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> file;
  std::string_view rest = trusted_comment;
  // The trusted comment is split into tab-separated fields. A later "version:" or "file:" field
  // overwrites an earlier one, and other fields are ignored.
  while (!rest.empty()) {
    std::size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
    if (field.substr(0, 8) == "version:") version = field.substr(8);
    if (field.substr(0, 5) == "file:") file = field.substr(5);
  }
  if (!version) return "the signed trusted comment names no version";
  auto signed_version = parse_semver(*version);
  // compare_semver ignores build metadata, so a signed "0.1.27+b" matches an offered "0.1.27".
  if (!signed_version || compare_semver(*signed_version, offered) != 0) {
    return fmt::format("the signed version `{}` is not the offered version", *version);
  }
  // Example: a signed 0.1.27 against running 0.1.27 is refused, and against 0.1.26 it passes.
  if (compare_semver(*signed_version, running) <= 0) {
    return fmt::format("the signed version `{}` is not newer than the running version", *version);
  }
  auto url = net::parse_url(artefact_url);
  const std::string expected_file = url ? net::percent_decode(last_segment(url->path)) : std::string();
  if (!file || *file != expected_file) {
    return fmt::format("the signed file `{}` is not the offered file `{}`", file.value_or(""), expected_file);
  }
  return std::nullopt;
}

std::string describe_url_fault(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) return "relative URL without a base";
  std::string_view rest = text.substr(colon + 1);
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return "invalid URL";
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!authority.empty() && authority.front() != '[') {
    if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      std::string_view port = authority.substr(port_colon + 1);
      unsigned value = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // An empty port, as in "h:", is not reported here.
      if (!port.empty() && (ec != std::errc{} || end != port.data() + port.size() || value > 65535)) {
        return "invalid port number";
      }
    }
  }
  if (host.empty()) return "empty host";
  return "invalid domain character";
}

std::string release_feed_url() { return current_endpoints().release_feed + std::string(kReleaseFeedPath); }

UpdaterSettings default_updater_settings() {
  UpdaterSettings settings;
  settings.endpoints = {
      "https://" + current_endpoints().community_api_host + std::string(kBackendUpdatePath),
      release_feed_url(),
  };
  settings.pubkey = kReleasePublicKey;
  settings.current_version = kVersion;
  return settings;
}

std::optional<std::string> update_endpoint_for(const std::optional<std::string>& backend_url) {
  if (!backend_url) return std::nullopt;
  std::string_view base = trim_white_space(*backend_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base) + std::string(kBackendUpdatePath);
}

CheckResult build_updater(const UpdaterSettings& settings, const std::optional<std::string>& backend_url,
                          const net::HttpClient& client) {
  std::vector<std::string> endpoints = settings.endpoints;
  // A backend URL replaces the configured endpoints with that backend's endpoint followed by the
  // release feed. Both are parsed first, so an unusable one gets a specific reason.
  if (auto backend = update_endpoint_for(backend_url)) {
    if (!net::parse_url(*backend)) return std::string(kInvalidAddress) + describe_url_fault(*backend);
    std::string feed = release_feed_url();
    if (!net::parse_url(feed)) return std::string(kInvalidAddress) + describe_url_fault(feed);
    endpoints = {*backend, feed};
  }
  if (auto refused = check_endpoints(endpoints, settings.allow_insecure_endpoints)) {
    return update_error_text(kActionConfigure, *refused);
  }
  std::string why;
  auto current = parse_semver(settings.current_version, &why);
  if (!current) {
    return update_error_text(kActionConfigure,
                             {UpdaterErrorKind::other, "the running version is no semantic version: " + why});
  }

  // Only the latest endpoint's failure is reported; this default stands if that failure is never
  // replaced.
  UpdaterError last{UpdaterErrorKind::release_not_found, "no endpoint gave a release description"};
  std::optional<ReleaseDescription> release;
  for (const std::string& endpoint : endpoints) {
    net::Request request;
    request.url = fill_placeholders(endpoint, settings.current_version);
    request.set_header("Accept", "application/json");
    // Every hop is held to the endpoints' own rule: a description that arrived over plain http could
    // offer any version and notes. The hop is never followed; like any other failed request it passes the
    // check to the next endpoint.
    std::optional<std::string> insecure_hop;
    request.redirect_check = [&](const net::Url& hop) -> std::optional<std::string> {
      if (hop.scheme == "https" || settings.allow_insecure_endpoints) return std::nullopt;
      insecure_hop = fmt::format("the endpoint `{}` does not use https", hop.to_string());
      return insecure_hop;
    };
    net::SendResult result = client.send(request);
    if (insecure_hop) {
      last = {UpdaterErrorKind::insecure_transport, *insecure_hop};
      continue;
    }
    if (!result.ok()) {
      last = {UpdaterErrorKind::network, result.error->message};
      continue;
    }
    const net::Response& response = *result.response;
    // 204 means there is no update, and the remaining endpoints are not asked.
    if (response.status == 204) return NoUpdate{};
    if (!response.success()) {
      last = {UpdaterErrorKind::release_not_found,
              fmt::format("no endpoint gave a release description (last answer: {})", response.status_text())};
      continue;
    }
    release = parse_release_description(response.body, &why);
    // The first description that parses wins; a malformed one falls through to the next endpoint.
    if (release) break;
    last = {UpdaterErrorKind::other, why};
  }
  if (!release) return update_error_text(kActionCheck, last);

  // An older or equal offer is not an update, e.g. 0.1.27-rc.1 offered to a running 0.1.27.
  if (compare_semver(release->version, *current) <= 0) return NoUpdate{};
  auto artefact = release->platforms.find(std::string(kPlatformKey));
  // The empty key holds the artefact of a single-platform description.
  if (artefact == release->platforms.end()) artefact = release->platforms.find("");  // single-platform form
  if (artefact == release->platforms.end()) {
    return update_error_text(kActionCheck, {UpdaterErrorKind::target_not_found,
                                            fmt::format("the release has no artefact for `{}`", kPlatformKey)});
  }
  return UpdateRecord{release->version_text, release->pub_date, release->notes, artefact->second.url,
                      artefact->second.signature};
}

namespace {

std::shared_ptr<const net::HttpClient> client_of(const UpdaterEnvironment& env) {
  // An injected client is used as is; otherwise a default client is made for this call only.
  if (env.client) return env.client;
  return std::make_shared<const net::HttpClient>();
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

CommandReply check_launcher_update(const UpdaterEnvironment& env, const std::optional<std::string>& backend_url) {
  const std::string& current_version = env.settings.current_version;
  CheckResult result = build_updater(env.settings, backend_url, *client_of(env));
  // Configuration or check failures become a failed reply carrying the Spanish error text.
  if (auto* text = std::get_if<std::string>(&result)) return {false, std::move(*text)};
  nlohmann::ordered_json info;
  auto* update = std::get_if<UpdateRecord>(&result);
  info["available"] = update != nullptr;
  info["current_version"] = current_version;
  info["version"] = update ? nlohmann::ordered_json(update->version) : nlohmann::ordered_json(nullptr);
  info["date"] = update && update->date ? nlohmann::ordered_json(format_release_date(*update->date))
                                        : nlohmann::ordered_json(nullptr);
  info["notes"] = text_or_null(update ? update->notes : std::nullopt);
  // Compact output with non-ASCII kept as is; invalid UTF-8, say in the notes, is replaced rather
  // than thrown on.
  return {true, info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

CommandReply install_launcher_update(const UpdaterEnvironment& env, const std::optional<std::string>& backend_url) {
  auto client = client_of(env);
  CheckResult result = build_updater(env.settings, backend_url, *client);
  if (auto* text = std::get_if<std::string>(&result)) return {false, std::move(*text)};
  // Installing when nothing newer exists is a failed reply, not a success.
  if (std::holds_alternative<NoUpdate>(result)) return {false, std::string(kAlreadyLatest)};
  const UpdateRecord& update = std::get<UpdateRecord>(result);

  auto emit = [&](const std::string& payload) {
    // The download goes on even with nothing to emit to, or when the emit callback throws.
    if (!env.emit) return;
    try {
      env.emit(std::string(kUpdateProgressEvent), payload);
    } catch (...) {
      // The interface missing one event does not stop the download.
    }
  };
  auto fail = [](UpdaterError error) { return CommandReply{false, update_error_text(kActionInstall, error)}; };

  std::filesystem::path dir = env.download_dir;
  if (dir.empty()) {
    DirResult tmp = client_tmp_dir();
    if (!tmp.ok()) return fail({UpdaterErrorKind::io, "no folder for the download: " + tmp.error});
    dir = *tmp.path;
  }
  ArtefactFile file(dir);
  if (!file.ok()) {
    return fail({UpdaterErrorKind::io, fmt::format("could not create the download in {}: {}", dir.string(),
                                                   os_error_text(file.open_error()))});
  }
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  int write_errno = 0;
  net::BodySink sink;
  // A non-success head stops the body. Each accepted head resets the count, takes the new total
  // and empties the file; a failed reset records its errno and stops the body.
  sink.on_head = [&](const net::Response& head) {
    if (!head.success()) return false;
    total = announced_size(head);
    downloaded = 0;
    if (!file.reset()) write_errno = errno;
    return write_errno == 0;
  };
  // Each chunk is written before it is counted, then a progress event carries the running total.
  sink.on_chunk = [&](std::string_view piece) {
    if (!file.write(piece)) {
      write_errno = errno;
      return false;
    }
    downloaded += piece.size();
    emit(progress_json("downloading", downloaded, total));
    return true;
  };
  // Every hop of the artefact's address is https: the signature proves the bytes, not who may watch them.
  std::string url = update.url;
  net::SendResult sent;
  // The client does not follow redirects itself. Each Location is resolved against the current URL
  // and must again be https. Hops count from 0, so at most kMaxArtefactRedirects redirects are
  // followed before the download is refused.
  for (int hop = 0;; ++hop) {
    auto parsed = net::parse_url(url);
    if (!parsed || parsed->scheme != "https") {
      return fail({UpdaterErrorKind::insecure_transport, fmt::format("the download `{}` does not use https", url)});
    }
    net::Request request;
    request.url = url;
    request.follow_redirects = false;
    request.max_body_bytes = kMaxArtefactBytes;
    request.set_header("Accept", "application/octet-stream");
    sent = client->send(request, &sink);
    // The write error is checked before the network result, so a sink stopped by a failed write is
    // reported as the write failure it was.
    if (write_errno != 0) {
      return fail({UpdaterErrorKind::io, "could not write the download: " + os_error_text(write_errno)});
    }
    if (!sent.ok()) return fail({UpdaterErrorKind::network, sent.error->message});
    const std::string location = sent.response->header("location");
    // A redirect status without a Location ends the loop, and the success check below then refuses
    // it.
    if (!is_redirect(sent.response->status) || location.empty()) break;
    if (hop >= kMaxArtefactRedirects) return fail({UpdaterErrorKind::network, "the download redirects too often"});
    auto next = net::resolve_url(*parsed, location);
    if (!next) return fail({UpdaterErrorKind::network, "the download redirects to no URL"});
    url = next->to_string();
  }
  if (!sent.response->success()) {
    return fail({UpdaterErrorKind::network,
                 fmt::format("the download answered with status {}", sent.response->status_text())});
  }
  emit(progress_json("installing", 0, std::nullopt));

  std::string why;
  // The key is read only after the download, so a bad key is reported as a signature failure at
  // install time.
  auto key = parse_minisign_public_key(env.settings.pubkey, &why);
  if (!key) return fail({UpdaterErrorKind::signature, "the release public key cannot be read: " + why});
  auto artefact = file.bytes();
  // errno is the one left by fstat or mmap inside bytes().
  if (!artefact) return fail({UpdaterErrorKind::io, "could not read the download: " + os_error_text(errno)});
  if (auto refused = verify_minisign(*artefact, update.signature, *key)) {
    return fail({UpdaterErrorKind::signature, refused->description});
  }
  // The signature verified, so its text decodes; the trusted comment it binds names what may be installed.
  auto signature = parse_minisign_signature(base64_decode_string(update.signature).value_or(""));
  auto offered = parse_semver(update.version);
  auto running = parse_semver(env.settings.current_version);
  // The versions are parsed again from their text; build_updater already parsed the same strings.
  if (!signature || !offered || !running) return fail({UpdaterErrorKind::signature, "the signature cannot be read"});
  if (auto refused = check_signed_release(signature->trusted_comment, *offered, *running, update.url)) {
    return fail({UpdaterErrorKind::signature, *refused});
  }

  std::shared_ptr<Installer> installer = env.installer;
  if (!installer) installer = std::make_shared<ExecutableInstaller>();
  // The default installer does not return on success because execv replaces the process; an
  // injected installer that returns nothing gets the reply below.
  if (auto failure = installer->install(*artefact)) return fail(std::move(*failure));
  // The reply text is the JSON literal null.
  return {true, "null"};
}

}  // namespace quillon::updater
