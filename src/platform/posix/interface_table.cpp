// The interface table on Linux: the devices of /sys/class/net, then the rows of the JSON
// file named by NEROLAN_IFTABLE_FILE (how stand-in programs show interfaces of their own).
//
// A device counts as up when its operstate is "up", or "unknown" while the device is
// administratively up (loopback and TUN devices report "unknown"). Alias and description
// are the device name; a loopback device (type 772) is described as "Loopback NAME" so
// it is told apart as the system's loopback adapter is.

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/unicode.h"
#include "platform/posix/posix_platform.h"

namespace nerolan::posix {
namespace {

constexpr std::uint32_t kErrorInvalidData = 13;  // the Win32 code for data that cannot be read
constexpr int kLoopbackDeviceType = 772;
constexpr unsigned kInterfaceUpFlag = 0x1;

std::string first_line(const std::filesystem::path& path) {
  auto text = read_whole_file(path.string()).value_or("");
  const auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

std::uint64_t read_number(const std::filesystem::path& path, int base = 10) {
  return std::strtoull(first_line(path).c_str(), nullptr, base);
}

InterfaceRow device_row(const std::filesystem::path& dir) {
  const std::string name = dir.filename().string();
  const std::string state = first_line(dir / "operstate");
  const bool admin_up = (read_number(dir / "flags", 16) & kInterfaceUpFlag) != 0;
  const bool loopback = read_number(dir / "type") == kLoopbackDeviceType;
  InterfaceRow row;
  row.alias = utf16_from_utf8(name);
  row.description = utf16_from_utf8(loopback ? "Loopback " + name : name);
  row.up = state == "up" || (state == "unknown" && admin_up);
  row.in_octets = read_number(dir / "statistics" / "rx_bytes");
  row.out_octets = read_number(dir / "statistics" / "tx_bytes");
  return row;
}

std::vector<InterfaceRow> device_rows() {
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  std::vector<InterfaceRow> rows;
  for (const auto& dir : dirs) rows.push_back(device_row(dir));
  return rows;
}

template <class T>
T field_or(const nlohmann::json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : it->get<T>();
}

// Rows listed in the file; a missing file lists none.
InterfaceTableResult file_rows(const char* file) {
  std::vector<InterfaceRow> rows;
  if (file == nullptr || *file == '\0') return rows;
  const auto text = read_whole_file(file);
  if (!text) return rows;
  try {
    const auto list = nlohmann::json::parse(*text);
    if (!list.is_array()) return std::unexpected(InterfaceTableFailure{kErrorInvalidData, false});
    for (const auto& object : list) {
      InterfaceRow row;
      row.alias = utf16_from_utf8(object.at("alias").get<std::string>());
      row.description = utf16_from_utf8(field_or<std::string>(object, "description", ""));
      row.up = field_or<bool>(object, "up", false);
      row.in_octets = field_or<std::uint64_t>(object, "inBytes", 0);
      row.out_octets = field_or<std::uint64_t>(object, "outBytes", 0);
      rows.push_back(std::move(row));
    }
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(InterfaceTableFailure{kErrorInvalidData, false});
  }
  return rows;
}

}  // namespace

InterfaceTableResult InterfaceTableImpl::rows() {
  auto extra = file_rows(std::getenv("NEROLAN_IFTABLE_FILE"));
  if (!extra) return extra;
  auto rows = device_rows();
  rows.insert(rows.end(), extra->begin(), extra->end());
  return rows;
}

}  // namespace nerolan::posix
