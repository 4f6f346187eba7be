// nerolan-setup-helper: what the installer cannot do with NSIS's own plug-ins (its downloads
// speak plain http only), run by the installer through nsExec. One line on standard output
// says what happened; exit code 0 success, 1 failure, 2 usage.
//
//   download URL FILE            an https download to FILE (at most 64 MiB)
//   wintun URL SHA256 ARCH FILE  the Wintun release archive: its SHA-256 must be SHA256, and
//                                wintun/bin/ARCH/wintun.dll of it becomes FILE
//   stop PATH...                 ends every process whose executable is one of PATH
//   running PATH...              exit 0 when a process of one of PATH runs, else 1
//
// A failed download or check writes no FILE (one already there stays as it was): the bytes
// go to a temporary file beside it, which is renamed only once everything checked out.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "cli/setup/wintun_archive.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace {

using nerolan::Result;
using nerolan::Status;
using nerolan::fail;
namespace win32 = nerolan::win32;

constexpr std::size_t kDownloadLimit = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kDownloadTimeout{120'000};

int answer(const Status& status, std::string_view done) {
  std::fputs((status ? std::string(done) : status.error()).c_str(), stdout);
  std::fputc('\n', stdout);
  return status ? 0 : 1;
}

Result<std::string> download(std::string_view url, std::size_t limit) {
  if (url.substr(0, 8) != "https://") return fail("only https addresses are fetched");
  win32::HttpClientImpl http;
  auto response = http.get(nerolan::HttpRequest{std::string(url), kDownloadTimeout, "Nerolan-Setup", limit});
  if (!response) return fail(fmt::format("the download failed: {}", response.error().description));
  if (response->status != 200) return fail(fmt::format("the server answered {}", response->status));
  if (!response->body) return fail(fmt::format("the download failed: {}", response->body.error()));
  return std::move(*response->body);
}

// Writes FILE through a temporary file beside it; on any failure nothing of either stays.
Status write_whole(const std::wstring& file, std::string_view bytes) {
  const std::wstring temporary = file + L".part";
  {
    win32::Handle out(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return fail(fmt::format("cannot write the file: {}", win32::last_error_text()));
    DWORD written = 0;
    const bool ok = ::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && ::FlushFileBuffers(out.get());
    if (!ok) {
      const std::string reason = win32::last_error_text();
      out.reset();
      ::DeleteFileW(temporary.c_str());
      return fail(fmt::format("cannot write the file: {}", reason));
    }
  }
  if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string reason = win32::last_error_text();
    ::DeleteFileW(temporary.c_str());
    return fail(fmt::format("cannot write the file: {}", reason));
  }
  return {};
}

Status fetch(const std::wstring& file, const Result<std::string>& bytes) {
  if (!bytes) return fail(bytes.error());
  return write_whole(file, *bytes);
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The ids of the running processes whose executable is one of `paths`.
std::vector<DWORD> processes_of(const std::vector<std::wstring>& paths) {
  std::vector<DWORD> found;
  win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) continue;
    win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    image.resize(length);
    for (const auto& path : paths)
      if (same_path(image, path)) found.push_back(entry.th32ProcessID);
  }
  return found;
}

Status stop(const std::vector<std::wstring>& paths) {
  for (DWORD id : processes_of(paths)) {
    win32::Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process) continue;  // gone meanwhile
    if (!::TerminateProcess(process.get(), 1) && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0)
      return fail(fmt::format("cannot end process {}: {}", id, win32::last_error_text()));
    ::WaitForSingleObject(process.get(), 10'000);
  }
  return {};
}

int usage() {
  std::fputs(
      "usage: nerolan-setup-helper download URL FILE\n"
      "       nerolan-setup-helper wintun URL SHA256 amd64|arm64 FILE\n"
      "       nerolan-setup-helper stop|running PATH...\n",
      stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::to_utf8(argv[i]));
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "download" && args.size() == 3) {
    return answer(fetch(argv[3], download(args[1], kDownloadLimit)), "downloaded");
  }
  if (verb == "wintun" && args.size() == 5) {
    if (sodium_init() < 0) return answer(fail("the hash library could not start"), "");
    auto archive = download(args[1], nerolan::setup::kWintunArchiveLimit);
    Result<std::string> dll = archive ? nerolan::setup::wintun_dll_from_archive(*archive, args[2], args[3])
                                      : Result<std::string>(fail(archive.error()));
    return answer(fetch(argv[5], dll), "wintun.dll installed");
  }
  if ((verb == "stop" || verb == "running") && args.size() >= 2) {
    std::vector<std::wstring> paths(argv + 2, argv + argc);
    if (verb == "running") {
      const bool running = !processes_of(paths).empty();
      std::puts(running ? "running" : "not running");
      return running ? 0 : 1;
    }
    return answer(stop(paths), "stopped");
  }
  return usage();
}
