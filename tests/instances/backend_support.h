#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "common/endpoints.h"
#include "common/time.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "instances/instance_commands.h"
#include "instances/local_db.h"
#include "net/session.h"

// The world of the instance command tests: a private client home (logs, device id), a database folder, a
// fixed clock, the built-in endpoints and a stored launcher session, so that a request that must not carry
// the session would show it.
namespace quillon::instances::test {

inline constexpr const char* kSessionToken = "stored-session-token";

inline Endpoints builtin_endpoints() {
  return load_endpoints([](const char*) -> const char* { return nullptr; });
}

// A readable test name from a row name: letters and digits kept, everything else "_".
inline std::string row_name(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CommandWorld {
 public:
  ::quillon::testing::TempClientHome home;
  ::quillon::testing::TempDir data;
  ::quillon::testing::FakeClock clock;
  ScopedEndpoints endpoints{builtin_endpoints()};
  net::ScopedSessionTokenSource session{[] { return std::optional<std::string>(kSessionToken); }};

  // Loopback requests trust the fake's certificate authority and never go through a proxy.
  InstanceCommandEnv env(std::string ca_file = "") const {
    InstanceCommandEnv e;
    e.db = LocalDb(data.path(), clock);
    e.clock = &clock;
    e.http = BackendHttp{std::move(ca_file), /*use_proxy_env=*/false};
    return e;
  }

  std::filesystem::path db_file() const { return data.path() / std::string(kLocalDbFileName); }
  void write_db(const std::string& text) const {
    std::ofstream(db_file(), std::ios::binary) << text;
  }
  LocalBackendDb load_db() const {
    auto loaded = LocalDb(data.path(), clock).load();
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    return loaded.ok() ? *loaded.db : LocalBackendDb{};
  }
  // Every line of the launcher log so far.
  std::string log_text() const {
    std::string all;
    const auto logs = home.logs_dir();
    if (!std::filesystem::exists(logs)) return all;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      all += ::quillon::testing::read_file(entry.path());
    }
    return all;
  }
};

// A complete instance record as the back-end might send it: the required keys, an optional one left out
// and one the record does not declare.
inline std::string backend_instance_text(const std::string& uuid) {
  return R"({"uuid":")" + uuid +
         R"(","display_name":"Isla","description":"d","thumbnail_uid":"t","icon_uid":"i",)"
         R"("minecraft_version":"1.21.1","fabric_loader_version":"0.16.10","public":true,"archived":false,)"
         R"("status":"ready","size":42,"created_at":"2025-01-02T03:04:05+00:00",)"
         R"("updated_at":"2025-01-02T03:04:06+00:00","tags":["a"],"not_declared":{"x":1}})";
}

// The same record as the commands write it back: every declared key in order, the extra one dropped.
inline std::string written_instance_text(const std::string& uuid) {
  return R"({"uuid":")" + uuid +
         R"(","display_name":"Isla","launcher_label":"","description":"d","thumbnail_uid":"t","icon_uid":"i",)"
         R"("minecraft_version":"1.21.1","loader":"fabric","loader_version":"0.16.14","fabric_loader_version":"0.16.10",)"
         R"("public":true,"premium_only":false,"access_locked":false,"access_lock_reason":null,)"
         R"("online_players":0,"archived":false,"status":"ready","size":42,)"
         R"("created_at":"2025-01-02T03:04:05+00:00","updated_at":"2025-01-02T03:04:06+00:00","tags":["a"],)"
         R"("progress":null,"release_version":null,"current_release_id":null,"draft_dirty":null,)"
         R"("server_address":null,"available_editions":[],"default_edition":null,"packwiz_urls":{},)"
         R"("bedrock_info":null})";
}

// 200 nested arrays: deeper than any reader here accepts.
inline std::string deeply_nested(std::size_t levels = 200) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Rows of a case table print as their names, in a failure's text and in the case list. GoogleTest finds a
// printer only in the namespace of the row's type, so each test file declares this one there:
// `using test::PrintTo;` in the unnamed namespace that holds its rows.
template <class Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

}  // namespace quillon::instances::test
