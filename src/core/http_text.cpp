/*
 * Turns a response body into UTF-8 text. The charset parameter is picked out of the Content-Type
 * value; a charset other than UTF-8 goes to the HTTP client's decoder, and the rest is read as
 * lossy UTF-8.
 */
#include "core/http_text.h"

#include "base/text.h"

namespace nerolan {
namespace {

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f";
  const auto begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// A quoted parameter value with its backslash escapes undone.
std::string unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // Skips the backslash and keeps the character after it. The bound excludes the closing quote,
    // so a backslash directly before that quote is kept as itself.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

bool is_utf8_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {"utf-8",         "utf8",          "unicode-1-1-utf-8",
                                                 "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
  for (const auto known : kLabels)
    if (ascii_iequals(label, known)) return true;
  return false;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  // Starting at the first semicolon leaves the media type out of the search; without a semicolon
  // the loop does not run.
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view parameter =
        trim_ascii(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && ascii_iequals(trim_ascii(parameter.substr(0, equals)), "charset"))
      return unquote(trim_ascii(parameter.substr(equals + 1)));
    start = end;
  }
  return std::nullopt;
}

std::string body_text(HttpClient& http, std::string_view content_type, std::string_view bytes) {
  const auto charset = charset_of(content_type);
  if (charset && !is_utf8_label(*charset)) {
    // A failed decode falls through to utf8_lossy, so the caller gets text either way.
    if (auto decoded = http.decode(*charset, bytes)) return std::move(*decoded);
  }
  return utf8_lossy(bytes);
}

}  // namespace nerolan
