/*
 * A scripted HTTP host that serves a version manifest, a version document, an asset index and a
 * client jar from an in-memory model. The adders register a route for their bytes at once and
 * record the file's hash and size under `mutex_`. The JSON documents are rebuilt on every request
 * by handlers that serve_text() installs, so assets and libraries added after construction appear
 * in later responses. endpoints() points the launcher's endpoint set at this host, and
 * hits()/hits_under() count the requests the server recorded.
 */
#include "fakes/game_host.h"

#include "common/digest.h"

namespace quillon::testing {

namespace {

// Lowercase hex of SHA-1, used both for the hashes written into the documents and for asset
// routes.
std::string sha1_hex(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

// A JSON string with quotes, for the simple names the tests use.
std::string quoted(const std::string& text) {
  // Escapes only `"` and `\`: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

ScriptedResponse binary(const std::string& bytes) {
  return ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"};
}

}  // namespace

FakeGameHost::FakeGameHost(std::string minecraft_version, std::string asset_index_id)
    : minecraft_version_(std::move(minecraft_version)),
      asset_index_id_(std::move(asset_index_id)),
      client_jar_("client jar of " + minecraft_version_) {
  serve_text("/piston/mc/game/version_manifest_v2.json", &FakeGameHost::version_manifest_text);
  serve_text("/piston/v1/" + minecraft_version_ + ".json", &FakeGameHost::version_document_text);
  serve_text("/piston/indexes/" + asset_index_id_ + ".json", &FakeGameHost::asset_index_text);
  server_.on("GET", "/piston/client/" + minecraft_version_ + ".jar", binary(client_jar_));
}

std::string FakeGameHost::serve_text(const std::string& path, std::string (FakeGameHost::*text)() const) {
  // The handler calls the member text function per request rather than storing its text once, so
  // documents follow later add_* calls.
  server_.on("GET", path, [this, text](const RecordedRequest&) { return ScriptedResponse{.body = (this->*text)()}; });
  return path;
}

Endpoints FakeGameHost::endpoints() const {
  // Starts from current_endpoints() and overrides only the fields below; the rest keep their
  // values.
  Endpoints e = current_endpoints();
  const std::string base = server_.base_url();
  e.version_manifest = base + "/piston";
  e.assets = base + "/resources";
  e.fabric_meta = base + "/fabric-meta";
  e.quilt_meta = base + "/quilt-meta";
  e.fabric_maven = base + "/fabric-maven";
  e.forge_maven = base;
  e.neoforge_maven = base + "/releases";
  return e;
}

std::string FakeGameHost::add_asset(const std::string& name, const std::string& bytes) {
  const std::string hash = sha1_hex(bytes);
  // Assets are fetched by hash: a hash starting "ab" is served at kAssetsPrefix + "ab/" + the full
  // hash.
  server_.on("GET", std::string(kAssetsPrefix) + hash.substr(0, 2) + "/" + hash, binary(bytes));
  std::lock_guard lock(mutex_);
  // Adding the same name again replaces its index entry.
  assets_[name] = Asset{hash, bytes.size()};
  return hash;
}

void FakeGameHost::add_library(const std::string& name, const std::string& path, const std::string& bytes) {
  server_.on("GET", std::string(kLibrariesPrefix) + path, binary(bytes));
  std::lock_guard lock(mutex_);
  libraries_.push_back(Library{name, path, sha1_hex(bytes), bytes.size(), ""});
}

void FakeGameHost::add_classifier_natives_library(const std::string& name, const std::string& path,
                                                  const std::string& bytes) {
  // Drops the last four characters (the ".jar") and appends "-natives-linux.jar": "a/b-1.jar"
  // becomes "a/b-1-natives-linux.jar". Both routes serve the same bytes, so one hash and size
  // describe both.
  const std::string classifier_path = path.substr(0, path.size() - 4) + "-natives-linux.jar";
  server_.on("GET", std::string(kLibrariesPrefix) + path, binary(bytes));
  server_.on("GET", std::string(kLibrariesPrefix) + classifier_path, binary(bytes));
  std::lock_guard lock(mutex_);
  libraries_.push_back(Library{name, path, sha1_hex(bytes), bytes.size(), classifier_path});
}

std::string FakeGameHost::add_maven_file(const std::string& path, const std::string& bytes) {
  server_.on("GET", std::string(kFabricMavenPrefix) + path, binary(bytes));
  // Returns the full URL, so a test can write it into a loader profile.
  return server_.base_url() + kFabricMavenPrefix + path;
}

void FakeGameHost::set_loader_profile(const std::string& loader, const std::string& loader_version,
                                      const std::string& profile) {
  // "quilt" picks the quilt-meta path; any other loader value uses the fabric-meta path.
  const std::string path = loader == "quilt" ? "/quilt-meta/v3/versions/loader/" : "/fabric-meta/v2/versions/loader/";
  server_.on("GET", path + minecraft_version_ + "/" + loader_version + "/profile/json", ScriptedResponse{.body = profile});
}

std::string FakeGameHost::version_manifest_text() const {
  const std::string base = server_.base_url();
  return R"({"latest":{"release":)" + quoted(minecraft_version_) + R"(},"versions":[{"id":"0.0.1","url":")" + base +
         R"(/piston/v1/0.0.1.json"},{"id":)" + quoted(minecraft_version_) + R"(,"type":"release","url":)" +
         quoted(base + "/piston/v1/" + minecraft_version_ + ".json") + "}]}";
}

std::string FakeGameHost::asset_index_text() const {
  std::lock_guard lock(mutex_);
  std::string out = R"({"objects":{)";
  bool first = true;
  for (const auto& [name, asset] : assets_) {
    if (!first) out += ",";
    first = false;
    out += quoted(name) + R"(:{"hash":")" + asset.hash + R"(","size":)" + std::to_string(asset.size) + "}";
  }
  return out + "}}";
}

std::string FakeGameHost::version_document_text() const {
  const std::string base = server_.base_url();
  // asset_index_text() takes `mutex_` itself, so it runs before this lock. Its hash and size
  // therefore match what the index route serves at this moment.
  const std::string index = asset_index_text();
  std::lock_guard lock(mutex_);
  std::string out = "{\"id\":" + quoted(minecraft_version_) + ",";
  out += R"("assetIndex":{"id":)" + quoted(asset_index_id_) + R"(,"sha1":")" + sha1_hex(index) + R"(","size":)" +
         std::to_string(index.size()) + R"(,"url":)" + quoted(base + "/piston/indexes/" + asset_index_id_ + ".json") +
         "},";
  out += R"("downloads":{"client":{"sha1":")" + sha1_hex(client_jar_) + R"(","size":)" +
         std::to_string(client_jar_.size()) + R"(,"url":)" +
         quoted(base + "/piston/client/" + minecraft_version_ + ".jar") + "}},";
  // A negative `java_major_` leaves the javaVersion field out.
  if (java_major_ >= 0) out += R"("javaVersion":{"majorVersion":)" + std::to_string(java_major_) + "},";
  out += R"("libraries":[)";
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    const Library& l = libraries_[i];
    if (i) out += ",";
    // The artifact and the classifier entry share the library's hash and size, which holds because
    // both routes serve the same bytes.
    const auto file = [&](const std::string& path) {
      return R"({"path":)" + quoted(path) + R"(,"sha1":")" + l.sha1 + R"(","size":)" + std::to_string(l.size) +
             R"(,"url":)" + quoted(base + kLibrariesPrefix + path) + "}";
    };
    out += R"({"downloads":{"artifact":)" + file(l.path);
    // The classifiers block and the natives map appear only for libraries added through
    // add_classifier_natives_library().
    if (!l.classifier_path.empty()) out += R"(,"classifiers":{"natives-linux":)" + file(l.classifier_path) + "}";
    out += R"(},"name":)" + quoted(l.name);
    if (!l.classifier_path.empty()) out += R"(,"natives":{"linux":"natives-linux"})";
    out += "}";
  }
  return out + "]}";
}

// Counts only GET requests on exactly this path; hits_under() counts requests of any method whose
// path starts with the prefix.
std::size_t FakeGameHost::hits(const std::string& path) const { return server_.hit_count("GET", path); }

std::size_t FakeGameHost::hits_under(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& request : server_.requests()) {
    if (request.path.starts_with(prefix)) ++n;
  }
  return n;
}

}  // namespace quillon::testing
