#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/client_home.h"
#include "common/outcome.h"

// A client of the Discord desktop application's local IPC socket: frames of a little-endian u32 opcode, a
// little-endian u32 length and that many bytes of JSON. Only a socket owned by the user whose peer also runs
// as the user is ever used, so a socket another account plants in a shared folder never hears from us.
namespace quillon::presence {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;
inline constexpr std::uint32_t kOpPing = 3;
inline constexpr std::uint32_t kOpPong = 4;

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kMaxFramePayload = 64 * 1024;

// The header followed by the payload.
std::string encode_frame(std::uint32_t opcode, std::string_view payload);

struct FrameHeader {
  std::uint32_t opcode;
  std::uint32_t length;
};
// Reads the 8 header bytes; nothing when fewer are given or the length is over kMaxFramePayload.
std::optional<FrameHeader> parse_frame_header(std::string_view bytes);

// "discord-ipc-0" .. "discord-ipc-9" in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp (unset or empty values
// are skipped).
std::vector<std::filesystem::path> ipc_socket_candidates(const EnvLookup& env);

// The bound of each read and each write on the socket (and of the connection itself): 2 s.
std::chrono::milliseconds ipc_io_limit();

// Shortens (or lengthens) the bound while alive; for tests of a Discord that never answers.
class ScopedIpcLimit {
 public:
  explicit ScopedIpcLimit(std::chrono::milliseconds limit);
  ~ScopedIpcLimit();
  ScopedIpcLimit(const ScopedIpcLimit&) = delete;
  ScopedIpcLimit& operator=(const ScopedIpcLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

class DiscordIpcClient {
 public:
  explicit DiscordIpcClient(std::string client_id);
  ~DiscordIpcClient();
  DiscordIpcClient(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient& operator=(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

  // Opens the first candidate socket that passes the ownership checks and connects, then performs the
  // handshake (READY expected). Nothing on success, else why not.
  std::optional<std::string> connect(const EnvLookup& env);
  // Sends SET_ACTIVITY and waits for the reply carrying its nonce. Nothing on success, else why not; after a
  // failure the connection is closed and every later call fails.
  std::optional<std::string> set_activity(const nlohmann::json& activity);

  bool connected() const { return fd_ >= 0; }
  const std::string& client_id() const { return client_id_; }

 private:
  std::optional<std::string> send_frame(std::uint32_t opcode, std::string_view payload);
  // The next frame that is not a PING (PINGs are answered on the way). Fails on CLOSE or any read error.
  Outcome<nlohmann::json> next_reply();
  std::optional<std::string> fail(std::string why);
  void close();

  std::string client_id_;
  int fd_ = -1;
};

}  // namespace quillon::presence
