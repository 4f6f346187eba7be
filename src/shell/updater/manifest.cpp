/*
 * Turns the text of an update manifest into one package offer for the running platform.
 * running_targets picks the system and processor at compile time and update_targets orders the
 * lookup keys; parse_manifest then reads the version, selects an entry by those keys and takes its
 * address and signature. The address is checked for form here, while the signature is only
 * required to be non-empty text and is passed on undecoded.
 */
#include "shell/updater/manifest.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "shell/updater/download.h"

namespace nerolan::shell::updater {
namespace {

std::optional<std::string> optional_text(const Json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

// `where` is appended straight after the key's name, so it is either empty or starts with a space:
// " for linux-x86_64" gives `has no "url" for linux-x86_64`.
Result<std::string> required_text(const Json& object, const char* key, std::string_view where) {
  if (!object.contains(key)) return fail(fmt::format("the update manifest has no \"{}\"{}", key, where));
  if (!object[key].is_string() || object[key].get_ref<const std::string&>().empty())
    return fail(fmt::format("the update manifest's \"{}\"{} is not a non-empty text", key, where));
  return object[key].get<std::string>();
}

// The package's address: https only, never another scheme, never credentials or blanks.
Status check_package_url(const std::string& url) {
  if (!is_https_address(url))
    return fail("the update manifest's package address is not an https address");
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and be
  // refused as if they were control characters.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return fail("the update manifest's package address holds a blank or a control character");
  // The authority runs from after "https://" to the first "/", "?" or "#"; a user name or
  // password in it is refused. A backslash does not end it here: parsers that take it for
  // "/" would see another host than those that do not, so an "@" after one is refused too.
  const std::string_view rest = std::string_view(url).substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos)
    return fail("the update manifest's package address carries credentials");
  return {};
}

}  // namespace

// "windows", "x86_64" and "nsis" give "windows-x86_64-nsis", then "windows-x86_64". An empty kind
// counts as unknown, which avoids a key ending in a dash.
std::vector<std::string> update_targets(std::string_view system, std::string_view arch,
                                        std::optional<std::string_view> install_kind) {
  const std::string base = fmt::format("{}-{}", system, arch);
  std::vector<std::string> targets;
  if (install_kind && !install_kind->empty()) targets.push_back(fmt::format("{}-{}", base, *install_kind));
  targets.push_back(base);
  return targets;
}

std::vector<std::string> running_targets(std::optional<std::string_view> install_kind) {
#if defined(_WIN32)
  constexpr std::string_view system = "windows";
#else
  constexpr std::string_view system = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr std::string_view arch = "i686";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return update_targets(system, arch, install_kind);
}

Result<UpdateManifest> parse_manifest(std::string_view json_text, std::span<const std::string> targets) {
  // The false argument turns off parse exceptions; broken JSON comes back as a discarded value,
  // tested next.
  const Json manifest = Json::parse(json_text, nullptr, false);
  if (manifest.is_discarded()) return fail("the update manifest is not valid JSON");
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");

  UpdateManifest result;
  // "name" is consulted only when "version" is absent; a "version" that is present but unusable
  // fails without falling back.
  const char* version_key = manifest.contains("version") ? "version" : "name";
  auto version = required_text(manifest, version_key, "");
  // With neither key, required_text would complain about "name", so the message is replaced by one
  // that names "version".
  if (!version) return fail(manifest.contains("version") || manifest.contains("name")
                                ? version.error()
                                : std::string("the update manifest has no \"version\""));
  auto parsed = parse_version(*version);
  if (!parsed) return fail(fmt::format("the update manifest's version is invalid: {}", parsed.error()));
  result.version = *version;
  result.parsed_version = *parsed;
  result.notes = optional_text(manifest, "notes");
  result.pub_date = optional_text(manifest, "pub_date");

  const Json* entry = nullptr;
  std::string where;
  // Once "platforms" exists, a top-level "url" or "signature" is ignored, even if no target
  // matches.
  if (manifest.contains("platforms")) {
    const Json& platforms = manifest["platforms"];
    if (!platforms.is_object()) return fail("the update manifest's \"platforms\" is not an object");
    // The first key found decides. If its entry turns out malformed the parse fails; the more
    // general target is not tried instead.
    for (const auto& target : targets) {
      if (!platforms.contains(target)) continue;
      entry = &platforms[target];
      where = fmt::format(" for {}", target);
      break;
    }
    if (entry == nullptr)
      return fail(fmt::format("the update manifest has no package for {}", targets.empty() ? "" : targets.back()));
    if (!entry->is_object()) return fail(fmt::format("the update manifest's entry{} is not an object", where));
  } else {
    entry = &manifest;
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return fail(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return fail(signature.error());
  if (auto checked = check_package_url(*url); !checked) return fail(checked.error());
  result.url = std::move(*url);
  result.signature = std::move(*signature);
  return result;
}

}  // namespace nerolan::shell::updater
