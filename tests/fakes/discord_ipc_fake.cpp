/*
 * A fake IPC server for tests: a background thread accepts connections on a Unix socket one at a
 * time, plays the DiscordMode scripted for each, and records every frame it reads. A frame is an
 * 8-byte header (opcode, then payload length, each four bytes with the low byte first) followed by
 * the payload. Frames and connection counts sit under `mutex_`, and every change signals
 * `changed_`, so test threads can read snapshots or wait with a bound. Writing to the eventfd
 * `stop_fd_` wakes every poll, which lets the destructor end the thread even while a client keeps
 * its connection open.
 */
#include "fakes/discord_ipc_fake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quillon::testing {

namespace {

// The most any wait_for_* call blocks: a test that never sees its frames fails after this time
// instead of hanging.
constexpr auto kBound = std::chrono::seconds(30);

// Opcode 1 with a 5-byte payload gives the header 01 00 00 00 05 00 00 00, then the five payload
// bytes.
std::string frame_bytes(std::uint32_t opcode, const std::string& payload) {
  std::string out;
  for (std::uint32_t value : {opcode, static_cast<std::uint32_t>(payload.size())}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return out + payload;
}

void send_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that already hung up into an error return instead of a SIGPIPE
    // that would end the test program; on error or zero the rest of the bytes is dropped.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void send_json(int fd, std::uint32_t opcode, const nlohmann::json& body) { send_bytes(fd, frame_bytes(opcode, body.dump())); }

// Waits for `fd` to be readable; false when the fake stops first.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // No timeout: only data or a hangup on `fd`, or the stop signal, ends the wait. If both are
    // ready at once, the stop wins.
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return false;
    return true;
  }
}

}  // namespace

FakeDiscordIpc::FakeDiscordIpc(std::vector<DiscordMode> modes, std::optional<std::filesystem::path> folder,
                               std::string name)
    : name_(std::move(name)), modes_(std::move(modes)) {
  if (folder) {
    dir_ = *folder;
  } else {
    own_dir_.emplace();
    dir_ = own_dir_->path();
  }
  // The eventfd is never read, so once written it stays readable and every later poll sees the
  // stop as well.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path().string();
  // `sun_path` must hold the path plus its terminating NUL, hence `>=`.
  if (stop_fd_ < 0 || listen_fd_ < 0 || path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("fake Discord: cannot make its socket");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake Discord: bind failed");
  }
  // Started last, once both sockets are bound and listening, because serve() uses them at once.
  thread_ = std::thread([this] { serve(); });
}

// Makes `stop_fd_` readable, so serve() and any read_frame() return false, and join() finishes
// even while a silent connection is still held open.
FakeDiscordIpc::~FakeDiscordIpc() {
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof(one));
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void FakeDiscordIpc::serve() {
  // Connections are served strictly in turn: the next accept happens only after handle() returns,
  // so a second client waits in the listen backlog.
  for (int index = 0;; ++index) {
    if (!wait_readable(listen_fd_, stop_fd_)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    changed_.notify_all();
    // An index past the end reuses the last mode: with {close_after_handshake, accept}, connection
    // 0 closes and connections 1, 2, … all accept.
    handle(fd, index, modes_.at(std::min<std::size_t>(static_cast<std::size_t>(index), modes_.size() - 1)));
    ::close(fd);
    {
      std::lock_guard lock(mutex_);
      ++closed_;
    }
    changed_.notify_all();
  }
}

void FakeDiscordIpc::handle(int fd, int index, DiscordMode mode) {
  DiscordFrame frame{};
  // The first frame, whatever its opcode, is taken as the handshake and recorded like any other.
  if (!read_frame(fd, index, frame)) return;  // the handshake
  if (mode == DiscordMode::silent) {
    wait_readable(fd, stop_fd_);  // until the client hangs up or the fake stops
    return;
  }
  if (mode == DiscordMode::ping_first) {
    // The reply to the ping is read and recorded but not checked.
    send_json(fd, 3, {{"ping", 1}});
    if (!read_frame(fd, index, frame)) return;  // the answer to it
  }
  std::optional<std::string> ready;
  {
    // Read again for each connection, so set_ready_payload() changes every handshake that starts
    // after the call.
    std::lock_guard lock(mutex_);
    ready = ready_payload_;
  }
  if (ready) {
    send_bytes(fd, frame_bytes(1, *ready));
  } else {
    send_json(fd, 1, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
  }
  if (mode == DiscordMode::close_after_handshake) return;
  while (read_frame(fd, index, frame)) {
    if (mode == DiscordMode::close_on_activity) return;
    // A payload that is not JSON, or JSON that is not an object, gets a null nonce in the reply.
    auto command = nlohmann::json::parse(frame.payload, nullptr, false);
    nlohmann::json nonce = command.is_object() ? command.value("nonce", nlohmann::json()) : nlohmann::json();
    if (mode == DiscordMode::reject_activity) {
      send_json(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", nonce}, {"data", {{"code", 4000}}}});
    } else {
      // The success reply echoes the command's `args.activity` as its data.
      send_json(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}, {"data", command["args"]["activity"]}});
    }
  }
}

bool FakeDiscordIpc::read_frame(int fd, int index, DiscordFrame& out) {
  // Each chunk is polled before recv, so a stop interrupts a half-read frame. A frame cut short by
  // a hangup, an error or a stop is never recorded.
  auto read_exact = [&](char* data, std::size_t size) {
    while (size > 0) {
      if (!wait_readable(fd, stop_fd_)) return false;
      ssize_t n = ::recv(fd, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  unsigned char head[8];
  if (!read_exact(reinterpret_cast<char*>(head), sizeof(head))) return false;
  auto u32 = [&](int at) {
    return static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
           static_cast<std::uint32_t>(head[at + 2]) << 16 | static_cast<std::uint32_t>(head[at + 3]) << 24;
  };
  // The payload buffer is sized from the declared length: length bytes 05 00 00 00 allocate five
  // bytes.
  out = DiscordFrame{index, u32(0), std::string(u32(4), '\0')};
  if (!read_exact(out.payload.data(), out.payload.size())) return false;
  record(out);
  return true;
}

void FakeDiscordIpc::record(DiscordFrame frame) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  changed_.notify_all();
}

void FakeDiscordIpc::set_ready_payload(std::string payload) {
  std::lock_guard lock(mutex_);
  ready_payload_ = std::move(payload);
}

std::vector<DiscordFrame> FakeDiscordIpc::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int FakeDiscordIpc::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int FakeDiscordIpc::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeDiscordIpc::wait_for_frames(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so this is false when `kBound` passes first.
  return changed_.wait_for(lock, kBound, [&] { return frames_.size() >= count; });
}

bool FakeDiscordIpc::wait_for_closed(int count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kBound, [&] { return closed_ >= count; });
}

}  // namespace quillon::testing
