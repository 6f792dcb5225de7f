#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace quillon::runtime {

// A mutex around a value that remembers when a holder left by an exception: later lockers learn that the
// value may be half-changed ("poisoned") and decide what that means for them. The lock is still granted.
template <class T>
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
    std::unique_lock<std::mutex> lock_;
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

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }
  // Test hook: behave as if a holder had failed.
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quillon::runtime
