#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The operating system's store of secrets, seen as entries named by (service, account) whose values are
// texts. The launcher uses the Secret Service; tests put an in-memory store in its place.
namespace quillon::platform {

struct SecretLookup {
  enum class Status { found, missing, failed };
  Status status = Status::missing;
  std::string value;  // when found
  std::string error;  // the store's own text, when failed
};

struct SecretRemoval {
  enum class Status { removed, missing, failed };
  Status status = Status::missing;
  std::string error;  // when failed
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // Checks that the store accepts an entry of this name; the store's text when it refuses.
  virtual std::optional<std::string> open(std::string_view service, std::string_view account) = 0;
  virtual SecretLookup read(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its value; the store's text on failure.
  virtual std::optional<std::string> write(std::string_view service, std::string_view account,
                                           std::string_view value) = 0;
  virtual SecretRemoval remove(std::string_view service, std::string_view account) = 0;
};

// The store of this process. The Secret Service one is made on first use unless another was set.
std::shared_ptr<SecretBackend> secret_backend();
void set_secret_backend(std::shared_ptr<SecretBackend> backend);

// Replaces the process store while alive (tests inject an in-memory store with it).
class ScopedSecretBackend {
 public:
  explicit ScopedSecretBackend(std::shared_ptr<SecretBackend> replacement);
  ~ScopedSecretBackend();
  ScopedSecretBackend(const ScopedSecretBackend&) = delete;
  ScopedSecretBackend& operator=(const ScopedSecretBackend&) = delete;

 private:
  std::shared_ptr<SecretBackend> previous_;
};

}  // namespace quillon::platform
