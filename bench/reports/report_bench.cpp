// Time of the report redaction on 2 MiB logs: one of realistic game output and several hostile ones.
//
//   bench_reports --write <folder>   writes the inputs (realistic.log and hostile-*.log) into the folder
//   bench_reports <folder>           redacts each input of the folder, prints "<name> <best of 3 in ms>"
//   bench_reports --redact <file>    writes the redacted file to standard output (home "/home/ana")
//
// bench/reports/compare.sh runs both and the same substitutions in perl, and prints the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reports/redaction.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 2 * 1024 * 1024;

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

std::string repeat_to_size(const std::string& head, const std::string& piece) {
  std::string out = head;
  while (out.size() < kSize) out += piece;
  out.resize(kSize);
  return out;
}

struct Input {
  std::string name;
  std::string text;
};

std::vector<Input> inputs() {
  return {
      {"realistic.log", realistic()},
      {"hostile-token-run.log", std::string(kSize, 'A')},
      {"hostile-a-dots.log", repeat_to_size("a", ".")},
      {"hostile-token-prefixes.log", repeat_to_size("", "token:")},
      {"hostile-spaced-token-prefixes.log", repeat_to_size("", "token: ")},
      {"hostile-open-quotes.log", repeat_to_size("", "token:\"x ")},
  };
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") {
    for (const Input& input : inputs()) std::ofstream(fs::path(argv[2]) / input.name, std::ios::binary) << input.text;
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--redact") {
    auto redacted = quillon::reports::try_redact_report_text(read(argv[2]), "/home/ana");
    if (!redacted) return 1;
    std::fwrite(redacted->data(), 1, redacted->size(), stdout);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_reports --write <folder> | --redact <file> | <folder>\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1])) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string text = read(file);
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
