// Build check: the asset table linked into the program holds exactly the files of the
// front end's build output, and each entry decompresses to its file byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/assets.h"

namespace nerolan::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends untranslated on Windows, which the byte comparisons need. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryEntryRoundTripsToItsFileInDist) {
  const fs::path dist = NEROLAN_DIST_DIR;
  std::set<std::string> on_disk;
  // Builds the same form as the asset keys, a leading slash and forward slashes on every platform:
  // assets/a.js under dist becomes /assets/a.js.
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());

  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    embedded.insert(std::string(asset.key));
    const auto bytes = brotli_decompress(asset.brotli);
    // Ends the test here on a failed decode, since the lines below dereference the result.
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    // The key's leading slash is dropped because joining a path that starts at the root would
    // discard dist.
    EXPECT_EQ(*bytes, read_file(dist / std::string(asset.key).substr(1))) << asset.key;
    // Brotli can make tiny or already compressed files slightly larger, so 64 bytes of slack are
    // allowed: a 10 byte file may take up to 73.
    EXPECT_LT(asset.brotli.size(), bytes->size() + 64) << asset.key;
  }
  // Comparing whole sets catches both a file left out of the table and an entry whose file is
  // gone.
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedAssets, HoldTheStartPageScriptStyleSheetPicturesAndSounds) {
  std::multiset<std::string> kinds;
  for (const EmbeddedAsset& asset : embedded_assets()) kinds.insert(std::string(content_type_for(asset.key)));
  EXPECT_EQ(kinds.count("text/html"), 1u);
  EXPECT_EQ(kinds.count("text/javascript"), 1u);
  EXPECT_EQ(kinds.count("text/css"), 1u);
  EXPECT_EQ(kinds.count("image/png"), 3u);
  EXPECT_EQ(kinds.count("audio/wav"), 2u);

  const auto start = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->key, "/index.html");
  for (const EmbeddedAsset& asset : embedded_assets()) {
    const std::string key(asset.key);
    if (key.ends_with(".js") || key.ends_with(".css")) {
      // The quotes are part of the search, so the start page must name each script and style sheet
      // by its full key from the root.
      EXPECT_NE(start->bytes.find("\"" + key + "\""), std::string::npos) << key;
    }
  }
}

TEST(EmbeddedIcon, IsTheIconFileWithItsSevenSizesAndTheLogoAsIts256PixelImage) {
  const auto icon = embedded_icon();
  EXPECT_EQ(std::string(icon.begin(), icon.end()), read_file(NEROLAN_ICON_FILE));
  for (int size : {16, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(icon_image(icon, size).has_value()) << size;
  const auto logo = icon_image(icon, 256);
  EXPECT_EQ(std::string(logo->png.begin(), logo->png.end()), read_file(NEROLAN_LOGO_FILE));
  EXPECT_TRUE(build_app_context(icon, embedded_assets()).default_window_icon.has_value());
}

}  // namespace
}  // namespace nerolan::shell
