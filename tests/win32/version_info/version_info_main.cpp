// Prints how Windows describes an executable, for the package tests: the string values of its
// version block's first string table (NAME=VALUE, one a line, in the order below), the fixed
// file version ("FileVersionNumbers=A.B.C.D"), and from its manifest the requested execution
// level ("level=...") and each supported system ("supportedOS=ID"). Exit code 1 when the file
// has no version block.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first call asks for the size, the second fills the string. A length of -1 makes both count
// the terminating null, so the string is one shorter than `needed`: "A=é" needs 5 bytes and prints
// 4.
void print_utf8(const std::wstring& text) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), needed, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
}

// Each value of attribute ATTRIBUTE in the manifest's text, in order.
std::vector<std::string> attribute_values(const std::string& text, const std::string& element,
                                          const std::string& attribute) {
  std::vector<std::string> values;
  for (std::size_t at = text.find("<" + element); at != std::string::npos; at = text.find("<" + element, at + 1)) {
    const std::size_t end = text.find('>', at);
    const std::size_t name = text.find(attribute + "=\"", at);
    // When an element lacks the attribute, the search runs on past its tag; a hit beyond the
    // closing '>' belongs to a later element and is skipped.
    if (name == std::string::npos || name > end) continue;
    // The 2 covers `="`: with level found at offset 100, the value starts at 100 + 5 + 2 = 107 and
    // ends before the next quote.
    const std::size_t start = name + attribute.size() + 2;
    values.push_back(text.substr(start, text.find('"', start) - start));
  }
  return values;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: version_info FILE\n", stderr);
    return 2;
  }
  const wchar_t* path = argv[1];
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return 1;
  std::vector<char> block(size);
  if (!::GetFileVersionInfoW(path, 0, size, block.data())) return 1;
  // VerQueryValueW sets this to point into `block`, so the block has to stay alive and unmoved
  // while the pointer is in use. The length test makes sure one whole pair is there; further pairs
  // are ignored.
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation))
    return 1;
  wchar_t table[16];
  // Eight lowercase hex digits name the string table: 0x0409 and 0x04B0 give "040904b0".
  std::swprintf(table, 16, L"%04x%04x", translation->language, translation->code_page);
  for (const wchar_t* name : {L"Comments", L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
    // A name missing from the table prints nothing and does not change the exit code.
    if (::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
      print_utf8(std::wstring(name) + L"=" + value);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    // Each DWORD packs two numbers, high word first: 0x00010002 and 0x00030004 print as 1.2.3.4.
    std::printf("FileVersionNumbers=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  }
  // Loaded as data, the file's resources can be read without running its code. A failed load only
  // leaves out the manifest lines.
  HMODULE module = ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module != nullptr) {
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
      const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
      // Resource data has no guaranteed terminating null, so the length comes from SizeofResource.
      const std::string text(bytes, ::SizeofResource(module, found));
      for (const auto& level : attribute_values(text, "requestedExecutionLevel", "level"))
        std::printf("level=%s\n", level.c_str());
      for (const auto& id : attribute_values(text, "supportedOS", "Id")) std::printf("supportedOS=%s\n", id.c_str());
    }
    ::FreeLibrary(module);
  }
  return 0;
}
