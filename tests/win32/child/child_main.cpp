// A stand-in child for the Windows platform tests. It runs its operations left to right:
//
//   exit N            ends with exit code N (0 to 4294967295)
//   out HEX, err HEX  writes the bytes given in hexadecimal to standard output or error
//   fill N            writes N bytes to each output, alternating 4 KiB between the two
//   sleep MS          pauses
//   argv ...          writes each following argument, as the C runtime split them, as UTF-8
//                     ended by a NUL byte to standard output; takes the rest of the line
//   shell-argv ...    the same, split by CommandLineToArgvW instead
//   to-file PATH      the printing operations after it (out, argv, shell-argv, pid, self, console,
//                     semaphore, read-stdin) write to a new file PATH instead
//   pid               prints its process id
//   self              prints the full path of its own executable
//   semaphore VALUE   prints "inherited" when VALUE is a semaphore handle it holds, else "absent"
//   console           prints how many processes share its console (0: it has none)
//   read-stdin        reads standard input to its end and prints "stdin:" and the byte count
//   orphan            starts a copy of itself that sleeps 20 s holding this process's
//                     standard handles, and prints that copy's process id

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* wide) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

void write_to(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  std::size_t done = 0;
  while (done < bytes.size() &&
         ::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
    done += written;
  }
}


std::string from_hex(const wchar_t* hex) {
  std::string bytes;
  for (const wchar_t* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
    const wchar_t pair[3] = {p[0], p[1], 0};
    bytes += static_cast<char>(std::wcstoul(pair, nullptr, 16));
  }
  return bytes;
}

std::string joined(wchar_t** args, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += utf8(args[i]);
    out += '\0';
  }
  return out;
}

void fill(std::size_t total) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < total; at += kChunk) {
    const std::size_t size = total - at < kChunk ? total - at : kChunk;
    std::string out_chunk(size, '\0');
    std::string err_chunk(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      out_chunk[i] = static_cast<char>('a' + (at + i) % 26);
      err_chunk[i] = static_cast<char>('A' + (at + i) % 26);
    }
    write_to(out, out_chunk);
    write_to(err, err_chunk);
  }
}

void start_orphan() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" sleep 20000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    ::ExitProcess(90);
  }
  write_to(::GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(info.dwProcessId));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
}

bool holds_semaphore(const wchar_t* value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
  LONG previous = 0;
  return ::ReleaseSemaphore(handle, 1, &previous) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 1; i < argc; ++i) {
    const std::wstring op = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : L"";
    if (op == L"exit") {
      ::ExitProcess(static_cast<UINT>(std::wcstoull(value, nullptr, 10)));
    } else if (op == L"out" || op == L"err") {
      write_to(op == L"out" ? out : ::GetStdHandle(STD_ERROR_HANDLE), from_hex(value));
      ++i;
    } else if (op == L"fill") {
      fill(std::wcstoull(value, nullptr, 10));
      ++i;
    } else if (op == L"sleep") {
      ::Sleep(static_cast<DWORD>(std::wcstoul(value, nullptr, 10)));
      ++i;
    } else if (op == L"argv") {
      write_to(out, joined(argv + i + 1, argc - i - 1));
      break;
    } else if (op == L"shell-argv") {
      int count = 0;
      wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
      write_to(out, joined(split + 2, count - 2));  // after the program and "shell-argv"
      ::LocalFree(split);
      break;
    } else if (op == L"to-file") {
      out = ::CreateFileW(value, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ++i;
    } else if (op == L"pid") {
      write_to(out, std::to_string(::GetCurrentProcessId()));
    } else if (op == L"self") {
      wchar_t self[MAX_PATH];
      ::GetModuleFileNameW(nullptr, self, MAX_PATH);
      write_to(out, utf8(self));
    } else if (op == L"semaphore") {
      write_to(out, holds_semaphore(value) ? "inherited" : "absent");
      ++i;
    } else if (op == L"console") {
      DWORD processes[16];
      write_to(out, std::to_string(::GetConsoleProcessList(processes, 16)));
    } else if (op == L"read-stdin") {
      char buffer[4096];
      DWORD count = 0;
      std::size_t total = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count > 0) {
        total += count;
      }
      write_to(out, "stdin:" + std::to_string(total));
    } else if (op == L"orphan") {
      start_orphan();
    } else {
      return 99;
    }
  }
  return 0;
}
