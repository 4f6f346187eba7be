/*
 * Turns a command's JSON arguments into typed C++ values, or into an error text that names the
 * command and the key. The typed readers fetch their value through one lookup, which tells a
 * failure, an absent key and a found value apart, then check its JSON type without converting
 * between types. Numbers go through two free range-checking readers whose plain messages are
 * wrapped on the way out. The object is only referred to, so it must outlive the reader and the
 * pointers it lends.
 */
#include "core/args.h"

#include <fmt/format.h>

namespace nerolan {

Result<std::uint16_t> read_u16(const Json& value) {
  // Unsigned must be tested first: is_number_integer() holds for unsigned values too, and
  // 18446744073709551615 fetched as int64 would read as -1. A value such as 8080.0 is stored as a
  // float, passes neither test and ends in the type error.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > 65535) return fail(fmt::format("invalid value: integer `{}`, expected u16", n));
    return static_cast<std::uint16_t>(n);
  }
  if (value.is_number_integer()) {  // parsed text stores only negative numbers as signed
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > 65535) return fail(fmt::format("invalid value: integer `{}`, expected u16", n));
    return static_cast<std::uint16_t>(n);
  }
  return fail(invalid_type(value, "u16"));
}

Result<std::uint64_t> read_whole(const Json& value, std::uint64_t least, std::uint64_t most) {
  const auto expected = fmt::format("a whole number from {} to {}", least, most);
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n < least || n > most) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return n;
  }
  if (value.is_number_integer()) {  // parsed text stores only negative numbers as signed
    const auto n = value.get<std::int64_t>();
    // The sign test must come before the casts: -1 cast to uint64 is 18446744073709551615, which a
    // large `most` would let through.
    if (n < 0 || static_cast<std::uint64_t>(n) < least || static_cast<std::uint64_t>(n) > most)
      return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(value, expected));
}

// With key "port" and command "ping_server", a value of 70000 gives: invalid args `port` for
// command `ping_server`: invalid value: integer `70000`, expected u16.
std::string Args::error(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

// Success can still carry nullptr, meaning an optional key that is absent. An explicit null counts
// as present, so the required readers refuse it by type.
Result<const Json*> Args::lookup(std::string_view key, bool required) const {
  if (!object_.is_object())
    return fail(error(key, fmt::format("command arguments must be a JSON object, got {}",
                                       describe_json_value(object_))));
  const auto it = object_.find(key);
  if (it == object_.end()) {
    if (required) return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
    return nullptr;
  }
  return &*it;
}

Result<const Json*> Args::required(std::string_view key) const { return lookup(key, true); }

Result<std::string> Args::text(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(error(key, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(error(key, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::uint16_t> Args::port(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  auto port = read_u16(**value);
  if (!port) return fail(error(key, port.error()));
  return *port;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  // `!value` above tests for failure only; the pointer needs its own null test before it is
  // followed.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if (!(*value)->is_string()) return fail(error(key, invalid_type(**value, "a string")));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<std::uint16_t>> Args::optional_port(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint16_t>{};
  auto port = read_u16(**value);
  if (!port) return fail(error(key, port.error()));
  return std::optional<std::uint16_t>(*port);
}

Result<std::optional<std::uint64_t>> Args::optional_whole(std::string_view key, std::uint64_t least,
                                                          std::uint64_t most) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>{};
  auto n = read_whole(**value, least, most);
  if (!n) return fail(error(key, n.error()));
  return std::optional<std::uint64_t>(*n);
}

}  // namespace nerolan
