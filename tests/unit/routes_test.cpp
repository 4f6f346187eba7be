/*
 * Checks on a fake platform how routes are installed, recorded in a state file and removed,
 * together with the PowerShell scripts and the output parsing this rests on. A test queues the
 * results of the coming runs, calls an install or a removal, then looks at the scripts run, the
 * pauses and the state file. The record links the calls: installing server routes first removes
 * what an earlier record names, and a removal deletes the record once its run has succeeded. The
 * blocked DNS ranges are checked by arithmetic instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ip_address.h"
#include "core/routes.h"
#include "unit/fakes/fake_platform.h"
#include "unit/golden/golden.h"

namespace nerolan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using testing::golden;

ProcessOutput exit_with(int code, std::string out = "") { return ProcessOutput{code, std::move(out), ""}; }

// Each test gets a fresh fake host. The state file path is built from the host's own data folder,
// so the tests and the code under test read and write the same file.
class RoutesTest : public ::testing::Test {
 protected:
  Platform platform() { return host_.platform(); }
  // at() throws when fewer runs took place, so a missing run fails the test instead of reading
  // past the end.
  const std::string& script(std::size_t i) { return host_.processes.scripts.at(i); }
  std::string state_file() const { return host_.paths.data_dir() + "/nerolan-routes.json"; }
  void write_state_file(const std::string& content) {
    // A test may write the file before the code under test has had a reason to create the folder.
    std::filesystem::create_directories(host_.paths.data_dir());
    std::ofstream(state_file(), std::ios::binary) << content;
  }
  std::string read_state_file() const {
    // A missing file reads as an empty text here, so tests that care about its absence ask the
    // filesystem instead.
    std::ifstream in(state_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::FakePlatform host_;
};

TEST_F(RoutesTest, TunRoutesRetryTwentyTimesWithPausesBetween) {
  // Only 19 failures are queued; the 20th run finds the queue empty and succeeds.
  for (int i = 0; i < 19; ++i) host_.processes.queued.push_back(exit_with(1));
  auto p = platform();
  ASSERT_TRUE(install_tun_routes(p));
  EXPECT_EQ(host_.processes.scripts.size(), 20u);
  // No pause after the success: the script has checked that both routes stand.
  EXPECT_EQ(host_.sleeper.sleeps, std::vector<milliseconds>(19, milliseconds(75)));
}

TEST_F(RoutesTest, TunRoutesGiveUpAfterTwentyFailuresWithTheLastError) {
  for (int i = 0; i < 19; ++i) host_.processes.queued.push_back(exit_with(1));
  // The last failure has its own code, 7 instead of 1, so the message shows which attempt it
  // reports.
  host_.processes.queued.push_back(exit_with(7));
  auto p = platform();
  const auto result = install_tun_routes(p);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Не удалось быстро установить IPv4 маршруты через nerolan-tun: "
            "Создание IPv4 маршрутов через TUN: команда PowerShell завершилась с кодом 7.");
  // Twenty attempts have 19 gaps between them: there is no pause after the final failure either.
  EXPECT_EQ(host_.sleeper.sleeps, std::vector<milliseconds>(19, milliseconds(75)));
}

TEST(DirectRouteOutput, TakesTheFirstLineWithExactlyTwoBars) {
  struct Case {
    std::string output;
    Result<NerolanServerRoute> expected;
  };
  const std::string prefix = "1.2.3.4/32";
  // In the second case "a|b" has one bar and "a|b|c|d" has three, so both lines are skipped; the
  // third line is trimmed and "+7" reads as 7. Only the ends of the line are trimmed, which is why
  // "p| 7|gw" fails. The index must fit 32 unsigned bits: 4294967295 passes and 4294967296 does
  // not. The prefix in the result is the one printed, while the one passed in appears in the error
  // when no line fits.
  const Case cases[] = {
      {"1.2.3.4/32|12|192.168.0.1", NerolanServerRoute{"1.2.3.4/32", 12, "192.168.0.1"}},
      {"WARNING: a|b\r\na|b|c|d\r\n  1.2.3.4/32|+7|10.0.0.1  \r\n", NerolanServerRoute{"1.2.3.4/32", 7, "10.0.0.1"}},
      {"1.2.3.4/32|4294967295|gw", NerolanServerRoute{"1.2.3.4/32", 4294967295u, "gw"}},
      {"no bars here\r\none|bar", fail("Не удалось получить параметры маршрута 1.2.3.4/32.")},
      {"", fail("Не удалось получить параметры маршрута 1.2.3.4/32.")},
      {"p|-7|gw", fail("Некорректный InterfaceIndex: invalid digit found in string")},
      {"p|7a|gw", fail("Некорректный InterfaceIndex: invalid digit found in string")},
      {"p| 7|gw", fail("Некорректный InterfaceIndex: invalid digit found in string")},
      {"p||gw", fail("Некорректный InterfaceIndex: cannot parse integer from empty string")},
      {"p|+|gw", fail("Некорректный InterfaceIndex: cannot parse integer from empty string")},
      {"p|4294967296|gw", fail("Некорректный InterfaceIndex: number too large to fit in target type")},
      // Bytes that are not UTF-8 at either end of the output or of the line are kept, never read past.
      {" \xC9", fail("Не удалось получить параметры маршрута 1.2.3.4/32.")},
      {"\xC9 1.2.3.4/32|5|gw \xC9", NerolanServerRoute{"\xC9 1.2.3.4/32", 5, "gw \xC9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_direct_route_output(c.output, prefix), c.expected) << c.output;
}

// One run prints a line per prefix: the k-th line with two bars belongs to the k-th prefix.
TEST(DirectRouteOutput, GivesEachPrefixItsLineInOrder) {
  const std::vector<std::string> prefixes{"1.2.3.4/32", "5.6.7.8/32"};
  // The line without bars and the one with three don't count, so the second prefix still gets the
  // fourth line.
  EXPECT_EQ(parse_direct_routes_output("WARNING: x\n1.2.3.4/32|12|gw\r\na|b|c|d\n5.6.7.8/32|+3|gw2\n", prefixes),
            (std::vector<NerolanServerRoute>{{"1.2.3.4/32", 12, "gw"}, {"5.6.7.8/32", 3, "gw2"}}));
  // With one line for two prefixes, the error names the first prefix left without a line.
  EXPECT_EQ(parse_direct_routes_output("1.2.3.4/32|12|gw", prefixes).error(),
            "Не удалось получить параметры маршрута 5.6.7.8/32.");
  // One bad index fails the whole parse; the good first route is not returned on its own.
  EXPECT_EQ(parse_direct_routes_output("1.2.3.4/32|12|gw\n5.6.7.8/32|x|gw", prefixes).error(),
            "Некорректный InterfaceIndex: invalid digit found in string");
}

TEST(RouteStateFile, WritesFieldsInOrderWithTwoSpaceIndent) {
  // The braces follow the field order: full routes, then prefixes, then changes.
  const NerolanRouteState state{{{"1.2.3.4/32", 12, "192.168.0.1"}, {"5.6.7.8/32", 3, "10.0.0.1"}}, {}, {}};
  EXPECT_EQ(route_state_text(state),
            "{\n"
            "  \"server_routes\": [\n"
            "    {\n"
            "      \"prefix\": \"1.2.3.4/32\",\n"
            "      \"interface_index\": 12,\n"
            "      \"next_hop\": \"192.168.0.1\"\n"
            "    },\n"
            "    {\n"
            "      \"prefix\": \"5.6.7.8/32\",\n"
            "      \"interface_index\": 3,\n"
            "      \"next_hop\": \"10.0.0.1\"\n"
            "    }\n"
            "  ],\n"
            "  \"server_prefixes\": [],\n"
            "  \"changes\": []\n"
            "}");
  // The form written ahead of a run: the prefixes and changes are known, but not yet the interface
  // and next hop that the run will print.
  const NerolanRouteState ahead{{}, {"1.2.3.4/32"}, {ConnectionChange::ServerRoutes, ConnectionChange::TunRoutes,
                                                    ConnectionChange::Ipv6Guard, ConnectionChange::DnsGuard}};
  EXPECT_EQ(route_state_text(ahead),
            "{\n  \"server_routes\": [],\n  \"server_prefixes\": [\n    \"1.2.3.4/32\"\n  ],\n"
            "  \"changes\": [\n    \"server-routes\",\n    \"tun-routes\",\n    \"ipv6-guard\",\n    \"dns-guard\"\n  ]\n}");
  // Reading back what was written must give an equal state in both forms, or a removal would work
  // from other names than the install recorded.
  for (const auto& written : {state, ahead}) {
    const auto back = parse_route_state(route_state_text(written));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, written);
  }
}

TEST(RouteStateFile, ReadsBothFormsAndRejectsAnyDamage) {
  // A route may be an object or a list of its values in order, and so may the whole state. Unknown
  // keys are ignored, and the prefixes and changes may be absent, but server_routes may not. A
  // repeated known key, a change name that is not known, a byte order mark, text after the end or
  // an index outside 0 to 4294967295 makes the whole file unreadable; no part of it is used.
  const std::pair<std::string, bool> cases[] = {
      {R"({"server_routes":[{"prefix":"p","interface_index":1,"next_hop":"g","extra":null}],"x":1})", true},
      {R"([[["p",1,"g"]]])", true},
      {R"({"server_routes":[["p",1,"g"]]})", true},
      {R"({"server_routes":[]})", true},
      {R"({"server_routes":[],"server_prefixes":["1.2.3.4/32"],"changes":["server-routes","dns-guard"]})", true},
      {R"({"server_routes":[],"changes":["server-routes","routes-of-tomorrow"]})", false},
      {R"({"server_routes":[],"changes":"tun-routes"})", false},
      {R"({"server_routes":[],"server_prefixes":[1]})", false},
      {R"({"server_routes":[["p",1]]})", false},
      {R"({"server_routes":[{"prefix":"p","interface_index":1}]})", false},
      {R"({"server_routes":[{"prefix":"p","prefix":"q","interface_index":1,"next_hop":"g"}]})", false},
      {R"({"server_routes":[],"server_routes":[]})", false},
      {"\xEF\xBB\xBF{\"server_routes\":[]}", false},
      {R"({"server_routes":[]} trailing)", false},
      {R"({"server_routes":[{"prefix":"p","interface_index":4294967296,"next_hop":"g"}]})", false},
      {R"({"server_routes":[{"prefix":"p","interface_index":-1,"next_hop":"g"}]})", false},
      {R"({"server_routes":[{"prefix":"p","interface_index":"1","next_hop":"g"}]})", false},
      {R"({"server_routes":[{"prefix":1,"interface_index":1,"next_hop":"g"}]})", false},
      {R"({"server_routes":{}})", false},
      {R"({})", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(parse_route_state(text).has_value(), readable) << text;
}

TEST_F(RoutesTest, ServerRoutesRemoveOldOnesThenAddAndRecordEachIpv4AddressInOneRun) {
  write_state_file(route_state_text({{{"9.9.9.9/32", 3, "gw"}}, {}, {}}));
  host_.processes.queued = {exit_with(0), exit_with(0, "1.2.3.4/32|12|192.168.0.1\n5.6.7.8/32|12|192.168.0.1")};
  auto p = platform();
  ASSERT_TRUE(install_server_routes(p, {"1.2.3.4", "2001:db8::1", "5.6.7.8"}));
  ASSERT_EQ(host_.processes.scripts.size(), 2u);
  EXPECT_THAT(script(0), HasSubstr("ConvertFrom-Json"));  // the removal comes first
  EXPECT_EQ(script(1), direct_route_script({"1.2.3.4/32", "5.6.7.8/32"}));
  EXPECT_EQ(host_.processes.requests[1].args.size(), 6u);
  const auto saved = parse_route_state(read_state_file());
  ASSERT_TRUE(saved);
  EXPECT_THAT(saved->server_routes, ElementsAre(NerolanServerRoute{"1.2.3.4/32", 12, "192.168.0.1"},
                                                NerolanServerRoute{"5.6.7.8/32", 12, "192.168.0.1"}));
}

// With no routes recorded (the connect has just found the TUN interface gone), nothing can be
// left to remove: the removal's run is skipped.
TEST_F(RoutesTest, ServerRoutesRunNoRemovalWhenNoneAreRecorded) {
  host_.processes.queued = {exit_with(0, "1.2.3.4/32|12|192.168.0.1")};
  auto p = platform();
  ASSERT_TRUE(install_server_routes(p, {"1.2.3.4"}));
  EXPECT_EQ(host_.processes.scripts, std::vector<std::string>{direct_route_script({"1.2.3.4/32"})});
}

TEST_F(RoutesTest, ServerRoutesFailWithoutAnIpv4AddressAfterRemovingOldRoutes) {
  write_state_file(route_state_text({{{"9.9.9.9/32", 3, "gw"}}, {}, {}}));
  auto p = platform();
  // The missing IPv4 address is noticed only after the removal. The install fails, yet the old
  // route's removal has run and its record is gone.
  EXPECT_EQ(install_server_routes(p, {"2001:db8::1"}).error(),
            "VPN-сервер не имеет IPv4 адреса.");
  EXPECT_EQ(host_.processes.scripts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// The prefixes written ahead stay when the run fails or its output is short: the caller's
// removal must still find whatever the run made.
TEST_F(RoutesTest, AFailedDirectRouteStopsAndKeepsThePrefixesWrittenAhead) {
  // What must be on disk after either failure: both prefixes and the change, with no full route,
  // not even for the prefix whose line was printed.
  const NerolanRouteState ahead{{}, {"1.2.3.4/32", "5.6.7.8/32"}, {ConnectionChange::ServerRoutes}};
  host_.processes.queued = {exit_with(1)};
  auto p = platform();
  EXPECT_EQ(install_server_routes(p, {"1.2.3.4", "5.6.7.8"}).error(),
            "Создание прямого маршрута до VPN-сервера 1.2.3.4/32, 5.6.7.8/32: команда PowerShell завершилась с кодом 1.");
  EXPECT_EQ(parse_route_state(read_state_file()).value(), ahead);
  // Without a record the next install skips the removal. Otherwise that removal would use up the
  // one queued result meant for the run that adds the routes.
  std::filesystem::remove(state_file());
  host_.processes.queued = {exit_with(0, "1.2.3.4/32|12|gw")};  // a line short
  EXPECT_EQ(install_server_routes(p, {"1.2.3.4", "5.6.7.8"}).error(), "Не удалось получить параметры маршрута 5.6.7.8/32.");
  EXPECT_EQ(parse_route_state(read_state_file()).value(), ahead);
}

TEST_F(RoutesTest, RemovalPassesTheSavedListAsCompactJsonAndDeletesTheFile) {
  write_state_file(route_state_text({{{"1.2.3.4/32", 12, "192.168.0.1"}}, {}, {}}));
  auto p = platform();
  ASSERT_TRUE(remove_routes(p));
  EXPECT_EQ(script(0),
            golden("routes-removal",
                   {{"server_routes_json", R"([{"prefix":"1.2.3.4/32","interface_index":12,"next_hop":"192.168.0.1"}])"},
                    {"server_prefixes_json", "[]"}}));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// A removal that did not run must not lose the record: the next one still needs its names.
TEST_F(RoutesTest, RemovalThatFailsKeepsTheRecordForTheNextOne) {
  const std::string record = route_state_text({{}, {"1.2.3.4/32"}, {ConnectionChange::ServerRoutes}});
  write_state_file(record);
  host_.processes.queued = {exit_with(1)};
  auto p = platform();
  // A failed run is not reported to the caller; the file that stays is the only sign of it.
  ASSERT_TRUE(remove_routes(p));
  EXPECT_EQ(read_state_file(), record);
  // The queue is empty now, so this run succeeds. It gets the same prefix from the kept record and
  // only then is the file deleted.
  ASSERT_TRUE(remove_routes(p));
  EXPECT_EQ(script(1), golden("routes-removal", {{"server_routes_json", "[]"}, {"server_prefixes_json", R"(["1.2.3.4/32"])"}}));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(RoutesTest, RemovalTreatsAMissingOrDamagedFileAsNoRoutes) {
  // The null pointer stands for no file at all. The cast gives the list a single element type; a
  // bare nullptr beside the string literals would not compile.
  for (const char* content : {static_cast<const char*>(nullptr), "{broken", "\xFF\xFE"}) {
    // Emptied in each round so that script(0) is the run of this round.
    host_.processes.scripts.clear();
    if (content) write_state_file(content);
    auto p = platform();
    ASSERT_TRUE(remove_routes(p));
    // Called directly, the removal runs its script even with both lists empty, unlike the removal
    // at the start of install_server_routes, which is skipped when nothing is recorded.
    EXPECT_EQ(script(0), golden("routes-removal", {{"server_routes_json", "[]"}, {"server_prefixes_json", "[]"}}));
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }
}

TEST_F(RoutesTest, RemovalFailsOnlyWhenTheFolderIsUnknown) {
  // Without the folder the record can't be located, so the removal stops before running any
  // script.
  host_.paths.data_dir_failure = "no folder";
  auto p = platform();
  EXPECT_EQ(remove_routes(p).error(), "no folder");
  EXPECT_TRUE(host_.processes.scripts.empty());
}

TEST(RouteScripts, QuoteEveryTextValue) {
  // Inside single quotes PowerShell reads two quotes as one, so each quote in the value is
  // doubled. The value's last quote thus becomes two, and the closing one makes three.
  EXPECT_EQ(direct_route_script({"x'; Remove-Item C:\\ -Recurse; '"}),
            golden("routes-direct-route", {{"quoted_prefixes", "'x''; Remove-Item C:\\ -Recurse; '''"}}));
  EXPECT_THAT(tun_routes_script(), HasSubstr("$tunAlias = 'nerolan-tun'\n"));
  // Values in the here-string stay on its one middle line, whatever they hold.
  const auto script = remove_routes_script({{"a\n'@\nRemove-Item C:\\", 1, "\u2028"}}, {"b\n'@\n"});
  EXPECT_THAT(script, HasSubstr("\n[{\"prefix\":\"a\\n'@\\nRemove-Item C:\\\\\",\"interface_index\":1,"
                                "\"next_hop\":\"\\u2028\"}]\n'@\n"));
  EXPECT_THAT(script, HasSubstr("\n[\"b\\n'@\\n\"]\n'@\n"));
}

// The commands, parameters and filters of each script, in their order.
TEST(RouteScripts, AreExactlyTheRouteSteps) {
  EXPECT_EQ(direct_route_script({"203.0.113.7/32"}), golden("routes-direct-route", {{"quoted_prefixes", "'203.0.113.7/32'"}}));
  EXPECT_EQ(direct_route_script({"1.2.3.4/32", "5.6.7.8/32"}),
            golden("routes-direct-route", {{"quoted_prefixes", "'1.2.3.4/32', '5.6.7.8/32'"}}));
  EXPECT_EQ(tun_routes_script(), golden("routes-tun-routes"));
  // Full routes and bare prefixes go in as two separate lists, since a prefix written ahead has no
  // interface or next hop to match on.
  EXPECT_EQ(remove_routes_script({{"203.0.113.7/32", 7, "192.168.1.1"}}, {"198.51.100.2/32"}),
            golden("routes-removal",
                   {{"server_routes_json",
                     R"([{"prefix":"203.0.113.7/32","interface_index":7,"next_hop":"192.168.1.1"}])"},
                    {"server_prefixes_json", R"(["198.51.100.2/32"])"}}));
}

// "Everything but the two resolvers": the IPv4 ranges of the DNS guard must leave out exactly
// 1.1.1.1 and 8.8.8.8, with no gap and no overlap (a gap lets queries leak to that address).
TEST(DnsGuard, BlocksEveryIpv4AddressButTheTunnelResolvers) {
  const auto number = [](std::string_view text) {
    const auto address = parse_ipv4(text);
    EXPECT_TRUE(address) << text;
    const auto& b = address->bytes;
    return (std::uint64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocked;
  for (auto range : kDnsGuardBlockedRanges) {
    const auto dash = range.find('-');
    if (range.find(':') != std::string_view::npos) continue;  // all of IPv6
    // An entry without a dash would count as a range of one address: npos + 1 is 0, so both parts
    // would be the whole text.
    blocked.emplace_back(number(range.substr(0, dash)), number(range.substr(dash + 1)));
  }
  // The walk below compares each range only with the end of the one before it, so they must be in
  // ascending order.
  std::sort(blocked.begin(), blocked.end());
  std::vector<std::uint64_t> open;
  std::uint64_t next = 0;
  for (const auto& [first, last] : blocked) {
    ASSERT_LE(first, last);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge number if
    // the ranges overlapped.
    ASSERT_GE(first, next) << "ranges overlap";
    ASSERT_LE(first - next, 1u) << "more than one address open before " << first;
    if (first > next) open.push_back(next);
    next = last + 1;
  }
  EXPECT_EQ(next, 0x100000000u) << "the last range stops short";
  std::vector<std::uint64_t> resolvers;
  for (auto resolver : kTunnelResolvers) resolvers.push_back(number(resolver));
  // The open addresses were collected in ascending order, so kTunnelResolvers must list its
  // addresses in ascending order too.
  EXPECT_EQ(open, resolvers);
  // The loop above skips IPv6 entries, so this checks that one starting at :: is there, and that
  // it stays last in the list.
  EXPECT_THAT(std::string(kDnsGuardBlockedRanges.back()), ::testing::StartsWith("::-"));
}

}  // namespace
}  // namespace nerolan
