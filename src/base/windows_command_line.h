#pragma once
// Windows passes a child one command-line string, which the child splits back into its
// arguments. These functions write that string so every argument arrives unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace nerolan {

// One argument, quoted for the C runtime's splitting rules only where it needs quoting.
std::string quote_windows_argument(std::string_view arg);

// The program (quoted when it holds a blank) followed by each argument, separated by one space.
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace nerolan
