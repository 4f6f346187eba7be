#pragma once
// Starts the Xray core beside the program and keeps a handle to it.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace nerolan {

class CompanionChild {
 public:
  virtual ~CompanionChild() = default;
  virtual bool has_exited() = 0;
  // Ends the process; a process that has already ended is left alone.
  virtual Status kill() = 0;
};

class CompanionLauncher {
 public:
  virtual ~CompanionLauncher() = default;
  // Starts the named executable from the program's folder, without a console window.
  virtual Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name,
                                                        const std::vector<std::string>& args) = 0;
};

}  // namespace nerolan
