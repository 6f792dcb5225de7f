#pragma once

#include <cctype>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/json_text.h"
#include "json/result.h"
#include "modpack/manifest.h"
#include "modpack/plan.h"

namespace quillon::modpack::testing {

using ::quillon::testing::Members;
using ::quillon::testing::object_text;
using ::quillon::testing::without_position;

// The endpoints with every default, whatever the environment of the test run says.
inline Endpoints default_endpoints() {
  return load_endpoints([](const char*) -> const char* { return nullptr; });
}

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// 128 copies of one hex digit.
inline std::string sha(char digit = 'a') { return std::string(128, digit); }

// "<read>" when the text reads, else the reader's message without its position.
template <class T>
std::string outcome(const json::Result<T>& r) {
  return r.ok() ? std::string("<read>") : without_position(r.error().message);
}

// A readable test name from a row's name: letters and digits kept, anything else "_".
inline std::string row_name(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The WARN lines of the client home's log so far, from their level on (time stamps left out), in order.
inline std::string warn_lines(const ::quillon::testing::TempClientHome& home) {
  std::string lines;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home.logs_dir(), ec)) {
    std::istringstream text(::quillon::testing::read_file(entry.path()));
    for (std::string line; std::getline(text, line);) {
      if (const std::size_t at = line.find("[WARN]"); at != std::string::npos) lines += line.substr(at) + "\n";
    }
  }
  return lines;
}

// The manifest entries of fetch lists made by hand. A fetch list points into the manifest it was planned from;
// these entries stay where they are while this lives.
class FetchEntries {
 public:
  PlannedFetch add(ModpackFile file, std::string path) {
    return {&files_.emplace_back(std::move(file)), std::move(path)};
  }
  // Planned at the path it is written with.
  PlannedFetch add(ModpackFile file) {
    std::string path = file.path;
    return add(std::move(file), std::move(path));
  }

 private:
  std::deque<ModpackFile> files_;
};

}  // namespace quillon::modpack::testing
