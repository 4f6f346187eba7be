/*
 * Checks the PowerShell scripts that the firewall steps write, the order in which they run, and
 * which rules and saved state remain after success or failure. Expected scripts come from golden
 * texts filled with the case's values, while the fake runner records what was really run.
 * `FakeFirewall` keeps the matching rule table, from rule name to group, so a test can compare
 * both the commands and their effect. The kill switch counts as on once its state file exists,
 * which `activate_kill_switch` writes. The cases build up from single steps to the rule group,
 * profile restore, address lookup, the DNS allowance around a lookup and finally re-targeting.
 */
#include "core/firewall.h"
#include "core/kill_switch.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/kill_switch_state.h"
#include "core/name_resolution.h"
#include "unit/fakes/fake_platform.h"
#include "unit/golden/golden.h"

namespace nerolan {
namespace {

using testing::FakeFirewall;
using testing::FakePlatform;
using testing::FakeProcessRunner;
using testing::FakeResolver;
using testing::golden;
using Rules = std::map<std::string, std::string>;

// Ownership goes by this group, not by the rule's name: a rule in it is removed even when its name
// lacks the usual prefix, and a rule of another group stays.
constexpr const char* kGroup = "Nerolan Kill Switch";

// The address is passed with its PowerShell quotes already on, as in `'a''b'`, so each test spells
// out the quoting it expects instead of borrowing it from the code under test.
std::string server_rule(int number, const std::string& quoted_address, int port) {
  return golden("firewall-server-rule",
                {{"number", std::to_string(number)}, {"quoted_address", quoted_address}, {"port", std::to_string(port)}});
}

std::string removal() { return golden("firewall-rule-group-removal"); }
std::string tun() { return golden("firewall-tun-rule"); }
std::string dhcp() { return golden("firewall-dhcp-rule"); }
std::string dns_allow() { return golden("firewall-dns-allowance"); }
std::string dns_removal() { return golden("firewall-dns-allowance-removal"); }
// The group's one script: the removal, then the given rules' commands, a line each.
std::string group(const std::vector<std::string>& rules) {
  std::string lines;
  // The line break goes between commands and not after the last one, because the scripts are
  // compared byte for byte.
  for (const auto& rule : rules) lines += (lines.empty() ? "" : "\n") + rule;
  return golden("firewall-rule-group", {{"rules", lines}});
}

// Writes the state file only: no script is run and no rule is made, so the script log holds just
// what the tested call does. A failed ASSERT leaves this helper, not the test that called it.
void activate_kill_switch(FakePlatform& fake, std::vector<std::string> addresses = {"1.1.1.1"}) {
  ASSERT_TRUE(write_kill_switch_state(fake.paths, {{{"Public", "True", "Allow"}}, std::move(addresses)}));
}

TEST(FirewallSteps, WriteTheirScriptsUnderTheirLabels) {
  const struct {
    FirewallStep step;
    const char* label;
    std::string script;
  } cases[] = {
      {rule_group_removal_step(), "Удаление старых правил Nerolan", removal()},
      {tun_rule_step(), "Создание правила для nerolan-tun", tun()},
      {dhcp_rule_step(), "Создание DHCP-правила Kill Switch", dhcp()},
      {server_rule_step(2, "9.9.9.9", 8443), "Создание правила для VPN-сервера 9.9.9.9:8443",
       server_rule(2, "'9.9.9.9'", 8443)},
      // The label shows the address as it is; the script holds it as a literal.
      {server_rule_step(1, "a'b", 443), "Создание правила для VPN-сервера a'b:443", server_rule(1, "'a''b'", 443)},
      {rule_group_step({tun_rule_step(), server_rule_step(1, "a'b", 443)}), "Создание правил Kill Switch",
       group({tun(), server_rule(1, "'a''b'", 443)})},
      {dns_allowance_step(), "Временное разрешение DNS для Kill Switch", dns_allow()},
      {dns_allowance_removal_step(), "Удаление временных DNS-правил Kill Switch", dns_removal()},
      {block_mode_step(), "Включение режима блокировки Windows Firewall", golden("firewall-block-mode")},
      {emergency_allow_step(), "Аварийное восстановление Windows Firewall", golden("firewall-emergency-allow")},
      {profiles_listing_step(), "Чтение профилей Windows Firewall", golden("firewall-profiles-listing")},
  };
  for (const auto& c : cases) {
    // The label also opens the error text when the step fails, so changing one here changes the
    // messages expected by the failure tests below.
    EXPECT_EQ(c.step.label, c.label);
    EXPECT_EQ(c.step.script, c.script) << c.label;
  }
}

// Removal and creation travel in one script, hence a single run. Servers are numbered from 1 in
// the order given, so the stale rule 7 goes and rules 1 and 2 take its place.
TEST(KillSwitchRules, ApplyReplacesTheGroupByTunDhcpAndNumberedServerRules) {
  FakeProcessRunner runner;
  FakeFirewall firewall(runner);
  firewall.rules = {{"Nerolan KS - VPN Server 7", kGroup}, {"Nerolan KS - DNS Temp UDP", kGroup},
                    {"Old rule of ours", kGroup}, {"Someone else's", "Other"}};
  ASSERT_TRUE(apply_rule_group(firewall, kill_switch_rules({"10.0.0.2", "9.9.9.9"}, 8443)));
  EXPECT_EQ(runner.scripts, (std::vector<std::string>{group({tun(), dhcp(), server_rule(1, "'10.0.0.2'", 8443),
                                                              server_rule(2, "'9.9.9.9'", 8443)})}));
  EXPECT_EQ(firewall.rules, (Rules{{"Nerolan KS - TUN", kGroup},
                                   {"Nerolan KS - DHCP", kGroup},
                                   {"Nerolan KS - VPN Server 1", kGroup},
                                   {"Nerolan KS - VPN Server 2", kGroup},
                                   {"Someone else's", "Other"}}));

  // Without any server address the group is still replaced, by the TUN and DHCP rules alone.
  FakeProcessRunner none;
  ASSERT_TRUE(apply_rule_group(none, kill_switch_rules({}, 443)));
  EXPECT_EQ(none.scripts, (std::vector<std::string>{group({tun(), dhcp()})}));
}

// Wherever the group's one run fails, and however (an exit code, or PowerShell that cannot
// start), the apply answers its error and leaves no rule of the group, stale ones included.
TEST(KillSwitchRules, AFailureAtAnyStepLeavesNoRuleOfTheGroup) {
  const struct {
    const char* failing;  // text of the failing step's script
    // Each of these puts one successful answer into the queue ahead of the failure; with 0 the
    // first run is the one that fails.
    int runs_before;      // successful runs before it
    bool cannot_start;
    std::string error;
  } cases[] = {
      {"$rules", 0, false, "Создание правил Kill Switch: команда PowerShell завершилась с кодом 4."},
      {"'Nerolan KS - DHCP'", 0, false, "Создание правил Kill Switch: команда PowerShell завершилась с кодом 4."},
      {"VPN Server 2'", 0, false, "Создание правил Kill Switch: команда PowerShell завершилась с кодом 4."},
      {"VPN Server 2'", 0, true, "Создание правил Kill Switch: не удалось запустить PowerShell: no such program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeProcessRunner runner;
    FakeFirewall firewall(runner);
    firewall.rules = {{"Nerolan KS - VPN Server 7", kGroup}, {"Someone else's", "Other"}};
    if (c.cannot_start) {
      for (int i = 0; i < c.runs_before; ++i) runner.queued.push_back(ProcessOutput{0, "", ""});
      // Queued answers come before the runner's rules. The apply uses this one up, so the removal
      // that follows finds the queue empty and succeeds.
      runner.queued.push_back(fail("no such program"));
    } else {
      // Exit code 4, once only: the rule is then used up and cannot fail the clean-up run as well.
      runner.fail_when(c.failing, 4, 1);
    }
    const auto applied = apply_rule_group(firewall, kill_switch_rules({"10.0.0.2", "9.9.9.9"}, 8443));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_TRUE(firewall.kill_switch_rules().empty());
    EXPECT_EQ(firewall.rules, (Rules{{"Someone else's", "Other"}}));
    // With no runs before, this is 0 + 2 scripts: the failed group script is not tried again, and
    // one removal follows it.
    ASSERT_EQ(runner.scripts.size(), static_cast<std::size_t>(c.runs_before) + 2);  // the step, then the removal
    EXPECT_EQ(runner.scripts.back(), removal());
  }
}

TEST(KillSwitchRules, BlockModeAndItsUndo) {
  FakeProcessRunner runner;
  ASSERT_TRUE(run_firewall_step(runner, block_mode_step()));
  // Each saved profile gets a script of its own, in list order. The saved text `True` or `False`
  // becomes `$true` or `$false`, and the action keeps its own value, so `NotConfigured` is not
  // turned into `Allow`.
  ASSERT_TRUE(restore_firewall_profiles(runner, {{"Domain", "True", "NotConfigured"}, {"Public", "False", "Block"}}));
  EXPECT_EQ(runner.scripts,
            (std::vector<std::string>{
                golden("firewall-block-mode"),
                golden("firewall-profile-restore", {{"quoted_name", "'Domain'"}, {"enabled", "$true"}, {"action", "NotConfigured"}}),
                golden("firewall-profile-restore", {{"quoted_name", "'Public'"}, {"enabled", "$false"}, {"action", "Block"}}),
            }));
}

// Saved values are matched without regard to case but with their spaces: `fAlSe` gives `$false`,
// while `False ` with a trailing space is not recognised. Whatever is not recognised, the empty
// text included, falls back to `$true` and `Allow`.
TEST(RestoreProfiles, MapsSavedValues) {
  const struct {
    const char* enabled;
    const char* action;
    const char* enabled_value;
    const char* action_value;
  } cases[] = {
      {"FALSE", "block", "$false", "Block"},
      {"fAlSe", "NOTCONFIGURED", "$false", "NotConfigured"},
      {"False ", "", "$true", "Allow"},
      {"", "Allow", "$true", "Allow"},
      {"NotConfigured", "Block ", "$true", "Allow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_profile_step({"Domain", c.enabled, c.action}).script,
              golden("firewall-profile-restore",
                     {{"quoted_name", "'Domain'"}, {"enabled", c.enabled_value}, {"action", c.action_value}}))
        << c.enabled << "|" << c.action;
  }
}

TEST(RestoreProfiles, QuotesTheNameAndStopsAtTheFirstFailure) {
  FakeProcessRunner runner;
  // The text is the name in its quoted form, with the inner quote doubled, so the rule only
  // answers if the script holds the name as one literal. Single quotes also keep `$(calc)` from
  // being evaluated.
  runner.fail_when("'Pri''vate$(calc)'", 2);
  const auto restored = restore_firewall_profiles(
      runner, {{"Domain", "True", "Allow"}, {"Pri'vate$(calc)", "True", "Allow"}, {"Public", "True", "Allow"}});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(),
            "Восстановление профиля Firewall Pri'vate$(calc): команда PowerShell завершилась с кодом 2.");
  // Three profiles were given and the second failed, so the third is never run.
  EXPECT_EQ(runner.scripts.size(), 2u);
  EXPECT_EQ(runner.scripts[1], golden("firewall-profile-restore", {{"quoted_name", "'Pri''vate$(calc)'"},
                                                                  {"enabled", "$true"},
                                                                  {"action", "Allow"}}));
  // A name with a typographic quote cannot end the literal either.
  EXPECT_EQ(restore_profile_step({"a\u2019; x", "True", "Allow"}).script,
            golden("firewall-profile-restore",
                   {{"quoted_name", "'a\u2019\u2019; x'"}, {"enabled", "$true"}, {"action", "Allow"}}));

  // An empty backup is a success that starts no PowerShell at all.
  FakeProcessRunner none;
  EXPECT_TRUE(restore_firewall_profiles(none, {}));
  EXPECT_TRUE(none.scripts.empty());
}

TEST(ResolveServerIps, SortsByBytesAndDropsRepeats) {
  FakeResolver resolver;
  resolver.add("vpn.example", {"9.9.9.9", "10.0.0.2", "9.9.9.9", "2001:DB8::1"});
  const auto ips = resolve_server_ips(resolver, "vpn.example", 443);
  ASSERT_TRUE(ips) << ips.error();
  EXPECT_EQ(*ips, (std::vector<std::string>{"10.0.0.2", "2001:db8::1", "9.9.9.9"}));
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"vpn.example|443"});
}

TEST(ResolveServerIps, LiteralsNeedNoResolver) {
  FakeResolver resolver;
  EXPECT_EQ(resolve_server_ips(resolver, "203.0.113.7", 443).value(), std::vector<std::string>{"203.0.113.7"});
  // The brackets are dropped and the zeros shortened, so the answer has the same form as a
  // resolved address.
  EXPECT_EQ(resolve_server_ips(resolver, "[2001:db8:0:0::7]", 443).value(), std::vector<std::string>{"2001:db8::7"});
  EXPECT_TRUE(resolver.asked.empty());
  // A bare IPv6 literal is split at the last colon and handed to the resolver as it is.
  resolver.add("::1", {"::1"});
  EXPECT_EQ(resolve_server_ips(resolver, "::1", 443).value(), std::vector<std::string>{"::1"});
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"::1|443"});
}

// A lookup error is added to the message after a colon, while an empty answer is an error of its
// own with no reason to add.
TEST(ResolveServerIps, ReportsFailuresAndEmptyAnswers) {
  FakeResolver resolver;
  EXPECT_EQ(resolve_server_ips(resolver, "nowhere.invalid", 443).error(),
            "Не удалось определить IP VPN-сервера: Name or service not known");
  resolver.answers["empty.example"] = std::vector<IpAddress>{};
  EXPECT_EQ(resolve_server_ips(resolver, "empty.example", 443).error(), "Не удалось определить IP VPN-сервера.");
  // The explicit length keeps the zero byte inside the name; without it the string would end after
  // `a`. `rfind` with position 0 only tests the start of the message, leaving the reason open.
  EXPECT_EQ(resolve_server_ips(resolver, std::string("a\0b", 3), 443)
                .error()
                .rfind("Не удалось определить IP VPN-сервера: ", 0),
            0u);
  // Three names were tried but only two were asked: the one with the zero byte is refused before
  // it reaches the resolver.
  EXPECT_EQ(resolver.asked.size(), 2u);
}

// The first lookup is of a name with the kill switch off, the second of a literal with it on;
// neither runs a script. Spaces around the literal do not make it a name for the firewall
// decision, yet the resolver is asked with them still in place, so the table needs the key with
// spaces.
TEST(DnsAllowance, NoFirewallWorkForLiteralsOrWhileTheKillSwitchIsOff) {
  FakePlatform fake;
  fake.resolver.add("vpn.example", {"1.2.3.4"});
  EXPECT_TRUE(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443));
  activate_kill_switch(fake);
  fake.resolver.add(" 203.0.113.7 ", {"203.0.113.7"});
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), " 203.0.113.7 ", 443).value(),
            std::vector<std::string>{"203.0.113.7"});
  EXPECT_EQ(fake.resolver.asked, (std::vector<std::string>{"vpn.example|443", " 203.0.113.7 |443"}));
  EXPECT_TRUE(fake.processes.scripts.empty());
}

TEST(DnsAllowance, OpensDnsAroundTheLookupOfANameWhileBlocking) {
  FakePlatform fake;
  activate_kill_switch(fake);
  fake.resolver.add("vpn.example", {"1.2.3.4"});
  // The hook runs inside the lookup, the only moment at which both temporary rules can be seen
  // standing; after the call they are gone again.
  fake.resolver.on_resolve = [&] {
    EXPECT_EQ(fake.processes.scripts, std::vector<std::string>{dns_allow()});
    EXPECT_EQ(fake.firewall.rules, (Rules{{"Nerolan KS - DNS Temp TCP", kGroup}, {"Nerolan KS - DNS Temp UDP", kGroup}}));
  };
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443).value(),
            std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{dns_allow(), dns_removal()}));
  EXPECT_TRUE(fake.firewall.rules.empty());
}

// The step makes two rules; when it fails, the one that may already stand is taken back,
// and no lookup is made.
TEST(DnsAllowance, AFailedAllowanceIsTakenBackWithoutALookup) {
  FakePlatform fake;
  activate_kill_switch(fake);
  fake.firewall.rules = {{"Nerolan KS - TUN", kGroup}};
  // With `-Group` after the name, the text fits the command that creates the UDP rule. The failure
  // has no limit on times, so it must not match the removal script, which has to succeed here.
  fake.processes.fail_when("DNS Temp UDP' -Group", 1);
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443).error(),
            "Временное разрешение DNS для Kill Switch: команда PowerShell завершилась с кодом 1.");
  EXPECT_TRUE(fake.resolver.asked.empty());
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{dns_allow(), dns_removal()}));
  EXPECT_EQ(fake.firewall.rules, (Rules{{"Nerolan KS - TUN", kGroup}}));  // the kill switch's own rules stay
}

// The temporary rules must not outlive the lookup whatever its outcome, and the caller still gets
// the lookup's own error rather than the result of the clean-up.
TEST(DnsAllowance, RulesRemovedWhenTheLookupFails) {
  FakePlatform fake;
  activate_kill_switch(fake);
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "nowhere.invalid", 443).error(),
            "Не удалось определить IP VPN-сервера: Name or service not known");
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{dns_allow(), dns_removal()}));
  EXPECT_TRUE(fake.firewall.rules.empty());
}

TEST(DnsAllowance, RemovalIsTriedOnceMoreAndItsFailureIsNotTheAnswer) {
  FakePlatform fake;
  activate_kill_switch(fake);
  fake.resolver.add("vpn.example", {"1.2.3.4"});
  // Fails the first removal only. The second one succeeds, which makes three scripts: the
  // allowance and two removals.
  fake.processes.fail_when("Remove-NetFirewallRule", 1, 1);
  EXPECT_TRUE(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443));
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{dns_allow(), dns_removal(), dns_removal()}));
  EXPECT_TRUE(fake.firewall.rules.empty());

  FakePlatform stuck;
  activate_kill_switch(stuck);
  stuck.resolver.add("vpn.example", {"1.2.3.4"});
  // Now every removal fails. The count stays at three, so there is no third attempt, and the
  // addresses found are still the answer.
  stuck.processes.fail_when("Remove-NetFirewallRule", 1);
  EXPECT_TRUE(resolve_server_ips_with_dns(stuck.platform(), "vpn.example", 443));
  EXPECT_EQ(stuck.processes.scripts.size(), 3u);
}

TEST(Retargeting, DoesNothingWhileTheKillSwitchIsOff) {
  FakePlatform fake;
  // This name has no entry in the resolver's table, so a lookup would turn the success into an
  // error; the state is checked before anything else.
  EXPECT_TRUE(update_kill_switch_servers(fake.platform(), "nowhere.invalid", 443));
  EXPECT_TRUE(fake.resolver.asked.empty());
  EXPECT_TRUE(fake.processes.scripts.empty());
}

TEST(Retargeting, ReplacesAddressesAndRulesKeepingProfiles) {
  FakePlatform fake;
  activate_kill_switch(fake, {"1.1.1.1", "8.8.8.8"});
  fake.firewall.rules = {{"Nerolan KS - VPN Server 1", kGroup}, {"Nerolan KS - VPN Server 2", kGroup}};
  fake.resolver.add("next.example", {"9.9.9.9", "10.0.0.2"});
  const auto routed = update_kill_switch_servers(fake.platform(), "next.example", 8443);
  ASSERT_TRUE(routed);
  EXPECT_EQ(*routed, (std::vector<std::string>{"10.0.0.2", "9.9.9.9"}));  // what the routes are to name
  EXPECT_EQ(fake.processes.scripts,
            (std::vector<std::string>{dns_allow(), dns_removal(),
                                      group({tun(), dhcp(), server_rule(1, "'10.0.0.2'", 8443),
                                             server_rule(2, "'9.9.9.9'", 8443)})}));
  // TUN, DHCP and two servers make four; the two old server rules were replaced, not added to.
  EXPECT_EQ(fake.firewall.rules.size(), 4u);
  const auto saved = read_kill_switch_state(fake.paths);
  // Two checks in one: the state could be read, and there is a state at all.
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->server_addresses, (std::vector<std::string>{"10.0.0.2", "9.9.9.9"}));
  // The profile backup from the activation is carried over as it was, so a later restore still has
  // the values saved then.
  EXPECT_EQ((*saved)->profiles, (std::vector<FirewallProfileBackup>{{"Public", "True", "Allow"}}));
}

// Nothing of a failed re-targeting stays: the firewall keeps blocking with no allow rule at
// all (the connect that asked fails), and the state file names the old addresses.
TEST(Retargeting, AFailedRetargetingLeavesNoRulesAndTheSavedStateAlone) {
  FakePlatform fake;
  activate_kill_switch(fake, {"1.1.1.1"});
  fake.firewall.rules = {{"Nerolan KS - TUN", kGroup}, {"Nerolan KS - VPN Server 1", kGroup}};
  fake.processes.fail_when("Nerolan KS - DHCP", 1);
  // A literal address needs no DNS allowance, so the group script is the first to run and its
  // failure is the one reported.
  EXPECT_EQ(update_kill_switch_servers(fake.platform(), "203.0.113.7", 443).error(),
            "Создание правил Kill Switch: команда PowerShell завершилась с кодом 1.");
  EXPECT_TRUE(fake.firewall.rules.empty());
  EXPECT_EQ(read_kill_switch_state(fake.paths).value()->server_addresses, std::vector<std::string>{"1.1.1.1"});
}

TEST(Retargeting, DamagedStateIsReported) {
  FakePlatform fake;
  // Asking for the folder creates it; the stream below would not, and the file would then be
  // missing instead of damaged.
  ASSERT_TRUE(fake.paths.app_data_dir());
  // An empty file is not taken for a kill switch that is off: it is reported as damaged, and no
  // firewall script is run.
  std::ofstream(fake.paths.data_dir() + "/killswitch-state.json") << "";
  EXPECT_TRUE(update_kill_switch_servers(fake.platform(), "203.0.113.7", 443)
                  .error()
                  .starts_with("Состояние Kill Switch повреждено: "));
  EXPECT_TRUE(fake.processes.scripts.empty());
}

}  // namespace
}  // namespace nerolan
