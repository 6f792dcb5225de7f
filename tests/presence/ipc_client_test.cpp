/*
 * Tests the presence IPC layer in two stages. First come the pure helpers that parse and encode
 * the eight-byte frame header and list candidate socket paths. Then a DiscordIpcClient talks to a
 * FakeDiscordIpc, which listens on a socket in a temporary directory and records the frames it
 * receives. Each client test points the client at the fake through a lookup that sets only
 * XDG_RUNTIME_DIR. It calls connect before set_activity, then checks the fake's recorded frames,
 * connection count or closed state, with failures seen as a non-empty returned message.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/discord_ipc_fake.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "presence/ipc_client.h"

namespace quillon::presence::ipc_client_test {
namespace {

using testing::DiscordMode;
using testing::FakeDiscordIpc;

// With XDG_RUNTIME_DIR set, all ten candidate names lie in that directory, so the client finds the
// fake there and never falls back to TMPDIR or /tmp.
EnvLookup runtime_dir(const std::filesystem::path& dir) { return testing::table_env({{"XDG_RUNTIME_DIR", dir.string()}}); }

// ---- framing -------------------------------------------------------------------------------------------

struct HeaderRow {
  // Becomes the instance's test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  std::string bytes;
  // An empty optional means the header must be refused.
  std::optional<FrameHeader> expected;
};

class FrameHeaderTable : public ::testing::TestWithParam<HeaderRow> {};

TEST_P(FrameHeaderTable, ReadsLittleEndianAndRefusesOversize) {
  const auto& row = GetParam();
  auto header = parse_frame_header(row.bytes);
  // Presence is compared first, so a refused header that should have parsed fails here before
  // `expected` is dereferenced.
  ASSERT_EQ(header.has_value(), row.expected.has_value());
  if (header) {
    EXPECT_EQ(header->opcode, row.expected->opcode);
    EXPECT_EQ(header->length, row.expected->length);
  }
}

// The first four bytes are the opcode and the next four the length, both little-endian: 02 01 00
// 00 reads as 258. A length of exactly 65536 is accepted and 65537 is refused. The big-endian row
// is far over the limit when read little-endian, but would be a length of 16 read big-endian, so
// it catches a parser with the wrong byte order. Seven bytes are too short for a header.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameHeaderTable,
    ::testing::Values(
        HeaderRow{"handshake_len_258", std::string("\x00\x00\x00\x00\x02\x01\x00\x00", 8), FrameHeader{0, 258}},
        HeaderRow{"pong_len_1", std::string("\x04\x00\x00\x00\x01\x00\x00\x00", 8), FrameHeader{4, 1}},
        HeaderRow{"exactly_64KiB", std::string("\x01\x00\x00\x00\x00\x00\x01\x00", 8), FrameHeader{1, 65536}},
        HeaderRow{"one_over_64KiB", std::string("\x01\x00\x00\x00\x01\x00\x01\x00", 8), std::nullopt},
        HeaderRow{"huge_big_endian_read", std::string("\x00\x00\x00\x01\x00\x00\x00\x10", 8), std::nullopt},
        HeaderRow{"short_header", std::string("\x01\x00\x00\x00\x00\x00\x00", 7), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, EncodeWritesOpcodeAndLengthLittleEndian) {
  // "{}" is two bytes, so the length field holds 02 and the payload follows the header unchanged.
  EXPECT_EQ(encode_frame(1, "{}"), std::string("\x01\x00\x00\x00\x02\x00\x00\x00{}", 10));
  // The opcode's bytes come out reversed, and an empty payload leaves only the eight header bytes.
  EXPECT_EQ(encode_frame(0x01020304, ""), std::string("\x04\x03\x02\x01\x00\x00\x00\x00", 8));
}

TEST(Frames, CandidatesFollowRuntimeDirThenTmpdirThenTmp) {
  auto with_xdg = ipc_socket_candidates(testing::table_env({{"XDG_RUNTIME_DIR", "/run/u"}, {"TMPDIR", "/t"}}));
  // Indexes 0 through 9, all under XDG_RUNTIME_DIR even though TMPDIR is also set.
  ASSERT_EQ(with_xdg.size(), 10u);
  EXPECT_EQ(with_xdg.front(), "/run/u/discord-ipc-0");
  EXPECT_EQ(with_xdg.back(), "/run/u/discord-ipc-9");
  // An empty XDG_RUNTIME_DIR counts as unset, so the search moves to TMPDIR.
  EXPECT_EQ(ipc_socket_candidates(testing::table_env({{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}})).front(),
            "/t/discord-ipc-0");
  // With neither variable set, the names fall back to /tmp.
  EXPECT_EQ(ipc_socket_candidates(testing::table_env({})).front(), "/tmp/discord-ipc-0");
}

// ---- the client against the fake ----------------------------------------------------------------------

TEST(IpcClient, HandshakeSendsClientIdAndVersion) {
  FakeDiscordIpc discord({DiscordMode::accept});
  DiscordIpcClient client("4242");
  ASSERT_EQ(client.connect(runtime_dir(discord.dir())), std::nullopt);
  auto frames = discord.frames();
  // In accept mode the fake records only the handshake after connect.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 0u);
  // The payload is compact JSON with the client id kept as a string.
  EXPECT_EQ(frames[0].payload, R"({"client_id":"4242","v":1})");
}

TEST(IpcClient, PingIsAnsweredWithPongCarryingTheSamePayload) {
  // In ping_first mode the fake pings before replying to the handshake, so connect itself must
  // answer with a pong.
  FakeDiscordIpc discord({DiscordMode::ping_first});
  DiscordIpcClient client("1");
  ASSERT_EQ(client.connect(runtime_dir(discord.dir())), std::nullopt);
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 2u);
  // Frame 0 is the handshake, and frame 1 the pong with opcode 4, echoing the ping's payload byte
  // for byte.
  EXPECT_EQ(frames[1].opcode, 4u);
  EXPECT_EQ(frames[1].payload, R"({"ping":1})");
}

TEST(IpcClient, SetActivityCarriesPidNonceAndWaitsForItsReply) {
  FakeDiscordIpc discord({DiscordMode::accept});
  DiscordIpcClient client("1");
  ASSERT_EQ(client.connect(runtime_dir(discord.dir())), std::nullopt);
  ASSERT_EQ(client.set_activity({{"name", "x"}}), std::nullopt);
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].opcode, 1u);
  auto command = nlohmann::json::parse(frames[1].payload);
  EXPECT_EQ(command["cmd"], "SET_ACTIVITY");
  // The pid is the test process's own, widened to long long to compare with the JSON integer.
  EXPECT_EQ(command["args"]["pid"], static_cast<long long>(::getpid()));
  EXPECT_EQ(command["args"]["activity"], nlohmann::json({{"name", "x"}}));
  // Only the nonce's length is pinned: 36 characters.
  EXPECT_EQ(command["nonce"].get<std::string>().size(), 36u);
  // A second activity gets a nonce of its own.
  ASSERT_EQ(client.set_activity({{"name", "y"}}), std::nullopt);
  // The third frame is awaited before reading, since the fake records frames on its own.
  ASSERT_TRUE(discord.wait_for_frames(3));
  EXPECT_NE(nlohmann::json::parse(discord.frames()[2].payload)["nonce"], command["nonce"]);
}

TEST(IpcClient, ErrorReplyFailsTheActivity) {
  // The fake answers SET_ACTIVITY with an error instead of a normal reply.
  FakeDiscordIpc discord({DiscordMode::reject_activity});
  DiscordIpcClient client("1");
  ASSERT_EQ(client.connect(runtime_dir(discord.dir())), std::nullopt);
  EXPECT_NE(client.set_activity({{"name", "x"}}), std::nullopt);
  // A failed activity also leaves the client disconnected.
  EXPECT_FALSE(client.connected());
}

// Runs `body` on a thread with a 2 MiB stack: what every thread of the launcher gets when the player's stack limit
// is "unlimited" (the C library's default then), a quarter of the usual 8 MiB.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 2u << 20 is 2 MiB.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 2u << 20), 0);
  pthread_t thread{};
  // A lambda with no captures converts to the plain function pointer pthread_create needs, and
  // `body` travels through the void* argument.
  const int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  // The attributes are destroyed before this check, so a failed create does not leave them behind.
  ASSERT_EQ(error, 0);
  // Joining keeps `body`, and everything it captured by reference, alive until the thread is done.
  pthread_join(thread, nullptr);
}

// Members of a reply are copied, a call deeper per level: a reply nested as deep as one frame holds is refused
// before it is parsed, and one as deep as the JSON budget allows is read.
TEST(IpcClient, ReplyNestedPastTheBudgetIsRefused) {
  // Each level costs two bytes: nest(3) is "[[[]]]".
  const auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string head = R"({"cmd":"DISPATCH","evt":)";
  // The head and the closing brace are subtracted, and the rest is halved. The head is 24 bytes,
  // so a 100-byte limit would give (100 - 24 - 1) / 2 = 37 levels.
  const std::size_t frame_depth = (kMaxFramePayload - head.size() - 1) / 2;
  struct Row {
    std::string name, ready;
    std::optional<std::string> failure;
  };
  // The first row must fail with the unreadable-reply text. The second nests `data` 127 levels
  // deep in a READY dispatch and must connect.
  for (const Row& row : std::vector<Row>{
           {"evt as deep as a frame holds", head + nest(frame_depth) + "}", "respuesta de Discord ilegible"},
           {"data at the budget", R"({"cmd":"DISPATCH","evt":"READY","data":)" + nest(127) + "}", std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    // Both replies fit in one frame, so a refusal comes from depth and not from size.
    ASSERT_LE(row.ready.size(), kMaxFramePayload);
    FakeDiscordIpc discord({DiscordMode::accept});
    discord.set_ready_payload(row.ready);
    DiscordIpcClient client("1");
    // The sentinel makes the check fail if the thread never ran the body.
    std::optional<std::string> failure = "not run";
    // Running on the small stack means a reply copied too deeply would crash here, where the main
    // thread's larger stack might let it pass.
    on_small_stack([&] { failure = client.connect(runtime_dir(discord.dir())); });
    EXPECT_EQ(failure, row.failure);
    // The client counts as connected exactly when no failure was returned.
    EXPECT_EQ(client.connected(), !row.failure);
  }
}

TEST(IpcClient, RegularFileAndSymlinkNamedLikeTheSocketAreSkipped) {
  testing::TempDir dir;
  // A regular file takes the first candidate name.
  std::ofstream(dir.path() / "discord-ipc-0") << "not a socket";
  FakeDiscordIpc elsewhere({DiscordMode::accept});
  // A link at the second name points at a live socket, so following it would register a connection
  // on `elsewhere`.
  std::filesystem::create_symlink(elsewhere.socket_path(), dir.path() / "discord-ipc-1");
  {
    DiscordIpcClient client("1");
    // Connect fails and `elsewhere` sees no connection, so the link was not followed; the inner
    // scope ends this client before the next part.
    EXPECT_NE(client.connect(runtime_dir(dir.path())), std::nullopt);
    EXPECT_EQ(elsewhere.connections(), 0);
  }
  // A real socket after them is found: the two were skipped, not the end of the search.
  FakeDiscordIpc real({DiscordMode::accept}, dir.path(), "discord-ipc-2");
  DiscordIpcClient client("1");
  EXPECT_EQ(client.connect(runtime_dir(dir.path())), std::nullopt);
  EXPECT_EQ(real.connections(), 1);
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(IpcClient, PeerThatWentAwayGivesAFailureNotSigpipe) {
  auto previous = std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test program
  {
    FakeDiscordIpc discord({DiscordMode::close_after_handshake});
    DiscordIpcClient client("1");
    ASSERT_EQ(client.connect(runtime_dir(discord.dir())), std::nullopt);
    // The fake must have closed its one connection before the writes, or they could still land in
    // a live socket.
    ASSERT_TRUE(discord.wait_for_closed(1));
    // A large activity so the write itself meets the closed peer.
    EXPECT_NE(client.set_activity({{"details", std::string(60000, 'x')}}), std::nullopt);
    // Once the peer is gone, later activities fail too rather than raising SIGPIPE.
    EXPECT_NE(client.set_activity({{"name", "again"}}), std::nullopt);
  }
  // The handler in place before the test is put back.
  std::signal(SIGPIPE, previous);
}

TEST(IpcClient, SilentPeerFailsAfterTheLimit) {
  // The reply wait is shortened to 100 ms so the silent peer fails quickly.
  ScopedIpcLimit limit(std::chrono::milliseconds(100));
  FakeDiscordIpc discord({DiscordMode::silent});
  DiscordIpcClient client("1");
  EXPECT_NE(client.connect(runtime_dir(discord.dir())), std::nullopt);
  // The handshake went out as the only frame, and no reply ever came.
  EXPECT_EQ(discord.frames().size(), 1u);
}

TEST(IpcClient, NoSocketFails) {
  testing::TempDir empty;
  DiscordIpcClient client("1");
  EXPECT_NE(client.connect(runtime_dir(empty.path())), std::nullopt);
  // A failed search leaves the client disconnected.
  EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace quillon::presence::ipc_client_test
