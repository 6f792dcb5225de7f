/*
 * Tests the memory recommendation and the edition choice against ScriptedSystem, which sets per
 * case the total memory, the processor count and the error text of a failed query. Recommendations
 * come from recommended_max_for_total and recommended_memory, and edition advice comes from
 * recommend_edition, which returns either a recommendation or an error string. The last test runs
 * the real Linux queries on the host machine.
 */
#include "core/memory_advice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillon::core {
namespace {

// When total is empty, total_memory_mb returns no value together with the stored error text.
// Otherwise the error is empty. The processor result is returned exactly as given.
class ScriptedSystem final : public SystemQueries {
 public:
  ScriptedSystem(std::optional<std::uint64_t> total, QueryResult<std::uint32_t> cores, std::string total_error = {})
      : total_(total), cores_(std::move(cores)), total_error_(std::move(total_error)) {}
  QueryResult<std::uint64_t> total_memory_mb() const override { return {total_, total_ ? "" : total_error_}; }
  QueryResult<std::uint32_t> logical_processors() const override { return cores_; }

 private:
  std::optional<std::uint64_t> total_;
  QueryResult<std::uint32_t> cores_;
  std::string total_error_;
};

TEST(MemoryAdvice, RecommendedMaximumForTheWorkedExamples) {
  const struct {
    std::uint64_t total;
    std::uint32_t recommended;
  } cases[] = {{2048, 1024},   {4096, 2048},   {6000, 3584},   {8192, 6144},   {12287, 8704},
               {16383, 11776}, {16384, 12288}, {24000, 17920}, {32768, 24576}, {65536, 49152},
               // Below 2048 the floor of 1024 applies even above the total.
               {0, 1024},      {512, 1024},    {1500, 1024},
               // Three quarters saturate instead of wrapping; the result is capped at the 32-bit maximum.
               {UINT64_MAX, 4294967295u}};
  for (const auto& c : cases) {
    EXPECT_EQ(recommended_max_for_total(c.total), c.recommended) << "total " << c.total;
  }
}

TEST(MemoryAdvice, RecommendedMaximumIsAlwaysAStepMultipleAndAtLeastTheMinimum) {
  // A step of 37 reaches many totals that are not round numbers, from 0 up to just under 70000.
  for (std::uint64_t total = 0; total < 70000; total += 37) {
    const auto value = recommended_max_for_total(total);
    ASSERT_EQ(value % 512, 0u) << total;
    ASSERT_GE(value, 1024u) << total;
  }
}

TEST(MemoryAdvice, SystemMemoryInfoReplyAndFallbackWhenTheQueryFails) {
  // The second case's memory query fails, and the reply is identical to the first. The fallback is
  // therefore a total of 16384 MB.
  EXPECT_EQ(to_json(recommended_memory(ScriptedSystem(16384, {8u, {}}))),
            R"({"total_mb":16384,"recommended_max_mb":12288,"min_mb":1024,"step_mb":512})");
  EXPECT_EQ(to_json(recommended_memory(ScriptedSystem(std::nullopt, {8u, {}}, "Permission denied (os error 13)"))),
            R"({"total_mb":16384,"recommended_max_mb":12288,"min_mb":1024,"step_mb":512})");
}

TEST(MemoryAdvice, EditionFollowsMemoryAndProcessors) {
  const struct {
    std::uint64_t total;
    std::uint32_t cores;
    const char* reply;
  } cases[] = {
      {16384, 8, R"({"edition":"full","total_memory_mb":16384,"logical_cores":8})"},
      {12287, 16, R"({"edition":"light","total_memory_mb":12287,"logical_cores":16})"},
      {12288, 6, R"({"edition":"full","total_memory_mb":12288,"logical_cores":6})"},
      {65536, 4, R"({"edition":"light","total_memory_mb":65536,"logical_cores":4})"},
      {65536, 5, R"({"edition":"light","total_memory_mb":65536,"logical_cores":5})"},
  };
  // Variant index 0 is the recommendation and index 1 is an error text. The rows bound the full
  // edition: 12288 MB with 6 cores gives full, while 12287 MB, or 5 cores even with 65536 MB,
  // gives light.
  for (const auto& c : cases) {
    auto advice = recommend_edition(ScriptedSystem(c.total, {c.cores, {}}));
    ASSERT_EQ(advice.index(), 0u) << c.total << "/" << c.cores;
    EXPECT_EQ(to_json(std::get<EditionRecommendation>(advice)), c.reply);
  }
}

TEST(MemoryAdvice, EditionFailsWithTheQueryTextAndWithoutFallback) {
  auto no_memory = recommend_edition(ScriptedSystem(std::nullopt, {8u, {}}, "Permission denied (os error 13)"));
  // Unlike the memory reply, the edition does not fall back: the query's error text is returned as
  // it is.
  ASSERT_EQ(no_memory.index(), 1u);
  EXPECT_EQ(std::get<std::string>(no_memory), "Permission denied (os error 13)");

  // A count of zero processors is treated as unknown and gives its own error text.
  auto no_cores = recommend_edition(ScriptedSystem(16384, {0u, {}}));
  ASSERT_EQ(no_cores.index(), 1u);
  EXPECT_EQ(std::get<std::string>(no_cores), "the number of hardware threads is not known for the target platform");
}

TEST(MemoryAdvice, LinuxQueriesGiveThisComputersFigures) {
  LinuxSystemQueries system;
  // Real figures from the host, so only a value above zero is checked.
  const auto total = system.total_memory_mb();
  ASSERT_TRUE(total.value) << total.error;
  EXPECT_GT(*total.value, 0u);
  const auto cores = system.logical_processors();
  ASSERT_TRUE(cores.value);
  EXPECT_GT(*cores.value, 0u);
}

}  // namespace
}  // namespace quillon::core
