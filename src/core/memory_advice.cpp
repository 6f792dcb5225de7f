/*
 * Works out the memory and edition advice from a SystemQueries, formats the two replies as JSON,
 * and implements the queries for Linux. `recommended_memory` never fails: a failed memory query
 * falls back to 16384 MiB and its error text is dropped. `recommend_edition` passes a failed
 * query's text through, and turns an unknown processor count into a fixed text.
 */
#include "core/memory_advice.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

namespace quillon::core {

namespace {
constexpr std::uint64_t kFallbackTotalMb = 16384;
constexpr std::uint32_t kMinMb = 1024;
constexpr std::uint32_t kStepMb = 512;
constexpr const char* kUnknownThreads = "the number of hardware threads is not known for the target platform";
}  // namespace

std::uint32_t recommended_max_for_total(std::uint64_t total) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of overflowing for huge totals. With total 6000: 3/4 gives 4500, the reserve
  // is 2048, so headroom is 3952 and the candidate is 3952, rounded to 3584. With total 32768:
  // 24576 against 28672, giving 24576.
  const std::uint64_t triple = total > kMax64 / 3 ? kMax64 : total * 3;
  const std::uint64_t three_quarters = triple / 4;
  const std::uint64_t reserve = total < 16384 ? 2048 : 4096;
  const std::uint64_t headroom = total < reserve ? 0 : total - reserve;
  std::uint64_t candidate = std::min(three_quarters, headroom);
  // A small total such as 1500 gives headroom 0 and is lifted to 1024; since 1024 is a multiple of
  // 512, the rounding below never takes the result under the minimum.
  if (candidate <= kMinMb) candidate = kMinMb;
  candidate -= candidate % kStepMb;
  // Caps the result for totals whose candidate would not fit in 32 bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(candidate, std::numeric_limits<std::uint32_t>::max()));
}

SystemMemoryInfo recommended_memory(const SystemQueries& system) {
  const auto total = system.total_memory_mb();
  SystemMemoryInfo info;
  info.total_mb = total.value.value_or(kFallbackTotalMb);
  info.recommended_max_mb = recommended_max_for_total(info.total_mb);
  info.min_mb = kMinMb;
  info.step_mb = kStepMb;
  return info;
}

std::variant<EditionRecommendation, std::string> recommend_edition(const SystemQueries& system) {
  const auto total = system.total_memory_mb();
  if (!total.value) return total.error;
  const auto cores = system.logical_processors();
  // An empty error text is replaced by the fixed text, so the failure always has a message.
  if (!cores.value) return cores.error.empty() ? std::string(kUnknownThreads) : cores.error;
  if (*cores.value == 0) return std::string(kUnknownThreads);
  EditionRecommendation advice;
  advice.total_memory_mb = *total.value;
  advice.logical_cores = *cores.value;
  // For example, 16384 MiB with 4 logical cores gives "light", because fewer than 6 cores is
  // enough.
  advice.edition = (advice.total_memory_mb < 12288 || advice.logical_cores < 6) ? "light" : "full";
  return advice;
}

std::string to_json(const SystemMemoryInfo& info) {
  return fmt::format(R"({{"total_mb":{},"recommended_max_mb":{},"min_mb":{},"step_mb":{}}})", info.total_mb,
                     info.recommended_max_mb, info.min_mb, info.step_mb);
}

std::string to_json(const EditionRecommendation& advice) {
  // The edition is one of two fixed words, so it needs no escaping.
  return fmt::format(R"({{"edition":"{}","total_memory_mb":{},"logical_cores":{}}})", advice.edition,
                     advice.total_memory_mb, advice.logical_cores);
}

QueryResult<std::uint64_t> LinuxSystemQueries::total_memory_mb() const {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    // rfind at position 0 only matches a line that starts with "MemTotal:".
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    std::string unit;
    // Shifting the kB figure right by 10 gives MiB. A MemTotal line that fails to parse, or uses
    // another unit, ends the scan and falls back to sysinfo.
    if (fields >> kib >> unit && unit == "kB") return {kib >> 10, {}};
    break;
  }
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return {std::nullopt, std::strerror(errno)};
  // The 128-bit product keeps totalram times mem_unit from overflowing before it is converted to
  // MiB.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(si.totalram) * si.mem_unit;
  return {static_cast<std::uint64_t>(bytes >> 20), {}};
}

QueryResult<std::uint32_t> LinuxSystemQueries::logical_processors() const {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed sysconf (-1) or a count of 0 is reported as 0 with no error text, which
  // recommend_edition turns into kUnknownThreads.
  if (count <= 0) return {0u, {}};
  return {static_cast<std::uint32_t>(std::min<long>(count, std::numeric_limits<std::uint32_t>::max())), {}};
}

}  // namespace quillon::core
