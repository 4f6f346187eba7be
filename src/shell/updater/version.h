#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH", an optional "-PRERELEASE" and "+BUILD") and their
// order: numbers compare as numbers, a pre-release sorts below its release, pre-release
// identifiers compare one by one (numeric ones as numbers and below alphanumeric ones, a
// shorter list below a longer one with the same start), build metadata is ignored.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nerolan::shell::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty: a release
};

// Reads a version; one leading "v" is accepted ("v0.5.4"). Fails with
// "invalid version \"TEXT\"" for anything else that is not a semantic version.
Result<SemVer> parse_version(std::string_view text);

// The precedence order described above.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

// Whether `offered` is strictly newer than `running`: an equal or older version (a manifest
// replayed from an earlier release, say) is never an update.
bool is_newer(const SemVer& offered, const SemVer& running);

}  // namespace nerolan::shell::updater
