#include <windows.h>

#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

// The creation time of a process as a decimal count of 100 ns since 1601, or "" when Windows
// would not say. No two processes with one id share it.
std::string creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

class CompanionChildImpl final : public CompanionChild {
 public:
  explicit CompanionChildImpl(Handle process) : process_(std::move(process)) {}

  bool has_exited() override { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  std::string exit_description() override {
    DWORD code = 0;
    if (!has_exited() || !::GetExitCodeProcess(process_.get(), &code)) return {};
    return "exit code " + std::to_string(code);
  }

  CompanionIdentity identity() override {
    return {static_cast<std::int64_t>(::GetProcessId(process_.get())), creation_time(process_.get())};
  }

  Status kill() override {
    if (has_exited()) return {};
    if (::TerminateProcess(process_.get(), 1)) return {};
    const std::string error = last_error_text();
    if (has_exited()) return {};  // it ended on its own in between
    return fail(error);
  }

 private:
  Handle process_;  // closing it leaves the process running
};

std::string executable_name(const std::string& name) {
  const bool has_exe = name.size() >= 4 && ascii_iequals(std::string_view(name).substr(name.size() - 4), ".exe");
  return has_exe ? name : name + ".exe";
}

}  // namespace

Result<std::unique_ptr<CompanionChild>> CompanionLauncherImpl::spawn(const std::string& name,
                                                                     const std::vector<std::string>& args) {
  auto program = module_path();
  if (!program) return fail("cannot find the program's folder: " + program.error());
  auto executable = to_wide(executable_name(name));
  if (!executable) return fail("cannot start " + name + ": " + executable.error());
  const std::wstring path = parent_folder(*program) + L"\\" + *executable;

  auto command_line = to_wide(build_windows_command_line(to_utf8(path), args));
  if (!command_line) return fail("cannot pass the command line to " + name + ": " + command_line.error());
  auto nul = open_null_device();
  if (!nul) return fail(nul.error());

  auto process =
      start_process(path.c_str(), std::move(*command_line), CREATE_NO_WINDOW, {nul->get(), nul->get(), nul->get()});
  if (!process) return fail(process.error());
  return std::make_unique<CompanionChildImpl>(std::move(*process));
}

// The handle pins the process it was opened for: once its creation time matches the record,
// the termination reaches that process and no other, even if the id is reused meanwhile.
Result<bool> CompanionLauncherImpl::end_process(const CompanionIdentity& identity) {
  if (identity.pid <= 0 || identity.pid > UINT32_MAX || identity.start.empty()) return false;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(identity.pid)));
  if (process.get() == nullptr) {
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return false;  // no such process
    return fail("cannot open process " + std::to_string(identity.pid) + ": " + last_error_text());
  }
  if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return false;  // already ended
  if (creation_time(process.get()) != identity.start) return false;              // another process now
  if (!::TerminateProcess(process.get(), 1) && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0)
    return fail("cannot stop process " + std::to_string(identity.pid) + ": " + last_error_text());
  (void)::WaitForSingleObject(process.get(), 5000);
  return true;
}

// As end_process, the handle matched by its creation time; the handle then ends, waits on
// and reports that very process.
Result<std::unique_ptr<CompanionChild>> CompanionLauncherImpl::adopt(const CompanionIdentity& identity) {
  if (identity.pid <= 0 || identity.pid > UINT32_MAX || identity.start.empty()) return std::unique_ptr<CompanionChild>();
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(identity.pid)));
  if (process.get() == nullptr) {
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return std::unique_ptr<CompanionChild>();
    return fail("cannot open process " + std::to_string(identity.pid) + ": " + last_error_text());
  }
  if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return std::unique_ptr<CompanionChild>();
  if (creation_time(process.get()) != identity.start) return std::unique_ptr<CompanionChild>();
  return std::unique_ptr<CompanionChild>(std::make_unique<CompanionChildImpl>(std::move(process)));
}

}  // namespace nerolan::win32
