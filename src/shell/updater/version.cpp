/*
 * Turns version text into a SemVer and orders two of them. Parsing peels the text from the outside
 * in: a leading "v", the build part, the pre-release part, then the three numbers. It rejects
 * numeric identifiers with leading zeros, and the comparison relies on that to rank them by
 * length.
 */
#include "shell/updater/version.h"

#include <charconv>

#include <fmt/format.h>

namespace nerolan::shell::updater {
namespace {

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view text, std::uint64_t& value) {
  // "0" passes and "01" does not. The digit test also keeps out signs and spaces, and from_chars
  // reports a value above 18446744073709551615 as an error instead of wrapping.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. Callers
// depend on this to reject doubled or trailing separators. The parts are views into text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Comparing length before digits ranks "9" below "10" without converting, so identifiers too
    // long for 64 bits still sort correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
  const auto invalid = [text] { return fail(fmt::format("invalid version \"{}\"", text)); };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // The build part is cut before the dash is sought, as it may contain dashes: "1.0.0+a-b" has no
  // pre-release. It is checked but not stored, so "1.0.0+5" equals "1.0.0".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(part)) return invalid();
    rest = rest.substr(0, plus);
  }
  SemVer version;
  // The first dash starts the pre-release and later ones belong to it: "1.0.0-x-y" has the single
  // identifier "x-y". A bare "1.0.0-" fails on its empty part.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return invalid();
      // Copied into a string, so the result does not depend on the caller's text.
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) || !read_number(numbers[1], version.minor) ||
      !read_number(numbers[2], version.patch))
    return invalid();
  return version;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  if (a.prerelease.empty()) return std::strong_ordering::greater;  // a release is above its pre-releases
  if (b.prerelease.empty()) return std::strong_ordering::less;
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  // All shared identifiers are equal here, so the count decides: "1.0.0-rc.1" is below
  // "1.0.0-rc.1.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

bool is_newer(const SemVer& offered, const SemVer& running) {
  return compare_versions(offered, running) == std::strong_ordering::greater;
}

}  // namespace nerolan::shell::updater
