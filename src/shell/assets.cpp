/*
 * Turns a request path into a file from the embedded table and builds the two texts that tell the
 * web view which addresses it may reach. serve_asset decodes the path and tries its candidate keys
 * through load, which finds the entry, decompresses it and picks its content type. Nothing is
 * cached, so each request that finds an entry decompresses it again.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace nerolan::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EmbeddedAsset* find_entry(AssetTable table, std::string_view key) {
  for (const auto& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

// An unknown key and a failed decompression both give nothing, which lets serve_asset move on to
// its next candidate.
std::optional<ServedAsset> load(AssetTable table, const std::string& key) {
  const EmbeddedAsset* entry = find_entry(table, key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(entry->brotli);
  if (!bytes) return std::nullopt;
  return ServedAsset{key, std::string(content_type_for(key)), std::move(*bytes)};
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a cut-off escape such as "%4" at the end is copied
    // as it stands. "%41" becomes "A", and decoding resumes after it, so "%2541" gives "%41" and
    // is not decoded twice.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".wav", "audio/wav"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  // The folder part is cut off first, so a dot in it is not taken for an extension: "/v1.2/readme"
  // has none and gets the fallback type. The comparison is case-sensitive, so ".PNG" gets the
  // fallback too.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [suffix, type] : kTypes)
      if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return fail("cannot create a Brotli decoder");
  std::string out;
  std::array<unsigned char, 64 * 1024> buffer{};
  const unsigned char* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  // This starting value only lets the loop run its first pass. The whole input is given at once,
  // so when the decoder asks for more input the data is cut short; the loop then ends and the
  // result counts as incomplete.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    unsigned char* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder may fill only part of the buffer, so just the bytes it wrote are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    // Checked after every pass, so the text exceeds the limit by at most one 64 KiB buffer before
    // decoding stops. Exactly 32 MiB is still accepted.
    if (out.size() > kMaxStoredFileBytes) {
      BrotliDecoderDestroyInstance(decoder);
      return fail("the stored file is larger than 32 MiB once decompressed");
    }
  }
  // Bytes left over after a complete stream also make the file invalid.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(decoder);
  if (!complete) return fail("the stored file is not valid Brotli data");
  return out;
}

std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  while (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  const std::string key = "/" + decoded;
  // "/settings/" tries "/settings", "/settings.html", "/settings/index.html" and "/index.html" in
  // turn. A missing picture is therefore answered with the start page as text/html; nothing is
  // returned only when that page cannot be loaded either.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto asset = load(table, candidate)) return asset;
  }
  return std::nullopt;
}

// The address is inserted unchanged into connect-src, so it must hold no space or ";", which would
// start another source or directive.
std::string content_security_policy(std::string_view service_url) {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; media-src 'self' blob:; connect-src 'self' {}; "
      "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'",
      service_url);
}

std::string cors_allow_pattern(std::string_view service_url) {
  const auto scheme_end = service_url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view host = service_url.substr(scheme_end + 3);
  if (host.ends_with('/')) host.remove_suffix(1);
  // A bracketed IPv6 host has colons of its own, so its port is looked for after "]": "[::1]:8080"
  // becomes "[::1]", while "host:8443" becomes "host". Without a port the host stays whole.
  const auto port = host.starts_with('[') ? host.find("]:") : host.rfind(':');
  if (port != std::string_view::npos) host = host.substr(0, host.starts_with('[') ? port + 1 : port);
  return fmt::format("{}://{}/*", service_url.substr(0, scheme_end), host);
}

}  // namespace nerolan::shell
