/*
 * Runs wait_until against a fake sleeper and a counter of readiness checks, so no real time
 * passes. Each case compares the answer, the number of checks and the recorded pauses, which
 * together fix the order inside the loop: check, then give-up, then pause.
 */
#include "base/wait.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace nerolan {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeSleeper;

struct WaitCase {
  const char* name;
  // The ready lambda raises the count before comparing, so it is at least 1 and a 0 here can't
  // match.
  int ready_at;      // the check (1-based) that first answers ready; 0: never
  int give_up_at;    // the check after which give_up answers true; 0: never
  bool expected;
  int checks_asked;
  int pauses;
};

class WaitUntil : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitUntil, StopsAtReadyGiveUpOrLimit) {
  const WaitCase& c = GetParam();
  FakeClock clock;
  FakeSleeper sleeper(clock);
  int asked = 0;
  const bool result = wait_until(
      sleeper, WaitLimit{5, milliseconds(40)}, [&] { return ++asked == c.ready_at; },
      [&] { return asked == c.give_up_at; });
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(asked, c.checks_asked);
  // A pause also follows the last failed check: NeverReady makes 5 checks and 5 pauses, while
  // ReadyAtLast stops after 4.
  EXPECT_EQ(sleeper.sleeps, std::vector<milliseconds>(c.pauses, milliseconds(40)));
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitUntil,
                         ::testing::Values(WaitCase{"ReadyAtOnce", 1, 0, true, 1, 0},
                                           WaitCase{"ReadyAtThird", 3, 0, true, 3, 2},
                                           WaitCase{"ReadyAtLast", 5, 0, true, 5, 4},
                                           WaitCase{"NeverReady", 0, 0, false, 5, 5},
                                           WaitCase{"GivesUpAfterSecond", 0, 2, false, 2, 1},
                                           WaitCase{"ReadyBeatsGiveUp", 2, 2, true, 2, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// On the third check asked is 3, and 3 > 3 is false; only a fourth check would answer ready.
TEST(WaitUntil, WithoutGiveUpUsesEveryCheck) {
  FakeClock clock;
  FakeSleeper sleeper(clock);
  int asked = 0;
  EXPECT_FALSE(wait_until(sleeper, WaitLimit{3, milliseconds(7)}, [&] { return ++asked > 3; }));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(sleeper.sleeps.size(), 3u);
}

}  // namespace
}  // namespace nerolan
