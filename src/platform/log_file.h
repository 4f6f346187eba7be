#pragma once
// A log that another process keeps open and appends to, opened from here (Paths::open_shared_log)
// to keep it within a bound while that process writes (the core's cut_log).
//
// The Xray core opens its logs for appending only (Linux: O_APPEND; Windows: FILE_APPEND_DATA
// without FILE_WRITE_DATA, sharing reading and writing with other handles), and writes each line
// with one write. Every line it writes therefore lands at the end the file has at that moment:
// once the file is emptied from here, its next line begins at byte 0 and no hole of zeros opens.
// A cut reads the end to keep, empties the file and appends that end again. A line the core
// writes in the instant between the last read and the emptying is lost; one written between the
// emptying and the append stands before the kept end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan {

// An open log, readable and writable while other processes hold it (an owning handle).
class SharedLogFile {
 public:
  virtual ~SharedLogFile() = default;
  virtual Result<std::uint64_t> size() = 0;
  // Up to `most` bytes from `offset`; fewer at the end of the file.
  virtual Result<std::string> read_at(std::uint64_t offset, std::size_t most) = 0;
  // Sets the file's size to 0.
  virtual Status empty() = 0;
  // Writes `bytes` at the file's end as it is then; answers where they ended (Linux) or the
  // size right after (Windows, where a line the core writes at once after them is counted in).
  virtual Result<std::uint64_t> append(std::string_view bytes) = 0;
};

}  // namespace nerolan
