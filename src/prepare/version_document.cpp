/*
 * Reads an installation's JSON documents and answers questions about them for preparation and
 * launch. read_text_file feeds read_json_file, and json_member is the lookup the other readers go
 * through. The Java major feeds unsupported_version_text. Failures come back as Outcome text, with
 * the parser's exception caught and turned into its message.
 */
#include "prepare/version_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "common/fd_io.h"
#include "common/os_error.h"

namespace quillon::prepare {

namespace {

// stat follows links, so a link to an existing file counts. A relative path resolves against the
// process's working directory.
bool document_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Reads in 64 KiB chunks until end of file and retries an interrupted read. UniqueFd closes the
// descriptor on every return.
Outcome<std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failed{os_error_text(errno)};
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed{os_error_text(errno)};
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Outcome<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text.ok()) return Failed{fmt::format(fmt::runtime(kReadFailureText), path.string(), text.error())};
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& error) {
    return Failed{error.what()};
  }
}

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

Outcome<std::string> json_string_field(const nlohmann::json& object, std::string_view name) {
  if (auto text = json_optional_string(object, name)) return std::move(*text);
  return Failed{fmt::format(fmt::runtime(kMissingFieldText), name)};
}

std::optional<std::string> json_optional_string(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = json_member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::uint32_t java_major_from_version_json(const nlohmann::json& version_document) {
  const nlohmann::json* java = json_member(version_document, "javaVersion");
  const nlohmann::json* major = java == nullptr ? nullptr : json_member(*java, "majorVersion");
  if (major == nullptr || !major->is_number_integer()) return kDefaultJavaMajor;
  // JSON integers are held as unsigned or signed, so each kind gets its own range check: 21 gives
  // 21, while -1 and 4294967296 both give 17.
  if (major->is_number_unsigned()) {
    const auto value = major->get<std::uint64_t>();
    if (value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
    return kDefaultJavaMajor;
  }
  const auto value = major->get<std::int64_t>();
  if (value >= 0 && value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
  return kDefaultJavaMajor;
}

std::optional<std::string> unsupported_version_text(const nlohmann::json& version_document,
                                                    std::string_view minecraft_version) {
  // natives_apart marks a Linux natives library listed as its own entry, and natives_inside marks
  // natives packed into an entry. Example: Java 8 fails whatever the libraries are. Java 17 with a
  // "natives" member and no ":natives-linux" name fails, and with both it passes.
  bool natives_inside = false;
  bool natives_apart = false;
  if (const nlohmann::json* libraries = json_member(version_document, "libraries"); libraries && libraries->is_array()) {
    for (const nlohmann::json& library : *libraries) {
      const std::optional<std::string> name = json_optional_string(library, "name");
      if (name && name->find(":natives-linux") != std::string::npos) natives_apart = true;
      const nlohmann::json* downloads = json_member(library, "downloads");
      if (json_member(library, "natives") != nullptr ||
          (downloads != nullptr && json_member(*downloads, "classifiers") != nullptr)) {
        natives_inside = true;
      }
    }
  }
  if (java_major_from_version_json(version_document) >= kMinimumJavaMajor && (natives_apart || !natives_inside)) {
    return std::nullopt;
  }
  return fmt::format(fmt::runtime(kUnsupportedVersionText), minecraft_version);
}

// A listed file missing from disk is skipped. An entry without a text path fails the whole list,
// even after other libraries were gathered.
Outcome<std::vector<InstalledLibrary>> read_installed_libraries(const nlohmann::json& install_state) {
  const nlohmann::json* downloads = json_member(install_state, "downloads");
  const nlohmann::json* libraries = downloads == nullptr ? nullptr : json_member(*downloads, "libraries");
  if (libraries == nullptr || !libraries->is_array()) return Failed{std::string(kNoLibraryListText)};
  std::vector<InstalledLibrary> installed;
  for (const nlohmann::json& entry : *libraries) {
    std::optional<std::string> path = json_optional_string(entry, "path");
    if (!path) return Failed{std::string(kLibraryWithoutPathText)};
    if (!document_exists(*path)) continue;
    installed.push_back({json_optional_string(entry, "id").value_or("library"), std::move(*path)});
  }
  if (installed.empty()) return Failed{std::string(kNoLibrariesText)};
  return installed;
}

// Trace with table {"${a}":"x"}: "${a}${b}" first gives "x". "${b}" is unknown, so "$" is kept and
// scanning resumes at "{b}". No later "${" is found, so the rest is appended, giving "x${b}". A
// "${" without "}" stays as written.
std::string substitute_placeholders(std::string_view text, const PlaceholderTable& table) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 2);
    if (close != std::string_view::npos) {
      // The key spans "${" through "}", matching the table's whole-placeholder keys.
      const auto found = table.find(std::string(text.substr(open, close + 1 - open)));
      if (found != table.end()) {
        out += found->second;
        pos = close + 1;
        continue;
      }
    }
    // Not a known placeholder: keep the "$" and look for one that begins later.
    out += '$';
    pos = open + 1;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace quillon::prepare
