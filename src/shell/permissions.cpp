#include "shell/permissions.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "shell/plugin_operations.h"

namespace nerolan::shell {
namespace {

namespace fs = std::filesystem;

// Paths travel as UTF-8 text; on Windows the path type would read a narrow text in the
// system's code page, so the conversion goes through UTF-8 explicitly.
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
// Windows compares names without regard to letter case.
bool same_name(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }
#else
constexpr char kSeparator = '/';
bool same_name(std::string_view a, std::string_view b) { return a == b; }
#endif

std::string refused(std::string_view operation, std::string_view why) {
  return fmt::format("{} is not allowed: {}", operation, why);
}

// A configured folder in canonical form, or empty when it is unknown.
std::string canonical_folder(const std::string& folder) {
  if (folder.empty()) return {};
  auto canonical = canonical_path(folder);
  return canonical ? *canonical : std::string();
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
  return same_name(path, folder) || is_below(path, folder);
}

Result<std::string> check_write(const PluginRequest& request, const ScopeFolders& folders) {
  auto path = canonical_path(request.target);
  if (!path) return fail(refused(request.operation, path.error()));
  if (folders.last_saved) {
    auto picked = canonical_path(*folders.last_saved);
    if (picked && same_name(*picked, *path)) return *path;
  }
  // A user folder counts only when it lies below the home folder: one that is unset
  // falls back to the home folder itself (or to "/"), which must never become writable.
  const std::string home = canonical_folder(folders.home);
  for (const std::string* folder : {&folders.desktop, &folders.download, &folders.documents}) {
    const std::string base = canonical_folder(*folder);
    if (!base.empty() && !home.empty() && is_below(base, home) && is_below(*path, base)) return *path;
  }
  return fail(refused(request.operation, fmt::format("{} is outside the allowed folders", request.target)));
}

Result<std::string> check_open_path(const PluginRequest& request, const ScopeFolders& folders) {
  auto path = canonical_path(request.target);
  if (!path) return fail(refused(request.operation, path.error()));
  const std::string base = canonical_folder(folders.app_data);
  if (!base.empty() && is_at_or_below(*path, base)) return *path;
  return fail(refused(request.operation, fmt::format("{} is outside the application data folder", request.target)));
}

}  // namespace

Result<std::string> canonical_path(std::string_view path) {
  if (path.empty()) return fail("the path is empty");
  if (path.find('\0') != std::string_view::npos) return fail("the path holds a NUL character");
  const fs::path given = path_from_utf8(path);
  if (!given.is_absolute()) return fail(fmt::format("{} is not an absolute path", path));
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(given, ec);
  if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
  std::string text = utf8_of(fs::path(canonical.lexically_normal()).make_preferred());
  // A trailing separator goes, except after a root ("/" or "C:\\").
  if (text.size() > 1 && text.ends_with(kSeparator) && path_from_utf8(text).has_relative_path()) text.pop_back();
  return text;
}

bool is_below(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  // A root ends in its separator already.
  const bool root = folder.ends_with(kSeparator);
  const std::size_t prefix = root ? folder.size() : folder.size() + 1;
  if (path.size() <= prefix || !same_name(path.substr(0, folder.size()), folder)) return false;
  return root || path[folder.size()] == kSeparator;
}

bool is_openable_url(std::string_view url) {
  for (const char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() > prefix.size() && ascii_iequals(url.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

Result<std::string> check_plugin_request(const PluginRequest& request, const ScopeFolders& folders) {
  if (request.window_label != "main") return fail(refused(request.operation, "unknown window"));
  const PluginOperation* entry = find_plugin_operation(request.operation);
  if (entry == nullptr) return fail(refused(request.operation, "not granted to the window"));
  switch (entry->scope) {
    case Scope::None:
      return std::string();
    case Scope::WriteText:
      return check_write(request, folders);
    case Scope::OpenPath:
      return check_open_path(request, folders);
    case Scope::OpenUrl:
      if (is_openable_url(request.target)) return std::string(request.target);
      return fail(refused(request.operation, "only http, https, mailto and tel addresses open"));
  }
  return fail(refused(request.operation, "unknown scope"));
}

}  // namespace nerolan::shell
