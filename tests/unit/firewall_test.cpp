#include "core/firewall.h"
#include "core/kill_switch.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/kill_switch_state.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan {
namespace {

using testing::FakePlatform;
using testing::FakeProcessRunner;
using testing::FakeResolver;

constexpr const char* kRemoval =
    "\n$rules = Get-NetFirewallRule -ErrorAction SilentlyContinue |\n  Where-Object {\n"
    "    $_.DisplayName -like 'Nerolan KS - *' -or\n    $_.Group -eq 'Nerolan Kill Switch'\n  }\n\n"
    "if ($null -ne $rules) {\n  $rules | Remove-NetFirewallRule -ErrorAction SilentlyContinue\n}\n\nexit 0\n";
constexpr const char* kTun =
    "New-NetFirewallRule -DisplayName 'Nerolan KS - TUN' -Group 'Nerolan Kill Switch' -Direction Outbound "
    "-Action Allow -InterfaceAlias 'nerolan-tun' -Profile Any | Out-Null";
constexpr const char* kDhcp =
    "New-NetFirewallRule -DisplayName 'Nerolan KS - DHCP' -Group 'Nerolan Kill Switch' -Direction Outbound "
    "-Action Allow -Protocol UDP -LocalPort 68 -RemotePort 67 -Profile Any | Out-Null";
constexpr const char* kDnsAllow =
    "New-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp UDP' -Group 'Nerolan Kill Switch' -Direction Outbound "
    "-Action Allow -Protocol UDP -RemotePort 53 -Profile Any | Out-Null; "
    "New-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp TCP' -Group 'Nerolan Kill Switch' -Direction Outbound "
    "-Action Allow -Protocol TCP -RemotePort 53 -Profile Any | Out-Null";
constexpr const char* kDnsRemoval =
    "\nGet-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp UDP' -ErrorAction SilentlyContinue |\n"
    "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\n"
    "Get-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp TCP' -ErrorAction SilentlyContinue |\n"
    "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\nexit 0\n";

std::string server_rule(int number, const std::string& quoted_address, int port) {
  return "New-NetFirewallRule -DisplayName 'Nerolan KS - VPN Server " + std::to_string(number) +
         "' -Group 'Nerolan Kill Switch' -Direction Outbound -Action Allow -Protocol TCP -RemoteAddress " +
         quoted_address + " -RemotePort " + std::to_string(port) + " -Profile Any | Out-Null";
}

void activate_kill_switch(FakePlatform& fake, std::vector<std::string> addresses = {"1.1.1.1"}) {
  ASSERT_TRUE(write_kill_switch_state(fake.paths, {{{"Public", "True", "Allow"}}, std::move(addresses)}));
}

TEST(KillSwitchRules, CreatesRemovalTunDhcpAndNumberedServerRules) {
  FakeProcessRunner runner;
  ASSERT_TRUE(create_kill_switch_rules(runner, {"10.0.0.2", "9.9.9.9"}, 8443));
  EXPECT_EQ(runner.scripts, (std::vector<std::string>{kRemoval, kTun, kDhcp, server_rule(1, "'10.0.0.2'", 8443),
                                                      server_rule(2, "'9.9.9.9'", 8443)}));
}

TEST(KillSwitchRules, QuotesAddressesAndStopsAtTheFirstFailedStep) {
  FakeProcessRunner runner;
  runner.fail_when("VPN Server 2", 5);
  const auto created = create_kill_switch_rules(runner, {"a'b", "c", "d"}, 443);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Создание правила для VPN-сервера c:443: команда PowerShell завершилась с кодом 5.");
  ASSERT_EQ(runner.scripts.size(), 5u);
  EXPECT_EQ(runner.scripts[3], server_rule(1, "'a''b'", 443));

  FakeProcessRunner removal_fails;
  removal_fails.fail_when("$rules", 1);
  EXPECT_EQ(create_kill_switch_rules(removal_fails, {}, 443).error(),
            "Удаление старых правил Nerolan: команда PowerShell завершилась с кодом 1.");
  EXPECT_EQ(removal_fails.scripts.size(), 1u);
}

TEST(KillSwitchRules, EmptyListCreatesTunAndDhcpOnly) {
  FakeProcessRunner runner;
  ASSERT_TRUE(create_kill_switch_rules(runner, {}, 443));
  EXPECT_EQ(runner.scripts, (std::vector<std::string>{kRemoval, kTun, kDhcp}));
  FakeProcessRunner block;
  ASSERT_TRUE(enable_block_mode(block));
  EXPECT_EQ(block.scripts.at(0),
            "Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True -DefaultOutboundAction Block");
}

struct RestoreCase {
  const char* enabled;
  const char* action;
  const char* script_tail;
};

TEST(RestoreProfiles, MapsSavedValues) {
  const std::vector<RestoreCase> cases{
      {"FALSE", "block", "-Enabled $false -DefaultOutboundAction Block"},
      {"fAlSe", "NOTCONFIGURED", "-Enabled $false -DefaultOutboundAction NotConfigured"},
      {"False ", "", "-Enabled $true -DefaultOutboundAction Allow"},
      {"", "Allow", "-Enabled $true -DefaultOutboundAction Allow"},
      {"NotConfigured", "Block ", "-Enabled $true -DefaultOutboundAction Allow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_profile_script({"Domain", c.enabled, c.action}),
              std::string("Set-NetFirewallProfile -Profile 'Domain' ") + c.script_tail)
        << c.enabled << "|" << c.action;
  }
}

TEST(RestoreProfiles, QuotesTheNameAndStopsAtTheFirstFailure) {
  FakeProcessRunner runner;
  runner.fail_when("'Pri''vate$(calc)'", 2);
  const auto restored = restore_firewall_profiles(
      runner, {{"Domain", "True", "Allow"}, {"Pri'vate$(calc)", "True", "Allow"}, {"Public", "True", "Allow"}});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(),
            "Восстановление профиля Firewall Pri'vate$(calc): команда PowerShell завершилась с кодом 2.");
  EXPECT_EQ(runner.scripts.size(), 2u);
  EXPECT_EQ(runner.scripts[1],
            "Set-NetFirewallProfile -Profile 'Pri''vate$(calc)' -Enabled $true -DefaultOutboundAction Allow");
  // A name with a typographic quote cannot end the literal either.
  EXPECT_EQ(restore_profile_script({"a\u2019; x", "True", "Allow"}),
            "Set-NetFirewallProfile -Profile 'a\u2019\u2019; x' -Enabled $true -DefaultOutboundAction Allow");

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
  EXPECT_EQ(resolve_server_ips(resolver, "[2001:db8:0:0::7]", 443).value(), std::vector<std::string>{"2001:db8::7"});
  EXPECT_TRUE(resolver.asked.empty());
  // A bare IPv6 literal is split at the last colon and handed to the resolver as it is.
  resolver.add("::1", {"::1"});
  EXPECT_EQ(resolve_server_ips(resolver, "::1", 443).value(), std::vector<std::string>{"::1"});
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"::1|443"});
}

TEST(ResolveServerIps, ReportsFailuresAndEmptyAnswers) {
  FakeResolver resolver;
  EXPECT_EQ(resolve_server_ips(resolver, "nowhere.invalid", 443).error(),
            "Не удалось определить IP VPN-сервера: Name or service not known");
  resolver.answers["empty.example"] = std::vector<IpAddress>{};
  EXPECT_EQ(resolve_server_ips(resolver, "empty.example", 443).error(), "Не удалось определить IP VPN-сервера.");
  EXPECT_EQ(resolve_server_ips(resolver, std::string("a\0b", 3), 443)
                .error()
                .rfind("Не удалось определить IP VPN-сервера: ", 0),
            0u);
  EXPECT_EQ(resolver.asked.size(), 2u);
}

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
  fake.resolver.on_resolve = [&] { EXPECT_EQ(fake.processes.scripts, std::vector<std::string>{kDnsAllow}); };
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443).value(),
            std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{kDnsAllow, kDnsRemoval}));
}

TEST(DnsAllowance, NoLookupWhenTheAllowRulesFail) {
  FakePlatform fake;
  activate_kill_switch(fake);
  fake.processes.fail_when("DNS Temp UDP' -Group", 1);
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443).error(),
            "Временное разрешение DNS для Kill Switch: команда PowerShell завершилась с кодом 1.");
  EXPECT_TRUE(fake.resolver.asked.empty());
  EXPECT_EQ(fake.processes.scripts.size(), 1u);
}

TEST(DnsAllowance, RulesRemovedWhenTheLookupFails) {
  FakePlatform fake;
  activate_kill_switch(fake);
  EXPECT_EQ(resolve_server_ips_with_dns(fake.platform(), "nowhere.invalid", 443).error(),
            "Не удалось определить IP VPN-сервера: Name or service not known");
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{kDnsAllow, kDnsRemoval}));
}

TEST(DnsAllowance, RemovalIsTriedOnceMoreAndItsFailureIsNotTheAnswer) {
  FakePlatform fake;
  activate_kill_switch(fake);
  fake.resolver.add("vpn.example", {"1.2.3.4"});
  fake.processes.fail_when("Remove-NetFirewallRule", 1, 1);
  EXPECT_TRUE(resolve_server_ips_with_dns(fake.platform(), "vpn.example", 443));
  EXPECT_EQ(fake.processes.scripts, (std::vector<std::string>{kDnsAllow, kDnsRemoval, kDnsRemoval}));

  FakePlatform stuck;
  activate_kill_switch(stuck);
  stuck.resolver.add("vpn.example", {"1.2.3.4"});
  stuck.processes.fail_when("Remove-NetFirewallRule", 1);
  EXPECT_TRUE(resolve_server_ips_with_dns(stuck.platform(), "vpn.example", 443));
  EXPECT_EQ(stuck.processes.scripts.size(), 3u);
}

TEST(Retargeting, DoesNothingWhileTheKillSwitchIsOff) {
  FakePlatform fake;
  EXPECT_TRUE(update_kill_switch_servers(fake.platform(), "nowhere.invalid", 443));
  EXPECT_TRUE(fake.resolver.asked.empty());
  EXPECT_TRUE(fake.processes.scripts.empty());
}

TEST(Retargeting, ReplacesAddressesAndRulesKeepingProfiles) {
  FakePlatform fake;
  activate_kill_switch(fake, {"1.1.1.1", "8.8.8.8"});
  fake.resolver.add("next.example", {"9.9.9.9", "10.0.0.2"});
  ASSERT_TRUE(update_kill_switch_servers(fake.platform(), "next.example", 8443));
  EXPECT_EQ(fake.processes.scripts,
            (std::vector<std::string>{kDnsAllow, kDnsRemoval, kRemoval, kTun, kDhcp, server_rule(1, "'10.0.0.2'", 8443),
                                      server_rule(2, "'9.9.9.9'", 8443)}));
  const auto saved = read_kill_switch_state(fake.paths);
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->server_addresses, (std::vector<std::string>{"10.0.0.2", "9.9.9.9"}));
  EXPECT_EQ((*saved)->profiles, (std::vector<FirewallProfileBackup>{{"Public", "True", "Allow"}}));
}

TEST(Retargeting, FailedRulesLeaveTheSavedStateAlone) {
  FakePlatform fake;
  activate_kill_switch(fake, {"1.1.1.1"});
  fake.processes.fail_when("Nerolan KS - TUN", 1);
  EXPECT_EQ(update_kill_switch_servers(fake.platform(), "203.0.113.7", 443).error(),
            "Создание правила для nerolan-tun: команда PowerShell завершилась с кодом 1.");
  EXPECT_EQ(read_kill_switch_state(fake.paths).value()->server_addresses, std::vector<std::string>{"1.1.1.1"});
}

TEST(Retargeting, DamagedStateIsReported) {
  FakePlatform fake;
  ASSERT_TRUE(fake.paths.app_data_dir());
  std::ofstream(fake.paths.data_dir() + "/killswitch-state.json") << "";
  EXPECT_TRUE(update_kill_switch_servers(fake.platform(), "203.0.113.7", 443)
                  .error()
                  .starts_with("Состояние Kill Switch повреждено: "));
  EXPECT_TRUE(fake.processes.scripts.empty());
}

}  // namespace
}  // namespace nerolan
