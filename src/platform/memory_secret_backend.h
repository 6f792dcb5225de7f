#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_backend.h"

// An in-memory credential store for tests, with failure injection. Thread-safe. Any module's tests can put
// it in place of the Secret Service with ScopedSecretBackend.
namespace quillon::platform {

class MemorySecretBackend : public SecretBackend {
 public:
  enum class Operation { open, read, write, remove };
  // Called before every operation with its entry; a text makes the operation fail with that text.
  using Fault = std::function<std::optional<std::string>(Operation, const std::string& service,
                                                          const std::string& account)>;

  std::optional<std::string> open(std::string_view service, std::string_view account) override;
  SecretLookup read(std::string_view service, std::string_view account) override;
  std::optional<std::string> write(std::string_view service, std::string_view account,
                                   std::string_view value) override;
  SecretRemoval remove(std::string_view service, std::string_view account) override;

  void set_fault(Fault fault);
  // The write that comes after `successful_writes` further successful ones fails with `error`, once.
  void fail_write_after(std::size_t successful_writes, std::string error);

  // Direct access that bypasses faults.
  std::map<std::pair<std::string, std::string>, std::string> entries() const;
  std::optional<std::string> value(const std::string& service, const std::string& account) const;
  void put(const std::string& service, const std::string& account, std::string value);
  std::size_t write_count() const;

 private:
  std::optional<std::string> fault_for(Operation operation, std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  Fault fault_;
  std::optional<std::size_t> writes_before_failure_;
  std::string write_failure_;
  std::size_t write_count_ = 0;
};

}  // namespace quillon::platform
