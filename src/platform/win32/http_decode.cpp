// Decoding a body from the encoding its charset label names, through the system's code
// pages. Labels follow the WHATWG Encoding Standard's names for the encodings a
// subscription server plausibly sends.

#include <windows.h>

#include <array>

#include "base/text.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;
constexpr wchar_t kReplacement = 0xFFFD;

struct Encoding {
  UINT code_page;
  std::initializer_list<std::string_view> labels;
};

const Encoding kEncodings[] = {
    {866, {"ibm866", "866", "cp866", "csibm866"}},
    {874, {"windows-874", "dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620"}},
    {1250, {"windows-1250", "cp1250", "x-cp1250"}},
    {1251, {"windows-1251", "cp1251", "x-cp1251"}},
    {1252, {"windows-1252", "cp1252", "x-cp1252", "ansi_x3.4-1968", "ascii", "cp819", "csisolatin1", "ibm819",
            "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
            "us-ascii"}},
    {1253, {"windows-1253", "cp1253", "x-cp1253"}},
    {1254, {"windows-1254", "cp1254", "x-cp1254", "iso-8859-9", "iso8859-9", "iso88599", "latin5", "l5"}},
    {1255, {"windows-1255", "cp1255", "x-cp1255"}},
    {1256, {"windows-1256", "cp1256", "x-cp1256"}},
    {1257, {"windows-1257", "cp1257", "x-cp1257"}},
    {1258, {"windows-1258", "cp1258", "x-cp1258"}},
    {10007, {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {20866, {"koi8-r", "koi", "koi8", "koi8_r", "cskoi8r"}},
    {21866, {"koi8-u", "koi8-ru"}},
    {28592, {"iso-8859-2", "iso8859-2", "iso88592", "iso_8859-2", "latin2", "l2"}},
    {28595, {"iso-8859-5", "iso8859-5", "iso88595", "iso_8859-5", "cyrillic", "csisolatincyrillic"}},
    {28597, {"iso-8859-7", "iso8859-7", "iso88597", "iso_8859-7", "greek"}},
    {28605, {"iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "latin9"}},
    {932, {"shift_jis", "shift-jis", "sjis", "ms_kanji", "windows-31j", "x-sjis"}},
    {936, {"gbk", "gb2312", "x-gbk", "chinese", "csgb2312"}},
    {54936, {"gb18030"}},
    {949, {"euc-kr", "ks_c_5601-1987", "korean", "windows-949"}},
    {950, {"big5", "big5-hkscs", "csbig5", "x-x-big5"}},
    {20932, {"euc-jp", "x-euc-jp"}},
    {kUtf16Le, {"utf-16le", "utf-16", "unicode", "ucs-2", "csunicode"}},
    {kUtf16Be, {"utf-16be", "unicodefffe"}},
};

std::optional<UINT> code_page_of(std::string_view charset) {
  const std::string label = ascii_lower(charset);
  for (const auto& encoding : kEncodings)
    for (const auto name : encoding.labels)
      if (label == name) return encoding.code_page;
  return std::nullopt;
}

// Pairs of bytes as UTF-16 units; a lone last byte is U+FFFD. Unpaired surrogates become
// U+FFFD on the way to UTF-8.
std::wstring utf16_units(std::string_view bytes, bool big_endian) {
  std::wstring units;
  units.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first));
  }
  if (bytes.size() % 2 != 0) units.push_back(kReplacement);
  return units;
}

// A single-byte code page, one table lookup a byte; a byte the code page leaves undefined is U+FFFD.
std::wstring single_byte_units(UINT code_page, std::string_view bytes) {
  std::array<wchar_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &in, 1, &table[byte], 1) != 1)
      table[byte] = kReplacement;
  }
  std::wstring units(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = table[static_cast<unsigned char>(bytes[i])];
  return units;
}

// A multi-byte code page: the system replaces what does not decode.
std::wstring multi_byte_units(UINT code_page, std::string_view bytes) {
  std::wstring units;
  for (std::size_t start = 0; start < bytes.size();) {  // in pieces an int can count
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size() - start, 1 << 28));
    const int needed = ::MultiByteToWideChar(code_page, 0, bytes.data() + start, size, nullptr, 0);
    const std::size_t at = units.size();
    units.resize(at + static_cast<std::size_t>(std::max(needed, 0)));
    if (needed > 0) ::MultiByteToWideChar(code_page, 0, bytes.data() + start, size, units.data() + at, needed);
    start += static_cast<std::size_t>(size);
  }
  return units;
}

}  // namespace

std::optional<std::string> HttpClientImpl::decode(std::string_view charset, std::string_view bytes) {
  const auto code_page = code_page_of(charset);
  if (!code_page) return std::nullopt;
  if (*code_page == kUtf16Le || *code_page == kUtf16Be) return to_utf8(utf16_units(bytes, *code_page == kUtf16Be));
  CPINFO info{};
  if (!::GetCPInfo(*code_page, &info)) return std::nullopt;  // the system lacks the code page
  return to_utf8(info.MaxCharSize == 1 ? single_byte_units(*code_page, bytes) : multi_byte_units(*code_page, bytes));
}

}  // namespace nerolan::win32
