/*
 * Provides an in-memory SecretBackend whose entries sit in a std::map keyed by (service, account).
 * One mutex guards the entries, the fault hook, the write countdown and the write counter. Each
 * backend operation takes the lock, asks `fault_for` whether to fail, and only then touches the
 * map, so an injected failure leaves the entries unchanged. The direct helpers lock too but never
 * consult `fault_for`.
 */
#include "platform/memory_secret_backend.h"

namespace quillon::platform {

// The countdown runs before the hook and is decremented even when the hook then fails the write.
// Example: fail_write_after(2, "x"): the first write takes it from 2 to 1, the second from 1 to 0,
// and the third sees 0, clears it and fails with "x". Later writes are unaffected.
std::optional<std::string> MemorySecretBackend::fault_for(Operation operation, std::string_view service,
                                                          std::string_view account) {
  // Called with mutex_ held; the hook must not call back into this object.
  if (operation == Operation::write && writes_before_failure_) {
    if (*writes_before_failure_ == 0) {
      writes_before_failure_.reset();
      return write_failure_;
    }
    --*writes_before_failure_;
  }
  // The hook gets owned copies of the names.
  if (fault_) return fault_(operation, std::string(service), std::string(account));
  return std::nullopt;
}

std::optional<std::string> MemorySecretBackend::open(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  return fault_for(Operation::open, service, account);
}

SecretLookup MemorySecretBackend::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = fault_for(Operation::read, service, account)) {
    return {SecretLookup::Status::failed, {}, *error};
  }
  auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return {SecretLookup::Status::missing, {}, {}};
  return {SecretLookup::Status::found, found->second, {}};
}

std::optional<std::string> MemorySecretBackend::write(std::string_view service, std::string_view account,
                                                      std::string_view value) {
  std::lock_guard lock(mutex_);
  if (auto error = fault_for(Operation::write, service, account)) return error;
  // Overwrites any earlier value. Only writes that passed every fault are counted, and `put` is
  // never counted.
  entries_[{std::string(service), std::string(account)}] = std::string(value);
  ++write_count_;
  return std::nullopt;
}

SecretRemoval MemorySecretBackend::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto error = fault_for(Operation::remove, service, account)) {
    return {SecretRemoval::Status::failed, *error};
  }
  // erase returns 0 or 1 for a map, so a second remove of the same entry reports missing.
  const bool erased = entries_.erase({std::string(service), std::string(account)}) > 0;
  return {erased ? SecretRemoval::Status::removed : SecretRemoval::Status::missing, {}};
}

void MemorySecretBackend::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

void MemorySecretBackend::fail_write_after(std::size_t successful_writes, std::string error) {
  std::lock_guard lock(mutex_);
  // Replaces any countdown already running.
  writes_before_failure_ = successful_writes;
  write_failure_ = std::move(error);
}

std::map<std::pair<std::string, std::string>, std::string> MemorySecretBackend::entries() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so the caller can read it while other threads keep writing.
  return entries_;
}

std::optional<std::string> MemorySecretBackend::value(const std::string& service,
                                                      const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find({service, account});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretBackend::put(const std::string& service, const std::string& account, std::string value) {
  std::lock_guard lock(mutex_);
  entries_[{service, account}] = std::move(value);
}

std::size_t MemorySecretBackend::write_count() const {
  std::lock_guard lock(mutex_);
  return write_count_;
}

}  // namespace quillon::platform
