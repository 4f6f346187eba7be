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

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/unicode.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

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

// Notice from the kernel's link and address messages (netlink), and from the stand-ins' table
// file's folder (inotify) when NEROLAN_IFTABLE_FILE names one.
class Watch final : public InterfaceWatch {
 public:
  Watch(Fd netlink, Fd files) : netlink_(std::move(netlink)), files_(std::move(files)) {}

  void wait(std::chrono::milliseconds timeout) override {
    pollfd fds[2] = {{netlink_.get(), POLLIN, 0}, {files_.get(), POLLIN, 0}};
    const nfds_t count = files_ ? 2 : 1;
    if (::poll(fds, count, static_cast<int>(timeout.count())) <= 0) return;
    // Drained unread: the caller reads the table itself afresh. Both are non-blocking.
    char buffer[8192];
    for (std::size_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      while (::read(fds[i].fd, buffer, sizeof buffer) > 0) {
      }
    }
  }

 private:
  Fd netlink_;
  Fd files_;
};

}  // namespace

std::unique_ptr<InterfaceWatch> InterfaceTableImpl::watch() {
  Fd netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!netlink) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(netlink.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
  Fd files;
  const char* file = std::getenv("NEROLAN_IFTABLE_FILE");
  if (file != nullptr && *file != '\0') {
    files = Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const auto folder = std::filesystem::path(file).parent_path();
    if (files && ::inotify_add_watch(files.get(), (folder.empty() ? "." : folder.c_str()),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0)
      files.reset();
  }
  return std::make_unique<Watch>(std::move(netlink), std::move(files));
}

InterfaceTableResult InterfaceTableImpl::rows() {
  auto extra = file_rows(std::getenv("NEROLAN_IFTABLE_FILE"));
  if (!extra) return extra;
  auto rows = device_rows();
  rows.insert(rows.end(), extra->begin(), extra->end());
  return rows;
}

}  // namespace nerolan::posix
