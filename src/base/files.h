#pragma once
// File access for the core: paths from UTF-8 text, existence, and whole-file reads with the
// system's reason on failure.

#include <cstddef>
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

// The most any of our files is read at once: far above any state file, credential or useful
// log tail, far below what would strain memory.
inline constexpr std::size_t kFileReadLimit = std::size_t{1} << 20;

// The bytes of a regular file (a link counts as what it points to), or the reason they cannot
// be read. Anything else (a FIFO, a device, a folder) fails with "not a regular file" without
// being opened, so it can neither block the reader nor feed it without end; a file longer than
// `limit` fails with "file is larger than {limit} bytes", and no more than that is held.
Result<std::string> read_whole_file(const std::string& path, std::size_t limit = kFileReadLimit);

// The end of a regular file as whole lines: all of it when it is at most `limit` bytes long, else
// what follows the first line feed within its last `limit` bytes. Other entries fail as above.
Result<std::string> read_file_tail(const std::string& path, std::size_t limit = kFileReadLimit);

// As read_whole_file, and fails with "stream did not contain valid UTF-8" for other bytes.
Result<std::string> read_utf8_file(const std::string& path, std::size_t limit = kFileReadLimit);
Result<std::string> read_utf8_file_tail(const std::string& path, std::size_t limit = kFileReadLimit);

}  // namespace nerolan
