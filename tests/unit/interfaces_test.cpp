/*
 * Checks how rows of the system's interface table become names, adapter choices and traffic
 * counters. FakeInterfaceTable stands in for the system: a test sets its answer to rows or to a
 * failure, then calls the function under test. Two choices are compared over such tables:
 * get_physical_adapter considers only active, non-virtual rows, while read_network_counters
 * prefers the tunnel and otherwise takes the busiest row that is not loopback. Both keep table
 * order on a tie, but they add up traffic differently near the 64-bit limit.
 */
#include "core/interfaces.h"

#include <limits>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "unit/fakes/fake_interface_table.h"

namespace nerolan {
namespace {

using testing::FakeInterfaceTable;
using testing::make_row;

// The largest byte counter a row can hold, used to push sums of received and sent bytes past 64
// bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(InterfaceText, StopsAtNulAndAt257UnitsAndReplacesLoneSurrogates) {
  // The length of 9 counts the NUL and "junk"; without it the string would already end at the NUL
  // and the cut would not be tested.
  EXPECT_EQ(interface_text(std::u16string(u"eth0\0junk", 9)), "eth0");
  EXPECT_EQ(interface_text(std::u16string(300, u'a')), std::string(257, 'a'));
  // 0xD800 is the first half of a surrogate pair with no second half after it, so it becomes
  // U+FFFD. In the expected text "b" is a separate literal, since it would otherwise extend the
  // hex escape before it.
  const std::u16string lone{u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(interface_text(lone),
            "a\xEF\xBF\xBD"
            "b");
  // A complete pair is one character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in
  // UTF-8.
  const std::u16string pair{static_cast<char16_t>(0xD83D), static_cast<char16_t>(0xDE00)};
  EXPECT_EQ(interface_text(pair), "\xF0\x9F\x98\x80");
}

TEST(UnicodeLower, FoldsLatinCyrillicAndLetterlikeSymbols) {
  EXPECT_EQ(unicode_lower("Ethernet ПЕТЛЯ Ёж ÄÖÜ"), "ethernet петля ёж äöü");
  EXPECT_EQ(unicode_lower("\u212A"), "k");        // Kelvin sign
  // The full mapping turns one character into two, so lower-casing can change the length of a
  // text.
  EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");  // dotted capital I, full mapping
  EXPECT_EQ(unicode_lower("ĀĂŸŹ"), "āăÿź");
  EXPECT_EQ(unicode_lower("ＶＰＮ"), "ｖｐｎ");
}

TEST(LoopbackAdapter, MatchesEnglishOrRussianInAliasOrDescription) {
  // A match in either field is enough, and case is ignored for Cyrillic as well as Latin letters.
  EXPECT_TRUE(is_loopback_adapter("Loopback Pseudo-Interface 1", ""));
  EXPECT_TRUE(is_loopback_adapter("x", "Software LOOPBACK Interface"));
  EXPECT_TRUE(is_loopback_adapter("Адаптер замыкания на себя (ПЕТЛЯ)", ""));
  EXPECT_FALSE(is_loopback_adapter("Ethernet", "Intel(R) Ethernet"));
}

TEST(InterfaceExists, FoldsOnlyAsciiLetters) {
  FakeInterfaceTable table;
  // The nerolan-tun row is down, yet it is found below: existence does not depend on the interface
  // being up.
  table.answer = std::vector{make_row("eth0", "", true, 0, 0), make_row("nerolan-tun", "Wintun", false, 0, 0),
                             make_row("сеть", "", true, 0, 0)};
  EXPECT_TRUE(interface_exists(table, "NEROLAN-TUN"));
  EXPECT_TRUE(interface_exists(table, "сеть"));
  // Unlike the loopback check, this comparison leaves Cyrillic case alone, so "СЕТЬ" does not find
  // "сеть".
  EXPECT_FALSE(interface_exists(table, "СЕТЬ"));
  EXPECT_FALSE(interface_exists(table, "nerolan-tun "));
  table.answer = std::unexpected(InterfaceTableFailure{5, false});
  // A table that cannot be read gives the same answer as a missing interface; the function has no
  // way to report the failure.
  EXPECT_FALSE(interface_exists(table, "nerolan-tun"));
}

struct AdapterCase {
  const char* what;
  std::vector<InterfaceRow> rows;
  const char* expected;  // alias, or the error text
  // Tells how to read expected: an alias when true, the error text when false.
  bool ok;
};

// GoogleTest finds this by argument type and prints the case's description on a failure instead of
// its raw bytes.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.what; }

class PhysicalAdapterChoice : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(PhysicalAdapterChoice, Answers) {
  FakeInterfaceTable table;
  table.answer = GetParam().rows;
  const auto answer = get_physical_adapter(table);
  if (GetParam().ok) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, GetParam().expected);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GetParam().expected);
  }
}

// Rows are ranked by received plus sent bytes, so 30 + 0 beats 10 + 10. That sum saturates: kMax +
// 1 stays at kMax and ties with kMax + kMax, and the earlier row wins. Exclusion words are looked
// for in alias and description separately; joined, "tail" and "scale" would form a word that is
// excluded. A blank alias drops a row, but leading blanks in a usable alias are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, PhysicalAdapterChoice,
    ::testing::Values(
        AdapterCase{"busiest wins",
                    {make_row("Wi-Fi", "Intel", true, 10, 10), make_row("Ethernet", "Realtek", true, 30, 0)},
                    "Ethernet",
                    true},
        AdapterCase{"down rows are not candidates",
                    {make_row("Ethernet", "Realtek", false, 99, 0), make_row("Wi-Fi", "Intel", true, 1, 0)},
                    "Wi-Fi",
                    true},
        AdapterCase{"vpn in any case in the description",
                    {make_row("Ethernet 2", "My VpN adapter", true, 99, 0), make_row("Wi-Fi", "Intel", true, 1, 0)},
                    "Wi-Fi",
                    true},
        AdapterCase{"bluetooth in the alias",
                    {make_row("BlueTooth PAN", "x", true, 99, 0), make_row("Wi-Fi", "Intel", true, 1, 0)},
                    "Wi-Fi",
                    true},
        AdapterCase{"exclusion word across alias and description is not a word",
                    {make_row("tail", "scale", true, 9, 0), make_row("Wi-Fi", "Intel", true, 1, 0)},
                    "tail",
                    true},
        AdapterCase{"Cyrillic loopback is folded",
                    {make_row("ПЕТЛЯ", "", true, 99, 0), make_row("Wi-Fi", "", true, 1, 0)},
                    "Wi-Fi",
                    true},
        AdapterCase{
            "tie keeps table order", {make_row("A", "", true, 5, 5), make_row("B", "", true, 10, 0)}, "A", true},
        AdapterCase{"saturated sums tie, earlier wins",
                    {make_row("A", "", true, kMax, 1), make_row("B", "", true, kMax, kMax)},
                    "A",
                    true},
        AdapterCase{"leading blanks kept", {make_row("  Ethernet", "", true, 1, 0)}, "  Ethernet", true},
        AdapterCase{
            "blank alias skipped", {make_row(" \t", "Intel", true, 9, 0), make_row("B", "", true, 0, 0)}, "B", true},
        AdapterCase{"no rows", {}, "Не найден активный физический сетевой адаптер.", false},
        AdapterCase{"only virtual",
                    {make_row("nerolan-tun", "", true, 1, 1), make_row("vEthernet", "Hyper-V", true, 1, 1)},
                    "Не найден активный физический сетевой адаптер.",
                    false}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(PhysicalAdapter, ReportsTableFailures) {
  FakeInterfaceTable table;
  // The code is above the signed 32-bit range, so it has to be printed as unsigned; read as signed
  // it would show as -1073741823.
  table.answer = std::unexpected(InterfaceTableFailure{3221225473u, false});
  EXPECT_EQ(get_physical_adapter(table).error(), "Не удалось получить список сетевых адаптеров (Win32 3221225473).");
  // The flag marks a call that gave no table, which has a message of its own without a code.
  table.answer = std::unexpected(InterfaceTableFailure{0, true});
  EXPECT_EQ(get_physical_adapter(table).error(), "Windows вернула пустой список сетевых адаптеров.");
}

// in and out must come from the same row as adapter; comparing all three catches counters mixed
// from different rows.
struct CountersCase {
  const char* what;
  std::vector<InterfaceRow> rows;
  std::uint64_t in;
  std::uint64_t out;
  const char* adapter;
};

void PrintTo(const CountersCase& c, std::ostream* os) { *os << c.what; }

class CountersChoice : public ::testing::TestWithParam<CountersCase> {};

TEST_P(CountersChoice, Answers) {
  FakeInterfaceTable table;
  table.answer = GetParam().rows;
  const auto counters = read_network_counters(table);
  ASSERT_TRUE(counters) << counters.error();
  EXPECT_EQ(counters->received_bytes, GetParam().in);
  EXPECT_EQ(counters->sent_bytes, GetParam().out);
  EXPECT_EQ(counters->adapter, GetParam().adapter);
}

// The tunnel's 5 + 6 bytes win over 2000 on Ethernet, because a tunnel row is taken before traffic
// is compared. Unlike the adapter choice, the sum here is exact: kMax + 1 beats kMax + 0, where a
// saturating sum would tie and give "A". An empty alias falls back to the description, and then to
// a fixed name.
INSTANTIATE_TEST_SUITE_P(
    Table, CountersChoice,
    ::testing::Values(
        CountersCase{"tunnel wins over busier rows, even when down",
                     {make_row("Ethernet", "", true, 1000, 1000), make_row("nerolan-tun", "Wintun", false, 5, 6)},
                     5,
                     6,
                     "nerolan-tun"},
        CountersCase{"first tunnel row in table order",
                     {make_row("", "NEROLAN Tunnel", true, 1, 2), make_row("nerolan-tun", "", true, 3, 4)},
                     1,
                     2,
                     "NEROLAN Tunnel"},
        CountersCase{"busiest non-loopback row even when down or virtual",
                     {make_row("Loopback", "", true, 9000, 0), make_row("Ethernet", "", true, 10, 10),
                      make_row("vEthernet", "Hyper-V", false, 50, 0)},
                     50,
                     0,
                     "vEthernet"},
        CountersCase{"earliest wins a tie", {make_row("A", "", true, 5, 5), make_row("B", "", true, 10, 0)}, 5, 5, "A"},
        CountersCase{"exact sum beyond 64 bits beats every smaller sum",
                     {make_row("A", "", true, kMax, 0), make_row("B", "", true, kMax, 1)},
                     kMax,
                     1,
                     "B"},
        CountersCase{"description when no alias", {make_row("", "Intel NIC", true, 1, 1)}, 1, 1, "Intel NIC"},
        CountersCase{"fallback name when neither", {make_row("", "", true, 1, 1)}, 1, 1, "Сетевой интерфейс"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(NetworkCounters, FailuresAndJson) {
  FakeInterfaceTable table;
  EXPECT_EQ(read_network_counters(table).error(), "Не найден подходящий сетевой интерфейс");
  // The only row is loopback, so filtering leaves nothing and the answer is the same as for a
  // table without rows.
  table.answer = std::vector{make_row("lo", "Loopback lo", true, 1, 1)};
  EXPECT_EQ(read_network_counters(table).error(), "Не найден подходящий сетевой интерфейс");
  table.answer = std::unexpected(InterfaceTableFailure{87, false});
  EXPECT_EQ(read_network_counters(table).error(), "GetIfTable2 failed with Win32 error 87");
  table.answer = std::unexpected(InterfaceTableFailure{0, true});
  EXPECT_EQ(read_network_counters(table).error(), "GetIfTable2 returned a null table");

  // The keys travel in field order.
  EXPECT_EQ(network_counters_json({kMax, 7, "eth0"}).dump(),
            R"({"receivedBytes":18446744073709551615,"sentBytes":7,"adapter":"eth0"})");
}

}  // namespace
}  // namespace nerolan
