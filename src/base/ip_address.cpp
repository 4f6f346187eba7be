/*
 * Converts address text to bytes in network order and back, keeping no state between calls. Each
 * parser cuts its text at the separators, converts every part strictly and gives up at the first
 * that does not fit, so a caller never sees a half-read address. IPv6 text passes through a list
 * of 16-bit words, where a dotted tail is read by parse_ipv4 and counts as two words; the
 * formatter rebuilds the same words from the bytes.
 */
#include "base/ip_address.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace nerolan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers rely on this to refuse doubled, leading and trailing separators. The parts point into
// `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<std::uint8_t> parse_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  if (part.size() > 1 && part[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint16_t> parse_group(std::string_view part) {
  // Four hex digits reach at most 0xFFFF, so the cast at the end loses nothing. Leading zeros are
  // accepted here, unlike in an IPv4 octet.
  if (part.empty() || part.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// Reads a list of groups ("a:b:c", possibly empty) into 16-bit words; the last part may be
// a dotted IPv4 address worth two words when `allow_ipv4_tail` holds.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool allow_ipv4_tail) {
  std::vector<std::uint16_t> words;
  // Empty text is a valid list of no words: it is what stands before the gap in "::1" and after it
  // in "1::". Split would turn it into one empty part, which parse_group refuses.
  if (text.empty()) return words;
  const auto parts = split(text, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (last && allow_ipv4_tail && parts[i].find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4(parts[i]);
      if (!v4) return std::nullopt;
      words.push_back(static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]));
      words.push_back(static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]));
      continue;
    }
    const auto group = parse_group(parts[i]);
    if (!group) return std::nullopt;
    words.push_back(*group);
  }
  return words;
}

// Reads exactly eight words without checking, so callers must settle the count first.
IpAddress from_words(const std::vector<std::uint16_t>& words) {
  IpAddress ip{IpAddress::Family::V6, {}};
  for (std::size_t i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] & 0xFF);
  }
  return ip;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  unsigned value = 0;
  // The text is all digits by now, but may be too long for an unsigned; from_chars reports that
  // instead of wrapping round. Leading zeros pass, so "0443" is 443, while "70000" fails the range
  // check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string format_ipv4(const std::uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

bool is_ipv4_mapped(const IpAddress& ip) {
  for (std::size_t i = 0; i < 10; ++i)
    if (ip.bytes[i] != 0) return false;
  return ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF;
}

}  // namespace

std::optional<IpAddress> parse_ipv4(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  IpAddress ip{IpAddress::Family::V4, {}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto octet = parse_octet(parts[i]);
    if (!octet) return std::nullopt;
    ip.bytes[i] = *octet;
  }
  return ip;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const auto words = parse_groups(text, true);
    if (!words || words->size() != 8) return std::nullopt;
    return from_words(*words);
  }
  // Searching from gap + 1 lets the matches overlap, so ":::" is refused as well as two separate
  // gaps.
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  const auto head = parse_groups(text.substr(0, gap), false);
  const auto tail = parse_groups(text.substr(gap + 2), true);
  // At most seven written words, so the gap stands for at least one zero group. This also keeps
  // the resize below from cutting into the head.
  if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
  std::vector<std::uint16_t> words(*head);
  // For "2001:db8::1" the head has two words and the tail one: the head is padded with zeros to
  // seven, then the tail makes eight.
  words.resize(8 - tail->size(), 0);
  words.insert(words.end(), tail->begin(), tail->end());
  return from_words(words);
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return v4;
  return parse_ipv6(text);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // The last colon is the one before the port. Unbracketed IPv6 text is therefore refused:
  // "2001:db8::1" leaves "2001:db8:" as the host, which is no IPv4 address.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) return std::nullopt;
    return SocketAddress{*v6, *port};
  }
  const auto v4 = parse_ipv4(host);
  if (!v4) return std::nullopt;
  return SocketAddress{*v4, *port};
}

std::string format_ip(const IpAddress& ip) {
  if (ip.family == IpAddress::Family::V4) return format_ipv4(ip.bytes.data());
  if (is_ipv4_mapped(ip)) return "::ffff:" + format_ipv4(ip.bytes.data() + 12);
  std::uint16_t words[8];
  for (std::size_t i = 0; i < 8; ++i) words[i] = static_cast<std::uint16_t>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
  // The longest run of zero words, two or more long; the first wins a tie.
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The "::" already supplies the separator for the next group. 2001:db8:0:0:1:0:0:1 has two
      // equal runs; the first is shortened, giving "2001:db8::1:0:0:1".
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", words[i]);
  }
  return out;
}

}  // namespace nerolan
