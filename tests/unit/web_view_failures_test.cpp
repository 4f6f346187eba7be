// The web view's failures: mended twice, given up at the third within a minute.

#include <gtest/gtest.h>

#include "shell/web_view_failures.h"

namespace nerolan::shell {
namespace {

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return at; }
  std::chrono::steady_clock::time_point at{};
};

TEST(WebViewFailures, GivesUpAtTheThirdFailureWithinAMinute) {
  using std::chrono::seconds;
  // Seconds after the start of each failure, and whether the shell gives up at it.
  const struct {
    const char* name;
    std::initializer_list<std::pair<int, bool>> failures;
  } cases[] = {
      {"three quickly", {{0, false}, {1, false}, {2, true}}},
      {"three within 59 s", {{0, false}, {30, false}, {59, true}}},
      {"the first one out of the window at the third", {{0, false}, {30, false}, {60, false}, {89, true}}},
      {"spread out, never", {{0, false}, {40, false}, {100, false}, {140, false}, {200, false}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeClock clock;
    WebViewFailures failures(clock);
    const auto start = clock.at;
    for (const auto& [after, gives_up] : test.failures) {
      clock.at = start + seconds(after);
      EXPECT_EQ(failures.give_up_after_failure(), gives_up) << "at " << after << " s";
    }
  }
}

}  // namespace
}  // namespace nerolan::shell
