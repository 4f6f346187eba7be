/*
 * Checks how tray events become window and exit calls, and how setup_tray assembles the menu and
 * icon. The event tests call the handlers directly with a fake host that records each effect. The
 * setup tests inspect the recorded steps, and one fires the handlers stored in tray_spec to prove
 * they are wired to the same behaviour.
 */
#include <gtest/gtest.h>

#include "unit/fakes/fake_shell_host.h"
#include "shell/tray.h"

namespace nerolan::shell {
namespace {

using testing::FakeShellHost;

TEST(TrayIconEvents, OnlyALeftClickOnReleaseOpensTheWindow) {
  using K = TrayIconEventKind;
  using B = MouseButton;
  using S = ButtonState;
  // Each refused row differs from the first in exactly one field, so a failure points at the
  // condition that was lost.
  const struct {
    TrayIconEvent event;
    bool opens;
  } cases[] = {
      {{K::Click, B::Left, S::Up}, true},
      {{K::Click, B::Left, S::Down}, false},
      {{K::Click, B::Right, S::Up}, false},
      {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Left, S::Up}, false},
      {{K::Enter, B::Left, S::Up}, false},
      {{K::Move, B::Left, S::Up}, false},
      {{K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& c : cases) {
    FakeShellHost host;
    on_tray_icon_event(host, c.event);
    const std::vector<std::string> expected =
        c.opens ? std::vector<std::string>{"show", "focus"} : std::vector<std::string>{};
    EXPECT_EQ(host.main_window.calls, expected);
    EXPECT_TRUE(host.exits.empty());
  }
}

TEST(TrayMenuEvents, OpenShowsThenFocusesAndQuitExitsWithZero) {
  // Ids are compared exactly: a capital letter or a trailing blank makes them unknown, and an
  // unknown id does nothing.
  const struct {
    std::string id;
    std::vector<std::string> window_calls;
    std::vector<int> exits;
  } cases[] = {
      {"open", {"show", "focus"}, {}},
      {"quit", {}, {0}},
      {"Open", {}, {}},
      {"open ", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    FakeShellHost host;
    on_tray_menu_event(host, c.id);
    EXPECT_EQ(host.main_window.calls, c.window_calls) << c.id;
    EXPECT_EQ(host.exits, c.exits) << c.id;
    EXPECT_TRUE(host.fatals.empty());
  }
}

TEST(TrayMenuEvents, OpenWithoutTheWindowDoesNothingAndAShowFailureStillFocuses) {
  FakeShellHost gone;
  // A missing window is not an error: nothing is called on it and the application keeps running.
  gone.has_window = false;
  on_tray_menu_event(gone, "open");
  on_tray_icon_event(gone, {});
  EXPECT_TRUE(gone.main_window.calls.empty());
  EXPECT_TRUE(gone.exits.empty());

  FakeShellHost failing;
  failing.main_window.fail_show = true;
  on_tray_menu_event(failing, "open");
  EXPECT_EQ(failing.main_window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(SetupTray, BuildsTheTwoItemsThenTheIconWithItsHandlers) {
  FakeShellHost host;
  host.context_ = testing::context_with_icon();
  ASSERT_TRUE(setup_tray(host).has_value());
  EXPECT_EQ(host.tray_log, (std::vector<std::string>{"item open Открыть Nerolan", "item quit Выход",
                                                     "icon 16x16 Nerolan"}));
  EXPECT_EQ(host.tray_spec.icon.png, host.context_.default_window_icon->png);

  host.tray_spec.on_icon_event({TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(host.main_window.calls, (std::vector<std::string>{"show", "focus"}));
  host.tray_spec.on_menu_event("quit");
  EXPECT_EQ(host.exits, std::vector<int>{0});
}

TEST(SetupTray, AFailedStepEndsTheSetupWithItsError) {
  // The three steps are the two menu items and the icon. The failing step is logged too, so
  // fail_at 2 leaves two entries and the icon is never attempted.
  for (std::size_t step = 1; step <= 3; ++step) {
    FakeShellHost host;
    host.context_ = testing::context_with_icon();
    host.fail_at = step;
    const auto result = setup_tray(host);
    ASSERT_FALSE(result.has_value()) << step;
    EXPECT_EQ(result.error(), "tray step failed");
    EXPECT_EQ(host.tray_log.size(), step);
  }
}

TEST(SetupTray, NoWindowIconIsFatal) {
  // context_ keeps its default, which has no icon. Both items are still logged because they are
  // built before the icon is looked up.
  FakeShellHost host;
  const auto result = setup_tray(host);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(host.fatals, std::vector<std::string>{"Nerolan icon not found"});
  EXPECT_EQ(host.tray_log, (std::vector<std::string>{"item open Открыть Nerolan", "item quit Выход"}));
}

}  // namespace
}  // namespace nerolan::shell
