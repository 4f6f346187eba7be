/*
 * Sends IPv4 traffic through the tunnel while the VPN server stays reachable directly, and takes
 * both arrangements down again. The work is done by PowerShell scripts built here as text; their
 * printed lines are parsed back into route records. A JSON state file names what has to be
 * removed, and it is written before the routes are made so that a later run can still clean up.
 * Both installers pass a Change with record, make and undo steps to make_recorded, and both undo
 * steps lead to remove_routes. That function reads the same file, removes what it names together
 * with the tunnel routes and guard rules, and deletes the file once the script has run.
 */
#include "core/routes.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "base/ip_address.h"
#include "base/json_record.h"
#include "base/text.h"
#include "core/interfaces.h"
#include "core/powershell.h"
#include "core/state_file.h"

namespace nerolan {
namespace {

constexpr const char* kTunRoutesLabel = "Создание IPv4 маршрутов через TUN";
constexpr const char* kRemoveRoutesLabel = "Удаление маршрутов Nerolan";
// Twenty attempts have 19 pauses between them, so the waiting alone adds at most 19 * 75 = 1425 ms
// to the run time of the scripts.
constexpr int kTunRouteAttempts = 20;
constexpr std::chrono::milliseconds kTunRoutePause{75};

Value route_json(const NerolanServerRoute& route) {
  Value json;
  json["prefix"] = route.prefix;
  json["interface_index"] = route.interface_index;
  json["next_hop"] = route.next_hop;
  return json;
}

Value routes_json(const std::vector<NerolanServerRoute>& routes) {
  Value list = Value::array();
  for (const auto& route : routes) list.push_back(route_json(route));
  return list;
}

// parse_route unpacks the fields by position, so this order must match its structured binding.
constexpr std::array<std::string_view, 3> kRouteFields{"prefix", "interface_index", "next_hop"};
// Only this field goes through record_fields. The other two lists are looked up by name in
// parse_route_state and may be absent.
constexpr std::array<std::string_view, 1> kRouteStateFields{"server_routes"};

// These names are stored in the state file and matched exactly on reading. Renaming one makes a
// file written earlier fail to parse, and read_saved_state then treats it as holding nothing to
// remove.
constexpr std::array<std::pair<ConnectionChange, std::string_view>, 4> kChangeNames{{
    {ConnectionChange::ServerRoutes, "server-routes"},
    {ConnectionChange::TunRoutes, "tun-routes"},
    {ConnectionChange::Ipv6Guard, "ipv6-guard"},
    {ConnectionChange::DnsGuard, "dns-guard"},
}};

// One element that is not a string fails the whole list; no partial list is returned.
Result<std::vector<std::string>> text_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : value) {
    if (!element.is_string()) return fail(invalid_type(element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::vector<ConnectionChange>> change_list(const Json& value) {
  auto names = text_list(value);
  if (!names) return fail(names.error());
  std::vector<ConnectionChange> changes;
  for (const auto& name : *names) {
    const auto known = std::find_if(kChangeNames.begin(), kChangeNames.end(),
                                    [&](const auto& entry) { return entry.second == name; });
    // An unknown name rejects the whole record instead of being skipped, so the state never holds
    // only part of the changes listed in the file.
    if (known == kChangeNames.end()) return fail(fmt::format("unknown change `{}`", name));
    changes.push_back(known->first);
  }
  return changes;
}

Result<std::string> text_field(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<NerolanServerRoute> parse_route(const Json& record) {
  auto fields = record_fields(record, kRouteFields, "NerolanServerRoute");
  if (!fields) return fail(fields.error());
  const auto& [prefix_value, index_value, next_hop_value] = *fields;
  auto prefix = text_field(*prefix_value);
  if (!prefix) return fail(prefix.error());
  // The sign is tested before the unsigned read, because -1 read as unsigned would become a huge
  // number. 4294967295 is accepted and 4294967296 is refused.
  if (!index_value->is_number_integer() || index_value->get<std::int64_t>() < 0 ||
      index_value->get<std::uint64_t>() > UINT32_MAX)
    return fail(invalid_type(*index_value, "u32"));
  auto next_hop = text_field(*next_hop_value);
  if (!next_hop) return fail(next_hop.error());
  return NerolanServerRoute{*prefix, static_cast<std::uint32_t>(index_value->get<std::uint64_t>()), *next_hop};
}

// The reason an interface index does not parse, in the words of a number parser.
Result<std::uint32_t> parse_interface_index(std::string_view text) {
  // One leading plus is accepted: "+12" gives 12, while "+" alone is reported as an empty string
  // and "-1" as an invalid digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("invalid digit found in string");
  // The text is known to be digits only by now, so the one failure left for from_chars is a number
  // above the 32-bit range, such as 4294967296.
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return fail("number too large to fit in target type");
  return value;
}

// Reads the recorded state; a missing, unreadable or damaged file reads as none.
NerolanRouteState read_saved_state(const std::string& path) {
  auto text = read_utf8_file(path);
  if (!text) return {};
  auto state = parse_route_state(*text);
  return state ? std::move(*state) : NerolanRouteState{};
}

// Writes the record ahead of the change it names.
Status write_state(Platform& platform, const std::string& path, const NerolanRouteState& state) {
  // The given state replaces the whole file, so a caller that wants to keep earlier entries must
  // read them first, as tun_routes_change does.
  return platform.paths.write_file_atomic(path, route_state_text(state), /*owner_only=*/true);
}

// The removal of every rule of the guards' group or with their display-name prefix.
std::string guard_rules_removal() {
  // Doubled braces come out of fmt as single ones. The text must end with a line break, because
  // remove_routes_script puts its next statement directly behind it. Finding no matching rule is
  // not an error, so the removal can run on a machine that has none.
  return fmt::format(
      "Get-NetFirewallRule -ErrorAction SilentlyContinue |\n"
      "  Where-Object {{\n"
      "    $_.DisplayName -like {} -or\n"
      "    $_.Group -eq {}\n"
      "  }} |\n"
      "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\n",
      ps_quote(fmt::format("{}*", kLeakGuardRulePrefix)), ps_quote(kLeakGuardGroup));
}

// An outbound block rule of the guards' group.
std::string guard_rule(std::string_view suffix, std::string_view details) {
  // The Stop action turns a rule that cannot be created into a failure of the script around it, so
  // tun_routes_change does not take a missing guard for success.
  return fmt::format(
      "New-NetFirewallRule -DisplayName {} -Group {} -Direction Outbound -Action Block {} -Profile Any -ErrorAction Stop | "
      "Out-Null\n",
      ps_quote(fmt::format("{}{}", kLeakGuardRulePrefix, suffix)), ps_quote(kLeakGuardGroup), details);
}

// Builds a PowerShell array literal: two values give @(A, B), each passed through ps_quote, and an
// empty range gives @().
std::string quoted_list(auto&& values) {
  std::string list;
  for (const auto& value : values) list += (list.empty() ? "" : ", ") + ps_quote(value);
  return "@(" + list + ")";
}

std::string guard_rules() {
  const std::string dns_blocked = quoted_list(kDnsGuardBlockedRanges);
  // Old rules go first because New-NetFirewallRule adds another rule even when one with the same
  // display name exists; without this, repeated attempts would pile up duplicates. DNS needs two
  // rules since a firewall rule with a port names one protocol, and port 53 is used over both UDP
  // and TCP.
  return guard_rules_removal() +
         guard_rule("IPv6", fmt::format("-RemoteAddress {}", ps_quote(kIpv6GuardBlocked))) +
         guard_rule("DNS UDP", fmt::format("-Protocol UDP -RemotePort 53 -RemoteAddress {}", dns_blocked)) +
         guard_rule("DNS TCP", fmt::format("-Protocol TCP -RemotePort 53 -RemoteAddress {}", dns_blocked));
}

}  // namespace

Result<std::string> route_state_path(Platform& platform) {
  return platform.paths.app_data_file(kRouteStateFile);
}

std::string_view change_name(ConnectionChange change) {
  for (const auto& [known, name] : kChangeNames)
    if (known == change) return name;
  // An empty name is not in kChangeNames, so a record written with one would be refused by
  // change_list when read back.
  return "";
}

std::string route_state_text(const NerolanRouteState& state) {
  Value json;
  json["server_routes"] = routes_json(state.server_routes);
  // The lists are set to arrays before the loops so that an empty one is written as [] and not as
  // null, which text_list would refuse on reading.
  json["server_prefixes"] = Value::array();
  for (const auto& prefix : state.server_prefixes) json["server_prefixes"].push_back(prefix);
  json["changes"] = Value::array();
  for (const auto change : state.changes) json["changes"].push_back(std::string(change_name(change)));
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<NerolanRouteState> parse_route_state(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json) return fail(json.error());
  auto fields = record_fields(*json, kRouteStateFields, "NerolanRouteState");
  if (!fields) return fail(fields.error());
  // Index 0 is server_routes, the single entry of kRouteStateFields.
  const Json* list = (*fields)[0];
  if (!list->is_array()) return fail(invalid_type(*list, "a sequence"));
  NerolanRouteState state;
  for (const auto& record : *list) {
    auto route = parse_route(record);
    if (!route) return fail(route.error());
    state.server_routes.push_back(std::move(*route));
  }
  if (json->is_object()) {  // the array form holds the server routes alone
    if (const auto prefixes = json->find("server_prefixes"); prefixes != json->end()) {
      auto texts = text_list(*prefixes);
      if (!texts) return fail(texts.error());
      state.server_prefixes = std::move(*texts);
    }
    if (const auto changes = json->find("changes"); changes != json->end()) {
      auto names = change_list(*changes);
      if (!names) return fail(names.error());
      state.changes = std::move(*names);
    }
  }
  return state;
}

// Picks the first line with exactly two bars, so other text printed by the script is passed over.
// A line P|12|G gives prefix P, interface index 12 and next hop G. The prefix argument serves only
// the error message; the returned prefix is the printed one.
Result<NerolanServerRoute> parse_direct_route_output(std::string_view output, std::string_view prefix) {
  const auto lines = split_lines(trim_unicode(output));
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](std::string_view l) { return std::count(l.begin(), l.end(), '|') == 2; });
  if (line == lines.end()) return fail(fmt::format("Не удалось получить параметры маршрута {}.", prefix));
  const std::string_view fields = trim_unicode(*line);
  const auto first = fields.find('|');
  const auto second = fields.find('|', first + 1);
  // Only the ends of the line were trimmed, so a space beside the number inside the bars makes the
  // index invalid.
  auto index = parse_interface_index(fields.substr(first + 1, second - first - 1));
  if (!index) return fail(fmt::format("Некорректный InterfaceIndex: {}", index.error()));
  return NerolanServerRoute{std::string(fields.substr(0, first)), *index, std::string(fields.substr(second + 1))};
}

// The two /1 prefixes together cover all IPv4 addresses and are more specific than a /0 default
// route, so they win over it without the default route being changed. Each half is removed from
// the tunnel interface before it is added, which lets the script run again after a partial
// attempt. It then looks both routes up, and puts the guard rules in place only after that check
// has passed.
std::string tun_routes_script() {
  return fmt::format(
      R"ps($ErrorActionPreference = 'Stop'
$tunAlias = {}
$adapter = Get-NetAdapter -Name $tunAlias -ErrorAction Stop
if ($adapter.Status -ne 'Up') {{ throw "Интерфейс $tunAlias не поднят." }}
$ifIndex = [int]$adapter.ifIndex
$ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $ifIndex -ErrorAction Stop
if (-not $ipInterface) {{ throw "IPv4-интерфейс $tunAlias ещё не готов." }}
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {{
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop '0.0.0.0' -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
}}
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {{
  $route = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Where-Object {{ $_.NextHop -eq '0.0.0.0' -and $_.RouteMetric -eq 1 }} |
    Select-Object -First 1
  if (-not $route) {{ throw "Маршрут $prefix через $tunAlias не появился." }}
}}
{})ps",
      ps_quote(kTunAlias), guard_rules());
}

// Takes the default route with the lowest metrics that has a real gateway and does not run through
// the tunnel or an adapter with Radmin in its name. A prefix that already has a route through that
// gateway is not added again, but its line is still printed. The output thus has one
// prefix|index|gateway line per prefix in the order given, which parse_direct_routes_output relies
// on.
std::string direct_route_script(const std::vector<std::string>& prefixes) {
  std::string quoted;
  for (const auto& prefix : prefixes) quoted += (quoted.empty() ? "" : ", ") + ps_quote(prefix);
  return fmt::format(
      R"ps($ErrorActionPreference = 'Stop'
$prefixes = @({})
$tunAlias = {}
$defaultRoute = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' |
  Where-Object {{ $_.InterfaceAlias -ne $tunAlias -and $_.InterfaceAlias -notlike '*Radmin*' -and $_.NextHop -ne '0.0.0.0' }} |
  Sort-Object 'RouteMetric', 'InterfaceMetric' |
  Select-Object -First 1
if (-not $defaultRoute) {{ throw 'Не найден физический IPv4 default route.' }}
$ifIndex = [int]$defaultRoute.InterfaceIndex
$gateway = [string]$defaultRoute.NextHop
foreach ($prefix in $prefixes) {{
  $existing = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Where-Object {{ $_.NextHop -eq $gateway }}
  if (-not $existing) {{
    New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop $gateway -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
  }}
  Write-Output "$prefix|$ifIndex|$gateway"
}}
)ps",
      quoted, ps_quote(kTunAlias));
}

// Pairs lines with prefixes by position. With three prefixes and two usable lines it fails and
// names the third; surplus lines are ignored.
Result<std::vector<NerolanServerRoute>> parse_direct_routes_output(std::string_view output,
                                                                   const std::vector<std::string>& prefixes) {
  std::vector<std::string_view> lines;
  for (auto line : split_lines(trim_unicode(output)))
    if (std::count(line.begin(), line.end(), '|') == 2) lines.push_back(line);
  std::vector<NerolanServerRoute> routes;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if (i >= lines.size()) return fail(fmt::format("Не удалось получить параметры маршрута {}.", prefixes[i]));
    auto route = parse_direct_route_output(lines[i], prefixes[i]);
    if (!route) return fail(route.error());
    routes.push_back(std::move(*route));
  }
  return routes;
}

// The script goes on after an error, so one route that cannot be removed does not keep the rest in
// place. Recorded routes are matched by prefix, interface and next hop; bare prefixes are matched
// on any interface but the tunnel, as long as there is a real gateway. Each match also asks for
// metric 1, the value the creating scripts set, so a route with another metric stays.
std::string remove_routes_script(const std::vector<NerolanServerRoute>& server_routes,
                                 const std::vector<std::string>& server_prefixes) {
  // Compact and ASCII-only, so each list stays on the one middle line of its here-string.
  const std::string list = routes_json(server_routes).dump(-1, ' ', true, Json::error_handler_t::replace);
  // The single-quoted here-string takes its text literally, so the JSON quotes need no escaping
  // for PowerShell.
  const std::string prefixes = Value(server_prefixes).dump(-1, ' ', true, Json::error_handler_t::replace);
  return fmt::format(
      R"ps($ErrorActionPreference = 'Continue'
$tunAlias = {}
$adapter = Get-NetAdapter -Name $tunAlias -ErrorAction SilentlyContinue
if ($adapter) {{
  $ifIndex = [int]$adapter.ifIndex
  foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {{
    Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
      Where-Object {{ $_.RouteMetric -eq 1 }} |
      Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  }}
}}
{}$serverRoutes = ConvertFrom-Json @'
{}
'@
foreach ($route in $serverRoutes) {{
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $route.prefix -InterfaceIndex ([int]$route.interface_index) -ErrorAction SilentlyContinue |
    Where-Object {{ $_.NextHop -eq $route.next_hop -and $_.RouteMetric -eq 1 }} |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
}}
$serverPrefixes = ConvertFrom-Json @'
{}
'@
foreach ($prefix in $serverPrefixes) {{
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -ErrorAction SilentlyContinue |
    Where-Object {{ $_.InterfaceAlias -ne $tunAlias -and $_.NextHop -ne '0.0.0.0' -and $_.RouteMetric -eq 1 }} |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
}}
)ps",
      ps_quote(kTunAlias), guard_rules_removal(), list, prefixes);
}

// The steps hold platform by reference, so it must outlive the returned Change; the path is
// copied. The undo step is the full removal, which also takes away recorded server routes and not
// just what this change made.
Change tun_routes_change(Platform& platform, const std::string& path) {
  return {
      .record =
          [&platform, path] {
            // Starts from the saved state so that server routes recorded earlier stay in the file
            // beside the new entries.
            NerolanRouteState state = read_saved_state(path);
            // One script makes the routes and both guards, so all three are noted together;
            // entries already present are not doubled.
            for (const auto change : {ConnectionChange::TunRoutes, ConnectionChange::Ipv6Guard, ConnectionChange::DnsGuard})
              if (std::find(state.changes.begin(), state.changes.end(), change) == state.changes.end())
                state.changes.push_back(change);
            return write_state(platform, path, state);
          },
      .make =
          [&platform] {
            // The same text serves every attempt, which works because the script clears its own
            // earlier routes and rules before adding them.
            const std::string script = tun_routes_script();
            std::string last_error;
            for (int attempt = 1; attempt <= kTunRouteAttempts; ++attempt) {
              auto result = run_powershell(platform.processes, kTunRoutesLabel, script);
              if (result) return Status{};  // the script itself checked that both routes stand
              last_error = result.error();
              if (attempt < kTunRouteAttempts) platform.sleeper.sleep_for(kTunRoutePause);
            }
            // Only the error of the last attempt is reported; the earlier ones are overwritten.
            return Status(fail(
                fmt::format("Не удалось быстро установить IPv4 маршруты через {}: {}", kTunAlias, last_error)));
          },
      .undo = [&platform] { return remove_routes(platform); },
  };
}

// Recording happens twice: first the bare prefixes, since the gateway and interface index are
// unknown until the script has chosen them, then the full routes it printed. Platform is held by
// reference and must outlive the Change.
Change server_routes_change(Platform& platform, const std::string& path, const std::vector<std::string>& prefixes) {
  return {
      // From here on a removal names these prefixes, whatever happens next.
      .record = [&platform, path, prefixes] {
        // This starts a new record instead of adding to the old one, which is why
        // install_server_routes runs the removal for an existing file first.
        return write_state(platform, path, NerolanRouteState{{}, prefixes, {ConnectionChange::ServerRoutes}});
      },
      .make =
          [&platform, path, prefixes] {
            // Every address in one run.
            std::string targets;
            // The joined text is only for the label of the run; the script receives the prefixes
            // as a separate list.
            for (const auto& prefix : prefixes) targets += (targets.empty() ? "" : ", ") + prefix;
            auto output =
                run_powershell(platform.processes, fmt::format("Создание прямого маршрута до VPN-сервера {}", targets),
                               direct_route_script(prefixes));
            if (!output) return Status(fail(output.error()));
            auto routes = parse_direct_routes_output(*output, prefixes);
            // The routes may already exist when their output cannot be read. The record still
            // holds the prefixes then, so a removal can find them without the index or gateway.
            if (!routes) return Status(fail(routes.error()));
            // The full records narrow the removal to the very routes made; should this write
            // fail, the prefixes written ahead still name them.
            return write_state(platform, path, NerolanRouteState{std::move(*routes), {}, {ConnectionChange::ServerRoutes}});
          },
      .undo = [&platform] { return remove_routes(platform); },
  };
}

Status install_tun_routes(Platform& platform) {
  // Without a path nothing could be recorded, so the function stops here before any route is
  // touched.
  auto path = route_state_path(platform);
  if (!path) return fail(path.error());
  return make_recorded(tun_routes_change(platform, *path));
}

// Old routes are removed before the addresses are looked at, so a call without a usable address
// still clears what an earlier one left behind. Its result is dropped on purpose and does not stop
// the new installation.
Status install_server_routes(Platform& platform, const std::vector<std::string>& addresses) {
  auto path = route_state_path(platform);
  if (!path) return fail(path.error());
  // Only recorded changes can be left: the TUN routes went with the interface the connect
  // found gone. Without a record there is nothing to remove, and no removal runs.
  if (path_exists(*path)) (void)remove_routes(platform);

  std::vector<std::string> prefixes;
  // Anything that is not IPv4 is skipped, not refused: one IPv4 and one IPv6 address give a single
  // /32 prefix, which covers exactly that host.
  for (const auto& address : addresses)
    if (parse_ipv4(address)) prefixes.push_back(address + "/32");
  if (prefixes.empty()) return fail("VPN-сервер не имеет IPv4 адреса.");
  return make_recorded(server_routes_change(platform, *path, prefixes));
}

// An empty or missing record does not end the work: the script still runs with empty lists and
// removes the tunnel's routes and the guard rules, which it finds by adapter name, group and
// display name. The recorded changes are not consulted here. An error is returned only when the
// path of the state file cannot be had.
Status remove_routes(Platform& platform) {
  auto path = route_state_path(platform);
  if (!path) return fail(path.error());
  const NerolanRouteState state = read_saved_state(*path);
  const auto removed =
      run_powershell(platform.processes, kRemoveRoutesLabel, remove_routes_script(state.server_routes, state.server_prefixes));
  // A removal that did not run keeps the record for the next one; its failure is not the answer.
  if (!removed) return {};
  // A file that cannot be deleted is no failure; it only makes a later call try the same removal
  // again.
  std::error_code ignored;
  std::filesystem::remove(file_path(*path), ignored);
  return {};
}

// False means that nothing was attempted, either for lack of a record or because the tunnel
// interface still exists and its routes may be in use. True means that remove_routes returned
// without an error, which includes a script that did not run; the record stays in that case.
Result<bool> remove_leftover_routes(Platform& platform) {
  auto path = route_state_path(platform);
  if (!path) return fail(path.error());
  if (!path_exists(*path) || interface_exists(platform.interfaces, kTunAlias)) return false;
  if (auto removed = remove_routes(platform); !removed) return fail(removed.error());
  return true;
}

// Acts only when the record lists the DNS guard; an unreadable record lists nothing and gives
// false. The removal it starts is the general one, so it waits for the tunnel interface to be gone
// and clears the routes as well as the guard.
Result<bool> remove_leftover_dns_guard(Platform& platform) {
  auto path = route_state_path(platform);
  if (!path) return fail(path.error());
  const auto changes = read_saved_state(*path).changes;
  if (std::find(changes.begin(), changes.end(), ConnectionChange::DnsGuard) == changes.end()) return false;
  return remove_leftover_routes(platform);
}

}  // namespace nerolan
