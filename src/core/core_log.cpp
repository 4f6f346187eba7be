#include "core/core_log.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace nerolan {
namespace {

// Words of a failed dial or a rejected handshake, in lower case.
constexpr std::array kFailureWords{
    "failed to",       "connection refused", "i/o timeout",   "timed out",         "timeout",
    "reality",         "connection reset",   "no route to host", "network is unreachable",
    "handshake",       "certificate",        "broken pipe",
};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

CoreLogLine classify_core_log_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  if (contains(lower, "core: xray") && contains(lower, "started")) return CoreLogLine::Startup;
  // The error log's line for each connection the TUN takes in ("proxy/tun: processing from
  // tcp:… to tcp:…"), and the access log's ("from … accepted tcp:… [tun-in -> proxy]").
  if (contains(lower, "processing from") || contains(lower, " accepted ")) return CoreLogLine::Accepted;
  for (const char* word : kFailureWords)
    if (contains(lower, word)) return CoreLogLine::Failure;
  return CoreLogLine::Other;
}

std::string core_log_cause_text(std::string_view line) {
  std::string text(trim_unicode(utf8_lossy(line)));
  if (text.size() <= kCoreLogCauseLength) return text;
  std::size_t cut = kCoreLogCauseLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

void CoreLogFollower::follow(std::string path, std::uint64_t offset) {
  path_ = std::move(path);
  offset_ = offset;
  partial_.clear();
  partial_cut_ = false;
  last_failure_.reset();
  last_other_.reset();
  last_notable_.reset();
}

std::uint64_t CoreLogFollower::size_of(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

void CoreLogFollower::take_line(std::string_view line, CoreLogNews& news) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  switch (classify_core_log_line(line)) {
    case CoreLogLine::Accepted:
      ++news.accepted;
      break;
    case CoreLogLine::Failure:
      ++news.failures;
      if (news.accepted > 0) news.failure_after_accepted = true;
      news.last_failure = last_failure_ = core_log_cause_text(line);
      news.last_other = last_other_ = news.last_failure;
      break;
    case CoreLogLine::Other:
      if (is_blank(line)) break;
      news.last_other = last_other_ = core_log_cause_text(line);
      if (contains(line, "[Warning]") || contains(line, "[Error]")) last_notable_ = last_other_;
      break;
    case CoreLogLine::Startup:
      break;
  }
}

CoreLogNews CoreLogFollower::read_new() {
  CoreLogNews news;
  if (path_.empty()) return news;
  const std::uint64_t size = size_of(path_);
  if (size < offset_) {  // the file was replaced or cut: it is read from its start
    offset_ = 0;
    partial_.clear();
    partial_cut_ = false;
  }
  if (size == offset_) return news;
  std::ifstream file(std::filesystem::u8path(path_), std::ios::binary);
  if (!file) return news;
  file.seekg(static_cast<std::streamoff>(offset_));
  std::vector<char> chunk(64 * 1024);
  std::size_t taken = 0;
  while (taken < kCoreLogReadLimit && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got == 0) break;
    taken += got;
    std::string_view bytes(chunk.data(), got);
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      if (!partial_cut_) {
        const std::size_t room = kCoreLogLineKept - partial_.size();
        partial_.append(piece.substr(0, room));
        if (piece.size() > room) partial_cut_ = true;
      }
      if (end == std::string_view::npos) break;
      take_line(partial_, news);
      partial_.clear();
      partial_cut_ = false;
      bytes.remove_prefix(end + 1);
    }
  }
  offset_ += taken;
  return news;
}

}  // namespace nerolan
