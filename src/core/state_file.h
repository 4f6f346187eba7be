#pragma once
// Shared pieces of the JSON state files: file access through standard C++ and a strict
// reading of their text.

#include <string>
#include <string_view>

#include "core/json_kind.h"
#include "core/result.h"

namespace nerolan {

// True when the metadata of `path` can be read: any existing entry, folders included.
bool path_exists(const std::string& path);

// The whole file as text; fails with the file system's description, or when the bytes
// are not valid UTF-8.
Result<std::string> read_utf8_file(const std::string& path);

// Parses JSON exactly as written: a leading byte-order mark is an error (not skipped),
// an object that names a key twice is an error (not the last one kept), and nothing but
// white space may follow the value. The error is the reader's description of the fault.
Result<Json> parse_strict_json(std::string_view text);

}  // namespace nerolan
