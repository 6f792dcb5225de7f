#pragma once

// A loopback stand-in for the Discord desktop application's IPC socket: a Unix socket (by default
// "discord-ipc-0" in a private folder to use as XDG_RUNTIME_DIR) that records every frame it reads and
// answers as scripted, one mode per accepted connection (the last mode repeats).
//
//   FakeDiscordIpc discord({DiscordMode::close_after_handshake, DiscordMode::accept});
//   ... env XDG_RUNTIME_DIR=discord.dir() ...
//   discord.wait_for_frames(4);

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"

namespace quillon::testing {

enum class DiscordMode {
  accept,                 // READY, then a success reply to each activity
  reject_activity,        // READY, then an ERROR reply to each activity
  ping_first,             // a PING before READY (the PONG is recorded), then as accept
  close_after_handshake,  // READY, then close at once
  close_on_activity,      // READY, read the first activity, close without answering
  silent,                 // read the handshake, never answer, keep the connection open
};

struct DiscordFrame {
  int connection;  // 0 for the first accepted connection
  std::uint32_t opcode;
  std::string payload;
};

class FakeDiscordIpc {
 public:
  explicit FakeDiscordIpc(std::vector<DiscordMode> modes, std::optional<std::filesystem::path> folder = {},
                          std::string name = "discord-ipc-0");
  ~FakeDiscordIpc();
  FakeDiscordIpc(const FakeDiscordIpc&) = delete;
  FakeDiscordIpc& operator=(const FakeDiscordIpc&) = delete;

  // The handshake's reply from now on: these payload bytes as they stand, in place of the usual READY.
  void set_ready_payload(std::string payload);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path socket_path() const { return dir_ / name_; }

  std::vector<DiscordFrame> frames() const;
  int connections() const;
  int closed_connections() const;
  // Wait (bounded generously) until at least that many frames were read / connections were closed by the fake.
  bool wait_for_frames(std::size_t count) const;
  bool wait_for_closed(int count) const;

 private:
  void serve();
  void handle(int fd, int index, DiscordMode mode);
  bool read_frame(int fd, int index, DiscordFrame& out);
  void record(DiscordFrame frame);

  std::optional<TempDir> own_dir_;
  std::filesystem::path dir_;
  std::string name_;
  std::vector<DiscordMode> modes_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that wakes every wait when the fake stops
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<DiscordFrame> frames_;
  std::optional<std::string> ready_payload_;
  int connections_ = 0;
  int closed_ = 0;
  std::thread thread_;
};

}  // namespace quillon::testing
