#pragma once
// File access for the core: paths from UTF-8 text, existence, and whole-file reads with the
// system's reason on failure.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan {

// A path from UTF-8 text. Every path the core builds is UTF-8; made from plain `char` text,
// a path on Windows would be read in the ANSI code page and name another file as soon as a
// folder (a user name, say) holds a character outside it.
std::filesystem::path file_path(std::string_view utf8);

// True when the metadata of `path` can be read: any existing entry, folders included.
bool path_exists(const std::string& path);

// The file's bytes, or the system's description of why they cannot be read.
Result<std::string> read_whole_file(const std::string& path);

// As read_whole_file, and fails with "stream did not contain valid UTF-8" for other bytes.
Result<std::string> read_utf8_file(const std::string& path);

}  // namespace nerolan
