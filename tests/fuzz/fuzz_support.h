#pragma once
// What the fuzz targets share: turning the input into texts, and a property check that
// stops the run (libFuzzer records the input as a crash) when it does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace nerolan::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input's first line (without its '\n') and everything after it; no '\n': the whole
// input is the first part and the second is empty.
inline std::pair<std::string_view, std::string_view> split_first_line(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace nerolan::fuzz
