#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

struct OutputPipe {
  Handle read;   // ours, for overlapped reads
  Handle write;  // the child's, inheritable
  Handle event;  // set when a read of ours has finished
};

// Anonymous pipes cannot be read with overlapped I/O, so each output is a named pipe of
// our own: one instance, local clients only, never inherited on our side.
Result<OutputPipe> make_output_pipe() {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\nerolan-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++counter);
  OutputPipe pipe;
  pipe.read = Handle(::CreateNamedPipeW(name.c_str(),
                                        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                        1, 0, kPipeBuffer, 0, nullptr));
  if (!pipe.read) return fail(last_error_text());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write) return fail(last_error_text());
  pipe.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event) return fail(last_error_text());
  return pipe;
}

// Collects one output pipe with overlapped reads, so one thread can watch both pipes and
// the child together.
class PipeDrain {
 public:
  PipeDrain(const OutputPipe& pipe, std::string& sink)
      : pipe_(pipe.read.get()), event_(pipe.event.get()), sink_(sink) {}
  // A read still under way writes into this object: end it first.
  ~PipeDrain() {
    if (pending_) cancel();
  }
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  bool done() const { return done_; }
  HANDLE event() const { return event_; }

  // Asks for the next bytes; the event is set when they have come or the pipe has closed.
  void read_next() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    pending_ = ::ReadFile(pipe_, buffer_.data(), kPipeBuffer, nullptr, &overlapped_) ||
               ::GetLastError() == ERROR_IO_PENDING;
    done_ = !pending_;  // the child's end is closed (or the pipe failed): nothing more will come
  }

  // Takes the finished read once its event is set, and asks for more.
  void on_signal() {
    if (take_result(FALSE)) read_next();
  }

  // The child has ended, so all it wrote is already in the pipe. When nothing is waiting
  // there, stop: a process the child started may keep the write end open indefinitely.
  void stop_when_empty() {
    DWORD available = 0;
    if (::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && available > 0) return;
    if (cancel()) read_next();  // the read finished just before the cancel: keep going
  }

 private:
  bool cancel() {
    ::CancelIoEx(pipe_, &overlapped_);
    return take_result(TRUE);
  }

  bool take_result(BOOL wait) {
    DWORD count = 0;
    const BOOL ok = ::GetOverlappedResult(pipe_, &overlapped_, &count, wait);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return false;  // still under way
    pending_ = false;
    sink_.append(buffer_.data(), count);
    if (!ok) done_ = true;
    return ok;
  }

  HANDLE pipe_;
  HANDLE event_;
  std::string& sink_;
  OVERLAPPED overlapped_{};
  std::vector<char> buffer_ = std::vector<char>(kPipeBuffer);
  bool pending_ = false;
  bool done_ = false;
};

// Reads both outputs until each has closed, or until the child has ended and the pipes are empty.
Status drain(HANDLE process, PipeDrain& out, PipeDrain& err) {
  out.read_next();
  err.read_next();
  bool exited = false;
  while (!out.done() || !err.done()) {
    std::vector<HANDLE> waits;
    std::vector<PipeDrain*> owners;
    for (PipeDrain* drain : {&out, &err}) {
      if (drain->done()) continue;
      waits.push_back(drain->event());
      owners.push_back(drain);
    }
    if (!exited) waits.push_back(process);
    const DWORD result =
        ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, exited ? 0 : INFINITE);
    if (result == WAIT_TIMEOUT) {
      for (PipeDrain* drain : owners) drain->stop_when_empty();
    } else if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + owners.size()) {
      owners[result - WAIT_OBJECT_0]->on_signal();
    } else if (result == WAIT_OBJECT_0 + owners.size()) {
      exited = true;
    } else {
      return fail("cannot wait for the program: " + last_error_text());
    }
  }
  return {};
}

std::wstring folder_of(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// The system's own programs that the program runs, by their place under the system folder.
struct SystemProgram {
  std::wstring_view name;  // lower case, as asked for (with or without ".exe")
  std::wstring_view path;  // below the system folder
};
constexpr SystemProgram kSystemPrograms[] = {
    {L"powershell", L"WindowsPowerShell\\v1.0\\powershell.exe"},
    {L"powershell.exe", L"WindowsPowerShell\\v1.0\\powershell.exe"},
    {L"schtasks", L"schtasks.exe"},
    {L"schtasks.exe", L"schtasks.exe"},
};

std::wstring lower_case(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

// A bare program name is looked up without the current folder and without PATH (the program
// runs elevated; one planted in whatever folder it was started from, or in a user-writable
// folder early on PATH, must not run in place of the system's): PowerShell and schtasks.exe
// by their fixed place under the system folder, any other name in the program's own folder,
// the system folder, then the Windows folder; ".exe" is added to a name without an
// extension. A name with a folder part is left to the system (empty answer).
Result<std::wstring> find_program(const std::string& program, const std::wstring& system_folder) {
  auto name = to_wide(program);
  if (!name) return fail("cannot start " + program + ": " + name.error());
  if (name->find_first_of(L"\\/:") != std::wstring::npos) return std::wstring();
  const std::wstring system = system_folder.empty() ? folder_of(::GetSystemDirectoryW) : system_folder;
  const std::wstring key = lower_case(*name);
  for (const SystemProgram& known : kSystemPrograms) {
    if (key != known.name) continue;
    if (system.empty()) return fail(system_error_text(ERROR_PATH_NOT_FOUND));
    return system + L"\\" + std::wstring(known.path);
  }
  auto own = module_path();
  if (!own) return fail(own.error());
  const std::wstring folders = parent_folder(*own) + L";" + system + L";" + folder_of(::GetWindowsDirectoryW);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::SearchPathW(folders.c_str(), name->c_str(), L".exe", static_cast<DWORD>(found.size()),
                                       found.data(), nullptr);
    if (length == 0) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);  // too small: `length` counts what is needed
  }
}

}  // namespace

Result<ProcessOutput> ProcessRunnerImpl::run(const ProcessRequest& request) {
  auto program = find_program(request.program, system_folder_);
  if (!program) return fail(program.error());
  auto command_line = to_wide(build_windows_command_line(request.program, request.args));
  if (!command_line) return fail("cannot pass the command line to " + request.program + ": " + command_line.error());

  auto nul = open_null_device();
  if (!nul) return fail(nul.error());
  auto out_pipe = make_output_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_output_pipe();
  if (!err_pipe) return fail(err_pipe.error());

  const wchar_t* application = program->empty() ? nullptr : program->c_str();
  auto process = start_process(application, std::move(*command_line), request.hide_window ? CREATE_NO_WINDOW : 0,
                               ChildStdHandles{nul->get(), out_pipe->write.get(), err_pipe->write.get()});
  // Only the child may hold the write ends now, so the pipes close when it (and whatever it shares them with) ends.
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!process) return fail(process.error());

  ProcessOutput output;
  PipeDrain out(*out_pipe, output.out);
  PipeDrain err(*err_pipe, output.err);
  if (auto drained = drain(process->get(), out, err); !drained) {
    ::TerminateProcess(process->get(), 1);  // nobody would read its output any more
    return fail(drained.error());
  }

  ::WaitForSingleObject(process->get(), INFINITE);
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process->get(), &exit_code)) return fail(last_error_text());
  output.exit_code = static_cast<std::int32_t>(exit_code);
  return output;
}

}  // namespace nerolan::win32
