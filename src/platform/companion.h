#pragma once
// Starts the Xray core beside the program, keeps a handle to it, and ends one that an earlier
// run of the program left behind.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace nerolan {

// One process, told apart from any later process that gets the same id: its id, and a mark
// that differs for every process that ever had that id (Linux: the boot id and the start time
// from /proc/PID/stat; Windows: the creation time).
struct CompanionIdentity {
  std::int64_t pid = 0;
  std::string start;
  bool operator==(const CompanionIdentity&) const = default;
};

class CompanionChild {
 public:
  virtual ~CompanionChild() = default;
  virtual bool has_exited() = 0;
  // Ends the process; a process that has already ended is left alone.
  virtual Status kill() = 0;
  // What identifies this very process (an empty `start` when the system would not say).
  virtual CompanionIdentity identity() = 0;
  // How the process ended ("exit code 23", "signal 9"), once it has; empty while it runs or
  // when the system does not say.
  virtual std::string exit_description() { return {}; }
};

class CompanionLauncher {
 public:
  virtual ~CompanionLauncher() = default;
  // Starts the named executable from the program's folder, without a console window.
  virtual Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name,
                                                        const std::vector<std::string>& args) = 0;
  // Ends the process `identity` names, if it still is that very process: it is asked to end,
  // then ended by force after a short grace time. A process that has ended, or whose id now
  // belongs to another process, is never touched. Answers whether one was ended.
  virtual Result<bool> end_process(const CompanionIdentity& identity) = 0;
  // A handle to the running process `identity` names (a companion an earlier run of the
  // program started), pinned to that very process; none when it has ended or its id now
  // belongs to another process. The handle's kill() ends it as end_process does.
  virtual Result<std::unique_ptr<CompanionChild>> adopt(const CompanionIdentity& identity) = 0;
};

}  // namespace nerolan
