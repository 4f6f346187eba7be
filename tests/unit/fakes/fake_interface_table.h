#pragma once
// An interface table that answers the rows (or the failure) a test gives it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/interface_table.h"

namespace nerolan::testing {

inline InterfaceRow make_row(const std::string& alias, const std::string& description, bool up, std::uint64_t in,
                             std::uint64_t out) {
  return InterfaceRow{utf16_from_utf8(alias), utf16_from_utf8(description), up, in, out};
}

// A watch whose every wait the test decides (it may move a fake clock, or change the table).
class FakeInterfaceWatch final : public InterfaceWatch {
 public:
  explicit FakeInterfaceWatch(std::function<void(std::chrono::milliseconds)> on_wait) : on_wait_(std::move(on_wait)) {}
  void wait(std::chrono::milliseconds timeout) override { on_wait_(timeout); }

 private:
  std::function<void(std::chrono::milliseconds)> on_wait_;
};

class FakeInterfaceTable final : public InterfaceTable {
 public:
  InterfaceTableResult answer = std::vector<InterfaceRow>{};
  int calls = 0;
  // When set, decides each answer from the number of the call (counted from 1).
  std::function<InterfaceTableResult(int call)> answer_for;

  // When set, the table offers a watch, and each of its waits calls this with its time-out;
  // when not, it offers none (as a system without notices).
  std::function<void(std::chrono::milliseconds)> on_watch_wait;

  std::unique_ptr<InterfaceWatch> watch() override {
    if (!on_watch_wait) return nullptr;
    return std::make_unique<FakeInterfaceWatch>(on_watch_wait);
  }

  InterfaceTableResult rows() override {
    std::lock_guard<std::mutex> lock(mutex_);  // the counters' and the connect's lanes ask at once
    ++calls;
    return answer_for ? answer_for(calls) : answer;
  }

 private:
  std::mutex mutex_;
};

}  // namespace nerolan::testing
