#pragma once
// The strict reading of our JSON state files. Reading the files themselves: core/files.h.

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"

namespace nerolan {

// Parses JSON exactly as written: a leading byte-order mark is an error (not skipped),
// an object that names a key twice is an error (not the last one kept), and nothing but
// white space may follow the value. The error is the reader's description of the fault.
Result<Json> parse_strict_json(std::string_view text);

}  // namespace nerolan
