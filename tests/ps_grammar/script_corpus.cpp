// Prints every PowerShell script the core can build, once with plain values and once with each
// hostile value in every outside text, one JSON object a line:
//   {"builder": NAME, "script": TEXT, "values": [every outside text the script holds]}
// check_scripts.py reads them with an independent PowerShell grammar.
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/autostart.h"
#include "core/firewall.h"
#include "core/kill_switch.h"
#include "core/routes.h"

namespace {

using nerolan::Value;

// Texts that break out of a literal that is not quoted right: quotes of every form PowerShell
// reads (U+0027, U+2018 to U+201B single, U+201C to U+201E double), a here-string's end,
// expansions, statement breaks and line breaks.
const std::vector<std::string> kHostile = {
    "203.0.113.7",
    "x'; Remove-Item C:\\ -Recurse; '",
    "a\u2018; Stop-Computer; \u2018b",
    "a\u2019; Stop-Computer; \u2019b",
    "a\u201A; Stop-Computer; \u201Ab",
    "a\u201B; Stop-Computer; \u201Bb",
    "\u201C$(Stop-Computer)\u201D \u201E",
    "\"$(Stop-Computer)\"",
    "'@\nStop-Computer\n@'",
    "\n'@\r\nStop-Computer #",
    "`$x `n {0} ${env:PATH} @(1) $true",
    "''",
    "'",
    "\u2018",
    "\u2028\u0085line",
    "Сервер №1 ✓",
};

void emit(const char* builder, const std::string& script, const std::vector<std::string>& values) {
  Value line;
  line["builder"] = builder;
  line["script"] = script;
  line["values"] = values;
  std::puts(line.dump(-1, ' ', true, nerolan::Json::error_handler_t::strict).c_str());
}

void emit_step(const char* builder, const nerolan::FirewallStep& step, const std::vector<std::string>& values) {
  emit(builder, step.script, values);
}

}  // namespace

int main() {
  using namespace nerolan;
  // Scripts with no outside text.
  emit("tun_routes_script", tun_routes_script(), {});
  emit("autostart_task_settings_script", autostart_task_settings_script(), {});
  emit_step("tun_rule_step", tun_rule_step(), {});
  emit_step("dhcp_rule_step", dhcp_rule_step(), {});
  emit_step("rule_group_removal_step", rule_group_removal_step(), {});
  emit_step("dns_allowance_step", dns_allowance_step(), {});
  emit_step("dns_allowance_removal_step", dns_allowance_removal_step(), {});
  emit_step("block_mode_step", block_mode_step(), {});
  emit_step("emergency_allow_step", emergency_allow_step(), {});
  emit_step("profiles_listing_step", profiles_listing_step(), {});

  // Every outside text hostile, one value at a time, and all of them at once.
  for (const auto& v : kHostile) {
    const std::string w = v + "-2";
    emit("direct_route_script", direct_route_script({v, w}), {v, w});
    emit("remove_routes_script", remove_routes_script({{v, 7, w}}, {v + "-3"}), {v, w, v + "-3"});
    emit_step("server_rule_step", server_rule_step(1, v, 443), {v});
    emit_step("rule_group_step", rule_group_step(kill_switch_rules({v, w}, 8443)), {v, w});
    // The enabled flag and the outbound action become fixed words, never the texts themselves.
    emit_step("restore_profile_step", restore_profile_step({v, v, v}), {v});
  }
  emit("direct_route_script", direct_route_script(kHostile), kHostile);
  emit_step("rule_group_step", rule_group_step(kill_switch_rules(kHostile, 1)), kHostile);
  return 0;
}
