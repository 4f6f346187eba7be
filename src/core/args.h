#pragma once
// Reading a command's JSON argument object. Every failure is the argument error
// that names the command and the key; the command body does not run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace nerolan {

class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> port(std::string_view key) const;
  // Absent or null reads as no value.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::uint16_t>> optional_port(std::string_view key) const;
  // A whole number from `least` to `most`, written without fraction or exponent.
  Result<std::optional<std::uint64_t>> optional_whole(std::string_view key, std::uint64_t least,
                                                      std::uint64_t most) const;

  // The value under `key`, or the missing-key error. Lets a record reader take over.
  Result<const Json*> required(std::string_view key) const;
  // Wraps a reader's message in the argument error for `key`.
  std::string error(std::string_view key, std::string_view message) const;

 private:
  Result<const Json*> lookup(std::string_view key, bool required) const;

  std::string_view command_;
  const Json& object_;
};

// Reads an unsigned 16-bit number: a whole number written without fraction or exponent.
Result<std::uint16_t> read_u16(const Json& value);
// Reads a whole number from `least` to `most`, written without fraction or exponent.
Result<std::uint64_t> read_whole(const Json& value, std::uint64_t least, std::uint64_t most);

}  // namespace nerolan
