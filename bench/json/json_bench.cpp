// Reading a local database document of about 1 MB into records with the launcher's reader, against
// nlohmann::json::parse alone (which only builds a tree) on the same text. Prints both times and the ratio.
//
//   bench_json [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "instances/install_state.h"
#include "instances/instance_types.h"
#include "json/json.h"

namespace bench {

using namespace quillon;
using instances::BedrockConnectionInfo;
using instances::InstanceEdition;
using instances::InstanceInstallState;
using instances::InstanceStatus;

// Records of the database's shape (the instance record, manifests with their file lists, install states).
struct Instance {
  // The names here differ from the JSON keys only in is_public, which is bound to "public" in the
  // record below.
  std::string uuid, display_name, launcher_label, description, thumbnail_uid, icon_uid, minecraft_version, loader,
      loader_version, fabric_loader_version;
  bool is_public = false, premium_only = false, access_locked = false;
  std::optional<std::string> access_lock_reason;
  std::uint32_t online_players = 0;
  bool archived = false;
  InstanceStatus status = InstanceStatus::Ready;
  std::uint64_t size = 0;
  std::string created_at, updated_at;
  std::vector<std::string> tags;
  std::optional<std::uint8_t> progress;
  std::optional<std::uint32_t> release_version;
  std::optional<std::string> current_release_id;
  std::optional<bool> draft_dirty;
  std::optional<std::string> server_address;
  std::vector<InstanceEdition> available_editions;
  std::optional<InstanceEdition> default_edition;
  std::unordered_map<std::string, std::string> packwiz_urls;
  std::optional<BedrockConnectionInfo> bedrock_info;
};

// source, project_id and file_id are set only for the even-numbered files in document(), so half
// the files leave them unset.
struct File {
  std::string path, url;
  std::uint64_t size = 0;
  std::string checksum;
  std::optional<std::string> source, project_id, file_id;
  std::optional<std::unordered_map<std::string, std::string>> hashes;
};

struct Manifest {
  std::string instance_uuid;
  std::optional<InstanceEdition> edition;
  std::string minecraft_version;
  std::uint8_t java_version = 0;
  std::uint32_t memory_mb = 0;
  std::vector<std::string> launch_args;
  std::vector<File> files;
};

// The three top-level lists of the document. The document's "access_codes" and "members" keys have
// no member here.
struct Db {
  std::vector<Instance> instances;
  std::vector<Manifest> manifests;
  std::vector<InstanceInstallState> install_states;
};

// There is one overload per record type, picked by its Tag argument. The record is built once in a
// function-local static and returned by reference.
const json::Record<Instance>& json_record(json::Tag<Instance>) {
  using I = Instance;
  // Each field binds a JSON key to a member. Where a third argument is given, it says how a
  // missing key is handled: default_to names the value to use, as with "fabric" for loader. The
  // four release and draft fields are marked absent_none instead of defaulted.
  static const auto r = json::Record<I>("QuillonInstance")
                            .field("uuid", &I::uuid)
                            .field("display_name", &I::display_name)
                            .field("launcher_label", &I::launcher_label, json::defaulted)
                            .field("description", &I::description)
                            .field("thumbnail_uid", &I::thumbnail_uid)
                            .field("icon_uid", &I::icon_uid)
                            .field("minecraft_version", &I::minecraft_version)
                            .field("loader", &I::loader, json::default_to(std::string("fabric")))
                            .field("loader_version", &I::loader_version, json::default_to(std::string("0.16.14")))
                            .field("fabric_loader_version", &I::fabric_loader_version)
                            .field("public", &I::is_public)
                            .field("premium_only", &I::premium_only, json::defaulted)
                            .field("access_locked", &I::access_locked, json::defaulted)
                            .field("access_lock_reason", &I::access_lock_reason, json::defaulted)
                            .field("online_players", &I::online_players, json::defaulted)
                            .field("archived", &I::archived)
                            .field("status", &I::status)
                            .field("size", &I::size)
                            .field("created_at", &I::created_at)
                            .field("updated_at", &I::updated_at)
                            .field("tags", &I::tags)
                            .field("progress", &I::progress, json::absent_none)
                            .field("release_version", &I::release_version, json::absent_none)
                            .field("current_release_id", &I::current_release_id, json::absent_none)
                            .field("draft_dirty", &I::draft_dirty, json::absent_none)
                            .field("server_address", &I::server_address, json::defaulted)
                            .field("available_editions", &I::available_editions, json::defaulted)
                            .field("default_edition", &I::default_edition, json::defaulted)
                            .field("packwiz_urls", &I::packwiz_urls, json::defaulted)
                            .field("bedrock_info", &I::bedrock_info, json::defaulted);
  return r;
}

const json::Record<File>& json_record(json::Tag<File>) {
  // path, url, size and checksum have no absence option. The four optional members are all marked
  // defaulted.
  static const auto r = json::Record<File>("ManifestFile")
                            .field("path", &File::path)
                            .field("url", &File::url)
                            .field("size", &File::size)
                            .field("checksum", &File::checksum)
                            .field("source", &File::source, json::defaulted)
                            .field("project_id", &File::project_id, json::defaulted)
                            .field("file_id", &File::file_id, json::defaulted)
                            .field("hashes", &File::hashes, json::defaulted);
  return r;
}

const json::Record<Manifest>& json_record(json::Tag<Manifest>) {
  // Only edition has an absence option. The other six keys are listed without one.
  static const auto r = json::Record<Manifest>("InstanceManifest")
                            .field("instance_uuid", &Manifest::instance_uuid)
                            .field("edition", &Manifest::edition, json::defaulted)
                            .field("minecraft_version", &Manifest::minecraft_version)
                            .field("java_version", &Manifest::java_version)
                            .field("memory_mb", &Manifest::memory_mb)
                            .field("launch_args", &Manifest::launch_args)
                            .field("files", &Manifest::files);
  return r;
}

const json::Record<Db>& json_record(json::Tag<Db>) {
  // All three lists are marked defaulted.
  static const auto r = json::Record<Db>("LocalBackendDb")
                            .field("instances", &Db::instances, json::defaulted)
                            .field("manifests", &Db::manifests, json::defaulted)
                            .field("install_states", &Db::install_states, json::defaulted);
  return r;
}

// About 1 MB in the database file's indented form, with undeclared lists ("access_codes", "members") that
// the reader skips.
const std::string& document() {
  // Runs once, on the first call to document(). Every benchmark and the reporter then share the
  // same text.
  static const std::string text = [] {
    Db db;
    // Of the 220 instances, those with i divisible by 3 (74 of them) are private and the other 146
    // are public. online_players grows by 7 per instance, reaching 1,533 at i = 219.
    for (int i = 0; i < 220; ++i) {
      Instance in;
      in.uuid = "0b7c6a3e-2f1d-4c55-9a0e-" + std::to_string(100000000000 + i);
      // Accented letters, escaped quotes and slashes give the writer and reader string escapes to
      // handle.
      in.display_name = "Servidor de la comunidad número " + std::to_string(i);
      in.description = "Una instancia con mods de aventura, construcción y exploración; \"edición\" " +
                       std::to_string(i) + " con mapas/recursos propios.";
      in.thumbnail_uid = "thumb-" + std::to_string(i);
      in.icon_uid = "icon-" + std::to_string(i);
      in.minecraft_version = "1.21.1";
      in.loader = "fabric";
      in.loader_version = "0.16.14";
      in.fabric_loader_version = "0.16.14";
      in.is_public = i % 3 != 0;
      in.online_players = static_cast<std::uint32_t>(i * 7);
      in.status = InstanceStatus::Ready;
      in.size = 1234567890ull + static_cast<std::uint64_t>(i);
      in.created_at = "2025-03-01T09:05:00.123+00:00";
      in.updated_at = "2025-03-02T10:15:30+00:00";
      in.tags = {"aventura", "tecnologia", "magia"};
      in.release_version = static_cast<std::uint32_t>(i);
      in.current_release_id = "rel-" + std::to_string(i);
      in.available_editions = {InstanceEdition::Full, InstanceEdition::Light};
      in.default_edition = InstanceEdition::Full;
      in.packwiz_urls = {{"full", "https://cdn.example.net/packs/" + std::to_string(i) + "/pack.toml"}};
      // Every fourth instance, 55 in all, gets Bedrock connection details.
      if (i % 4 == 0) in.bedrock_info = BedrockConnectionInfo{"Bedrock " + std::to_string(i), "bedrock.example.net", 19132, std::nullopt};
      db.instances.push_back(std::move(in));
    }
    // 12 manifests of 200 files each make 2,400 file records, tied to the first 12 instances'
    // uuids.
    for (int m = 0; m < 12; ++m) {
      Manifest man;
      man.instance_uuid = db.instances[static_cast<std::size_t>(m)].uuid;
      man.edition = InstanceEdition::Full;
      man.minecraft_version = "1.21.1";
      man.java_version = 21;
      man.memory_mb = 6144;
      man.launch_args = {"-XX:+UseG1GC", "-Dfile.encoding=UTF-8"};
      for (int f = 0; f < 200; ++f) {
        File file;
        file.path = "mods/mod-" + std::to_string(m) + "-" + std::to_string(f) + ".jar";
        file.url = "https://cdn.example.net/files/" + std::to_string(m) + "/" + std::to_string(f) + "/mod.jar";
        file.size = 100000u + static_cast<std::uint64_t>(f);
        file.checksum = "sha1:3f786850e387550fdab836ed7e6dc881de23001b";
        if (f % 2 == 0) {
          file.source = "modrinth";
          file.project_id = "AANobbMI";
          file.file_id = std::to_string(4000000 + f);
        }
        man.files.push_back(std::move(file));
      }
      db.manifests.push_back(std::move(man));
    }
    // One Ready install state per instance, matched by uuid and release number.
    for (int s = 0; s < 220; ++s) {
      InstanceInstallState st;
      st.instance_uuid = db.instances[static_cast<std::size_t>(s)].uuid;
      st.status = instances::InstallStatus::Ready;
      st.downloaded = true;
      st.progress = 100;
      st.message = "Listo para jugar";
      st.updated_at = "2025-03-02T10:15:30+00:00";
      st.release_id = "rel-" + std::to_string(s);
      st.release_version = static_cast<std::uint32_t>(s);
      db.install_states.push_back(std::move(st));
    }

    std::string out;
    // Pretty style gives the indented form of the database file, so the reader also crosses its
    // whitespace.
    json::Writer w(out, json::Writer::Style::Pretty);
    w.begin_object();
    w.key("instances");
    json::write(w, db.instances);
    // Written by hand as 100 small objects pointing at the first 100 instances, followed by an
    // empty "members" array. The reader has to skip both.
    w.key("access_codes");
    w.begin_array();
    for (int i = 0; i < 100; ++i) {
      w.begin_object();
      w.key("code");
      w.string("CODE" + std::to_string(i));
      w.key("instance_uuid");
      w.string(db.instances[static_cast<std::size_t>(i)].uuid);
      w.end_object();
    }
    w.end_array();
    w.key("members");
    w.begin_array();
    w.end_array();
    // The keys come in the order instances, access_codes, members, manifests, install_states, so
    // the skipped lists sit between declared ones.
    w.key("manifests");
    json::write(w, db.manifests);
    w.key("install_states");
    json::write(w, db.install_states);
    w.end_object();
    return out;
  }();
  return text;
}

// Text straight to typed Db records in one pass. This is the first of the two figures print_ratio
// compares.
void BM_QuillonReaderIntoRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto db = json::parse<Db>(text);
    if (!db.ok()) state.SkipWithError(db.error().message.c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuillonReaderIntoRecords)->Unit(benchmark::kMillisecond);

// Only builds nlohmann's value tree from the same text. No records are filled, which makes it the
// other side of the ratio.
void BM_NlohmannParseOnly(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond);

// Builds the nlohmann tree and then converts it into Db, showing the cost of going through a tree
// first. It is not part of the printed ratio.
void BM_QuillonFromParsedValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto db = json::from_value<Db>(nlohmann::json::parse(text));
    if (!db.ok()) state.SkipWithError(db.error().message.c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuillonFromParsedValue)->Unit(benchmark::kMillisecond);

void BM_QuillonPrettyWriter(benchmark::State& state) {
  // Parsed once outside the loop, so only the conversion back to indented text is timed.
  auto db = json::parse<Db>(document());
  for (auto _ : state) {
    std::string out = json::to_pretty(*db);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_QuillonPrettyWriter)->Unit(benchmark::kMillisecond);

// Keeps the mean time per iteration of each benchmark for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores the mean seconds per iteration for each error-free run. For example, 2.4 s over 800
  // iterations gives 3 ms. A later run with the same name replaces the earlier entry.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.iterations > 0 && !run.error_occurred)
        times_[run.benchmark_name()] = {run.real_accumulated_time / static_cast<double>(run.iterations),
                                        run.cpu_accumulated_time / static_cast<double>(run.iterations)};
  }
  // Prints nothing unless both compared benchmarks ran without error, for example when
  // --benchmark_filter left one of them out.
  void print_ratio() const {
    auto ours = times_.find("BM_QuillonReaderIntoRecords");
    auto theirs = times_.find("BM_NlohmannParseOnly");
    if (ours == times_.end() || theirs == times_.end()) return;
    std::printf("\ndocument: %zu bytes\n", document().size());
    std::printf("launcher reader into records: %.3f ms (cpu %.3f ms)\n", ours->second.first * 1e3,
                ours->second.second * 1e3);
    std::printf("nlohmann::json::parse alone:  %.3f ms (cpu %.3f ms)\n", theirs->second.first * 1e3,
                theirs->second.second * 1e3);
    // Our time divided by nlohmann's. For example, 3 ms against 4 ms prints 0.75.
    std::printf("ratio launcher/nlohmann: %.2f wall, %.2f cpu (below 1 is faster)\n",
                ours->second.first / theirs->second.first, ours->second.second / theirs->second.second);
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // wall, cpu seconds per iteration
};

}  // namespace bench

// Passing the reporter to RunSpecifiedBenchmarks lets it collect every run's times. print_ratio
// then runs after the last benchmark and before Shutdown.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
