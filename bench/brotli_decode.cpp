// Decoding speed of the embedded interface: every entry of the asset table decompressed
// as the shell serves it, best of several rounds. Built for either system; on Windows it
// measures the decoder compiled from Debian's sources with mingw-w64 (run under Wine or on
// Windows), on Linux Debian's libbrotli.
//
//   nerolan-brotli-bench [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/asset_table.h"
#include "shell/assets.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  double total_best = 0;
  std::size_t total_in = 0, total_out = 0;
  for (const auto& asset : nerolan::shell::embedded_assets()) {
    double best = 1e300;
    std::size_t out = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto bytes = nerolan::shell::brotli_decompress(asset.brotli);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (!bytes) {
        std::fprintf(stderr, "%.*s does not decompress\n", static_cast<int>(asset.key.size()), asset.key.data());
        return 1;
      }
      out = bytes->size();
      best = std::min(best, took.count());
    }
    std::printf("%-45.*s %9zu -> %9zu bytes  %8.3f ms  %7.1f MB/s\n", static_cast<int>(asset.key.size()),
                asset.key.data(), asset.brotli.size(), out, best, static_cast<double>(out) / best / 1000.0);
    total_best += best;
    total_in += asset.brotli.size();
    total_out += out;
  }
  std::printf("%-45s %9zu -> %9zu bytes  %8.3f ms\n", "all entries", total_in, total_out, total_best);
  return 0;
}
