#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/command_context.h"

namespace quillon::core {

// Reply of `system_memory_info`; figures in MiB.
struct SystemMemoryInfo {
  std::uint64_t total_mb = 0;
  std::uint32_t recommended_max_mb = 0;
  std::uint32_t min_mb = 0;
  std::uint32_t step_mb = 0;
};

// Reply of `edition_recommendation`.
struct EditionRecommendation {
  std::string edition;  // "light" or "full"
  std::uint64_t total_memory_mb = 0;
  std::uint32_t logical_cores = 0;
};

// The recommended maximum memory for the game on a computer with `total_mb` MiB: the smaller of three
// quarters of the total and the total less a reserve (2048 below 16384, else 4096), at least 1024, rounded
// down to a multiple of 512.
std::uint32_t recommended_max_for_total(std::uint64_t total_mb);

// The memory advice; a failed memory query counts as 16384 MiB. Never fails.
SystemMemoryInfo recommended_memory(const SystemQueries& system);

// The edition advice: "light" when the memory is below 12288 MiB or fewer than 6 logical processors, else
// "full". Fails with the system's text when a query fails, and with a fixed text for a processor count of 0.
std::variant<EditionRecommendation, std::string> recommend_edition(const SystemQueries& system);

// Writers of the two replies as compact JSON.
std::string to_json(const SystemMemoryInfo& info);
std::string to_json(const EditionRecommendation& advice);

// The queries of this computer: MemTotal of /proc/meminfo (sysinfo when that cannot be read) and the number
// of processors online.
class LinuxSystemQueries final : public SystemQueries {
 public:
  QueryResult<std::uint64_t> total_memory_mb() const override;
  QueryResult<std::uint32_t> logical_processors() const override;
};

}  // namespace quillon::core
