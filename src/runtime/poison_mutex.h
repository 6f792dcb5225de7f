#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quillon::runtime {

// A mutex around a value that remembers when a holder left by an exception: later lockers learn that the
// value may be half-changed ("poisoned") and decide what that means for them. The lock is still granted.
// With `Mutex` = std::shared_mutex, read() grants shared access to readers, which never poison.
template <class T, class Mutex = std::mutex>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_;
  };

  class LockResult {
   public:
    bool poisoned() const { return poisoned_; }
    Guard& guard() { return guard_; }
    T& operator*() { return *guard_; }
    T* operator->() { return guard_.operator->(); }

   private:
    friend class PoisonMutex;
    LockResult(Guard guard, bool poisoned) : guard_(std::move(guard)), poisoned_(poisoned) {}
    Guard guard_;
    bool poisoned_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  LockResult lock() {
    Guard guard(*this);
    return LockResult(std::move(guard), poisoned_.load());
  }

  // Shared access: many readers at once, none while a lock() is held.
  class ReadResult {
   public:
    bool poisoned() const { return poisoned_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class PoisonMutex;
    ReadResult(const T& value, std::shared_lock<Mutex> lock, bool poisoned)
        : value_(&value), lock_(std::move(lock)), poisoned_(poisoned) {}
    const T* value_;
    std::shared_lock<Mutex> lock_;
    bool poisoned_;
  };

  ReadResult read()
    requires requires(Mutex& m) { m.lock_shared(); }
  {
    std::shared_lock<Mutex> lock(mutex_);
    return ReadResult(value_, std::move(lock), poisoned_.load());
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }
  // Test hook: behave as if a holder had failed.
  void poison() { poisoned_.store(true); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quillon::runtime
