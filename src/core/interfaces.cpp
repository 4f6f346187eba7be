/*
 * Picks network adapters and their counters from a fresh read of the interface table on each call.
 * For the two choosing functions, rows are first decoded into Row values with a lower-cased match
 * text, on which the loopback, virtual and tunnel word tests run. The choice is a pointer into
 * that decoded vector, so the vector must stay alive and unchanged until the result is copied out.
 */
#include "core/interfaces.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"

namespace nerolan {
namespace {

constexpr std::size_t kMaxTextUnits = 257;

// Searched as substrings of lower-cased text, so new entries must be lower case; "vpn" also rules
// out an adapter called "My VPN Link".
constexpr std::array<std::string_view, 15> kVirtualAdapterWords{
    "nerolan", "wintun", "wireguard", "radmin",  "hamachi",    "zerotier", "tailscale", "tap-windows",
    "openvpn", "vpn",    "loopback",  "hyper-v", "virtualbox", "vmware",   "bluetooth",
};

// A row with its texts decoded once.
struct Row {
  std::string alias;
  std::string description;
  std::string match;
  bool up = false;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

std::vector<Row> decode_rows(const std::vector<InterfaceRow>& rows) {
  std::vector<Row> decoded;
  decoded.reserve(rows.size());
  for (const auto& row : rows) {
    Row r{interface_text(row.alias), interface_text(row.description), {}, row.up, row.in_octets, row.out_octets};
    r.match = match_text(r.alias, r.description);
    decoded.push_back(std::move(r));
  }
  return decoded;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The Cyrillic stem catches Russian adapter names, such as one containing "петлевой".
bool is_loopback_match(std::string_view match) { return contains(match, "loopback") || contains(match, "петл"); }

bool names_virtual_adapter(std::string_view match) {
  return std::ranges::any_of(kVirtualAdapterWords, [match](std::string_view word) { return contains(match, word); });
}

// A blank alias is refused because the alias itself is what get_physical_adapter returns.
bool is_physical_candidate(const Row& row) {
  return !is_blank(row.alias) && !is_loopback_match(row.match) && !names_virtual_adapter(row.match) && row.up;
}

// Comparing with max - b detects the overflow before it happens. A wrapped sum would look small
// and make the busiest adapter lose.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The exact sum of two counters as a 65-bit number, ordered by (carry, low bits).
struct WideSum {
  bool carry = false;
  std::uint64_t low = 0;
  // The defaulted comparison follows member order, so `carry` must stay first: a sum that
  // overflowed then outranks one that did not, whatever `low` holds.
  auto operator<=>(const WideSum&) const = default;
};

// Unsigned addition wraps, and the carry records it: max + 1 gives {true, 0}, which ranks above
// {false, max}.
WideSum exact_sum(std::uint64_t a, std::uint64_t b) {
  return WideSum{a > std::numeric_limits<std::uint64_t>::max() - b, a + b};
}

std::string shown_name(const Row& row) {
  if (!row.alias.empty()) return row.alias;
  if (!row.description.empty()) return row.description;
  return "Сетевой интерфейс";
}

// Takes the first match in table order, whether the row is up or not.
const Row* tunnel_row(const std::vector<Row>& rows) {
  for (const auto& row : rows)
    if (contains(row.match, "nerolan")) return &row;
  return nullptr;
}

const Row* busiest_row(const std::vector<Row>& rows) {
  const Row* chosen = nullptr;
  WideSum best;
  for (const auto& row : rows) {
    if (is_loopback_match(row.match)) continue;
    const WideSum sum = exact_sum(row.in, row.out);
    // The null test lets the first eligible row in even when its counters are zero, which would
    // not exceed the initial `best`. On a tie the earlier row stays.
    if (chosen == nullptr || sum > best) {
      chosen = &row;
      best = sum;
    }
  }
  return chosen;
}

}  // namespace

std::string interface_text(std::u16string_view units) {
  units = units.substr(0, std::min(units.size(), kMaxTextUnits));
  // Without a NUL, find gives npos and min keeps the full length. Cutting before the decoding
  // keeps whatever follows the terminator out of the text.
  units = units.substr(0, std::min(units.size(), units.find(u'\0')));
  return utf8_from_utf16(units);
}

std::string match_text(std::string_view alias, std::string_view description) {
  return unicode_lower(fmt::format("{} {}", alias, description));
}

bool is_loopback_adapter(std::string_view alias, std::string_view description) {
  return is_loopback_match(match_text(alias, description));
}

bool interface_exists(InterfaceTable& table, std::string_view alias) {
  const auto rows = table.rows();
  if (!rows) return false;
  return std::ranges::any_of(
      *rows, [alias](const InterfaceRow& row) { return ascii_iequals(interface_text(row.alias), alias); });
}

Result<std::string> get_physical_adapter(InterfaceTable& table) {
  const auto rows = table.rows();
  if (!rows) {
    if (rows.error().null_table) return fail("Windows вернула пустой список сетевых адаптеров.");
    return fail(fmt::format("Не удалось получить список сетевых адаптеров (Win32 {}).", rows.error().code));
  }
  const auto decoded = decode_rows(*rows);
  const Row* best = nullptr;
  std::uint64_t best_traffic = 0;
  for (const auto& row : decoded) {
    if (!is_physical_candidate(row)) continue;
    const std::uint64_t traffic = saturating_sum(row.in, row.out);
    // Strictly larger only: the earlier row keeps a tie, as a stable sort would.
    if (best == nullptr || traffic > best_traffic) {
      best = &row;
      best_traffic = traffic;
    }
  }
  if (best == nullptr) return fail("Не найден активный физический сетевой адаптер.");
  return best->alias;
}

Value network_counters_json(const NetworkCounters& counters) {
  Value out = Value::object();
  out["receivedBytes"] = counters.received_bytes;
  out["sentBytes"] = counters.sent_bytes;
  out["adapter"] = counters.adapter;
  return out;
}

Result<NetworkCounters> read_network_counters(InterfaceTable& table) {
  const auto rows = table.rows();
  if (!rows) {
    if (rows.error().null_table) return fail("GetIfTable2 returned a null table");
    return fail(fmt::format("GetIfTable2 failed with Win32 error {}", rows.error().code));
  }
  const auto decoded = decode_rows(*rows);
  const Row* chosen = tunnel_row(decoded);
  if (chosen == nullptr) chosen = busiest_row(decoded);
  // busiest_row also accepts virtual and inactive adapters, so this is reached only when the table
  // is empty or holds nothing but loopback rows.
  if (chosen == nullptr) return fail("Не найден подходящий сетевой интерфейс");
  return NetworkCounters{chosen->in, chosen->out, shown_name(*chosen)};
}

}  // namespace nerolan
