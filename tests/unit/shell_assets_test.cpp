/*
 * Checks how embedded, Brotli-compressed files are found, unpacked and described to the page.
 * AssetTableTest compresses a few texts into a table, and serve_asset is asked for paths that hit
 * an entry, reach it through a fallback or end at the start page. The other tests call the parts
 * directly: content types, percent decoding, decompression with its size limit, the content
 * security policy and the allow-list pattern made from the service address.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace nerolan::shell {
namespace {

std::vector<unsigned char> compress(const std::string& text) {
  // Passed in as the room in the buffer and changed by the encoder to the length it wrote, which
  // is why out is cut to size afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t count) {
  // The fixed seed yields the same bytes on every run, so a failure can be repeated.
  std::mt19937 generator(42);
  std::string bytes(count, '\0');
  // Random bytes hardly compress, so the stored stream stays about as long as the content.
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A small table: the start page, a script, a style sheet, a page with .html, a folder
// index, a key with a space, a large binary file and one corrupt entry.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    add("/assets/index-abc.js", "console.log(1)");
    add("/assets/index-abc.css", "body{}");
    add("/about.html", "about page");
    add("/docs/index.html", "docs index");
    add("/assets/night sky.png", "png bytes");
    add("/assets/big.wav", big_);
    // Pushed by hand because add would compress the bytes into a valid stream. Key and storage
    // must still be added as a pair, since the loop below joins them by index.
    storage_.push_back({0x1b, 0x2f, 0x00});  // not a whole Brotli stream
    keys_.push_back("/broken.js");
    // The table is filled last, when keys_ and storage_ no longer grow, so no later push_back can
    // move the strings and buffers its entries were made from.
    for (std::size_t i = 0; i < keys_.size(); ++i) table_.push_back({keys_[i], storage_[i]});
  }

  void add(std::string key, const std::string& content) {
    keys_.push_back(std::move(key));
    storage_.push_back(compress(content));
  }

  std::string big_ = random_bytes(700 * 1024);
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> storage_;
  std::vector<EmbeddedAsset> table_;
};

TEST_F(AssetTableTest, LooksUpKeysWithTheirFallbacks) {
  // Each path is paired with the key that must serve it. For example, /docs matches neither an
  // entry /docs nor /docs.html, so /docs/index.html serves it, while /settings matches nothing and
  // gets the start page. Escapes are decoded before the lookup, the leading slash included, and
  // the invalid %zz leads to the start page instead of an error.
  const struct {
    std::string path;
    std::string key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},              // names no file: the start page
      {"/assets/missing-x.js", "/index.html"},   // an unknown asset too
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js/", "/assets/index-abc.js"},  // a trailing slash is dropped
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/night%20sky.png", "/assets/night sky.png"},
      {"%2Fassets%2Findex-abc.css", "/assets/index-abc.css"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js"},
      {"/broken.js", "/index.html"},             // does not decompress: absent
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto asset = serve_asset(table_, c.path);
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
  }
}

TEST_F(AssetTableTest, EveryEntryRoundTripsByteForByte) {
  // The 700 KiB entry shows that output much larger than the small texts comes back complete.
  EXPECT_EQ(serve_asset(table_, "/assets/big.wav")->bytes, big_);
  EXPECT_EQ(serve_asset(table_, "/")->bytes, "<!doctype html><div id=\"root\"></div>");
  EXPECT_EQ(serve_asset(table_, "/assets/index-abc.css")->bytes, "body{}");
}

TEST_F(AssetTableTest, WithoutAStartPageAnUnknownPathIsNotFound) {
  // Leaves out the first entry, which is /index.html because SetUp adds it first. The order of the
  // add calls matters for this line.
  std::vector<EmbeddedAsset> without_index(table_.begin() + 1, table_.end());
  EXPECT_FALSE(serve_asset(without_index, "/settings").has_value());
  EXPECT_TRUE(serve_asset(without_index, "/about").has_value());
}

TEST(ContentTypes, FollowTheFileKind) {
  // The extension counts only in the last path segment: /a.b/file has a dot in its folder name and
  // still gets the general binary type.
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"},           {"/assets/index-dT.js", "text/javascript"},
      {"/assets/index-B6.css", "text/css"},   {"/assets/bg-DS.png", "image/png"},
      {"/assets/connect-Cd.wav", "audio/wav"}, {"/assets/unknown.bin", "application/octet-stream"},
      {"/assets/noext", "application/octet-stream"}, {"/a.b/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  // Hex digits may be lower case, as in %2f. An escape that is cut short or has a digit that is
  // not hex, as below, is kept as it stands.
  EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1x"), "%G1x");
}

TEST(BrotliDecompress, RejectsTruncatedAndEmptyInput) {
  auto whole = compress("some text that compresses");
  // Without its last two bytes the stream never reaches its end mark. Whatever was decoded up to
  // there must not be returned as a whole file.
  whole.resize(whole.size() - 2);
  EXPECT_FALSE(brotli_decompress(whole).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

// A stream of a few dozen bytes can stand for gigabytes: decoding stops at the limit.
TEST(BrotliDecompress, StopsAtTheSizeLimit) {
  const std::string at_limit(kMaxStoredFileBytes, 'a');
  // Exactly the limit is still accepted. On a failure value_or gives an empty string, so the sizes
  // differ and the test reports it.
  EXPECT_EQ(brotli_decompress(compress(at_limit)).value_or("").size(), kMaxStoredFileBytes);
  // One byte above the limit is enough to be refused.
  auto over = compress(at_limit + "a");
  EXPECT_EQ(brotli_decompress(over), fail("the stored file is larger than 32 MiB once decompressed"));
}

TEST(ContentSecurityPolicy, KeepsEverythingOnOurOriginAndTheServiceHost) {
  const std::string policy = content_security_policy("https://nerolan.example");
  // Where a directive here ends with a semicolon, its source list must end there too: a further
  // source after 'self' in script-src would fail the search.
  for (const char* directive : {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
                                "img-src 'self' data:", "media-src 'self' blob:",
                                "connect-src 'self' https://nerolan.example;", "frame-src 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
}

TEST(ContentSecurityPolicy, FollowsTheServiceAddressAndItsAllowListPattern) {
  EXPECT_NE(content_security_policy("http://127.0.0.1:40123").find("connect-src 'self' http://127.0.0.1:40123;"),
            std::string::npos);
  EXPECT_EQ(cors_allow_pattern("https://nerolan.example"), "https://nerolan.example/*");
  EXPECT_EQ(cors_allow_pattern("https://svc.test:8443"), "https://svc.test/*");
  EXPECT_EQ(cors_allow_pattern("http://127.0.0.1:40123"), "http://127.0.0.1/*");
  EXPECT_EQ(cors_allow_pattern("http://[::1]:8080"), "http://[::1]/*");
}

}  // namespace
}  // namespace nerolan::shell
