// Time of the report redaction on 2 MiB logs: one of realistic game output and many hostile ones, shapes
// that make a backtracking engine read the same text again and again (a minified JSON server list, a line
// with an 800 KiB base64 blob, a name followed by a thousand blanks, every rule's own beginning repeated
// without what would complete it, long runs of one kind of character, no line break).
//
//   bench_reports --write <folder>   writes the inputs (realistic.log, hostile-*.log and .json) into it
//   bench_reports <folder>           redacts each input of the folder, prints "<name> <best of 3 in ms>"; what is
//                                    no regular file (a FIFO, a folder, a link) is named and left unread
//   bench_reports --redact <file>    writes the redacted file to standard output (home "/home/ana")
//   bench_reports --rules <file>     each rule in turn on the file: best of 3 in ms, bytes read per byte
//
// bench/reports/compare.sh runs both and the same substitutions in perl, and prints the ratios.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/regular_file.h"
#include "reports/redaction.h"
#include "reports/redaction_rules.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 2 * 1024 * 1024;
// The most of an input that is read: far above the inputs this program writes, far below the machine's memory.
constexpr std::uint64_t kReadLimit = 256 * 1024 * 1024;

// Deterministic game output: log lines of the usual threads, stack traces, paths, ids and a few secrets.
std::string realistic() {
  static const char* kLines[] = {
      "[12:%02d:%02d] [Render thread/INFO]: Loaded %d recipes\n",
      "[12:%02d:%02d] [Worker-Main-3/WARN]: Missing texture minecraft:block/stone_%d, using fallback\n",
      "[12:%02d:%02d] [Server thread/INFO]: Player Ana joined with entity id %d at /home/ana/.local/share/quillon\n",
      "\tat net.minecraft.client.Minecraft.run(Minecraft.java:%d)\n",
      "[12:%02d:%02d] [main/INFO]: Setting user: Ana, uuid 0d8f3c2a-91b4-4e6f-a1c3-5b7e9d2f40%02d\n",
      "[12:%02d:%02d] [main/INFO]: --accessToken eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig%d\n",
      "[12:%02d:%02d] [Netty Client IO #1/INFO]: Connecting to play.example.net, 25565 (%d)\n",
      "[12:%02d:%02d] [Render thread/ERROR]: Failed to load C:\\Users\\Ana\\AppData\\Roaming\\x%d.png\n",
      "[12:%02d:%02d] [Sound Library Loader/INFO]: Sound engine started with %d channels\n",
  };
  std::string out;
  char line[256];
  unsigned n = 0;
  while (out.size() < kSize) {
    const char* format = kLines[n % (sizeof kLines / sizeof *kLines)];
    if (format[0] == '\t') std::snprintf(line, sizeof line, format, static_cast<int>(n % 9000));
    else std::snprintf(line, sizeof line, format, (n / 60) % 60, n % 60, static_cast<int>(n % 100));
    out += line;
    ++n;
  }
  out.resize(kSize);
  return out;
}

// The pieces repeated to 2 MiB, less a last character that would not fit whole (the inputs are UTF-8).
std::string repeat_to_size(const std::string& head, const std::string& piece) {
  std::string out = head;
  while (out.size() < kSize) out += piece;
  std::size_t end = kSize;
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const unsigned char lead = static_cast<unsigned char>(out[start - 1]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (start - 1 + size > end) end = start - 1;
  }
  out.resize(end);
  return out;
}

// A minified JSON list of server entries, without a line break.
std::string server_list() {
  std::string out = "[";
  char entry[160];
  for (unsigned n = 0; out.size() < kSize; ++n) {
    std::snprintf(entry, sizeof entry, R"(%s{"name":"server%u","url":"https://mc%u.example.net:25565","motd":"Welcome!"})",
                  n == 0 ? "" : ",", n, n);
    out += entry;
  }
  out.resize(kSize);
  return out;
}

// Base64 text of `size` characters (a blob pasted into a log line, with "+" and "/").
std::string base64_blob(std::size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(size);
  std::uint32_t state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += kDigits[(state >> 16) % 64];
  }
  return out;
}

// The realistic log with one line that holds an 800 KiB base64 blob, in the middle.
std::string base64_line() {
  std::string log = realistic();
  std::string line = "[12:00:00] [main/INFO]: skin payload " + base64_blob(800 * 1024) + "\n";
  std::string out = log.substr(0, (kSize - line.size()) / 2);
  out.resize(out.rfind('\n') + 1);
  out += line;
  out += log.substr(0, kSize - out.size());
  return out;
}

std::string spaces(std::size_t count, const std::string& space = " ") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += space;
  return out;
}

struct Input {
  std::string name;
  std::string text;
};

std::vector<Input> inputs() {
  const std::string nbsp = "\u00A0";
  std::vector<Input> list = {
      {"realistic.log", realistic()},
      {"hostile-token-run.log", std::string(kSize, 'A')},
      {"hostile-a-dots.log", repeat_to_size("a", ".")},
      {"hostile-token-prefixes.log", repeat_to_size("", "token:")},
      {"hostile-spaced-token-prefixes.log", repeat_to_size("", "token: ")},
      {"hostile-open-quotes.log", repeat_to_size("", "token:\"x ")},
      {"hostile-server-list.json", server_list()},
      {"hostile-base64-line.log", base64_line()},
      {"hostile-base64-blob.log", base64_blob(kSize)},
      {"hostile-token-spaces.log", repeat_to_size("", "token" + spaces(1000))},
      {"hostile-token-spaces-semicolons.log", repeat_to_size("", "token" + spaces(1000) + ";")},
      {"hostile-authkey-spaces-semicolons.log", repeat_to_size("", "authKey" + spaces(1000) + ";")},
      {"hostile-token-nbsp.log", repeat_to_size("", "token" + spaces(500, nbsp))},
      {"hostile-authkey-spaces.log", repeat_to_size("", "authKey" + spaces(1000))},
      {"hostile-password-spaces.log", repeat_to_size("", "\"pass\"" + spaces(1000))},
      {"hostile-cookie-spaces.log", repeat_to_size("", "Cookie" + spaces(1000))},
      {"hostile-cookie-line-ends.log", repeat_to_size("Cookie:", "\r\n")},
      {"hostile-scheme-hosts.log", repeat_to_size("", "http://h:")},
      {"hostile-scheme-hosts-spaced.log", repeat_to_size("", "socks5h://proxy.lan:pw/x?y#z ")},
      {"hostile-curl-users.log", repeat_to_size("", "-u=a.")},
      {"hostile-curl-quoted.log", repeat_to_size("", "-u 'a:")},
      {"hostile-xbox.log", repeat_to_size("", "XBL3.0 x=")},
      {"hostile-basic.log", repeat_to_size("", "Basic QWxh+")},
      {"hostile-bearer.log", repeat_to_size("", "bearer ")},
      {"hostile-query-values.log", repeat_to_size("", "?code=")},
      {"hostile-query-quotes.log", repeat_to_size("", "&state=\"x")},
      {"hostile-auth-fields.log", repeat_to_size("", " auth=")},
      {"hostile-word-values.log", repeat_to_size("?sid=", "ab_cd-ef")},
      {"hostile-bang-run.log", repeat_to_size("", "a.b!")},
      {"hostile-jwt-pieces.log", repeat_to_size("", "eyJa-")},
      {"hostile-jwt-dots.log", repeat_to_size("eyJa", ".eyJa-b")},
      {"hostile-uuid-pieces.log", repeat_to_size("", "0123abcd-")},
      {"hostile-email-local-part.log", repeat_to_size("", "a%")},
      {"hostile-email-domains.log", repeat_to_size("", "a@b.c-")},
      {"hostile-user-folders.log", repeat_to_size("", "C:/Users/")},
      {"hostile-homes.log", repeat_to_size("", "/home/")},
      {"hostile-blanks.log", std::string(kSize, ' ')},
      {"hostile-nbsp.log", repeat_to_size("", nbsp)},
      {"hostile-line-ends.log", std::string(kSize, '\n')},
      {"hostile-digits.log", std::string(kSize, '7')},
      {"hostile-slashes.log", std::string(kSize, '/')},
      {"hostile-quotes.log", std::string(kSize, '"')},
      {"hostile-equals.log", std::string(kSize, '=')},
      {"hostile-dashes.log", std::string(kSize, '-')},
      {"hostile-percents.log", std::string(kSize, '%')},
      {"hostile-colons.log", std::string(kSize, ':')},
      {"hostile-ats.log", std::string(kSize, '@')},
      {"hostile-accents.log", repeat_to_size("", "\u00e9")},
  };
  // Every rule's own beginning, each repeated without what would complete it.
  const char* kPrefixes[] = {"c:\\Users\\", "authorization:", "set-cookie=", "https://u:", "--proxy-user ", "basic ",
                             "access_token=", "sessionKey%3D", "passwd=", "%3Fsig%3D", "auth%3D", "eyJ", "XBL3.0 ",
                             "--token ", "\"pwd\":\"", "-U \"u:"};
  for (const char* prefix : kPrefixes) {
    std::string name = "hostile-prefix-";
    for (const char* c = prefix; *c != 0; ++c)
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) name += *c;
    list.push_back({name + ".log", repeat_to_size("", prefix)});
  }
  return list;
}

// The input at `path` when it is a regular file within kReadLimit; nothing, with the reason on standard error,
// otherwise. A FIFO or a device at the name is neither waited on nor read.
std::optional<std::string> read(const fs::path& path) {
  quillon::files::BoundedRead input = quillon::files::read_regular_file(path, kReadLimit);
  switch (input.status) {
    case quillon::files::ReadStatus::read:
      return std::move(input.bytes);
    case quillon::files::ReadStatus::not_regular:
      std::fprintf(stderr, "bench_reports: %s: not a regular file, skipped\n", path.c_str());
      break;
    case quillon::files::ReadStatus::too_large:
      std::fprintf(stderr, "bench_reports: %s: larger than %llu bytes, skipped\n", path.c_str(),
                   static_cast<unsigned long long>(kReadLimit));
      break;
    case quillon::files::ReadStatus::missing:
    case quillon::files::ReadStatus::failed:
      std::fprintf(stderr, "bench_reports: %s: %s\n", path.c_str(), std::strerror(input.error ? input.error : ENOENT));
      break;
  }
  return std::nullopt;
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_reports --write <folder>   write the realistic and hostile inputs into <folder>\n"
    "       bench_reports --redact <file>    print the redaction of <file>\n"
    "       bench_reports --rules <file>     time each rule on <file>, with its reads per byte\n"
    "       bench_reports <folder>           time the whole redaction of every file in <folder>\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--write") {
    std::error_code error;
    fs::create_directories(argv[2], error);
    for (const Input& input : inputs()) {
      std::ofstream out(fs::path(argv[2]) / input.name, std::ios::binary);
      if (!(out << input.text)) {
        std::fprintf(stderr, "bench_reports: cannot write %s in %s\n", input.name.c_str(), argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--redact") {
    const std::optional<std::string> text = read(argv[2]);
    if (!text) return 1;
    auto redacted = quillon::reports::try_redact_report_text(*text, "/home/ana");
    if (!redacted) return 1;
    std::fwrite(redacted->data(), 1, redacted->size(), stdout);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--rules") {
    namespace detail = quillon::reports::detail;
    std::optional<std::string> input = read(argv[2]);
    if (!input) return 1;
    std::string text = std::move(*input);
    for (const detail::RedactionRule& rule : detail::redaction_rules()) {
      double best = 0;
      std::uint64_t work = 0;
      std::string out;
      std::string scratch(text.size() * 2, ' ');
      for (int run = 0; run < 3; ++run) {
        out = text;
        auto start = std::chrono::steady_clock::now();
        bool done =
            detail::apply_redaction_rule(rule, out, scratch, "/home/ana", detail::redaction_budget(out.size()), &work);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!done) std::printf("%s failed\n", std::string(rule.name).c_str());
        if (run == 0 || ms < best) best = ms;
      }
      std::printf("%-16s %8.2f ms %6.2f read/byte\n", std::string(rule.name).c_str(), best,
                  static_cast<double>(work) / static_cast<double>(std::max<std::size_t>(text.size(), 1)));
      text = std::move(out);
    }
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(argv[1], error), end; !error && it != end; it.increment(error)) {
    files.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "bench_reports: %s: %s\n", argv[1], error.message().c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::optional<std::string> input = read(file);
    if (!input) continue;
    const std::string& text = *input;
    double best = 0;
    std::size_t out_size = 0;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      auto redacted = quillon::reports::try_redact_report_text(text, "/home/ana");
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!redacted) {
        std::printf("%s failed\n", file.filename().c_str());
        break;
      }
      out_size = redacted->size();
      if (run == 0 || ms < best) best = ms;
    }
    std::printf("%s %.2f %zu\n", file.filename().c_str(), best, out_size);
  }
  return 0;
}
