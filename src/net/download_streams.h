#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "runtime/stream.h"

// The bounded download streams of an installation's preparation: asset objects (32 in flight), game
// libraries and loader libraries (12 each). Jobs start in list order and results come out in completion
// order; dropping a stream stops its downloads at their next wait point. Each stream is one download step:
// its transfers share one speed floor (speed_floor.h), which also ends all of them when one finds the disk full.
namespace quillon::net {

inline constexpr std::size_t kAssetStreamLimit = 32;
inline constexpr std::size_t kLibraryStreamLimit = 12;
inline constexpr std::size_t kLoaderLibraryStreamLimit = 12;

struct AssetTask {
  std::string hash;  // the object's SHA-1 in hex, also its checksum spec
  std::string url;
  std::filesystem::path target;
  bool existed = false;  // the target was present when the task was made
};

struct LibraryTask {
  std::string name;
  std::string url;  // may be empty for loader libraries
  std::filesystem::path target;
  std::optional<std::string> sha1;
  std::uint64_t size = 0;  // 0 when not given
};

struct DownloadedFileEntry {
  std::string id;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> sha1;
  friend bool operator==(const DownloadedFileEntry&, const DownloadedFileEntry&) = default;
};

struct AssetResult {
  std::optional<AssetTask> task;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct LibraryResult {
  std::optional<DownloadedFileEntry> entry;
  std::string error;
  bool ok() const { return error.empty(); }
};

// One task, its transfers measured by `floor` (the step's; nothing: a step of its own).
AssetResult fetch_asset_object(const HttpClient& client, const AssetTask& task,
                               const std::shared_ptr<SpeedFloor>& floor = {});
LibraryResult fetch_library(const HttpClient& client, const LibraryTask& task,
                            const std::shared_ptr<SpeedFloor>& floor = {});
LibraryResult fetch_loader_library(const HttpClient& client, const LibraryTask& task,
                                   const std::shared_ptr<SpeedFloor>& floor = {});

using AssetStream = runtime::BoundedStream<AssetResult>;
using LibraryStream = runtime::BoundedStream<LibraryResult>;

// The client must outlive the stream.
std::unique_ptr<AssetStream> asset_object_stream(std::vector<AssetTask> tasks, const HttpClient& client,
                                                 std::size_t limit = kAssetStreamLimit);
std::unique_ptr<LibraryStream> library_stream(std::vector<LibraryTask> tasks, const HttpClient& client);
std::unique_ptr<LibraryStream> loader_library_stream(std::vector<LibraryTask> tasks, const HttpClient& client);

}  // namespace quillon::net
