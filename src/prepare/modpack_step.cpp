#include "prepare/modpack_step.h"

namespace quillon::prepare {

std::optional<std::string> sync_modpack_then_prepare(const ModpackStepRequest& /*request*/) {
  // No versioned modpack sync is wired in yet: every installation counts as up to date.
  return std::nullopt;
}

}  // namespace quillon::prepare
