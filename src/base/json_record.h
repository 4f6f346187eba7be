#pragma once
// The records of our state files are read in either form they may be written in: an object
// holding every named field (other keys ignored), or an array of exactly as many elements,
// in field order.
//
// Faults, in the reader's words:
//   "invalid length 2, expected struct Name with 3 elements"   (array of the wrong size)
//   "invalid type: string \"x\", expected struct Name"         (neither object nor array)
//   "missing field `key`"                                      (object without a named field)

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "base/result.h"

namespace nerolan {

// The fields of `value` in the order of `names`; they point into `value`. `record` names
// the record in messages.
template <std::size_t N>
Result<std::array<const Json*, N>> record_fields(const Json& value, const std::array<std::string_view, N>& names,
                                                 std::string_view record) {
  std::array<const Json*, N> fields{};
  if (value.is_array()) {
    if (value.size() != N)
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, N));
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return fail(invalid_type(value, fmt::format("struct {}", record)));
  for (std::size_t i = 0; i < N; ++i) {
    const auto it = value.find(names[i]);
    if (it == value.end()) return fail(fmt::format("missing field `{}`", names[i]));
    fields[i] = &*it;
  }
  return fields;
}

}  // namespace nerolan
