#pragma once
// The release manifest that the update endpoint publishes: one JSON object of which these keys
// are read (any other is ignored):
//   "version" (or "name" in its place): the offered version, a semantic version;
//   "notes": the release notes (text; anything else reads as none);
//   "pub_date": the publication date (text; anything else reads as none);
//   "platforms": {TARGET: {"url": …, "signature": …}, …}, or "url" and "signature" at the
//     top level, which then apply to the running platform.
// "signature" is the whole minisign signature file as Base64 text; "url" must be https.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/updater/version.h"

namespace nerolan::shell::updater {

struct UpdateManifest {
  std::string version;  // as written
  SemVer parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package for the running platform
  std::string signature;  // its signature, as written
};

// The "platforms" keys to look up, in order: SYSTEM-ARCH-KIND first when the kind the program
// was installed from ("nsis", "msi") is known, then SYSTEM-ARCH.
std::vector<std::string> update_targets(std::string_view system, std::string_view arch,
                                        std::optional<std::string_view> install_kind);

// The targets of the running build: "windows-x86_64" (with its install kind) on Windows,
// "linux-x86_64" on Linux (other processors by their usual names, "aarch64" say).
std::vector<std::string> running_targets(std::optional<std::string_view> install_kind);

// Reads a manifest for the first of `targets` that "platforms" holds. Every failure begins
// "the update manifest "; a manifest without any of the targets fails with
// "the update manifest has no package for TARGET" (the last, most general, target).
Result<UpdateManifest> parse_manifest(std::string_view json_text, std::span<const std::string> targets);

}  // namespace nerolan::shell::updater
