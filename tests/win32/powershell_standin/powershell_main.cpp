// A stand-in for powershell.exe in a Wine prefix (Wine's own prints nothing and exits 0): it
// appends its whole command line, as UTF-8, and a line feed to the file named by
// NEROLAN_TEST_PS_RECORD, prints NEROLAN_TEST_PS_ANSWER and a line feed, and exits 0.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  if (needed > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int wmain() {
  const std::wstring record = variable(L"NEROLAN_TEST_PS_RECORD");
  if (!record.empty()) {
    if (FILE* file = _wfopen(record.c_str(), L"ab")) {
      const std::string line = utf8(::GetCommandLineW()) + "\n";
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  std::printf("%s\n", utf8(variable(L"NEROLAN_TEST_PS_ANSWER").c_str()).c_str());
  return 0;
}
