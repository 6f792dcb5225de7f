/*
 * One process-wide store behind a mutex: the getter builds the Secret Service store when none is
 * set, and the scoped guard swaps in a replacement, restoring the earlier one when destroyed.
 */
#include "platform/secret_backend.h"

#include <mutex>
#include <utility>

#include "platform/libsecret_backend.h"

namespace quillon::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<SecretBackend> g_backend;

}  // namespace

std::shared_ptr<SecretBackend> secret_backend() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) g_backend = std::make_shared<LibsecretBackend>();
  return g_backend;
}

void set_secret_backend(std::shared_ptr<SecretBackend> backend) {
  std::lock_guard lock(g_mutex);
  g_backend = std::move(backend);
}

ScopedSecretBackend::ScopedSecretBackend(std::shared_ptr<SecretBackend> replacement) {
  std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_backend, std::move(replacement));
}

ScopedSecretBackend::~ScopedSecretBackend() {
  std::lock_guard lock(g_mutex);
  // Nested guards must end in reverse order of creation, or a stale store comes back.
  g_backend = std::move(previous_);
}

}  // namespace quillon::platform
