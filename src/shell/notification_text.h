#pragma once
// Texts for system notification servers. Most of them read a small markup language in the
// body (and some also in the title), so text shown there is escaped: "&" as "&amp;", "<" as
// "&lt;", ">" as "&gt;", '"' as "&quot;" and "'" as "&apos;". Everything else passes
// unchanged, UTF-8 included.

#include <string>
#include <string_view>

namespace nerolan::shell {

std::string escape_notification_markup(std::string_view text);

}  // namespace nerolan::shell
