#pragma once
// Small owners for posix_spawn's setup objects, shared by the process runner and the launcher.

#include <spawn.h>

#include <string>
#include <vector>

namespace nerolan::posix {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// The argument vector of a child: the program name, the arguments, then a null pointer.
// The pointers stay valid while `program` and `args` live.
inline std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace nerolan::posix
