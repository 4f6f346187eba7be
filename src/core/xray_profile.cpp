/*
 * Turns a parsed JSON value into a profile. The object and array forms share one per-field switch,
 * so a field is converted the same way in either. A single table, indexed by the field enum,
 * serves key lookup, member access and the missing-field message. A profile comes back only once
 * all its fields have been read; otherwise the caller gets the first error as text.
 */
#include "core/xray_profile.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "core/args.h"

namespace nerolan {
namespace {

struct FieldSpec {
  std::string_view key;
  std::string XrayProfile::*text;  // null for the two fields that are not text
};

// Rows must stand in the order of XrayProfileField, because a row's index is cast to and from that
// enum: "port" is found at index 2, which is XrayProfileField::port. With two text rows swapped,
// the array form would fill the wrong members.
constexpr std::array<FieldSpec, kXrayProfileFieldCount> kFields{{
    {"name", &XrayProfile::name},
    {"address", &XrayProfile::address},
    {"port", nullptr},
    {"id", &XrayProfile::id},
    {"network", &XrayProfile::network},
    {"security", &XrayProfile::security},
    {"serverName", &XrayProfile::serverName},
    {"publicKey", &XrayProfile::publicKey},
    {"shortId", &XrayProfile::shortId},
    {"fingerprint", &XrayProfile::fingerprint},
    {"flow", &XrayProfile::flow},
    {"host", &XrayProfile::host},
    {"path", &XrayProfile::path},
    {"serviceName", &XrayProfile::serviceName},
    {"alpn", nullptr},
}};

constexpr std::size_t index_of(XrayProfileField field) { return static_cast<std::size_t>(field); }

Status read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  out = value.get<std::string>();
  return {};
}

// Collects into a local list first, so `out` changes only when every element is a string. An empty
// array gives an empty list.
Status read_text_list(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    if (auto read = read_text(element, items.emplace_back()); !read) return read;
  }
  out = std::move(items);
  return {};
}

Status read_port(const Json& value, std::uint16_t& out) {
  auto port = read_u16(value);
  if (!port) return fail(port.error());
  out = *port;
  return {};
}

Status read_field(XrayProfile& profile, XrayProfileField field, const Json& value) {
  switch (field) {
    case XrayProfileField::port:
      return read_port(value, profile.port);
    case XrayProfileField::alpn:
      return read_text_list(value, profile.alpn);
    // Only text fields may get here, since the null member pointers of port and alpn must not be
    // followed. Another field that is not text needs its own case.
    default:
      return read_text(value, profile.*kFields[index_of(field)].text);
  }
}

}  // namespace

std::optional<XrayProfileField> match_xray_profile_key(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].key == key) return static_cast<XrayProfileField>(i);
  return std::nullopt;
}

std::string_view expecting_xray_profile() { return "struct XrayProfile"; }

Result<XrayProfile> deserialize_xray_profile_object(const Json& object) {
  XrayProfile profile;
  std::array<bool, kXrayProfileFieldCount> seen{};
  // The object keeps its members sorted by key, so this visits them in ascending byte order.
  for (const auto& [key, value] : object.items()) {
    const auto field = match_xray_profile_key(key);
    if (!field) continue;
    if (auto read = read_field(profile, *field, value); !read) return fail(read.error());
    seen[index_of(*field)] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fail(fmt::format("missing field `{}`", kFields[i].key));
  return profile;
}

Result<XrayProfile> deserialize_xray_profile_array(const Json& array) {
  XrayProfile profile;
  for (std::size_t i = 0; i < kXrayProfileFieldCount; ++i) {
    // Checked before each read, so a bad early value is reported ahead of a short array. Three
    // good values are read, then i = 3 fails with "invalid length 3, expected struct XrayProfile
    // with 15 elements".
    if (i >= array.size())
      return fail(fmt::format("invalid length {}, expected {} with {} elements", i,
                              expecting_xray_profile(), kXrayProfileFieldCount));
    if (auto read = read_field(profile, static_cast<XrayProfileField>(i), array[i]); !read)
      return fail(read.error());
  }
  if (array.size() > kXrayProfileFieldCount)
    return fail(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  return profile;
}

Result<XrayProfile> read_xray_profile(const Json& value) {
  if (value.is_object()) return deserialize_xray_profile_object(value);
  if (value.is_array()) return deserialize_xray_profile_array(value);
  return fail(invalid_type(value, expecting_xray_profile()));
}

bool is_reality_security(std::string_view security) { return ascii_iequals(security, "reality"); }

}  // namespace nerolan
