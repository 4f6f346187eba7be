// The path of a request the web view makes for an embedded file (any text after the origin),
// and the Brotli decoder the files are read through.
// Input: the request path on the first line, a Brotli stream after it.

#include <vector>

#include <brotli/encode.h>

#include "fuzz_support.h"
#include "shell/assets.h"

namespace {

using namespace nerolan::shell;

std::vector<unsigned char> compressed(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  const bool done = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                          out.data()) == BROTLI_TRUE;
  nerolan::fuzz::require(done, "the fixture compresses");
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto index = compressed("<!doctype html><title>Nerolan</title>");
  static const auto script = compressed("console.log('nerolan')");
  static const EmbeddedAsset table[] = {{"/index.html", index}, {"/assets/index-1a2b.js", script}};
  const auto [path, stream] = nerolan::fuzz::split_first_line(nerolan::fuzz::as_text(data, size));
  const auto served = serve_asset(table, path);
  nerolan::fuzz::require(served.has_value(), "every path is answered, at least by the start page");
  (void)brotli_decompress({reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
  return 0;
}
