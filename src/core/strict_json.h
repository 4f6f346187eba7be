#pragma once
// A JSON reader for our own state files, stricter than the usual one: a byte-order mark,
// a key repeated inside one object or text after the value makes the file unreadable.

#include <string_view>

#include "core/json_kind.h"
#include "core/result.h"

namespace nerolan {

Result<Json> parse_strict_json(std::string_view text);

}  // namespace nerolan
