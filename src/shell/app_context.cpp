/*
 * Finds one picture in an icon file's bytes and puts it, with the asset table, into the start-up
 * context. The directory is checked against the file's length before entries are read, and each
 * entry's data range before it is copied, so a truncated file gives no icon instead of a read past
 * the end.
 */
#include "shell/app_context.h"

#include <algorithm>
#include <cstdint>

namespace nerolan::shell {
namespace {

// Joins `width` bytes, lowest first: 0x10 0x01 gives 0x0110, or 272. The caller checks the bounds
// and keeps `width` at 4 or less.
std::uint32_t read_le(std::span<const unsigned char> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const unsigned char> bytes) {
  return bytes.size() >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

}  // namespace

std::optional<IconImage> icon_image(std::span<const unsigned char> ico, int size) {
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kEntry = 16;
  if (ico.size() < kHeader || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) return std::nullopt;
  const std::size_t count = read_le(ico, 4, 2);
  if (ico.size() < kHeader + count * kEntry) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + i * kEntry;
    // One byte cannot hold 256, so the format writes that size as 0.
    const int width = ico[at] == 0 ? 256 : ico[at];
    const int height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    const std::size_t length = read_le(ico, at + 8, 4);
    const std::size_t offset = read_le(ico, at + 12, 4);
    // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file, offset
    // 90 with length 20 fails because 20 > 10; the entry is skipped and the search goes on.
    if (width != size || height != size || offset > ico.size() || length > ico.size() - offset) continue;
    const auto image = ico.subspan(offset, length);
    if (!is_png(image)) continue;
    return IconImage{width, height, std::vector<unsigned char>(image.begin(), image.end())};
  }
  return std::nullopt;
}

AppContext build_app_context(std::span<const unsigned char> ico, AssetTable assets) {
  AppContext context;
  context.default_window_icon = icon_image(ico, 16);
  context.assets = assets;
  return context;
}

}  // namespace nerolan::shell
