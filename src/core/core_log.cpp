#include "core/core_log.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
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

namespace {

// The text between the "[" at `start` and its matching "]" (to the end when none matches).
std::string_view bracketed(std::string_view text, std::size_t start) {
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    else if (text[i] == ']' && --depth == 0) return text.substr(start + 1, i - start - 1);
  }
  return text.substr(start + 1);
}

// The cause of a line in the core's own form (see the header); any other line as it is.
std::string cause_of(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(?:\.\d+)? \[\w+\] (?:\[\d+\] )?)");
  static const std::regex failure(R"(fail|error|refused|invalid|timeout|timed out|unreachable|reset|denied|no route|reality|certificate)",
                                  std::regex::icase);
  static const std::regex package(R"(^([a-z0-9_-]+/)+[a-z0-9_-]+: )", std::regex::icase);
  static const std::regex dial(R"(dial \w+ \S+: .+?(?=" | dial |"$|$))");
  std::smatch found;
  if (!std::regex_search(line, found, stamp)) return line;
  const std::string text = line.substr(found.length());
  const std::string_view whole(text);
  const std::size_t retry = whole.find("retry: [");
  const std::string chain(retry == std::string_view::npos ? whole : bracketed(whole, retry + std::string_view("retry: ").size()));
  std::vector<std::string> steps;
  for (std::size_t from = 0;;) {
    const std::size_t to = chain.find(" > ", from);
    std::string step(trim_unicode(chain.substr(from, to == std::string::npos ? std::string::npos : to - from)));
    steps.push_back(std::regex_replace(step, package, "", std::regex_constants::format_first_only));
    if (to == std::string::npos) break;
    from = to + 3;
  }
  std::string cause = steps.back();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (std::regex_search(*it, failure)) {
      cause = *it;
      break;
    }
  if (std::regex_search(cause, found, dial)) return found.str();
  return cause;
}

}  // namespace

std::string core_log_cause_text(std::string_view line) {
  std::string text = cause_of(std::string(trim_unicode(utf8_lossy(line))));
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
