#include "core/xray_process.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"

namespace nerolan {

Status check_wintun(Platform& platform) {
  auto dir = platform.paths.resource_dir();
  if (!dir) return fail(fmt::format("Не удалось определить путь к wintun.dll: {}", dir.error()));
  const std::string path = platform.paths.join(*dir, "wintun.dll");
  std::error_code ec;
  if (!std::filesystem::exists(file_path(path), ec))
    return fail(fmt::format("В установленном Nerolan отсутствует wintun.dll.\n\nОжидаемый ресурс:\n{}", path));
  return {};
}

std::string last_lines(std::string_view text, std::size_t count) {
  std::deque<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& line : lines) {
    if (&line != &lines.front()) out += '\n';
    out.append(line);
  }
  return out;
}

Result<std::string> xray_error_log(Platform& platform) {
  auto dir = platform.paths.app_data_dir();
  if (!dir) return fail(dir.error());
  const std::string path = platform.paths.join(*dir, kXrayErrorLogFile);

  std::error_code ec;
  if (!std::filesystem::exists(file_path(path), ec)) return std::string("Лог Xray пока не создан.");

  auto text = read_whole_file(path);
  if (!text) return fail(fmt::format("Не удалось прочитать {}: {}", path, text.error()));
  if (utf8_lossy(*text) != *text)
    return fail(fmt::format("Не удалось прочитать {}: stream did not contain valid UTF-8", path));
  return last_lines(*text, kErrorLogLines);
}

}  // namespace nerolan
