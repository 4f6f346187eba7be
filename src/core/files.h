#pragma once
// Reading whole files with the system's reason on failure.

#include <string>

#include "core/result.h"

namespace nerolan {

// The file's bytes, or the system's description of why they cannot be read.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace nerolan
