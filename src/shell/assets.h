#pragma once
// Serving the embedded web interface: path lookup with its fallbacks, content types,
// the content-security policy and Brotli decompression.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/asset_table.h"

namespace nerolan::shell {

struct ServedAsset {
  std::string key;           // the table key that answered
  std::string content_type;  // e.g. "text/javascript"
  std::string bytes;         // the decompressed file
};

// Percent-decodes `text`; an escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view text);

// The content type for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// The most a stored file may grow to: a few hundred bytes of Brotli can stand for gigabytes.
inline constexpr std::size_t kMaxStoredFileBytes = 32 * 1024 * 1024;

// Decompresses one stored file; fails when the data is not whole, valid Brotli or would grow
// beyond kMaxStoredFileBytes ("the stored file is larger than 32 MiB once decompressed").
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// Answers a request path: a trailing "/" is dropped, the rest percent-decoded, an empty
// path means "index.html"; then the key itself, key + ".html", key + "/index.html" and last
// "/index.html" are tried. An entry that does not decompress counts as absent.
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path);

// The policy sent with every served file: scripts, styles, pictures, sounds and
// connections from our own origin only (plus inline styles, data: pictures, blob: media
// and the service's base address for connections); no frames at all. `service_url` is a
// base address checked by parse_service_url.
std::string content_security_policy(std::string_view service_url);

// The web view's cross-origin allow-list pattern for the service: its scheme and host
// without the port, "https://HOST/*".
std::string cors_allow_pattern(std::string_view service_url);

}  // namespace nerolan::shell
