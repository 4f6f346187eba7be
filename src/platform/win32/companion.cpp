#include <windows.h>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

class CompanionChildImpl final : public CompanionChild {
 public:
  explicit CompanionChildImpl(Handle process) : process_(std::move(process)) {}

  bool has_exited() override { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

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

}  // namespace nerolan::win32
