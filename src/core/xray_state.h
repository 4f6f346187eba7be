#pragma once
// The one piece of shared state: the running Xray child, behind a mutex, and the lock that
// keeps connects from undoing each other. (The kill switch keeps its own lock.)

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "platform/companion.h"

namespace nerolan {

inline constexpr const char* kXrayStateLockError = "Xray state lock error";

class XrayState {
 public:
  // Holds the lock. A guard left by an escaping exception marks the state broken,
  // and every later lock answers kXrayStateLockError.
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_)
        state_->broken_ = true;
    }
    std::unique_ptr<CompanionChild>& child() { return state_->child_; }
    // Counts the disconnects so far; a connect that sees it change gave way to a disconnect.
    std::uint64_t& disconnects() { return state_->disconnects_; }

   private:
    friend class XrayState;
    Guard(XrayState* state, std::unique_lock<std::mutex> lock)
        : state_(state), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    XrayState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Held by a connect for its whole run: connects run one after the other.
  std::mutex& connect_mutex() { return connect_mutex_; }

  Result<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) return fail(kXrayStateLockError);
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::unique_ptr<CompanionChild> child_;
  std::uint64_t disconnects_ = 0;
  std::mutex connect_mutex_;
};

}  // namespace nerolan
