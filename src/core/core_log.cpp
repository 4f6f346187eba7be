#include "core/core_log.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>
#include <vector>

#include "base/files.h"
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

namespace {

// A log still growing while it is read is followed this many times before it is emptied.
constexpr int kCatchUps = 4;
constexpr std::size_t kCutChunk = 256 * 1024;

// Appends to `bytes` everything from `offset` to the file's end as it is now.
Result<std::uint64_t> read_to_end(SharedLogFile& file, std::uint64_t offset, std::string& bytes) {
  for (;;) {
    auto chunk = file.read_at(offset, kCutChunk);
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) return offset;
    offset += chunk->size();
    bytes += *chunk;
  }
}

}  // namespace

Result<std::optional<LogCut>> cut_log(Paths& paths, const std::string& path, LogBound limit) {
  if (!path_exists(path)) return std::optional<LogCut>();
  auto file = paths.open_shared_log(path);
  if (!file) return fail(file.error());
  auto size = (*file)->size();
  if (!size) return fail(size.error());
  if (*size <= limit.bound) return std::optional<LogCut>();

  // One byte before the window tells whether the window begins at a line's start.
  const std::uint64_t window = *size - std::min(limit.kept, *size);
  const std::uint64_t start = window == 0 ? 0 : window - 1;
  std::string bytes;
  auto read_end = read_to_end(**file, start, bytes);
  if (!read_end) return fail(read_end.error());
  // What the core added meanwhile is read too, so that the instant before the emptying is short.
  for (int i = 0; i < kCatchUps; ++i) {
    auto now = (*file)->size();
    if (!now) return fail(now.error());
    if (*now <= *read_end) break;
    read_end = read_to_end(**file, *read_end, bytes);
    if (!read_end) return fail(read_end.error());
  }
  if (auto emptied = (*file)->empty(); !emptied) return fail(emptied.error());

  LogCut cut;
  std::size_t skip = 0;
  if (window > 0) {
    const std::size_t line_feed = bytes.find('\n');
    skip = line_feed == std::string::npos ? bytes.size() : line_feed + 1;
  }
  cut.from = start + skip;
  cut.kept = bytes.substr(skip);
  auto end = cut.kept.empty() ? (*file)->size() : (*file)->append(cut.kept);
  if (!end) return fail(end.error());
  cut.end = *end;
  return cut;
}

Status empty_log(Paths& paths, const std::string& path) {
  if (!path_exists(path)) return {};
  auto file = paths.open_shared_log(path);
  if (!file) return fail(file.error());
  return (*file)->empty();
}

void CoreLogFollower::follow(std::string path, std::uint64_t offset, std::string access) {
  path_ = std::move(path);
  access_ = std::move(access);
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

void CoreLogFollower::take_bytes(std::string_view bytes, CoreLogNews& news) {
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

CoreLogNews CoreLogFollower::read_new() {
  CoreLogNews news;
  if (path_.empty()) return news;
  const std::uint64_t size = size_of(path_);
  if (size < offset_) {  // the file was replaced or cut: it is read from its start
    offset_ = 0;
    partial_.clear();
    partial_cut_ = false;
  }
  if (size > offset_) {
    std::ifstream file(std::filesystem::u8path(path_), std::ios::binary);
    if (file) file.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> chunk(64 * 1024);
    std::size_t taken = 0;
    while (taken < kCoreLogReadLimit && file) {
      file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(file.gcount());
      if (got == 0) break;
      taken += got;
      take_bytes(std::string_view(chunk.data(), got), news);
    }
    offset_ += taken;
  }
  keep_bounded(news);
  return news;
}

void CoreLogFollower::keep_bounded(CoreLogNews& news) {
  if (!access_.empty() && size_of(access_) > access_bound_.bound)
    (void)cut_log(paths_, access_, access_bound_);
  // Cut only when the reading is close to the end: the cut then begins behind the reading.
  const std::uint64_t size = size_of(path_);
  if (size <= error_bound_.bound || size > offset_ + error_bound_.kept / 2) return;
  auto cut = cut_log(paths_, path_, error_bound_);
  if (!cut || !*cut) return;
  const LogCut& done = **cut;
  // Lines the core added while the cut read the file are new; any it wrote before the cut's own
  // start (only if it outran the reading by megabytes) are gone, and with them the line begun.
  if (offset_ < done.from) {
    partial_.clear();
    partial_cut_ = false;
  }
  const std::uint64_t seen = std::max(offset_, done.from) - done.from;
  if (seen < done.kept.size()) take_bytes(std::string_view(done.kept).substr(seen), news);
  offset_ = done.end;
}

}  // namespace nerolan
