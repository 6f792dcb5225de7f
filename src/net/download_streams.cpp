/*
 * Each task kind becomes a fetch function that runs download_verified_file (without the session)
 * and turns its status into a result, and the stream builders wrap every task in a job of a
 * bounded stream. jobs_of makes one speed floor per stream and hands it to all its jobs, so each
 * stream is one download step. Jobs hold the client by reference.
 */
#include "net/download_streams.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "files/checksum.h"
#include "net/download.h"

namespace quillon::net {

AssetResult fetch_asset_object(const HttpClient& client, const AssetTask& task,
                               const std::shared_ptr<SpeedFloor>& floor) {
  DownloadStatus status = download_verified_file(client, task.url, task.target, task.hash, false, floor);
  if (!status.ok()) return {std::nullopt, status.error};
  // On success the task itself comes back, so the caller still has its hash, target and existed
  // flag.
  return {task, ""};
}

LibraryResult fetch_library(const HttpClient& client, const LibraryTask& task,
                            const std::shared_ptr<SpeedFloor>& floor) {
  VerifiedDownload download{task.url, task.target, task.sha1, std::nullopt, false, floor};
  // The size is checked together with a checksum, where the version document gives both for the artefact.
  if (task.sha1 && task.size > 0) download.expected_size = task.size;
  DownloadStatus status = download_verified_file(client, download);
  if (!status.ok()) return {std::nullopt, status.error};
  return {DownloadedFileEntry{task.name, task.target.string(), task.size, task.sha1}, ""};
}

LibraryResult fetch_loader_library(const HttpClient& client, const LibraryTask& task,
                                   const std::shared_ptr<SpeedFloor>& floor) {
  struct stat st {};
  // A failed stat counts as a missing target; an existing file is kept as it is, without any
  // checksum check.
  if (::stat(task.target.c_str(), &st) != 0) {
    if (task.url.empty()) return {std::nullopt, fmt::format("libreria sin URL y no instalada: {}", task.name)};
    DownloadStatus status = download_verified_file(client, task.url, task.target, task.sha1, false, floor);
    if (!status.ok()) return {std::nullopt, status.error};
  }
  std::uint64_t size = task.size;
  // The size is the file's real size on disk; task.size is used only if this stat fails.
  if (::stat(task.target.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  // The SHA-1 in the entry is always computed from the file, never copied from the task.
  files::HashResult sha1 = files::hash_file_sha1(task.target);
  if (!sha1.ok()) return {std::nullopt, sha1.error};
  return {DownloadedFileEntry{task.name, task.target.string(), size, sha1.hex}, ""};
}

namespace {

// The jobs of one stream: one step, one floor.
template <class Task, class Result, class Fetch>
std::vector<std::function<Result()>> jobs_of(std::vector<Task> tasks, const HttpClient& client, Fetch fetch) {
  std::vector<std::function<Result()>> jobs;
  jobs.reserve(tasks.size());
  // Created once per call, before any job runs, so every job of this stream shares this floor.
  const std::shared_ptr<SpeedFloor> floor = client.new_step_floor();
  for (auto& task : tasks) {
    // Each task is moved into its own job; fetch is a plain function pointer copied by value.
    jobs.push_back([&client, fetch, floor, task = std::move(task)] { return fetch(client, task, floor); });
  }
  return jobs;
}

}  // namespace

std::unique_ptr<AssetStream> asset_object_stream(std::vector<AssetTask> tasks, const HttpClient& client,
                                                 std::size_t limit) {
  return std::make_unique<AssetStream>(limit,
                                       jobs_of<AssetTask, AssetResult>(std::move(tasks), client, &fetch_asset_object));
}

std::unique_ptr<LibraryStream> library_stream(std::vector<LibraryTask> tasks, const HttpClient& client) {
  return std::make_unique<LibraryStream>(kLibraryStreamLimit,
                                         jobs_of<LibraryTask, LibraryResult>(std::move(tasks), client, &fetch_library));
}

std::unique_ptr<LibraryStream> loader_library_stream(std::vector<LibraryTask> tasks, const HttpClient& client) {
  return std::make_unique<LibraryStream>(
      kLoaderLibraryStreamLimit, jobs_of<LibraryTask, LibraryResult>(std::move(tasks), client, &fetch_loader_library));
}

}  // namespace quillon::net
