#pragma once
// The Wintun release archive as the installer's helper takes it: the archive's SHA-256 must be
// the pinned one, and the DLL of the machine's architecture is read out of the zip file.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan::setup {

// Far above the release's size (about 0.4 MB); a longer download is refused.
inline constexpr std::size_t kWintunArchiveLimit = 8 * 1024 * 1024;

// The lower-case hexadecimal SHA-256 of `bytes` (libsodium).
std::string sha256_hex(std::string_view bytes);

// The bytes of the entry `name` of a zip archive (stored or deflated, its CRC-32 checked),
// at most `limit` bytes long. Fails with a sentence naming what is wrong.
Result<std::string> zip_entry(std::string_view archive, std::string_view name, std::size_t limit);

// The DLL for `architecture` ("amd64" or "arm64") out of the release archive, after its
// SHA-256 matched `expected_sha256` (hexadecimal, either case).
Result<std::string> wintun_dll_from_archive(std::string_view archive, std::string_view expected_sha256,
                                            std::string_view architecture);

}  // namespace nerolan::setup
