/*
 * Keeps each thread's operation context in a thread-local slot that wait points read, swapped in
 * and restored by scopes, and forwards a parent token's stop into a linked source.
 */
#include "runtime/cancel.h"

namespace quillon::runtime {

namespace {
thread_local Context t_context;
}

const Context& current_context() { return t_context; }

ScopedContext::ScopedContext(Context context) : previous_(t_context) { t_context = std::move(context); }

ScopedContext::~ScopedContext() { t_context = std::move(previous_); }

LinkedStopSource::LinkedStopSource(std::stop_token parent) {
  if (parent.stop_possible()) {
    link_ = std::make_unique<std::stop_callback<Forward>>(parent, Forward{&source_});
  }
}

// Removing the callback first means a parent stop arriving during destruction never reaches a
// destroyed source_.
LinkedStopSource::~LinkedStopSource() { link_.reset(); }

bool discard_requested() { return t_context.stop.stop_requested(); }

void throw_if_discarded() {
  if (t_context.stop.stop_requested()) throw OperationDiscarded();
}

}  // namespace quillon::runtime
