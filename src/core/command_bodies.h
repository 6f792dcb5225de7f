#pragma once

#include <memory>

#include "common/time.h"
#include "core/app_handle.h"
#include "core/arguments.h"
#include "core/body_result.h"
#include "core/command_context.h"
#include "core/command_table.h"

namespace quillon::core {

// What the command bodies reach of the outside world; shared by every task of one dispatcher.
struct CommandServices {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const SystemQueries> system;
  Opener open;
  std::shared_ptr<const Clock> clock;
};

// Runs the body of one command with its decoded arguments.
BodyResult run_command_body(const CommandServices& services, Command id, const Arguments& args);

// The answer of a command whose body is not part of the launcher yet.
BodyResult body_not_available(Command id);

}  // namespace quillon::core
