#pragma once
// The scripts the program writes, kept once each as a fixture in this folder ("NAME.ps1"), so
// that a change of a script is made in one place. A fixture holds the script followed by one
// line feed; "{key}" in it marks a value the test fills in.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nerolan::testing {

inline std::string golden(std::string_view name, const std::vector<std::pair<std::string, std::string>>& values = {}) {
  const auto path = std::filesystem::path(NEROLAN_GOLDEN_DIR) / (std::string(name) + ".ps1");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "no golden script " << path;
    return "<missing golden script " + std::string(name) + ">";
  }
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + key + "}";
    const auto at = text.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << "golden script " << name << " has no " << marker;
      continue;
    }
    text.replace(at, marker.size(), value);
  }
  return text;
}

}  // namespace nerolan::testing
