/*
 * Checks that the markup characters &, <, >, double quote and apostrophe come out as entities,
 * while other text, accented letters included, passes through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/notification_text.h"

namespace nerolan::shell {
namespace {

TEST(NotificationMarkup, EscapesWhatANotificationServerWouldReadAsMarkup) {
  struct Case {
    std::string text, shown;
  };
  // An empty text stays empty, and in the last escaped case the space and the equals sign are left
  // alone.
  const Case cases[] = {
      {"", ""},
      {"Nerolan Connected", "Nerolan Connected"},
      {"Germany - Frankfurt", "Germany - Frankfurt"},
      {"<b>Fast</b>", "&lt;b&gt;Fast&lt;/b&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;", "&amp;amp;"},  // already escaped text is shown as written
      {"say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
      {"<a href='x'>", "&lt;a href=&apos;x&apos;&gt;"},
      {"Kraków, São Paulo", "Kraków, São Paulo"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_notification_markup(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace nerolan::shell
