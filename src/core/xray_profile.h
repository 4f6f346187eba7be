#pragma once
// One VLESS server profile, as the interface sends it with `xray_connect`, and how it is read
// from JSON: an object with the 15 keys, or an array of the 15 values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace nerolan {

// Every value is kept exactly as sent: nothing is trimmed, defaulted or checked here.
struct XrayProfile {
  std::string name;
  std::string address;
  std::uint16_t port = 0;
  std::string id;  // VLESS user id
  std::string network;
  std::string security;
  std::string serverName;
  std::string publicKey;
  std::string shortId;
  std::string fingerprint;
  std::string flow;
  std::string host;
  std::string path;
  std::string serviceName;
  std::vector<std::string> alpn;

  bool operator==(const XrayProfile&) const = default;
};

// The 15 fields in record order (also the array order and the order missing keys are reported in).
enum class XrayProfileField : std::uint8_t {
  name,
  address,
  port,
  id,
  network,
  security,
  serverName,
  publicKey,
  shortId,
  fingerprint,
  flow,
  host,
  path,
  serviceName,
  alpn,
};

inline constexpr std::size_t kXrayProfileFieldCount = 15;

// The field whose JSON key is exactly `key` (byte for byte, case-sensitive), or none.
std::optional<XrayProfileField> match_xray_profile_key(std::string_view key);

// The record's name in reader messages: "struct XrayProfile".
std::string_view expecting_xray_profile();

// The object form: members visited in ascending byte order of their keys, unknown keys
// skipped unread; the first bad value ends the reading, then the first missing field does.
Result<XrayProfile> deserialize_xray_profile_object(const Json& object);

// The array form: exactly 15 elements in field order.
Result<XrayProfile> deserialize_xray_profile_array(const Json& array);

// Picks the form by the kind of `value`; any other kind is a wrong-kind message.
Result<XrayProfile> read_xray_profile(const Json& value);

// True when `security` is "reality" with A-Z folded to lower case; no trimming.
bool is_reality_security(std::string_view security);

}  // namespace nerolan
