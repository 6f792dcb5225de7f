#pragma once
// Stand-ins and names that several core test files share.
#include <cstdint>
#include <string>

#include "core/command_context.h"

namespace quillon::core::test {

// A machine of 16 GiB and 8 logical processors.
class FixedSystem final : public SystemQueries {
 public:
  QueryResult<std::uint64_t> total_memory_mb() const override { return {16384u, {}}; }
  QueryResult<std::uint32_t> logical_processors() const override { return {8u, {}}; }
};

// The instance that the modpack command tests install.
inline const std::string kCobble = "quillon-cobble";

}  // namespace quillon::core::test
