#pragma once
// Follows the Xray core's error log while a connection runs. The log is read as bytes from
// where the connection began: a byte that is not UTF-8 is replaced (U+FFFD), a line of any
// length is read (only its first kCoreLogLineKept bytes are kept), and no line hides the next.
// Each line is sorted: an accepted connection (the TUN's "processing from"), a failure (a dial refused or timed out, a
// REALITY or TLS rejection), or other. A start-up line ("core: Xray … started") is never a
// failure and never a cause.
//
// The levels the signals need: "processing from" is an Info line, failed dials and rejected
// handshakes are Info to Error lines, so the error log must be written at Info or below (the
// configuration asks for Debug). The access log gives no signal: nothing here reads it.
//
// Both logs are kept within a bound while they are followed, since a connection held for days
// would otherwise fill the disk and keep every destination visited: past kCoreLogBound the
// error log keeps only its lines within its last 1 MiB (a cut begins behind what has been read
// and what lies after that is read from the cut, so no line is lost to the signals nor read
// twice), the access log past kAccessLogBound its lines within its last 256 KiB. Both are
// emptied when a new connection's core starts (xray_connect).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/paths.h"

namespace nerolan {

inline constexpr std::size_t kCoreLogLineKept = 4096;
// The most bytes one reading takes; the rest waits for the next.
inline constexpr std::size_t kCoreLogReadLimit = 4 * 1024 * 1024;
// The longest cause text taken from a line.
inline constexpr std::size_t kCoreLogCauseLength = 400;
// Past its bound a log keeps its last lines within its kept size (see the top of this file).
struct LogBound {
  std::uint64_t bound = 0;
  std::uint64_t kept = 0;
};
inline constexpr LogBound kCoreLogBound{4u << 20, 1u << 20};
inline constexpr LogBound kAccessLogBound{1u << 20, 256u << 10};

enum class CoreLogLine { Other, Startup, Accepted, Failure };

// How a line of the log counts (the line as bytes, without its line end).
CoreLogLine classify_core_log_line(std::string_view line);

// The cause a line of the log names, as text: valid UTF-8, trimmed, at most kCoreLogCauseLength
// bytes (cut at a character boundary, "…" added). Of a line in the core's own form (a time
// stamp, "[Level]", an optional "[id]", then a chain of steps "a: … > b: … > …") only the cause
// is kept: the error its retries ran into when it names one ("common/retry: [ … ]"), of that
// chain the innermost step that names a failure, without the reporting package's path, and of
// a failed dial only the dial itself ("dial tcp 198.18.1.1:9443: connect: connection refused").
std::string core_log_cause_text(std::string_view line);

// What a cut kept.
struct LogCut {
  std::uint64_t from = 0;  // where the kept bytes began in the file before the cut
  std::string kept;        // the file's last lines (a last line without its line feed included)
  std::uint64_t end = 0;   // the file's size right after the kept bytes were written back
};

// When the log at `path` is longer than `limit.bound` bytes, keeps only its lines that begin
// within its last `limit.kept` bytes and answers what was kept (see platform/log_file.h for why
// this is safe while the core writes); when it is not longer, or there is no file, nothing is
// touched and the answer is empty. A name that is no plain file fails (Paths::open_shared_log).
Result<std::optional<LogCut>> cut_log(Paths& paths, const std::string& path, LogBound limit);

// Empties the log at `path` where it lies; a missing file is left missing.
Status empty_log(Paths& paths, const std::string& path);

// What one reading saw since the reading before.
struct CoreLogNews {
  std::size_t accepted = 0;
  std::size_t failures = 0;
  bool failure_after_accepted = false;  // a failure line came after an accepted one in this reading
  std::optional<std::string> last_failure;  // the cause text of the newest failure line
  std::optional<std::string> last_other;    // the newest line that is neither start-up nor accepted
};

class CoreLogFollower {
 public:
  // `paths` opens the logs for their cuts.
  explicit CoreLogFollower(Paths& paths) : paths_(paths) {}

  // Follows the file at `path` from byte `offset` (a file shorter than that is read from 0: it
  // was emptied or replaced); `access`, when given, is the access log, only kept within its bound.
  void follow(std::string path, std::uint64_t offset, std::string access = {});
  void stop() {
    path_.clear();
    access_.clear();
  }
  // The bounds the logs are kept within (the tests set small ones).
  void set_bounds(LogBound error, LogBound access) {
    error_bound_ = error;
    access_bound_ = access;
  }
  // Forgets the lines kept as causes (a request got through since): reading goes on where it is.
  void forget_causes() {
    last_failure_.reset();
    last_other_.reset();
    last_notable_.reset();
  }

  // The size of the file now (0 when there is none): where a new connection's lines begin.
  static std::uint64_t size_of(const std::string& path);

  // Reads what was added since the last reading (a missing file adds nothing), then cuts either
  // log that has passed its bound.
  CoreLogNews read_new();

  // The newest failure line seen since `follow`, and the newest other line.
  const std::optional<std::string>& last_failure() const { return last_failure_; }
  const std::optional<std::string>& last_other() const { return last_other_; }
  // The newest line of level Warning or Error that is no start-up line.
  const std::optional<std::string>& last_notable() const { return last_notable_; }

 private:
  void take_line(std::string_view line, CoreLogNews& news);
  void take_bytes(std::string_view bytes, CoreLogNews& news);
  void keep_bounded(CoreLogNews& news);

  Paths& paths_;
  std::string path_;
  std::string access_;
  LogBound error_bound_ = kCoreLogBound;
  LogBound access_bound_ = kAccessLogBound;
  std::uint64_t offset_ = 0;
  std::string partial_;       // the start of a line whose end has not come yet
  bool partial_cut_ = false;  // that line is longer than what is kept of it
  std::optional<std::string> last_failure_;
  std::optional<std::string> last_other_;
  std::optional<std::string> last_notable_;
};

}  // namespace nerolan
