#pragma once
// Reading whole files with the system's reason on failure, and paths from UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nerolan {

// A path from UTF-8 text. Every path the core builds is UTF-8; made from plain `char` text,
// a path on Windows would be read in the ANSI code page and name another file as soon as a
// folder (a user name, say) holds a character outside it.
std::filesystem::path file_path(std::string_view utf8);

// The file's bytes, or the system's description of why they cannot be read.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace nerolan
