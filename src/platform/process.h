#pragma once
// Runs a program to completion and hands back its exit code and both outputs.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace nerolan {

struct ProcessRequest {
  std::string program;  // a bare name or a path; how a bare name is found is each platform's (see its runner)
  std::vector<std::string> args;
  bool hide_window = false;  // no console window (Windows' CREATE_NO_WINDOW)
};

struct ProcessOutput {
  std::int32_t exit_code = 0;  // a child ended by a signal counts as non-zero
  std::string out;             // raw bytes of standard output
  std::string err;             // raw bytes of standard error
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Standard input is empty; both outputs are drained together so neither can block the child.
  // Fails with the operating system's description when the program cannot be started.
  virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
};

}  // namespace nerolan
