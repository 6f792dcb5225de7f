#pragma once

#include "common/outcome.h"

// The answer of a sign-in operation: its value, or the failure text that travels unchanged to the
// interface (the launcher's common `Outcome`).
namespace quillon::auth {

using quillon::Failed;
using quillon::Outcome;

}  // namespace quillon::auth
