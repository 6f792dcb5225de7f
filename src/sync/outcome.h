#pragma once

#include "common/outcome.h"

// The answer of a step of the file sync: its value, or the failure text that ends the sync and travels
// unchanged to the interface.
namespace quillon::sync {

using quillon::Failed;
using quillon::Outcome;

}  // namespace quillon::sync
