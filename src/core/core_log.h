#pragma once
// Follows the Xray core's error log while a connection runs. The log is read as bytes from
// where the connection began: a byte that is not UTF-8 is replaced (U+FFFD), a line of any
// length is read (only its first kCoreLogLineKept bytes are kept), and no line hides the next.
// Each line is sorted: an accepted connection (the TUN's "processing from"), a failure (a dial refused or timed out, a
// REALITY or TLS rejection), or other. A start-up line ("core: Xray … started") is never a
// failure and never a cause.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerolan {

inline constexpr std::size_t kCoreLogLineKept = 4096;
// The most bytes one reading takes; the rest waits for the next.
inline constexpr std::size_t kCoreLogReadLimit = 4 * 1024 * 1024;
// The longest cause text taken from a line.
inline constexpr std::size_t kCoreLogCauseLength = 400;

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
  // Follows the file at `path` from byte `offset` (a file shorter than that is read from 0).
  void follow(std::string path, std::uint64_t offset);
  void stop() { path_.clear(); }
  // Forgets the lines kept as causes (a request got through since): reading goes on where it is.
  void forget_causes() {
    last_failure_.reset();
    last_other_.reset();
    last_notable_.reset();
  }

  // The size of the file now (0 when there is none): where a new connection's lines begin.
  static std::uint64_t size_of(const std::string& path);

  // Reads what was added since the last reading (a missing file adds nothing).
  CoreLogNews read_new();

  // The newest failure line seen since `follow`, and the newest other line.
  const std::optional<std::string>& last_failure() const { return last_failure_; }
  const std::optional<std::string>& last_other() const { return last_other_; }
  // The newest line of level Warning or Error that is no start-up line.
  const std::optional<std::string>& last_notable() const { return last_notable_; }

 private:
  void take_line(std::string_view line, CoreLogNews& news);

  std::string path_;
  std::uint64_t offset_ = 0;
  std::string partial_;       // the start of a line whose end has not come yet
  bool partial_cut_ = false;  // that line is longer than what is kept of it
  std::optional<std::string> last_failure_;
  std::optional<std::string> last_other_;
  std::optional<std::string> last_notable_;
};

}  // namespace nerolan
