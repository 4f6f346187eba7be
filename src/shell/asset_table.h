#pragma once
// The files embedded in the executable: the web interface (Brotli-compressed, keyed by
// absolute path) and the application icon. The build generates their definitions.

#include <span>
#include <string_view>

namespace nerolan::shell {

struct EmbeddedAsset {
  std::string_view key;                   // "/index.html", "/assets/index-….js", …
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
};

using AssetTable = std::span<const EmbeddedAsset>;

// The web interface's build output.
AssetTable embedded_assets();

// "context/icons/icon.ico" as it is, uncompressed.
std::span<const unsigned char> embedded_icon();

}  // namespace nerolan::shell
