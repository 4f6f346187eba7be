/*
 * Checks that parse_ip accepts only strict address literals, that format_ip writes them back in
 * their canonical short form, and that parse_socket_address splits an address from its port.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

namespace nerolan {
namespace {

TEST(IpAddress, WritesRfc5952Forms) {
  // In 2001:0:0:1:0:0:0:1 the zero runs are two and three groups long; only the longer becomes
  // "::", giving 2001:0:0:1::1.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2001:0DB8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run wins
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::1.2.3.4", "::102:304"},            // not mapped: hex
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},  // IPv4-mapped: dotted tail
      {"fe80::1:2:3:4", "fe80::1:2:3:4"},
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
  };
  for (const auto& [in, out] : cases) {
    const auto ip = parse_ip(in);
    ASSERT_TRUE(ip) << in;
    EXPECT_EQ(format_ip(*ip), out) << in;
  }
}

TEST(IpAddress, RejectsWhatIsNotALiteral) {
  // Nothing is trimmed or repaired: blanks, a leading zero, brackets and a zone suffix each make
  // the text invalid.
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "1:2:3:4:5:6:7:8:9", "1::2::3",
        ":1::", "12345::", "[::1]", "::1%eth0", "example.com", "::1.2.3", "g::"})
    EXPECT_FALSE(parse_ip(text)) << text;
}

TEST(IpAddress, ReadsSocketAddressLiterals) {
  const auto v4 = parse_socket_address("203.0.113.7:443");
  ASSERT_TRUE(v4);
  EXPECT_EQ(format_ip(v4->ip), "203.0.113.7");
  EXPECT_EQ(v4->port, 443);
  const auto v6 = parse_socket_address("[2001:db8::1]:8443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(format_ip(v6->ip), "2001:db8::1");
  EXPECT_EQ(v6->port, 8443);
  // An IPv6 address needs brackets, because in "::1:443" the port could be one more group. IPv4
  // must not have them, and 65536 is one past the largest port.
  for (const char* text : {"::1:443", "1.2.3.4:65536", "1.2.3.4:", "host:443", "[1.2.3.4]:443", " 1.2.3.4:443"})
    EXPECT_FALSE(parse_socket_address(text)) << text;
}

}  // namespace
}  // namespace nerolan
