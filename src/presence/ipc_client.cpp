/*
 * Speaks the Discord desktop IPC protocol over a Unix socket. connect picks a candidate socket,
 * checks its owner and peer, and sends the handshake. set_activity sends one command and reads
 * frames through next_reply until the matching nonce arrives. Every socket wait goes through
 * wait_ready, with a deadline from the process-wide limit that ScopedIpcLimit swaps. A failed
 * write or reply closes the descriptor, so connected() turns false until connect succeeds again.
 */
#include "presence/ipc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "common/random.h"
#include "json/text_reader.h"
#include "runtime/cancel.h"
#include "runtime/wait.h"

namespace quillon::presence {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Read afresh by ipc_io_limit on each use, so a ScopedIpcLimit changes the bound for every client
// in the process at once.
std::atomic<long long> g_io_limit_ms{2000};

// A peer that sends one unrelated message after another cannot keep a reply wait going for ever.
constexpr int kMaxFramesPerReply = 64;

// Low byte first: 300 becomes the bytes 2C 01 00 00.
void put_u32_le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Needs at least four bytes; parse_frame_header checks the size before calling it.
std::uint32_t get_u32_le(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// Waits until the descriptor is ready for `events`, the deadline has passed or the calling operation is
// stopped (the launcher is ending); false for the last two.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed on each pass, so a retry after EINTR never stretches the deadline.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = 0;
    try {
      r = runtime::wait_any(std::span(&p, 1), left);
    } catch (const runtime::OperationDiscarded&) {
      return false;
    }
    if (r > 0) return true;  // errors and hang-ups surface in the read or write that follows
    if (r < 0 && errno != EINTR) return false;
  }
}

// Connects a non-blocking socket to `path` after the ownership checks; the descriptor, or -1.
int open_checked(const fs::path& path) {
  struct stat st {};
  // lstat keeps a link from passing as the socket. The node itself must be a socket owned by the
  // effective user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must fit together with its terminating NUL, which the memcpy copies along.
  if (text.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  auto give_up = [fd] {
    ::close(fd);
    return -1;
  };
  // The socket is non-blocking, so connect usually reports EINPROGRESS. Completion is awaited as
  // POLLOUT, and its outcome is read from SO_ERROR.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS) return give_up();
    if (!wait_ready(fd, POLLOUT, Clock::now() + ipc_io_limit())) return give_up();
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return give_up();
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The process on the other end must run as the effective user too; this is checked even when
  // connect finished at once.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return give_up();
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  // One deadline covers the whole message, not each send.
  const auto deadline = Clock::now() + ipc_io_limit();
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE, which would end the
    // process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The deadline is the caller's, so the header and payload of one frame share one bound.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;  // the peer closed
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string encode_frame(std::uint32_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  put_u32_le(out, opcode);
  // The length is cast to 32 bits; send_frame keeps payloads within kMaxFramePayload before
  // encoding.
  put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::optional<FrameHeader> parse_frame_header(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  FrameHeader header{get_u32_le(bytes.substr(0, 4)), get_u32_le(bytes.substr(4, 4))};
  // Checked before next_reply allocates the payload, so a header can make it allocate at most 64
  // KiB.
  if (header.length > kMaxFramePayload) return std::nullopt;
  return header;
}

std::vector<fs::path> ipc_socket_candidates(const EnvLookup& env) {
  fs::path folder = "/tmp";
  // The first variable that is set and non-empty wins, XDG_RUNTIME_DIR before TMPDIR.
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    auto value = env(name);
    if (value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  std::vector<fs::path> out;
  for (int i = 0; i < 10; ++i) out.push_back(folder / ("discord-ipc-" + std::to_string(i)));
  return out;
}

std::chrono::milliseconds ipc_io_limit() { return std::chrono::milliseconds(g_io_limit_ms.load()); }

ScopedIpcLimit::ScopedIpcLimit(std::chrono::milliseconds limit)
    : previous_(std::chrono::milliseconds(g_io_limit_ms.exchange(limit.count()))) {}
ScopedIpcLimit::~ScopedIpcLimit() { g_io_limit_ms.store(previous_.count()); }

DiscordIpcClient::DiscordIpcClient(std::string client_id) : client_id_(std::move(client_id)) {}
DiscordIpcClient::~DiscordIpcClient() { close(); }

DiscordIpcClient::DiscordIpcClient(DiscordIpcClient&& other) noexcept
    : client_id_(std::move(other.client_id_)), fd_(std::exchange(other.fd_, -1)) {}

DiscordIpcClient& DiscordIpcClient::operator=(DiscordIpcClient&& other) noexcept {
  if (this != &other) {
    close();
    client_id_ = std::move(other.client_id_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DiscordIpcClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Closes first, so every failure returned through it leaves connected() false.
std::optional<std::string> DiscordIpcClient::fail(std::string why) {
  close();
  return why;
}

std::optional<std::string> DiscordIpcClient::connect(const EnvLookup& env) {
  // Any previous connection is dropped. Candidates are tried in order, and the first that passes
  // open_checked is kept.
  close();
  for (const auto& path : ipc_socket_candidates(env)) {
    fd_ = open_checked(path);
    if (fd_ >= 0) break;
  }
  if (fd_ < 0) return std::string("no hay un Discord al que conectarse");
  nlohmann::json hello = {{"v", 1}, {"client_id", client_id_}};
  if (auto failure = send_frame(kOpHandshake, hello.dump())) return failure;
  auto reply = next_reply();
  if (!reply.ok()) return fail(reply.error());
  // With a null default, a missing "evt" compares unequal to "READY" and the handshake fails.
  if (reply->value("evt", nlohmann::json()) != "READY") return fail("Discord rechazó el saludo");
  return std::nullopt;
}

std::optional<std::string> DiscordIpcClient::set_activity(const nlohmann::json& activity) {
  if (fd_ < 0) return std::string("sin conexión con Discord");
  // A fresh random nonce per command lets its reply be told apart from events and from earlier
  // replies.
  const std::string nonce = uuid_v4();
  nlohmann::json command = {{"cmd", "SET_ACTIVITY"},
                            {"args", {{"pid", static_cast<long long>(::getpid())}, {"activity", activity}}},
                            {"nonce", nonce}};
  if (auto failure = send_frame(kOpFrame, command.dump())) return failure;
  // At most kMaxFramesPerReply replies carrying other nonces are skipped, and each next_reply call
  // may in turn answer that many PINGs.
  for (int i = 0; i < kMaxFramesPerReply; ++i) {
    auto reply = next_reply();
    if (!reply.ok()) return fail(reply.error());
    if (reply->value("nonce", nlohmann::json()) != nonce) continue;  // an event meant for someone else
    if (reply->value("evt", nlohmann::json()) == "ERROR") return fail("Discord rechazó la actividad");
    return std::nullopt;
  }
  return fail("Discord no respondió a la actividad");
}

std::optional<std::string> DiscordIpcClient::send_frame(std::uint32_t opcode, std::string_view payload) {
  if (fd_ < 0) return std::string("sin conexión con Discord");
  // An oversized payload is refused without closing the connection.
  if (payload.size() > kMaxFramePayload) return std::string("mensaje demasiado grande para Discord");
  if (!write_all(fd_, encode_frame(opcode, payload))) return fail("no se pudo escribir a Discord");
  return std::nullopt;
}

Outcome<nlohmann::json> DiscordIpcClient::next_reply() {
  for (int i = 0; i < kMaxFramesPerReply; ++i) {
    // Each frame gets a fresh deadline, shared by its header and payload.
    const auto deadline = Clock::now() + ipc_io_limit();
    char head[kFrameHeaderSize];
    if (fd_ < 0 || !read_exact(fd_, head, sizeof(head), deadline)) return Failed{"Discord no respondió"};
    auto header = parse_frame_header(std::string_view(head, sizeof(head)));
    if (!header) return Failed{"mensaje de Discord demasiado grande"};
    std::string payload(header->length, '\0');
    if (!read_exact(fd_, payload.data(), payload.size(), deadline)) return Failed{"Discord no respondió"};
    // A PING is echoed as a PONG with the same payload, and reading goes on within the same
    // 64-frame bound.
    if (header->opcode == kOpPing) {
      if (send_frame(kOpPong, payload)) return Failed{"no se pudo escribir a Discord"};
      continue;
    }
    // HANDSHAKE, CLOSE, PONG or any unknown opcode ends the wait.
    if (header->opcode != kOpFrame) return Failed{"Discord cerró la conexión"};
    // Members of the reply are copied, which recurses once a level: a frame holds some 32,000 levels, more than
    // a 2 MiB thread stack does, so one nested deeper than the JSON layer's budget is refused before it is parsed.
    if (json::nesting_failure(payload)) return Failed{"respuesta de Discord ilegible"};
    // Parsed without exceptions; a reply that is valid JSON but not an object is refused as well.
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Failed{"respuesta de Discord ilegible"};
    return parsed;
  }
  return Failed{"Discord no respondió"};
}

}  // namespace quillon::presence
