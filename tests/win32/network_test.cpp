/*
 * Checks the interface table, the resolver and the TCP connector against the real network stack,
 * with loopback sockets as the peers. The table tests read rows through two helpers, and the
 * counter test brackets real connects with two such readings. The connector tests prepare a
 * listener, a closed port or a full queue first, then check both the outcome and the system error
 * number in the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "loopback.h"
#include "platform/win32/win32_platform.h"

namespace nerolan::win32 {
namespace {

using namespace std::chrono_literals;

// Cuts a fixed-size field at its first NUL: "lo" followed by 255 NULs gives 2 units. Without a
// NUL, find returns npos, which is larger than any size, so min takes the whole string.
std::string text_of(const std::u16string& units) {
  return utf8_from_utf16(std::u16string_view(units.data(), std::min(units.find(u'\0'), units.size())));
}

std::vector<InterfaceRow> table() {
  // EXPECT only records the failure and goes on, so a failed read yields an empty list, on which
  // the callers' own checks then fail.
  auto rows = InterfaceTableImpl().rows();
  EXPECT_TRUE(rows) << "error " << rows.error().code;
  return rows.value_or(std::vector<InterfaceRow>{});
}

// Wine shows the host's interfaces, the loopback device among them.
std::optional<InterfaceRow> loopback_row() {
  // The list is a temporary that lives as long as the loop; the row returned is a copy, so it
  // outlasts the list.
  for (auto& row : table())
    if (text_of(row.alias) == "lo") return row;
  return std::nullopt;
}

TEST(Win32InterfaceTable, ListsTheHostsInterfacesWithTheirTextsAsTheSystemHoldsThem) {
  const auto rows = table();
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    EXPECT_EQ(row.alias.size(), 257u) << "the whole fixed-size field, NUL padding included";
    EXPECT_EQ(row.description.size(), 257u);
    EXPECT_FALSE(text_of(row.alias).empty());
  }
  const auto loopback = loopback_row();
  ASSERT_TRUE(loopback) << "no interface with the alias \"lo\"";
  EXPECT_TRUE(loopback->up);
}

// The connect's TUN wait leans on the watch: made, waited on and ended, it must come back by
// its time-out (a notice only shortens the wait) and let go of its registration cleanly.
TEST(Win32InterfaceTable, AWatchComesBackByItsTimeOutAndEndsCleanly) {
  InterfaceTableImpl interfaces;
  for (int round = 0; round < 3; ++round) {
    auto watch = interfaces.watch();
    ASSERT_NE(watch, nullptr) << "NotifyIpInterfaceChange refused the registration";
    // Whether a change notice arrives within the 20 ms is not under the test's control, so it only
    // needs both calls to return. The second one has no time to wait at all.
    watch->wait(20ms);
    watch->wait(0ms);
  }
}

TEST(Win32InterfaceTable, CountersFollowRealTraffic) {
  const auto before = loopback_row();
  ASSERT_TRUE(before);
  testing::LoopbackSocket listener;
  listener.listen();
  // Nothing accepts these connections: the stack completes each handshake on the listener's
  // behalf. Other loopback traffic can only add to the counters, so the comparisons below hold on
  // a busy machine too.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(TcpConnectorImpl().connect_and_close(listener.address(), 5s));
  const auto after = loopback_row();
  ASSERT_TRUE(after);
  // Each connect is at least a handshake and a close of 40 bytes or more per packet.
  EXPECT_GT(after->in_octets, before->in_octets);
  EXPECT_GT(after->out_octets, before->out_octets);
}

TEST(Win32Resolver, LiteralsYieldThemselves) {
  ResolverImpl resolver;
  auto v4 = resolver.resolve("127.0.0.1", 443);
  ASSERT_TRUE(v4) << v4.error();
  ASSERT_EQ(v4->size(), 1u) << "one address, not one a socket type";
  EXPECT_EQ(format_ip(v4->front()), "127.0.0.1");
  EXPECT_EQ(v4->front().family, IpAddress::Family::V4);

  auto v6 = resolver.resolve("::1", 443);
  ASSERT_TRUE(v6) << v6.error();
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(v6->front().family, IpAddress::Family::V6);
  EXPECT_EQ(format_ip(v6->front()), "::1");
}

TEST(Win32Resolver, AnEmptyNameIsRefusedWithTheSystemsText) {
  auto found = ResolverImpl().resolve("", 443);
  ASSERT_FALSE(found);
  // The caller gets the same text as for a host that was not found, so an empty name must not
  // resolve to the local machine.
  EXPECT_EQ(found.error(), system_error_text(WSAHOST_NOT_FOUND));
}

constexpr IpAddress::Family kFamilies[] = {IpAddress::Family::V4, IpAddress::Family::V6};

TEST(Win32TcpConnector, ConnectsToAListenerAndClosesAtOnce) {
  for (const auto family : kFamilies) {
    testing::LoopbackSocket listener(family);
    listener.listen();
    auto connected = TcpConnectorImpl().connect_and_close(listener.address(), 5s);
    ASSERT_TRUE(connected) << connected.error();
    // The connection reached the listener and was closed by the connector.
    const SOCKET accepted = listener.accept_within(5000);
    ASSERT_NE(accepted, INVALID_SOCKET);
    char byte = 0;
    // An orderly close gives 0; stray data would give 1 and a reset SOCKET_ERROR.
    EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "no data, then the end of the stream";
    ::closesocket(accepted);
  }
}

TEST(Win32TcpConnector, AClosedPortFailsWithTheSystemsText) {
  for (const auto family : kFamilies) {
    testing::LoopbackSocket probe(family);
    // The address has to be read while the socket is open; closing it then leaves a port with no
    // listener.
    auto target = probe.address();
    probe.close();
    const auto started = std::chrono::steady_clock::now();
    auto connected = TcpConnectorImpl().connect_and_close(target, 10s);
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().find("os error 10061"), std::string::npos) << connected.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s) << "a refusal answers before the time-out";
  }
}

TEST(Win32TcpConnector, AnUnansweredConnectEndsAtTheTimeOut) {
  // A listener whose queue is full leaves further handshakes unanswered.
  testing::LoopbackSocket listener;
  listener.listen(1);
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 8; ++i) {
    SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Non-blocking, so that connect returns at once even for the fillers whose handshake is never
    // answered.
    u_long non_blocking = 1;
    ::ioctlsocket(filler, FIONBIO, &non_blocking);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(listener.port());
    to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fillers.push_back(filler);
  }
  ::Sleep(200);
  auto connected = TcpConnectorImpl().connect_and_close(listener.address(), 300ms);
  // Closed before the checks, since a failing ASSERT leaves the test at once and would leak them.
  for (SOCKET filler : fillers) ::closesocket(filler);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().find("os error 10060"), std::string::npos) << connected.error();
}

}  // namespace
}  // namespace nerolan::win32
