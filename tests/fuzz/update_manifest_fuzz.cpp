// The release manifest from the update endpoint, then the minisign signature it carries,
// checked against a fixed key and package (the seeds hold one signature that verifies).

#include <array>
#include <string>

#include "fuzz_support.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan::shell::updater;
  static const auto key = parse_public_key("RWR4JN4DCKalKo65YD5H67qGyHg22P7aFvt3Qim+/z05UbyuKNF0FvtO");
  nerolan::fuzz::require(key.has_value(), "the fixture key reads");
  static const std::array<std::string, 2> targets{"windows-x86_64-nsis", "windows-x86_64"};
  const auto text = nerolan::fuzz::as_text(data, size);
  auto manifest = parse_manifest(text, targets);
  (void)parse_manifest(text, running_targets(std::nullopt));
  if (!manifest) return 0;
  const auto version = parse_version(manifest->version);
  nerolan::fuzz::require(version.has_value() && compare_versions(*version, manifest->parsed_version) == 0,
                         "the manifest's version reads as it was parsed");
  auto signature = parse_signature(manifest->signature);
  if (!signature) return 0;
  (void)key_id_text(signature->key_id);
  static const unsigned char package[] = {'p', 'k', 'g', '\n'};
  (void)verify_message(package, *signature, *key);
  return 0;
}
